// Opening consoles from the main view against simulated hosts: the way a machine's console takes
// (a docked console tab or Vexel) by the two options and Shift, the docked console's fields and
// the tab's tag while it connects, Vexel's arguments and its password on standard input, the
// host's RDP fields completed from its management name and credentials, the host's desktop, and
// the requests that open a console: the action, double-clicks on the row and the thumbnail, the
// CONNECTVM( switch. The docked console's client is /bin/false: it ends before any window, and the
// console's credentials dialog that follows is cancelled by the fixture.
#include "ShellTest.h"

#include "console/TPasswordDlg.h"
#include "console/TrdpnForm.h"
#include "console/VexelLaunch.h"
#include "shell/main/ImageList1.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <optional>

namespace {

using namespace shelltest;
using namespace shell;

// Fixture for the tests below. SetUp replaces three things outside the form: the client program
// named in the environment, the lookup of programs, and the person answering the credentials
// dialog. TearDown takes them back. A test normally calls StartWorld, then Options, opens a
// console, and reads the result from ConsolePages, VexelCalls and BoxTexts.
class ConsoleLaunch : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The old value is read before it is overwritten. qgetenv returns an empty array both for
        // an unset and for an empty variable, so FHadClient records which it was and TearDown can
        // restore exactly that.
        FSavedClient = qgetenv("ORRIN_RDP_CLIENT");
        FHadClient = qEnvironmentVariableIsSet("ORRIN_RDP_CLIENT");
        qputenv("ORRIN_RDP_CLIENT", "/bin/false");
        // The finder reads VexelPresent at each lookup, so a test can change it after SetUp and
        // between cases. Other programs are looked up on the real disk, which /bin/false needs.
        // The lambda holds this and must not outlive the fixture.
        local::SetProgramFinder([this](const QString& program) {
            if (program == console::VexelPath()) return VexelPresent;
            return QFileInfo(program).isExecutable();
        });
        // The docked console finds no client window and asks for credentials: the dialog is
        // answered here, noting the tags of the console pages while it is open.
        Answerer = new QTimer;
        // The opening call returns only after the dialog has closed, so the test cannot answer it
        // in sequence. The timer keeps firing in the dialog's own event loop, and a tick without
        // that dialog does nothing.
        Answerer->setInterval(5);
        QObject::connect(Answerer, &QTimer::timeout, [this] {
            auto* dlg = dynamic_cast<TPasswordDlg*>(QApplication::activeModalWidget());
            if (!dlg) return;
            QList<int> tags;
            if (Form)
                for (QWidget* page : ConsolePages()) tags << page->property("Tag").toInt();
            // Noted before reject(), because closing the dialog lets the connection finish and the
            // page's tag change. One entry is added per dialog, so the length of the list also
            // counts how often credentials were asked for.
            TagsWhileAsked << tags;
            dlg->reject();
        });
        Answerer->start();
    }
    void TearDown() override {
        // A failed assertion can leave a test between HoldShift(true) and HoldShift(false).
        // Releasing the key here keeps a held Shift out of the next test. Form and its window
        // handle may be null when the start failed.
        if (Form && Form->windowHandle()) QTest::keyRelease(Form->windowHandle(), Qt::Key_Shift);
        ShellTest::TearDown();
        // Deleted after the base class has torn down, so a credentials dialog that is still open
        // by then can be answered.
        delete Answerer;
        local::SetProgramFinder({});
        if (FHadClient)
            qputenv("ORRIN_RDP_CLIENT", FSavedClient);
        else
            qunsetenv("ORRIN_RDP_CLIENT");
    }

    // The console's computer as a host with loc1, and HV02 with web1, registered; every row open.
    void StartWorld() {
        AddConsole(std::vector{Vm(QStringLiteral("loc1"))});
        Pcs[QStringLiteral("HV02")] = AddHost(QStringLiteral("HV02"), {Vm(QStringLiteral("web1"))});
        // The host is entered in the settings before Start, which connects to the registered
        // hosts. The assertions below rely on it being there.
        EditSettings([](TJvAppXMLFileStorage& s) { Register(s, 0, QStringLiteral("HV02")); });
        Start();
        Form->show();
        // Connecting goes on after Start returns, so the host's status is checked only once things
        // have settled. A failed ASSERT leaves just this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(Settled());
        ASSERT_EQ(HostItem(QStringLiteral("HV02"))->Status, ssConnected);
        ASSERT_TRUE(HostItem(QStringLiteral(".")));
        QuietPolls();
        // A row under a collapsed parent has no rectangle in the view, and the double-click test
        // needs one to aim at.
        View().MainTree->expandAll();
    }
    // Call it after the form has been shown: showing restores the saved window options and would
    // overwrite these.
    void Options(bool useVexel, bool inTab) {
        Form->UseVexel1->setChecked(useVexel);
        Form->StartVexelinTAB1->setChecked(inTab);
    }
    // Shift as the window system reports it.
    void HoldShift(bool held) {
        // The key goes to the native window rather than to a widget, so the application's own
        // keyboard state changes too. The window handle exists only once the form has been shown.
        if (held)
            QTest::keyPress(Form->windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
        else
            QTest::keyRelease(Form->windowHandle(), Qt::Key_Shift);
    }
    // Finds the row by the address of the model item it stands for, so the caller passes the
    // item's raw pointer. Making the row current is what moves CurrentMachine to that item.
    void SelectData(const void* data) {
        TMainTreeNode* node = View().FindDataInTree(data, true, nullptr);
        ASSERT_NE(node, nullptr);
        View().MainTree->setCurrentItem(node);
    }
    // The same action serves machines and hosts, depending on the selected row. trigger() runs its
    // handler before returning, so the outcome can be checked on the next line.
    void TriggerConnect() {
        auto* action = View().findChild<QAction*>(QStringLiteral("Connecta"));
        ASSERT_NE(action, nullptr);
        action->trigger();
    }
    QList<QWidget*> ConsolePages() const {
        QList<QWidget*> out;
        // Tab 0 is the main view's and is there without any console, so counting starts at 1.
        // Pages come in tab order, the newest last.
        for (int i = 1; i < Form->HVTabsheetControl->count(); ++i) out << Form->HVTabsheetControl->widget(i);
        return out;
    }
    // A double-click as the window system delivers it: a click, then the double-click event.
    static void DoubleClick(QWidget* w, const QPoint& at) {
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
        QTest::mouseDClick(w, Qt::LeftButton, {}, at);
    }
    // Returns null for a missing page as well as for a page without a console, so callers need a
    // single check.
    TrdpnForm* ConsoleOn(QWidget* page) const { return page ? page->findChild<TrdpnForm*>() : nullptr; }
    // The launcher's starts of Vexel.
    std::vector<local::LaunchCall> VexelCalls() const {
        std::vector<local::LaunchCall> out;
        // The launcher records every start, whatever the program. Tests that must show that
        // nothing at all was started read Launcher->Calls() directly.
        for (const local::LaunchCall& c : Launcher->Calls())
            if (c.Program == console::VexelPath()) out.push_back(c);
        return out;
    }
    QStringList BoxTexts() const {
        QStringList out;
        for (const ui::UiCall& c : Boxes()) out << c.Text;
        return out;
    }
    QString MissingVexelText() const {
        return QStringLiteral("Error, Failed to find \"") + console::VexelPath() +
               QStringLiteral("\"! You may have to reinstall.");
    }
    void SetHostFields(const std::shared_ptr<THyperVServerItem>& host, const QString& user,
                       const QString& password, const QString& rdpUser, const QString& rdpPassword) {
        // The background polls share these fields, so they are written under the model's lock.
        // Callers do not hold the lock when they call this.
        std::scoped_lock lock(Manager().ModelLock);
        host->UserName = user;
        host->Password = password;
        host->RDPUserName = rdpUser;
        host->RDPPassword = rdpPassword;
    }

    bool VexelPresent = true;
    QTimer* Answerer = nullptr;
    // The outer list has one entry per credentials dialog, the inner one a tag per console page in
    // tab order. For example, {{1}, {0, 1}} means the second dialog came up while the first page
    // was already at 0.
    QList<QList<int>> TagsWhileAsked;

private:
    QByteArray FSavedClient;
    bool FHadClient = false;
};

// ---------------------------------------------------------------------------------------------
// The way: the in-process console is not part of this program, so "Use Vexel as default" and
// Shift lead to the external way whatever they say; "Start Vexel in TAB" decides between the docked
// console and Vexel.

struct WayCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores.
    const char* Name;
    bool UseVexel, InTab, Shift, VexelPresent;
};

class ConsoleWay : public ConsoleLaunch, public testing::WithParamInterface<WayCase> {};

TEST_P(ConsoleWay, StartVexelInTabChoosesTheDockedConsoleOrVexel) {
    const WayCase c = GetParam();
    VexelPresent = c.VexelPresent;
    ASSERT_NO_FATAL_FAILURE(StartWorld());
    auto host = HostItem(QStringLiteral("HV02"));
    auto vm = MachineItem(host, QStringLiteral("web1"));
    ASSERT_TRUE(vm);
    ASSERT_NO_FATAL_FAILURE(SelectData(vm.get()));
    // The action works on the current machine, so this makes sure the selection arrived before
    // anything is opened.
    ASSERT_EQ(View().CurrentMachine(), vm);
    Options(c.UseVexel, c.InTab);
    // Drops the boxes recorded during the start, so that BoxTexts() below shows those of this
    // opening alone.
    Ui->Clear();

    // Shift has to be down at the moment the action runs, and is let go before the checks.
    HoldShift(c.Shift);
    ASSERT_NO_FATAL_FAILURE(TriggerConnect());
    HoldShift(false);

    // Only InTab picks the branch. UseVexel and Shift appear in no expectation, which is how the
    // table shows that they change nothing. A missing Vexel brings no message on the docked way.
    if (c.InTab) {
        EXPECT_TRUE(VexelCalls().empty());
        EXPECT_TRUE(BoxTexts().isEmpty()) << BoxTexts().join(u'|').toStdString();
        const QList<QWidget*> pages = ConsolePages();
        ASSERT_EQ(pages.size(), 1);
        EXPECT_EQ(Form->HVTabsheetControl->currentWidget(), pages[0]);
        EXPECT_EQ(Form->HVTabsheetControl->tabText(1), QStringLiteral("web1"));
        // Icons cannot be compared directly, so both are drawn at the same size and their pixels
        // compared.
        EXPECT_EQ(Form->HVTabsheetControl->tabIcon(1).pixmap(ImageSize).toImage(),
                  ImageListIcon(22).pixmap(ImageSize).toImage());
        // The client ended at once and the credentials were refused, yet the page stays open. Its
        // tag is back at 0 and the console inside it is what keeps it.
        EXPECT_EQ(pages[0]->property("Tag").toInt(), 0);
        TrdpnForm* form = ConsoleOn(pages[0]);
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->DockeMode);
        EXPECT_TRUE(form->IsVirtualMachine);
        EXPECT_EQ(form->RDPHost, QStringLiteral("HV02"));
        EXPECT_EQ(form->RDPPort, QStringLiteral("2179"));
        // The tab is labelled with the text web1, while the console addresses the machine by its
        // Name field, the same value Vexel gets as VMName.
        EXPECT_EQ(form->VMName, vm->Name);
        EXPECT_EQ(form->RDPUser, QStringLiteral("admin"));
        EXPECT_EQ(form->RDPPassWord, QStringLiteral("secret"));
        // The console holds the machine by a weak reference, so an open console does not keep a
        // removed machine alive.
        EXPECT_EQ(form->CurrentMachine.lock(), vm);
        EXPECT_FALSE(form->isWindow()) << "docked in its page";
        EXPECT_TRUE(form->isVisible());
    } else {
        EXPECT_TRUE(ConsolePages().isEmpty());
        const std::vector<local::LaunchCall> calls = VexelCalls();
        // The start is recorded even when the finder reports Vexel missing. That case therefore
        // expects one call and one message box together.
        ASSERT_EQ(calls.size(), 1u) << "tried also when missing";
        // The whole list is compared, so order counts too. The password is not among the
        // arguments: a flag announces it, and the text follows on standard input, ended by a line
        // feed.
        const QStringList expected{QStringLiteral("Host=\"HV02\""), QStringLiteral("Username=\"admin\""),
                                   QStringLiteral("PasswordFromStdin=\"1\""),
                                   QStringLiteral("VMName=\"") + vm->Name + u'"'};
        EXPECT_EQ(calls[0].Arguments, expected);
        EXPECT_EQ(calls[0].Input, QByteArray("secret\n"));
        EXPECT_EQ(BoxTexts(), c.VexelPresent ? QStringList{} : QStringList{MissingVexelText()});
    }
}

// The first eight rows are all combinations of the two options and Shift with Vexel present. The
// last two repeat the plain ways with Vexel missing.
INSTANTIATE_TEST_SUITE_P(Table, ConsoleWay,
                         testing::Values(WayCase{"Plain_Tab", false, true, false, true},
                                         WayCase{"Plain_Vexel", false, false, false, true},
                                         WayCase{"Shift_Tab", false, true, true, true},
                                         WayCase{"Shift_Vexel", false, false, true, true},
                                         WayCase{"UseVexel_Tab", true, true, false, true},
                                         WayCase{"UseVexel_Vexel", true, false, false, true},
                                         WayCase{"UseVexelShift_Tab", true, true, true, true},
                                         WayCase{"UseVexelShift_Vexel", true, false, true, true},
                                         WayCase{"VexelMissing_Tab", false, true, false, false},
                                         WayCase{"VexelMissing_Vexel", false, false, false, false}),
                         [](const testing::TestParamInfo<WayCase>& i) { return std::string(i.param.Name); });

// The outer window frees a console page without controls and a tag of 0 or less: the page carries
// 1 until its console is in place and has connected.
TEST_F(ConsoleLaunch, TheDockedPageCarriesTagOneWhileItsConsoleConnects) {
    ASSERT_NO_FATAL_FAILURE(StartWorld());
    auto vm = MachineItem(HostItem(QStringLiteral("HV02")), QStringLiteral("web1"));
    Options(false, true);
    // Returns after the fixture has cancelled the dialog, so TagsWhileAsked is already filled on
    // the next line.
    View().ConnectRDP(vm, false);
    ASSERT_EQ(TagsWhileAsked.size(), 1) << "the console found no window and asked for credentials once";
    EXPECT_EQ(TagsWhileAsked[0], QList<int>{1});
    ASSERT_EQ(ConsolePages().size(), 1);
    EXPECT_EQ(ConsolePages()[0]->property("Tag").toInt(), 0);
    EXPECT_NE(ConsoleOn(ConsolePages()[0]), nullptr);

    // A second console of the same machine is a page of its own.
    View().ConnectRDP(vm, true);
    ASSERT_EQ(TagsWhileAsked.size(), 2);
    // The first page has finished connecting and shows 0, the new one is still at 1.
    EXPECT_EQ(TagsWhileAsked[1], (QList<int>{0, 1}));
    EXPECT_EQ(ConsolePages().size(), 2);
    // Tab 0 is the main view's and tab 1 the first console's, so the new console at 2 has become
    // the current tab.
    EXPECT_EQ(Form->HVTabsheetControl->currentIndex(), 2);
}

// Ports from 1 to 65535 are taken as they are, and everything else falls back to 2179. The table
// has both edges: 65535 stays and 65536 becomes 2179. The text must be a number as a whole, so "33
// 90" gives 2179 and not 33.
TEST_F(ConsoleLaunch, TheDockedConsoleTakesThePortAsANumberInRange) {
    ASSERT_NO_FATAL_FAILURE(StartWorld());
    auto host = HostItem(QStringLiteral("HV02"));
    auto vm = MachineItem(host, QStringLiteral("web1"));
    Options(false, true);
    const std::pair<const char*, const char*> cases[] = {
        {"2179", "2179"}, {"3390", "3390"}, {"65535", "65535"}, {"1", "1"},     {"abc", "2179"},
        {"", "2179"},     {"0", "2179"},    {"65536", "2179"},  {"-5", "2179"}, {"33 90", "2179"},
    };
    for (const auto& [text, port] : cases) {
        {
            std::scoped_lock lock(Manager().ModelLock);
            host->RDPPort = QString::fromUtf8(text);
        }
        View().ConnectRDP(vm, false);
        // Consoles from earlier cases stay open, so the newest page is the last one. With no page
        // the index is -1, value() yields null, and the assertion below reports it.
        TrdpnForm* form = ConsoleOn(ConsolePages().value(ConsolePages().size() - 1));
        ASSERT_NE(form, nullptr) << text;
        EXPECT_EQ(form->RDPPort, QString::fromUtf8(port)) << text;
    }
}

TEST_F(ConsoleLaunch, AMachineWhoseHostIsGoneOpensNothing) {
    ASSERT_NO_FATAL_FAILURE(StartWorld());
    auto vm = MachineItem(HostItem(QStringLiteral("HV02")), QStringLiteral("web1"));
    ASSERT_TRUE(vm);
    std::shared_ptr<THyperVServerItem> gone;
    {
        std::scoped_lock lock(Manager().ModelLock);
        // Extract takes the host out of the collection and hands over its ownership. The variable
        // is declared outside the block, so the reference is dropped after the lock has been
        // released.
        gone = Manager().HyperVServerCollection.Extract(
            Manager().HyperVServerCollection.IndexOf(HostItem(QStringLiteral("HV02"))));
    }
    gone.reset();
    // A poll may hold the host a moment longer.
    ASSERT_TRUE(WaitFor([&] { return vm->Host() == nullptr; }));
    for (bool inTab : {true, false}) {
        Options(false, inTab);
        View().ConnectRDP(vm, false);
    }
    EXPECT_TRUE(ConsolePages().isEmpty());
    // Looks at every start, not just Vexel's, so a docked client would be noticed as well.
    EXPECT_TRUE(Launcher->Calls().empty());
}

// ---------------------------------------------------------------------------------------------
// The host's RDP fields: completed from its management name and credentials, kept in the item.

TEST_F(ConsoleLaunch, TheHostsRdpFieldsAreCompletedAndKept) {
    ASSERT_NO_FATAL_FAILURE(StartWorld());
    Options(false, false);
    const auto local = HostItem(QStringLiteral("."));
    const auto hv02 = HostItem(QStringLiteral("HV02"));
    // Name and Machine label the case and pick the machine. ServerName to RDPPassword are written
    // to the host before the opening, and the last three are what its RDP fields must hold
    // afterwards.
    struct Case {
        const char* Name;
        std::shared_ptr<THyperVServerItem> Host;
        const char* Machine;
        QString ServerName, User, Password, RDPUser, RDPPassword;
        QString Address, ExpUser, ExpPassword;
    };
    const QString full = QStringLiteral("CONSOLE.corp.test");
    // A dot, an empty name and localhost in any case become the computer's full name. User and
    // password are completed separately: with "rdp" and no password, OwnRdpUserOnly keeps the user
    // and takes "secret" from the management credentials.
    const Case cases[] = {
        {"LocalDot", local, "loc1", ".", "", "", "", "", full, "", ""},
        {"LocalhostAnyCase", local, "loc1", "LocalHost", "ops", "pw", "", "", full, "ops", "pw"},
        {"EmptyName", local, "loc1", "", "ops", "pw", "", "", full, "ops", "pw"},
        {"ManagementCredentials", hv02, "web1", "HV02", "admin", "secret", "", "", "HV02", "admin", "secret"},
        {"OwnRdpCredentials", hv02, "web1", "HV02", "admin", "secret", "rdp", "rdp-pw", "HV02", "rdp",
         "rdp-pw"},
        {"OwnRdpUserOnly", hv02, "web1", "HV02", "admin", "secret", "rdp", "", "HV02", "rdp", "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto vm = MachineItem(c.Host, QString::fromUtf8(c.Machine));
        ASSERT_TRUE(vm);
        QString before;
        {
            std::scoped_lock lock(Manager().ModelLock);
            before = c.Host->ServerNameOrIP;
            c.Host->ServerNameOrIP = c.ServerName;
            // Unlike the user and password, the address is worked out anew at each opening. A
            // value already there must be replaced, not kept.
            c.Host->RDPServerNameOrIP = QStringLiteral("stale");
        }
        SetHostFields(c.Host, c.User, c.Password, c.RDPUser, c.RDPPassword);
        Launcher->Clear();
        View().ConnectRDP(vm, false);
        {
            std::scoped_lock lock(Manager().ModelLock);
            // The name was changed for the opening only. Putting it back at once lets the next
            // case start from the registered name.
            c.Host->ServerNameOrIP = before;
            EXPECT_EQ(c.Host->RDPServerNameOrIP, c.Address);
            EXPECT_EQ(c.Host->RDPUserName, c.ExpUser);
            EXPECT_EQ(c.Host->RDPPassword, c.ExpPassword);
        }
        const std::vector<local::LaunchCall> calls = VexelCalls();
        ASSERT_EQ(calls.size(), 1u);
        // value() returns an empty string for a missing argument, so a short list fails the
        // comparison instead of stopping the program.
        EXPECT_EQ(calls[0].Arguments.value(0), QStringLiteral("Host=\"") + c.Address + u'"');
        EXPECT_EQ(calls[0].Arguments.value(1), QStringLiteral("Username=\"") + c.ExpUser + u'"');
        // An empty password is written out as an empty argument and nothing goes to standard
        // input, as in LocalDot. Any other password is announced by the flag and sent as UTF-8
        // with a line feed.
        EXPECT_EQ(calls[0].Arguments.value(2), c.ExpPassword.isEmpty()
                                                   ? QStringLiteral("Password=\"\"")
                                                   : QStringLiteral("PasswordFromStdin=\"1\""));
        EXPECT_EQ(calls[0].Input, c.ExpPassword.isEmpty() ? QByteArray() : c.ExpPassword.toUtf8() + '\n');
    }
}

// ---------------------------------------------------------------------------------------------
// The host's desktop: Vexel with the management name and credentials, no existence check.

TEST_F(ConsoleLaunch, ConnectOnAHostOpensItsDesktopInVexel) {
    ASSERT_NO_FATAL_FAILURE(StartWorld());
    const auto local = HostItem(QStringLiteral("."));
    const auto hv02 = HostItem(QStringLiteral("HV02"));
    struct Case {
        const char* Name;
        std::shared_ptr<THyperVServerItem> Host;
        bool VexelPresent;
        QString User, Password;
        // An empty list means that no start is expected.
        QStringList Arguments;
        QByteArray Input;
        QStringList Boxes;
    };
    // The local host's "." is passed unchanged here, while a machine's console turns it into the
    // full name. A password is sent as one line, so "sec\nret" is refused with a message box and
    // Vexel is not started.
    const Case cases[] = {
        {"Registered",
         hv02,
         true,
         "admin",
         "secret",
         {"Host=\"HV02\"", "Username=\"admin\"", "PasswordFromStdin=\"1\""},
         "secret\n",
         {}},
        {"VexelMissingNotLookedFor",
         hv02,
         false,
         "admin",
         "secret",
         {"Host=\"HV02\"", "Username=\"admin\"", "PasswordFromStdin=\"1\""},
         "secret\n",
         {}},
        {"LocalAliasAsItIs", local, true, "", "", {"Host=\".\"", "Username=\"\"", "Password=\"\""}, {}, {}},
        {"PasswordWithALineBreak", hv02, true, "admin", "sec\nret", {}, {}, {console::PasswordRefusedText()}},
    };
    // RDP fields that differ show which fields the desktop takes.
    SetHostFields(hv02, QStringLiteral("admin"), QStringLiteral("secret"), QStringLiteral("rdp"),
                  QStringLiteral("rdp-pw"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        VexelPresent = c.VexelPresent;
        {
            std::scoped_lock lock(Manager().ModelLock);
            // Only the management fields are set for each case. The RDP fields written above stay
            // in place on HV02, so taking them by mistake would show as Username="rdp".
            c.Host->UserName = c.User;
            c.Host->Password = c.Password;
        }
        ASSERT_NO_FATAL_FAILURE(SelectData(c.Host.get()));
        Launcher->Clear();
        Ui->Clear();
        ASSERT_NO_FATAL_FAILURE(TriggerConnect());
        const std::vector<local::LaunchCall> calls = VexelCalls();
        if (c.Arguments.isEmpty()) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].Arguments, c.Arguments);
            EXPECT_EQ(calls[0].Input, c.Input);
        }
        // In the case with Vexel missing this list is empty, whereas opening a machine's console
        // in the same state brings up the message.
        EXPECT_EQ(BoxTexts(), c.Boxes);
        EXPECT_TRUE(ConsolePages().isEmpty());
    }

    // Nothing selected: nothing opens.
    View().MainTree->clearSelection();
    // Clearing the selection leaves the tree's current item where it was, so this also shows that
    // a current row alone opens nothing.
    Launcher->Clear();
    ASSERT_NO_FATAL_FAILURE(TriggerConnect());
    EXPECT_TRUE(Launcher->Calls().empty());
}

// ---------------------------------------------------------------------------------------------
// The requests that open a machine's console.

TEST_F(ConsoleLaunch, DoubleClicksOnTheRowAndTheThumbnailOpenOneConsoleEach) {
    ASSERT_NO_FATAL_FAILURE(StartWorld());
    Options(false, false);
    auto vm = MachineItem(HostItem(QStringLiteral("HV02")), QStringLiteral("web1"));
    // Selected first: its detail pages change the view's layout, and with it the row's place.
    ASSERT_NO_FATAL_FAILURE(SelectData(vm.get()));
    ASSERT_EQ(View().CurrentMachine(), vm);
    TMainTreeNode* row = View().FindDataInTree(vm.get(), true, nullptr);
    // The row has to lie inside the visible area, or the click at its centre would miss it. Both
    // the rectangle and the mouse events use the viewport's coordinates.
    View().MainTree->scrollToItem(row);
    DoubleClick(View().MainTree->viewport(), View().MainTree->visualItemRect(row).center());
    const QString vmArgument = QStringLiteral("VMName=\"") + vm->Name + u'"';
    std::vector<local::LaunchCall> calls = VexelCalls();
    // Exactly one start: the first click alone opens nothing, and the double-click is not handled
    // twice.
    ASSERT_EQ(calls.size(), 1u);
    // The machine's name comes fourth, after the host, the user and the password item.
    EXPECT_EQ(calls[0].Arguments.value(3), vmArgument);

    Launcher->Clear();
    // The thumbnail belongs to the selected machine, which is still web1 after the double-click on
    // its row.
    DoubleClick(View().Image1, View().Image1->rect().center());
    calls = VexelCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Arguments.value(3), vmArgument);
}

TEST_F(ConsoleLaunch, TheConnectVmSwitchOpensTheMachinesConsole) {
    // A slow clock: the switch's connection must fit Connect's 15 s also on a loaded machine.
    ui::ScopedClockScale slow(4);
    AddConsole();
    Pcs[QStringLiteral("HV02")] = AddHost(QStringLiteral("HV02"), {Vm(QStringLiteral("web1"))});
    EditSettings([](TJvAppXMLFileStorage& s) {
        Register(s, 0, QStringLiteral("HV02"));
        // Set before Start, so the form restores "Start Vexel in TAB" as off and the switch takes
        // the Vexel way. Options() would come too late for an option read at the start.
        s.WriteInteger(QStringLiteral("Settings\\startvexeldocked"), 0);
    });
    Start({QStringLiteral("CONNECTVM(HV02,web1,true)")});
    Form->show();  // the window options are restored
    // Run after show(), since the way is chosen by the restored options. It connects to the host
    // and opens the console before returning, so nothing has to be waited for below.
    Form->ProcessCommandLine();
    ASSERT_FALSE(Form->StartVexelinTAB1->isChecked());
    auto vm = MachineItem(HostItem(QStringLiteral("HV02")), QStringLiteral("web1"));
    ASSERT_TRUE(vm);
    // The switch also selects the machine in the tree, as a user would before connecting.
    EXPECT_EQ(View().CurrentMachine(), vm);
    const std::vector<local::LaunchCall> calls = VexelCalls();
    ASSERT_EQ(calls.size(), 1u);
    // Full screen is the in-process console's: Vexel gets the machine console's items only.
    const QStringList expected{QStringLiteral("Host=\"HV02\""), QStringLiteral("Username=\"admin\""),
                               QStringLiteral("PasswordFromStdin=\"1\""),
                               QStringLiteral("VMName=\"") + vm->Name + u'"'};
    EXPECT_EQ(calls[0].Arguments, expected);
    EXPECT_EQ(calls[0].Input, QByteArray("secret\n"));
    EXPECT_TRUE(BoxTexts().isEmpty()) << BoxTexts().join(u'|').toStdString();
}

}  // namespace
