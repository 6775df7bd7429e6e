// The string list: comma text and delimited text both ways, their round trips, line text, the
// name=value view and the case rules of its look-ups.
#include "platform/rtl/StringList.h"

#include "tests/platform/rtl/TextFormat.h"

#include <gtest/gtest.h>

#include <random>

using namespace std::string_view_literals;
using rtl::TStringList;
using rtltest::L;
using rtltest::Q;
using rtltest::Show;

namespace {

std::string RowName(const char* name) {
    return name;
}

// ---- comma text ------------------------------------------------------------------------------

struct ReadCase {
    const char* Name;
    std::u16string_view Text;
    std::vector<std::u16string_view> Items;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.Name;
}

class CommaTextRead : public testing::TestWithParam<ReadCase> {};

TEST_P(CommaTextRead, GivesTheRuntimesItems) {
    const auto& c = GetParam();
    TStringList list;
    list.Add(QStringLiteral("left over"));  // setting replaces whatever was there
    list.SetCommaText(Q(c.Text));
    EXPECT_EQ(Show(list.ToStringList()), Show(L(c.Items))) << "text: " << Show(Q(c.Text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommaTextRead,
    testing::Values(
        ReadCase{"Empty", u""sv, {}}, ReadCase{"OnlyBlanks", u"   "sv, {}}, ReadCase{"One", u"a"sv, {u"a"sv}},
        ReadCase{"Two", u"a,b"sv, {u"a"sv, u"b"sv}},
        ReadCase{"BlankSplitsLikeComma", u"a b,c"sv, {u"a"sv, u"b"sv, u"c"sv}},
        ReadCase{"BlanksAroundCommaCountOnce", u"a , b"sv, {u"a"sv, u"b"sv}},
        ReadCase{"LeadingBlanks", u"  a,b"sv, {u"a"sv, u"b"sv}},
        ReadCase{"ControlCharsSplit",
                 u"a\tb\x01"
                 u"c\r\nd"sv,
                 {u"a"sv, u"b"sv, u"c"sv, u"d"sv}},
        ReadCase{"EmptyBetween", u"a,,b"sv, {u"a"sv, u""sv, u"b"sv}},
        ReadCase{"BlankBetweenCommas", u"a, ,b"sv, {u"a"sv, u""sv, u"b"sv}},
        ReadCase{"LeadingComma", u",a"sv, {u""sv, u"a"sv}},
        ReadCase{"TrailingComma", u"a,"sv, {u"a"sv, u""sv}},
        ReadCase{"TrailingCommaThenBlank", u"a, "sv, {u"a"sv}}, ReadCase{"OnlyComma", u","sv, {u""sv, u""sv}},
        ReadCase{"TwoCommas", u",,"sv, {u""sv, u""sv, u""sv}},
        ReadCase{"QuotedWithBlankAndComma", u"\"a, b\",c"sv, {u"a, b"sv, u"c"sv}},
        ReadCase{"DoubledQuote", u"\"x\"\"y\",z"sv, {u"x\"y"sv, u"z"sv}},
        ReadCase{"TextAfterClosingQuoteIsNextItem", u"\"a\"b"sv, {u"a"sv, u"b"sv}},
        ReadCase{"QuotedEmpty", u"\"\""sv, {u""sv}}, ReadCase{"QuotedOnlyQuote", u"\"\"\"\""sv, {u"\""sv}},
        ReadCase{"QuotesBlanksAround", u" \"a\" , \"b\" "sv, {u"a"sv, u"b"sv}},
        ReadCase{"QuoteInsideUnquoted", u"a\"b"sv, {u"a\"b"sv}},
        ReadCase{"Unterminated", u"a,\"b c"sv, {u"a"sv, u"b c"sv}}, ReadCase{"LoneQuote", u"\""sv, {u""sv}},
        ReadCase{"NulEndsText", u"a,b\0c,d"sv, {u"a"sv, u"b"sv}},
        ReadCase{"NonAscii", u"\u00e9t\u00e9,\u65e5"sv, {u"\u00e9t\u00e9"sv, u"\u65e5"sv}},
        ReadCase{"NameValuePairs", u"Name=a b,x=\"1,2\""sv, {u"Name=a"sv, u"b"sv, u"x=\"1"sv, u"2\""sv}}),
    [](const auto& i) { return RowName(i.param.Name); });

struct WriteCase {
    const char* Name;
    std::vector<std::u16string_view> Items;
    std::u16string_view Text;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.Name;
}

class CommaTextWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(CommaTextWrite, GivesTheRuntimesText) {
    const auto& c = GetParam();
    const TStringList list(L(c.Items));
    EXPECT_EQ(Show(list.CommaText()), Show(Q(c.Text)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommaTextWrite,
    testing::Values(
        WriteCase{"Empty", {}, u""sv}, WriteCase{"SingleEmptyItem", {u""sv}, u"\"\""sv},
        WriteCase{"Plain", {u"a"sv, u"b"sv}, u"a,b"sv},
        WriteCase{"EmptyItemsOfSeveral", {u""sv, u"a"sv, u""sv}, u",a,"sv},
        WriteCase{"TwoEmptyItems", {u""sv, u""sv}, u","sv}, WriteCase{"Blank", {u"a b"sv}, u"\"a b\""sv},
        WriteCase{"LeadingBlank", {u" a"sv}, u"\" a\""sv}, WriteCase{"Comma", {u"a,b"sv}, u"\"a,b\""sv},
        WriteCase{"Quote", {u"x\"y"sv}, u"\"x\"\"y\""sv}, WriteCase{"OnlyQuote", {u"\""sv}, u"\"\"\"\""sv},
        WriteCase{"ControlChar", {u"a\x1f"sv}, u"\"a\x1f\""sv},
        WriteCase{"NulEndsScan", {u"a\0 b"sv}, u"a\0 b"sv},
        WriteCase{"EqualsAndNonAscii", {u"k=v"sv, u"\u00e9\u00a0"sv}, u"k=v,\u00e9\u00a0"sv}),
    [](const auto& i) { return RowName(i.param.Name); });

// ---- delimited text with other punctuation ---------------------------------------------------

struct Punctuation {
    QChar Delimiter;
    QChar Quote;
    bool Strict;
};

TStringList WithPunctuation(const Punctuation& p) {
    TStringList list;
    list.Delimiter = p.Delimiter;
    list.QuoteChar = p.Quote;
    list.StrictDelimiter = p.Strict;
    return list;
}

struct DelimitedCase {
    const char* Name;
    Punctuation P;
    std::u16string_view Text;
    std::vector<std::u16string_view> Items;
    bool WritesBack;  // the items give this very text
};

void PrintTo(const DelimitedCase& c, std::ostream* os) {
    *os << c.Name;
}

class DelimitedText : public testing::TestWithParam<DelimitedCase> {};

TEST_P(DelimitedText, ReadsAndWrites) {
    const auto& c = GetParam();
    TStringList list = WithPunctuation(c.P);
    list.SetDelimitedText(Q(c.Text));
    EXPECT_EQ(Show(list.ToStringList()), Show(L(c.Items)));
    if (c.WritesBack) {
        EXPECT_EQ(Show(list.DelimitedText()), Show(Q(c.Text)));
    }
}

constexpr Punctuation kSemicolon{u';', u'"', false};
constexpr Punctuation kStrictSemicolon{u';', u'"', true};
constexpr Punctuation kSingleQuote{u',', u'\'', false};

INSTANTIATE_TEST_SUITE_P(
    Cases, DelimitedText,
    testing::Values(
        DelimitedCase{"CommaIsTextForSemicolon", kSemicolon, u"a,b;c"sv, {u"a,b"sv, u"c"sv}, true},
        DelimitedCase{"BlankStillSplits", kSemicolon, u"a b;c"sv, {u"a"sv, u"b"sv, u"c"sv}, false},
        DelimitedCase{"StrictKeepsBlanks", kStrictSemicolon, u" a ; b "sv, {u" a "sv, u" b "sv}, true},
        DelimitedCase{"StrictKeepsControlChars", kStrictSemicolon, u"a\tb;c"sv, {u"a\tb"sv, u"c"sv}, true},
        DelimitedCase{"StrictQuotesDelimiter", kStrictSemicolon, u"\"a;b\";c"sv, {u"a;b"sv, u"c"sv}, true},
        DelimitedCase{"StrictTrailingDelimiter", kStrictSemicolon, u"a;"sv, {u"a"sv, u""sv}, true},
        DelimitedCase{"StrictEmptyBetween", kStrictSemicolon, u"a;;b"sv, {u"a"sv, u""sv, u"b"sv}, true},
        DelimitedCase{"StrictSingleEmpty", kStrictSemicolon, u"\"\""sv, {u""sv}, true},
        DelimitedCase{"OtherQuoteChar",
                      kSingleQuote,
                      u"'a b','it''s',\"x\""sv,
                      {u"a b"sv, u"it's"sv, u"\"x\""sv},
                      true}),
    [](const auto& i) { return RowName(i.param.Name); });

TEST(DelimitedTextPunctuation, CommaTextIgnoresTheListsPunctuation) {
    TStringList list = WithPunctuation({u';', u'\'', true});
    list.SetCommaText(QStringLiteral("a b;c,'d'"));
    EXPECT_EQ(Show(list.ToStringList()), Show(QStringList{"a", "b;c", "'d'"}));
    EXPECT_EQ(list.CommaText(), QStringLiteral("a,b;c,'d'"));
    EXPECT_EQ(list.DelimitedText(), QStringLiteral("a;'b;c';'''d'''"));
}

// ---- round trips -----------------------------------------------------------------------------

// The framework's own printer for a pair would show the name's address.
void PrintTo(const std::pair<const char*, Punctuation>& c, std::ostream* os) {
    *os << c.first;
}

// Any list without a #0 survives being written and read back, for either kind of delimiter. The
// lossy cases are elsewhere: a #0 ends the text (NulEndsText, NulEndsScan), and a delimiter that is
// itself a blank or control character is swallowed by blank skipping unless strict
// (BlankDelimiterIsLossy below).
class DelimitedRoundTrip : public testing::TestWithParam<std::pair<const char*, Punctuation>> {};

TEST_P(DelimitedRoundTrip, ArbitraryListsSurvive) {
    const Punctuation p = GetParam().second;
    const std::u16string alphabet = u"ab =,;|'\"\t\x01\x1f\r\n\u00e9\u00a0";
    std::mt19937 random(20240305);
    for (int round = 0; round < 2000; ++round) {
        QStringList items;
        const int count = int(random() % 5);
        for (int i = 0; i < count; ++i) {
            QString item;
            const int length = int(random() % 5);
            for (int k = 0; k < length; ++k) item += QChar(alphabet[random() % alphabet.size()]);
            items << item;
        }
        TStringList written = WithPunctuation(p);
        for (const QString& s : items) written.Add(s);
        TStringList read = WithPunctuation(p);
        read.SetDelimitedText(written.DelimitedText());
        ASSERT_EQ(Show(read.ToStringList()), Show(items)) << "text: " << Show(written.DelimitedText());
    }
}

INSTANTIATE_TEST_SUITE_P(Punctuations, DelimitedRoundTrip,
                         testing::Values(std::pair{"Comma", Punctuation{u',', u'"', false}},
                                         std::pair{"SemicolonSingleQuote", Punctuation{u';', u'\'', false}},
                                         std::pair{"StrictPipe", Punctuation{u'|', u'"', true}},
                                         std::pair{"StrictBlank", Punctuation{u' ', u'"', true}}),
                         [](const auto& i) { return std::string(i.param.first); });

TEST(DelimitedRoundTripLossy, BlankDelimiterIsLossyUnlessStrict) {
    TStringList list = WithPunctuation({u'\t', u'"', false});
    list.AddStrings({"a", "", "b"});
    ASSERT_EQ(Show(list.DelimitedText()), Show(Q(u"a\t\tb"sv)));
    list.SetDelimitedText(list.DelimitedText());
    EXPECT_EQ(Show(list.ToStringList()), Show(QStringList{"a", "b"}));
}

// ---- line text -------------------------------------------------------------------------------

class LineTextRead : public testing::TestWithParam<ReadCase> {};

TEST_P(LineTextRead, SplitsAtAnyLineBreak) {
    const auto& c = GetParam();
    TStringList list;
    list.SetText(Q(c.Text));
    EXPECT_EQ(Show(list.ToStringList()), Show(L(c.Items)));
}

INSTANTIATE_TEST_SUITE_P(Cases, LineTextRead,
                         testing::Values(ReadCase{"Empty", u""sv, {}},
                                         ReadCase{"NoBreak", u"a b"sv, {u"a b"sv}},
                                         ReadCase{"CrLf", u"a\r\nb"sv, {u"a"sv, u"b"sv}},
                                         ReadCase{"LfAndCr", u"a\nb\rc"sv, {u"a"sv, u"b"sv, u"c"sv}},
                                         ReadCase{"FinalBreakAddsNothing", u"a\r\n"sv, {u"a"sv}},
                                         ReadCase{"EmptyLastLine", u"a\r\n\r\n"sv, {u"a"sv, u""sv}},
                                         ReadCase{"OnlyBreak", u"\r\n"sv, {u""sv}},
                                         ReadCase{"LfCrIsTwoBreaks", u"a\n\rb"sv, {u"a"sv, u""sv, u"b"sv}},
                                         ReadCase{"BlanksKept", u" a \t\r\n"sv, {u" a \t"sv}},
                                         ReadCase{"NulEndsText", u"a\r\nb\0c\r\nd"sv, {u"a"sv, u"b"sv}}),
                         [](const auto& i) { return RowName(i.param.Name); });

TEST(LineText, EachLineEndsWithCrLf) {
    EXPECT_EQ(TStringList().Text(), QString());
    EXPECT_EQ(TStringList({""}).Text(), QStringLiteral("\r\n"));
    EXPECT_EQ(TStringList({"a", "", "b"}).Text(), QStringLiteral("a\r\n\r\nb\r\n"));
}

// ---- name=value lines and look-ups -----------------------------------------------------------

class NameValues : public testing::Test {
protected:
    TStringList List{{"Name=Alpha", "other=1", "noequals", "=empty name", "a=b=c", "\u00e4bc=umlaut"}};
};

TEST_F(NameValues, NameIsTheTextBeforeTheFirstEquals) {
    EXPECT_EQ(List.Names(0), QStringLiteral("Name"));
    EXPECT_EQ(List.Names(2), QString());  // no '=' at all
    EXPECT_EQ(List.Names(3), QString());
    EXPECT_EQ(List.Names(4), QStringLiteral("a"));
    EXPECT_EQ(List.ValueFromIndex(2), QString());
    EXPECT_EQ(List.ValueFromIndex(3), QStringLiteral("empty name"));
    EXPECT_EQ(List.ValueFromIndex(4), QStringLiteral("b=c"));
}

TEST_F(NameValues, LookUpsIgnoreCase) {
    EXPECT_EQ(List.IndexOfName(QStringLiteral("NAME")), 0);
    EXPECT_EQ(List.IndexOfName(QStringLiteral("\u00c4BC")), 5);   // every letter, not only a-z
    EXPECT_EQ(List.IndexOfName(QStringLiteral("noequals")), -1);  // a line without '=' has no name
    EXPECT_EQ(List.IndexOfName(QString()), 3);
    EXPECT_EQ(List.IndexOfName(QStringLiteral("a=b")), -1);
    EXPECT_EQ(List.Values(QStringLiteral("OTHER")), QStringLiteral("1"));
    EXPECT_EQ(List.Values(QStringLiteral("missing")), QString());
    EXPECT_EQ(List.IndexOf(QStringLiteral("NOEQUALS")), 2);
    EXPECT_EQ(List.IndexOf(QStringLiteral("\u00c4BC=UMLAUT")), 5);
    EXPECT_EQ(List.IndexOf(QStringLiteral("noequals ")), -1);
}

TEST_F(NameValues, SettingValues) {
    List.SetValues(QStringLiteral("OTHER"), QStringLiteral("2"));  // replaces the line, in the given case
    EXPECT_EQ(List[1], QStringLiteral("OTHER=2"));
    List.SetValues(QStringLiteral("new"), QStringLiteral("x"));  // appends
    EXPECT_EQ(List[List.Count() - 1], QStringLiteral("new=x"));
    List.SetValues(QStringLiteral("name"), QString());  // deletes
    EXPECT_EQ(List.IndexOfName(QStringLiteral("Name")), -1);
    const int count = List.Count();
    List.SetValues(QStringLiteral("missing"), QString());
    EXPECT_EQ(List.Count(), count);
}

TEST_F(NameValues, FirstOfDuplicateNamesWins) {
    List.Add(QStringLiteral("NAME=Beta"));
    EXPECT_EQ(List.Values(QStringLiteral("name")), QStringLiteral("Alpha"));
    List.SetValues(QStringLiteral("name"), QString());
    EXPECT_EQ(List.Values(QStringLiteral("name")), QStringLiteral("Beta"));
}

// ---- list operations -------------------------------------------------------------------------

TEST(StringListIndex, OutOfBoundsRaisesTheRuntimesError) {
    TStringList list({"a", "b"});
    try {
        (void)list[2];
        FAIL() << "no error";
    } catch (const rtl::EStringListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (2)"));
    }
    EXPECT_THROW(list.Strings(-1), rtl::EStringListError);
    EXPECT_THROW(list.Delete(2), rtl::EStringListError);
    EXPECT_THROW(list.Names(2), rtl::EStringListError);
    EXPECT_THROW(list.Insert(3, QStringLiteral("x")), rtl::EStringListError);
    list.Insert(2, QStringLiteral("end"));  // at Count: appends
    list.Insert(0, QStringLiteral("start"));
    list.Delete(1);
    EXPECT_EQ(Show(list.ToStringList()), Show(QStringList{"start", "b", "end"}));
}

TEST(StringListSorted, KeepsCaseInsensitiveOrder) {
    TStringList list({"b", "A", "c", "a"});
    list.SetSorted(true);
    EXPECT_EQ(Show(list.ToStringList()), Show(QStringList{"A", "a", "b", "c"}));
    EXPECT_EQ(list.Add(QStringLiteral("B")), 3);  // after the equal "b"
    EXPECT_EQ(list.Add(QStringLiteral("0")), 0);
    EXPECT_THROW(list.Insert(0, QStringLiteral("x")), rtl::EStringListError);
    EXPECT_THROW(list.SetStrings(0, QStringLiteral("x")), rtl::EStringListError);
    list.SetValues(QStringLiteral("Aa"), QStringLiteral("1"));  // a new line goes to its place
    list.SetValues(QStringLiteral("aa"), QStringLiteral("2"));
    EXPECT_EQ(Show(list.ToStringList()), Show(QStringList{"0", "A", "a", "aa=2", "b", "B", "c"}));
}

}  // namespace
