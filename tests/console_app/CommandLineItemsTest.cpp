// The console program's command line as values, and its password line on standard input.
#include "console_app/CommandLineItems.h"
#include "console_app/PasswordInput.h"

#include "platform/ui/Clock.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <optional>

namespace {

using vexel::TCommandLine;

// Stands in for this computer's own name in each parse. A host given as a dot, even in quotes, or
// as localhost in whatever case must come back as exactly this text.
const QString kLocal = QStringLiteral("CONSOLE.corp.test");

// Puts a program path before the items, as in a real argument list, so a row's first item lands at
// index 1 of the parsed Items. An input of nullopt means no line came from standard input, which
// is a different case from a line that is empty.
TCommandLine Read(const QStringList& items, std::optional<QString> input = std::nullopt) {
    return vexel::ReadCommandLineItems(QStringList{QStringLiteral("/opt/orrin/Vexel")} + items, input,
                                       kLocal);
}

// One row of the table below. Name becomes the end of the test's name, so it has to be unique and
// made of letters and digits. Items leave out the program path, which Read adds. Check looks only
// at the fields its row is about.
struct ItemCase {
    const char* Name;
    QStringList Items;
    std::function<void(const TCommandLine&)> Check;
};

class CommandLineItems : public testing::TestWithParam<ItemCase> {};

// The checks use EXPECT, not ASSERT, so one wrong field does not hide the others of the same row.
TEST_P(CommandLineItems, GiveTheDialogsValues) {
    GetParam().Check(Read(GetParam().Items));
}

// Works on string literals only, not on variables, and stays defined to the end of the file.
#define Q(s) QStringLiteral(s)

INSTANTIATE_TEST_SUITE_P(Table, CommandLineItems,
                         testing::Values(ItemCase{"NoItems",
                                                  {},
                                                  [](const TCommandLine& c) {
                                                      // The program path is kept as an item even when
                                                      // nothing follows it.
                                                      EXPECT_EQ(c.Items, QStringList{Q("/opt/orrin/Vexel")});
                                                      EXPECT_TRUE(c.Host.isEmpty());
                                                      EXPECT_TRUE(c.ShowSplash);
                                                      EXPECT_FALSE(c.StartVM);
                                                      EXPECT_FALSE(c.FullScreen);
                                                      // Both bar settings start out true while StartVM and
                                                      // FullScreen start out false, so a missing item is
                                                      // not the same as a zero for the bars.
                                                      EXPECT_TRUE(c.PinConnectionBar);
                                                      EXPECT_TRUE(c.ShowConnectionBar);
                                                      // A missing port stays an empty optional, so callers
                                                      // can tell it from a given one.
                                                      EXPECT_FALSE(c.Port);
                                                  }},
                                         ItemCase{"NamesInAnyCase",
                                                  {Q("HOST=hv1"), Q("username=admin"), Q("PaSsWoRd=pw"),
                                                   Q("vmname=ID1"), Q("formcaption=Web")},
                                                  [](const TCommandLine& c) {
                                                      EXPECT_EQ(c.Host, Q("hv1"));
                                                      EXPECT_EQ(c.Username, Q("admin"));
                                                      EXPECT_EQ(c.Password, Q("pw"));
                                                      // Only the name ignores case: the value keeps its
                                                      // capitals.
                                                      EXPECT_EQ(c.VMName, Q("ID1"));
                                                      EXPECT_EQ(c.FormCaption, Q("Web"));
                                                  }},
                                         ItemCase{
                                             "FirstItemOfANameCounts",
                                             {Q("Host=hv1"), Q("host=hv2"), Q("Port=2200"), Q("PORT=2201")},
                                             [](const TCommandLine& c) {
                                                 EXPECT_EQ(c.Host, Q("hv1"));
                                                 // The repeat is spelled PORT, so duplicates are
                                                 // found without regard to case: 2200 stays and 2201
                                                 // is dropped.
                                                 EXPECT_EQ(c.Port, 2200);
                                             }},
                                         ItemCase{"OnePairOfEnclosingQuotesGoes",
                                                  {Q("Host=\"hv1\""), Q("Password='a b c'"),
                                                   Q("Username=\"\"admin\"\""), Q("VMName=\"ID1'")},
                                                  [](const TCommandLine& c) {
                                                      EXPECT_EQ(c.Host, Q("hv1"));
                                                      EXPECT_EQ(c.Password, Q("a b c"));
                                                      // Two quotes stand on each side and one pair goes,
                                                      // so the inner pair is still part of the value.
                                                      EXPECT_EQ(c.Username, Q("\"admin\""));
                                                      // A double quote at the start and a single one at
                                                      // the end are no pair, so both stay.
                                                      EXPECT_EQ(c.VMName, Q("\"ID1'"));
                                                  }},
                                         ItemCase{"ValueIsTheTextAfterTheFirstEquals",
                                                  {Q("Password=a=b"), Q("  Username=admin  "), Q("Host")},
                                                  [](const TCommandLine& c) {
                                                      // The split is at the first equals sign only, so a
                                                      // password may hold more of them.
                                                      EXPECT_EQ(c.Password, Q("a=b"));
                                                      EXPECT_EQ(c.Username, Q("admin"));
                                                      EXPECT_TRUE(c.Host.isEmpty());
                                                      // Index 0 is the program path and 1 the password
                                                      // item. The blanks around the whole item are gone
                                                      // from the stored list too, not just from the value.
                                                      EXPECT_EQ(c.Items.at(2), Q("Username=admin"));
                                                  }},
                                         ItemCase{"DotIsTheLocalComputer",
                                                  {Q("Host=\".\"")},
                                                  [](const TCommandLine& c) { EXPECT_EQ(c.Host, kLocal); }},
                                         ItemCase{"LocalhostInAnyCase",
                                                  {Q("Host=LocalHost")},
                                                  [](const TCommandLine& c) { EXPECT_EQ(c.Host, kLocal); }},
                                         ItemCase{"PinBarNoNumberTicks",
                                                  {Q("PinConnectionBar=yes"), Q("ShowConnectionBar=")},
                                                  [](const TCommandLine& c) {
                                                      // Text that is no number, and an empty value, leave
                                                      // the bar on.
                                                      EXPECT_TRUE(c.PinConnectionBar);
                                                      EXPECT_TRUE(c.ShowConnectionBar);
                                                  }},
                                         ItemCase{"PinBarZeroClears",
                                                  {Q("PinConnectionBar=0"), Q("ShowConnectionBar=\"2\"")},
                                                  [](const TCommandLine& c) {
                                                      EXPECT_FALSE(c.PinConnectionBar);
                                                      // The quotes go first, then 2 clears the setting
                                                      // just as 0 does: being nonzero is not enough.
                                                      EXPECT_FALSE(c.ShowConnectionBar);
                                                  }},
                                         ItemCase{"StartVMOnlyByOne",
                                                  {Q("StartVM=true"), Q("FullScreen=\"1\"")},
                                                  [](const TCommandLine& c) {
                                                      // For these switches the word true does not count,
                                                      // while a 1 does, with or without quotes. This is
                                                      // the reverse of the bar settings, where a word
                                                      // leaves them on.
                                                      EXPECT_FALSE(c.StartVM);
                                                      EXPECT_TRUE(c.FullScreen);
                                                  }},
                                         ItemCase{"StartVMOne",
                                                  {Q("StartVM=\"1\""), Q("FullScreen=yes")},
                                                  [](const TCommandLine& c) {
                                                      EXPECT_TRUE(c.StartVM);
                                                      EXPECT_FALSE(c.FullScreen);
                                                  }},
                                         ItemCase{"NoSplashOneHidesTheSplash",
                                                  {Q("NoSplash=\"1\"")},
                                                  [](const TCommandLine& c) { EXPECT_FALSE(c.ShowSplash); }},
                                         ItemCase{"NoSplashOtherValueShowsIt",
                                                  {Q("NoSplash=true")},
                                                  [](const TCommandLine& c) { EXPECT_TRUE(c.ShowSplash); }}),
                         [](const auto& i) { return std::string(i.param.Name); });

// Port is nullopt where the value must be refused.
struct PortCase {
    const char* Name;
    QString Value;
    std::optional<int> Port;
};

class PortItem : public testing::TestWithParam<PortCase> {};

TEST_P(PortItem, IsAPortOnlyInRange) {
    // Compares optionals, so a refused value has to give no port at all: a 0 or a port cut to the
    // range would fail.
    EXPECT_EQ(Read({QStringLiteral("Port=") + GetParam().Value}).Port, GetParam().Port);
}

// Tries both edges from both sides: 1 and 65535 are taken, 0 and 65536 are not.
INSTANTIATE_TEST_SUITE_P(
    Table, PortItem,
    testing::Values(PortCase{"Number", Q("2200"), 2200}, PortCase{"Quoted", Q("\"3390\""), 3390},
                    PortCase{"Lowest", Q("1"), 1}, PortCase{"Highest", Q("65535"), 65535},
                    PortCase{"Zero", Q("0"), std::nullopt}, PortCase{"AboveRange", Q("65536"), std::nullopt},
                    PortCase{"Negative", Q("-3389"), std::nullopt},
                    PortCase{"NoNumber", Q("rdp"), std::nullopt}, PortCase{"Empty", Q(""), std::nullopt}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(CommandLinePassword, InputLineCountsAsThePasswordItem) {
    EXPECT_EQ(Read({Q("PasswordFromStdin=\"1\"")}, Q("from input")).Password, Q("from input"));
    // The line from the input wins over a password item that is also given.
    EXPECT_EQ(Read({Q("Password=typed"), Q("PasswordFromStdin=\"1\"")}, Q("from input")).Password,
              Q("from input"));
    // Nothing read: a user's own item still works.
    EXPECT_EQ(Read({Q("Password=typed"), Q("PasswordFromStdin=\"1\"")}).Password, Q("typed"));
    EXPECT_EQ(Read({Q("PasswordFromStdin=\"1\"")}, Q("")).Password, Q(""));
}

TEST(CommandLinePassword, InputIsReadOnlyWhenAskedWithOne) {
    // The list starts with a program name here too, so each case has the shape of a full command
    // line.
    const auto wants = [](const QStringList& items) {
        return vexel::WantsPasswordFromInput(QStringList{Q("Vexel")} + items);
    };
    EXPECT_TRUE(wants({Q("PasswordFromStdin=\"1\"")}));
    EXPECT_TRUE(wants({Q("passwordfromstdin=1")}));
    EXPECT_FALSE(wants({Q("PasswordFromStdin=0")}));
    EXPECT_FALSE(wants({Q("PasswordFromStdin=true")}));
    // A value of 1 under another name must not make the program wait for input.
    EXPECT_FALSE(wants({Q("Password=1")}));
    EXPECT_FALSE(wants({}));
}

// The reading end of a pipe whose writing end the test holds.
class PasswordLine : public testing::Test {
protected:
    // If the pipe fails, the test body is skipped but TearDown still runs, and the -1 in Fds keeps
    // CloseWriter from closing anything.
    void SetUp() override { ASSERT_EQ(::pipe(Fds), 0); }
    void TearDown() override {
        CloseWriter();
        ::close(Fds[0]);
    }
    // Nothing reads while this writes, so the text must fit into the pipe's buffer. The longest
    // here is 513 bytes, far below that.
    void Write(const QByteArray& bytes) {
        ASSERT_EQ(::write(Fds[1], bytes.constData(), bytes.size()), bytes.size());
    }
    // Closing is what gives the reader its end of input. The -1 lets TearDown call this again
    // after a test did, without closing a descriptor number that may by then belong to something
    // else.
    void CloseWriter() {
        if (Fds[1] >= 0) ::close(Fds[1]);
        Fds[1] = -1;
    }
    std::optional<QString> ReadLine(std::int64_t timeoutMs = vexel::PasswordInputMilliSec) {
        return vexel::ReadPasswordLine(Fds[0], timeoutMs);
    }
    // Index 0 is the reading end, 1 the writing end.
    int Fds[2] = {-1, -1};
    // Speeds up the ui clock for the life of each test, so a deadline of 5000 ms takes about 100
    // ms of real time.
    ui::ScopedClockScale Scale{50};
};

TEST_F(PasswordLine, IsTheFirstLineWithoutItsBreak) {
    // The two escaped bytes are one UTF-8 letter. Carriage return and line feed both go, but the
    // blank and the quote inside stay, and the second line is not part of the result.
    Write("p\xC3\xA4ss w\"rd\r\nsecond line\n");
    EXPECT_EQ(ReadLine(), QString::fromUtf8("p\xC3\xA4ss w\"rd"));
}

TEST_F(PasswordLine, TextThatEndsWithTheInputIsTheLine) {
    Write("secret");
    // Without this the reader would go on waiting for a line break.
    CloseWriter();
    EXPECT_EQ(ReadLine(), Q("secret"));
}

TEST_F(PasswordLine, EmptyLineIsAnEmptyPassword) {
    Write("\n");
    // The result holds a value, an empty string, unlike the nullopt of an input that ends at once.
    EXPECT_EQ(ReadLine(), Q(""));
}

TEST_F(PasswordLine, InputEndedBeforeAnyTextGivesNone) {
    CloseWriter();
    EXPECT_EQ(ReadLine(), std::nullopt);
}

TEST_F(PasswordLine, WriterThatNeverEndsTheLineGivesNoneAtTheDeadline) {
    Write("half a pass");
    const std::int64_t start = ui::TickCount();
    // The writer stays open, so only the deadline ends the wait, and the half line is dropped
    // rather than returned.
    EXPECT_EQ(ReadLine(5000), std::nullopt);
    const std::int64_t waited = ui::TickCount() - start;
    // Both times come from the scaled clock. The lower bound shows the whole deadline was waited
    // out, the upper one leaves wide room for a slow machine.
    EXPECT_GE(waited, 5000);
    EXPECT_LT(waited, 60000);
}

TEST_F(PasswordLine, LineOverTheLimitGivesNone) {
    Write(QByteArray(512, 'x') + "\n");
    EXPECT_EQ(ReadLine(), std::nullopt);
}

TEST_F(PasswordLine, LineAtTheLimitIsRead) {
    // This is 513 bytes, as many as in the refused case above, so the limit is on the text and the
    // carriage return does not count towards it: 511 characters pass, 512 do not.
    Write(QByteArray(511, 'x') + "\r\n");
    EXPECT_EQ(ReadLine(), QString(511, u'x'));
}

// Does without the fixture, whose TearDown would close the reading end a second time.
TEST(PasswordLineInput, ClosedDescriptorGivesNone) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    // The number no longer names an open file, so the failure has to come back as nullopt. No
    // clock scale is set here, hence the short timeout.
    EXPECT_EQ(vexel::ReadPasswordLine(fds[0], 100), std::nullopt);
}

}  // namespace
