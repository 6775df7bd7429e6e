// The free text rules: comparison and search, trimming, quoting, integer and float texts, and
// Windows path names.
#include "platform/rtl/Text.h"

#include "tests/platform/rtl/TextFormat.h"

#include <gtest/gtest.h>

#include <limits>

using namespace std::string_view_literals;
using rtltest::Q;
using rtltest::Show;

namespace {

std::string RowName(const char* name) {
    return name;
}

TEST(Compare, SameTextFoldsOnlyAsciiLetters) {
    EXPECT_TRUE(rtl::SameText(QStringLiteral("Msvm_ComputerSystem"), QStringLiteral("MSVM_computersystem")));
    EXPECT_FALSE(rtl::SameText(QStringLiteral("abc"), QStringLiteral("abcd")));
    EXPECT_FALSE(
        rtl::SameText(QStringLiteral("[x"), QStringLiteral("{x")));  // not a case pair, though 32 apart
    EXPECT_FALSE(rtl::SameText(QStringLiteral("\u00e4"), QStringLiteral("\u00c4")));
    EXPECT_TRUE(rtl::AnsiSameText(QStringLiteral("\u00e4"), QStringLiteral("\u00c4")));
    EXPECT_TRUE(rtl::SameText(QString(), QStringLiteral("")));
}

struct PosCase {
    const char* Name;
    const char* Needle;
    const char* Hay;
    int Offset;
    int Expected;
};

void PrintTo(const PosCase& c, std::ostream* os) {
    *os << c.Name;
}

class PosTable : public testing::TestWithParam<PosCase> {};

TEST_P(PosTable, IsOneBasedAndCaseSensitive) {
    const auto& c = GetParam();
    const QString needle = QString::fromUtf8(c.Needle), hay = QString::fromUtf8(c.Hay);
    EXPECT_EQ(rtl::Pos(needle, hay, c.Offset), c.Expected);
    if (c.Offset == 1) {
        EXPECT_EQ(rtl::Contains(hay, needle), c.Expected > 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosTable,
    testing::Values(PosCase{"AtStart", "ab", "abc", 1, 1}, PosCase{"Inside", "c", "abcabc", 1, 3},
                    PosCase{"FromOffset", "c", "abcabc", 4, 6}, PosCase{"OffsetAtMatch", "c", "abcabc", 3, 3},
                    PosCase{"OffsetPastEnd", "c", "abc", 4, 0}, PosCase{"Absent", "x", "abc", 1, 0},
                    PosCase{"CaseMatters", "B", "abc", 1, 0}, PosCase{"EmptyNeedle", "", "abc", 1, 0},
                    PosCase{"EmptyBoth", "", "", 1, 0}, PosCase{"LongerThanHay", "abcd", "abc", 1, 0}),
    [](const auto& i) { return RowName(i.param.Name); });

TEST(Trimming, RemovesBlanksAndControlCharactersOnly) {
    const QString s =
        Q(u"\0 \t\x1f"
          u"a b\r\n "sv);
    EXPECT_EQ(Show(rtl::Trim(s)), "a b");
    EXPECT_EQ(Show(rtl::TrimLeft(s)), Show(Q(u"a b\r\n "sv)));
    EXPECT_EQ(Show(rtl::TrimRight(s)), Show(Q(u"\0 \t\x1f"
                                              u"a b"sv)));
    EXPECT_EQ(rtl::Trim(QStringLiteral("\u00a0x\u00a0")),
              QStringLiteral("\u00a0x\u00a0"));  // not a blank here
    EXPECT_EQ(rtl::Trim(QStringLiteral(" \t ")), QString());
}

TEST(Case, ChangesOnlyAsciiLetters) {
    EXPECT_EQ(rtl::UpperCase(QStringLiteral("a\u00e9z-1")), QStringLiteral("A\u00e9Z-1"));
    EXPECT_EQ(rtl::LowerCase(QStringLiteral("A\u00c9Z-1")), QStringLiteral("a\u00c9z-1"));
}

TEST(Quoting, DoublesTheQuoteAndReadsItBack) {
    EXPECT_EQ(rtl::QuotedStr(QStringLiteral("it's")), QStringLiteral("'it''s'"));
    EXPECT_EQ(rtl::AnsiQuotedStr(QString(), u'"'), QStringLiteral("\"\""));

    const QString text = QStringLiteral("x'it''s'rest");
    qsizetype pos = 1;
    EXPECT_EQ(rtl::ExtractQuotedStr(text, pos, u'\''), QStringLiteral("it's"));
    EXPECT_EQ(pos, 8);
    pos = 0;  // not at a quote: nothing read, nothing moved
    EXPECT_EQ(rtl::ExtractQuotedStr(text, pos, u'\''), QString());
    EXPECT_EQ(pos, 0);
    const QString open = QStringLiteral("'ab''c");
    pos = 0;
    EXPECT_EQ(rtl::ExtractQuotedStr(open, pos, u'\''), QStringLiteral("ab'c"));
    EXPECT_EQ(pos, open.size());
}

// ---- integers --------------------------------------------------------------------------------

struct IntCase {
    const char* Name;
    const char* Text;
    bool Valid;
    qint64 Value;
};

void PrintTo(const IntCase& c, std::ostream* os) {
    *os << c.Name;
}

class StrToIntTable : public testing::TestWithParam<IntCase> {};

TEST_P(StrToIntTable, ReadsLikeTheRuntime) {
    const auto& c = GetParam();
    const int def = 4711;
    EXPECT_EQ(rtl::StrToIntDef(QString::fromUtf8(c.Text), def), c.Valid ? int(c.Value) : def);
}

constexpr qint64 kIntMin = std::numeric_limits<int>::min();

INSTANTIATE_TEST_SUITE_P(
    Cases, StrToIntTable,
    testing::Values(
        IntCase{"Zero", "0", true, 0}, IntCase{"Plain", "123", true, 123},
        IntCase{"LeadingZeros", "00012", true, 12}, IntCase{"Minus", "-123", true, -123},
        IntCase{"Plus", "+7", true, 7}, IntCase{"LeadingBlanks", "  42", true, 42},
        IntCase{"TrailingBlank", "42 ", false, 0}, IntCase{"LeadingTab", "\t42", false, 0},
        IntCase{"BlankAfterSign", "- 1", false, 0}, IntCase{"Empty", "", false, 0},
        IntCase{"OnlyBlanks", "  ", false, 0}, IntCase{"OnlySign", "-", false, 0},
        IntCase{"DoubleSign", "--1", false, 0}, IntCase{"Dollar", "$1F", true, 31},
        IntCase{"ZeroX", "0x1f", true, 31}, IntCase{"ZeroUpperX", "0X1F", true, 31},
        IntCase{"BareX", "x10", true, 16}, IntCase{"NegativeHex", "-$10", true, -16},
        IntCase{"HexFullWidthWraps", "$FFFFFFFF", true, -1},
        IntCase{"HexHighBit", "$80000000", true, kIntMin}, IntCase{"HexLeadingZeros", "$000000001", true, 1},
        IntCase{"HexTooWide", "$100000000", false, 0}, IntCase{"OnlyDollar", "$", false, 0},
        IntCase{"OnlyZeroX", "0x", false, 0}, IntCase{"BadHexDigit", "$1G", false, 0},
        IntCase{"Max", "2147483647", true, 2147483647}, IntCase{"AboveMax", "2147483648", false, 0},
        IntCase{"Min", "-2147483648", true, kIntMin}, IntCase{"BelowMin", "-2147483649", false, 0},
        IntCase{"FarAbove", "99999999999999999999", false, 0}, IntCase{"TrailingLetter", "12a", false, 0},
        IntCase{"Decimal", "1.5", false, 0}, IntCase{"Exponent", "1e3", false, 0},
        IntCase{"ThousandsSeparator", "1,000", false, 0}, IntCase{"OtherDigits", "\u0663", false, 0}),
    [](const auto& i) { return RowName(i.param.Name); });

class StrToInt64Table : public testing::TestWithParam<IntCase> {};

TEST_P(StrToInt64Table, ReadsLikeTheRuntime) {
    const auto& c = GetParam();
    const qint64 def = -4711;
    EXPECT_EQ(rtl::StrToInt64Def(QString::fromUtf8(c.Text), def), c.Valid ? c.Value : def);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrToInt64Table,
    testing::Values(IntCase{"Above32Bits", "4294967296", true, 4294967296LL},
                    IntCase{"Max", "9223372036854775807", true, std::numeric_limits<qint64>::max()},
                    IntCase{"AboveMax", "9223372036854775808", false, 0},
                    IntCase{"Min", "-9223372036854775808", true, std::numeric_limits<qint64>::min()},
                    IntCase{"BelowMin", "-9223372036854775809", false, 0},
                    IntCase{"HexFullWidthWraps", "$FFFFFFFFFFFFFFFF", true, -1},
                    IntCase{"Hex32BitsDoesNotWrap", "$FFFFFFFF", true, 0xFFFFFFFFLL},
                    IntCase{"HexTooWide", "0x10000000000000000", false, 0},
                    IntCase{"LeadingBlanks", " -5", true, -5}, IntCase{"Empty", "", false, 0}),
    [](const auto& i) { return RowName(i.param.Name); });

TEST(IntToStr, WritesDecimal) {
    EXPECT_EQ(rtl::IntToStr(0), QStringLiteral("0"));
    EXPECT_EQ(rtl::IntToStr(-42), QStringLiteral("-42"));
    EXPECT_EQ(rtl::IntToStr(std::numeric_limits<qint64>::min()), QStringLiteral("-9223372036854775808"));
}

// ---- floats ----------------------------------------------------------------------------------

struct FloatCase {
    const char* Name;
    const char* Text;
    bool Valid;
    double Value;
};

void PrintTo(const FloatCase& c, std::ostream* os) {
    *os << c.Name;
}

class StrToFloatTable : public testing::TestWithParam<FloatCase> {};

TEST_P(StrToFloatTable, ReadsWithDotAsDecimalSeparator) {
    const auto& c = GetParam();
    const double def = -1234.5;
    EXPECT_DOUBLE_EQ(rtl::StrToFloatDef(QString::fromUtf8(c.Text), def), c.Valid ? c.Value : def);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrToFloatTable,
    testing::Values(FloatCase{"Integer", "3", true, 3}, FloatCase{"Fraction", "1.5", true, 1.5},
                    FloatCase{"Negative", "-0.25", true, -0.25}, FloatCase{"Plus", "+2", true, 2},
                    FloatCase{"BlanksAround", "  2.5  ", true, 2.5},
                    FloatCase{"NoIntegerPart", ".5", true, 0.5}, FloatCase{"NoFraction", "5.", true, 5},
                    FloatCase{"Exponent", "1e3", true, 1000},
                    FloatCase{"SignedExponent", "1.5E-2", true, 0.015},
                    FloatCase{"PlusExponent", "2e+2", true, 200}, FloatCase{"Underflow", "1e-400", true, 0},
                    FloatCase{"ManyDigits", "123456789012345678901234567890", true, 1.2345678901234568e29},
                    FloatCase{"Overflow", "1e400", false, 0}, FloatCase{"Comma", "1,5", false, 0},
                    FloatCase{"TwoPoints", "1.2.3", false, 0},
                    FloatCase{"ExponentWithoutDigits", "1e", false, 0}, FloatCase{"OnlyPoint", ".", false, 0},
                    FloatCase{"OnlySign", "-", false, 0}, FloatCase{"Empty", "", false, 0},
                    FloatCase{"Infinity", "inf", false, 0}, FloatCase{"NotANumber", "nan", false, 0},
                    FloatCase{"Hex", "0x10", false, 0}, FloatCase{"InnerBlank", "1 000", false, 0},
                    FloatCase{"Tab", "\t1", false, 0}),
    [](const auto& i) { return RowName(i.param.Name); });

// ---- path names ------------------------------------------------------------------------------

struct PathCase {
    const char* Name;
    const char* Path;
    const char* FileName;
    const char* FilePath;
    const char* FileDir;
    const char* FileExt;
    const char* Drive;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.Name;
}

class PathParts : public testing::TestWithParam<PathCase> {};

TEST_P(PathParts, SplitAtBackslashAndColon) {
    const auto& c = GetParam();
    const QString path = QString::fromUtf8(c.Path);
    EXPECT_EQ(Show(rtl::ExtractFileName(path)), c.FileName);
    EXPECT_EQ(Show(rtl::ExtractFilePath(path)), c.FilePath);
    EXPECT_EQ(Show(rtl::ExtractFileDir(path)), c.FileDir);
    EXPECT_EQ(Show(rtl::ExtractFileExt(path)), c.FileExt);
    EXPECT_EQ(Show(rtl::ExtractFileDrive(path)), c.Drive);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathParts,
    testing::Values(
        PathCase{"Full", R"(C:\VMs\disk.vhdx)", "disk.vhdx", R"(C:\VMs\)", R"(C:\VMs)", ".vhdx", "C:"},
        PathCase{"InRoot", R"(C:\disk.vhdx)", "disk.vhdx", R"(C:\)", R"(C:\)", ".vhdx", "C:"},
        PathCase{"DriveRelative", "C:disk.vhdx", "disk.vhdx", "C:", "C:", ".vhdx", "C:"},
        PathCase{"Root", R"(C:\)", "", R"(C:\)", R"(C:\)", "", "C:"},
        PathCase{"TrailingDelimiter", R"(C:\VMs\)", "", R"(C:\VMs\)", R"(C:\VMs)", "", "C:"},
        PathCase{"NameOnly", "disk", "disk", "", "", "", ""}, PathCase{"Empty", "", "", "", "", "", ""},
        PathCase{"DotInFolder", R"(dir.v2\disk)", "disk", R"(dir.v2\)", "dir.v2", "", ""},
        PathCase{"TwoDots", "a.tar.gz", "a.tar.gz", "", "", ".gz", ""},
        PathCase{"OnlyExtension", ".config", ".config", "", "", ".config", ""},
        PathCase{"TrailingDot", "disk.", "disk.", "", "", ".", ""},
        PathCase{"LeadingBackslash", R"(\disk)", "disk", R"(\)", R"(\)", "", ""},
        PathCase{"DoubleBackslash", R"(a\\b)", "b", R"(a\\)", R"(a\\)", "", ""},
        PathCase{"SlashIsNoDelimiter", "C:/VMs/disk", "/VMs/disk", "C:", "C:", "", "C:"},
        PathCase{"Unc", R"(\\srv\share\VMs\d.vhd)", "d.vhd", R"(\\srv\share\VMs\)", R"(\\srv\share\VMs)",
                 ".vhd", R"(\\srv\share)"},
        PathCase{"UncShareOnly", R"(\\srv\share)", "share", R"(\\srv\)", R"(\\srv)", "", R"(\\srv\share)"},
        PathCase{"UncShareSlash", R"(\\srv\share\)", "", R"(\\srv\share\)", R"(\\srv\share)", "",
                 R"(\\srv\share)"},
        PathCase{"UncServerOnly", R"(\\srv)", "srv", R"(\\)", R"(\\)", "", R"(\\srv)"},
        PathCase{"UncServerSlash", R"(\\srv\)", "", R"(\\srv\)", R"(\\srv)", "", R"(\\srv)"}),
    [](const auto& i) { return RowName(i.param.Name); });

struct ChangeExtCase {
    const char* Name;
    const char* Path;
    const char* Extension;
    const char* Expected;
};

void PrintTo(const ChangeExtCase& c, std::ostream* os) {
    *os << c.Name;
}

class ChangeFileExtTable : public testing::TestWithParam<ChangeExtCase> {};

TEST_P(ChangeFileExtTable, ReplacesAppendsOrRemoves) {
    const auto& c = GetParam();
    EXPECT_EQ(Show(rtl::ChangeFileExt(QString::fromUtf8(c.Path), QString::fromUtf8(c.Extension))),
              c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangeFileExtTable,
                         testing::Values(ChangeExtCase{"Replace", R"(C:\a.txt)", ".log", R"(C:\a.log)"},
                                         ChangeExtCase{"Append", R"(C:\a)", ".log", R"(C:\a.log)"},
                                         ChangeExtCase{"Remove", R"(C:\a.txt)", "", R"(C:\a)"},
                                         ChangeExtCase{"LastDotOnly", "a.b.c", ".d", "a.b.d"},
                                         ChangeExtCase{"DotInFolderUntouched", R"(d.v\a)", ".x",
                                                       R"(d.v\a.x)"},
                                         ChangeExtCase{"NoDotAdded", "a.txt", "log", "alog"},
                                         ChangeExtCase{"AfterDrive", "C:", ".x", "C:.x"}),
                         [](const auto& i) { return RowName(i.param.Name); });

TEST(TrailingDelimiter, IncludeAndExcludeOneBackslash) {
    EXPECT_EQ(Show(rtl::IncludeTrailingPathDelimiter(QString())), R"(\)");
    EXPECT_EQ(Show(rtl::IncludeTrailingPathDelimiter(QStringLiteral("C:"))), R"(C:\)");
    EXPECT_EQ(Show(rtl::IncludeTrailingPathDelimiter(QStringLiteral("C:\\"))), R"(C:\)");
    EXPECT_EQ(Show(rtl::ExcludeTrailingPathDelimiter(QStringLiteral("C:\\"))), "C:");
    EXPECT_EQ(Show(rtl::ExcludeTrailingPathDelimiter(QStringLiteral("a\\\\"))), R"(a\)");
    EXPECT_EQ(Show(rtl::ExcludeTrailingPathDelimiter(QStringLiteral("a/"))), "a/");
    EXPECT_EQ(Show(rtl::ExcludeTrailingPathDelimiter(QString())), "");
}

}  // namespace
