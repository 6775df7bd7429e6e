// Addressing the document: element-name mapping, case-insensitive look-up, dot steps, the
// integer rules, deleting, and the file-name rules.
#include <gtest/gtest.h>

#include "shell/settings/TJvAppXMLFileStorage.h"
#include "tests/shell/settings/SettingsTestSupport.h"

namespace settingstest {
namespace {

struct NameCase {
    const char* Name;
    QString Part;
    QString Element;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.Name;
}

class NameMapping : public testing::TestWithParam<NameCase> {};

TEST_P(NameMapping, GivesTheElementName) {
    EXPECT_EQ(settings::MapElementName(GetParam().Part, "_", "_"), GetParam().Element);
}

INSTANTIATE_TEST_SUITE_P(Parts, NameMapping,
                         testing::Values(NameCase{"Blank", "my host", "my_host"},
                                         NameCase{"EveryWhiteSpace", QStringLiteral("a\tb\nc\vd\fe\rf g"),
                                                  "a_b_c_d_e_f_g"},
                                         NameCase{"AllowedPunctuationKept", "x:y-z.w_v", "x:y-z.w_v"},
                                         NameCase{"LeadingDigitKept", "10.0.0.5", "10.0.0.5"},
                                         NameCase{"OtherAsciiReplaced", "a/b<c>&d\"'=!", "a_b_c__d____"},
                                         NameCase{"NonAsciiReplaced", QStringLiteral("\u00e9\u20ac"), "__"}),
                         [](const auto& info) { return std::string(info.param.Name); });

class StorePaths : public SettingsTest {
protected:
    TJvAppXMLFileStorage Store;
    void SetUp() override { Store.SetFileName(Path("s.xml")); }
    QString Written() {
        Store.Flush();
        return FileText(Path("s.xml"));
    }
};

TEST_F(StorePaths, FindsAMappedNameWhateverItsCase) {
    Store.WriteString("RegisteredServers\\my host\\Description", "d");
    EXPECT_EQ(Store.ReadString("registeredservers\\MY_HOST\\description"), "d");
    EXPECT_EQ(Store.ReadString("REGISTEREDSERVERS\\My Host\\DESCRIPTION"), "d");
    Store.WriteString("REGISTEREDSERVERS\\MY_HOST\\DESCRIPTION", "e");  // the same element, not a second one
    EXPECT_EQ(Written(),
              "<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"no\"?>\r\n"
              "<Configuration>\r\n"
              "  <RegisteredServers>\r\n"
              "    <my_host>\r\n"
              "      <Description>e</Description>\r\n"
              "    </my_host>\r\n"
              "  </RegisteredServers>\r\n"
              "</Configuration>\r\n");
}

struct DotCase {
    const char* Name;
    QString Path;
    QString Expected;  // "default" when the path leads nowhere
};
void PrintTo(const DotCase& c, std::ostream* os) {
    *os << c.Name;
}

class DotSteps : public StorePaths, public testing::WithParamInterface<DotCase> {};

TEST_P(DotSteps, LeadWhereTheyPoint) {
    Store.WriteString("A\\B\\C", "abc");
    Store.WriteString("C", "top");
    EXPECT_EQ(Store.ReadString(GetParam().Path, "default"), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, DotSteps,
                         testing::Values(DotCase{"Plain", "A\\B\\C", "abc"},
                                         DotCase{"RepeatedAndLeadingBackslashes", "\\\\A\\\\\\B\\C\\", "abc"},
                                         DotCase{"OneDotStays", "A\\.\\B\\.\\C", "abc"},
                                         DotCase{"TwoDotsGoUpOne", "A\\B\\X\\..\\C", "abc"},
                                         DotCase{"ThreeDotsGoUpTwo", "A\\B\\X\\Y\\...\\C", "abc"},
                                         DotCase{"UpToTheTop", "A\\B\\...\\C", "top"},
                                         DotCase{"AboveTheRootAndBackThroughIt", "..\\configuration\\A\\B\\C",
                                                 "abc"},
                                         DotCase{"AboveTheRootToAnotherName", "..\\Other\\C", "default"},
                                         DotCase{"TwoAboveTheRoot", "...\\Configuration\\C", "default"},
                                         DotCase{"EndingAboveTheRoot", "A\\...", "default"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(StorePaths, AWriteThroughDotStepsCreatesOnlyWhereItLands) {
    Store.WriteString("P\\Q\\..\\R", "r");
    Store.WriteString("..\\Elsewhere\\S", "lost");  // leads out of the document: nothing happens
    EXPECT_FALSE(Store.PathExists("P\\Q"));
    EXPECT_EQ(Written(),
              "<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"no\"?>\r\n"
              "<Configuration>\r\n  <P>\r\n    <R>r</R>\r\n  </P>\r\n</Configuration>\r\n");
}

struct IntegerCase {
    const char* Name;
    const char* Text;  // null: the element does not exist
    int Expected;
};
void PrintTo(const IntegerCase& c, std::ostream* os) {
    *os << c.Name;
}

class ReadInteger : public StorePaths, public testing::WithParamInterface<IntegerCase> {};

TEST_P(ReadInteger, FollowsTheRules) {
    if (GetParam().Text) Store.WriteString("Settings\\N", QString::fromUtf8(GetParam().Text));
    EXPECT_EQ(Store.ReadInteger("Settings\\N", 42), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadInteger,
    testing::Values(IntegerCase{"Missing", nullptr, 42}, IntegerCase{"Decimal", "12", 12},
                    IntegerCase{"Negative", "-5", -5}, IntegerCase{"PlusSign", "+7", 7},
                    IntegerCase{"TrailingLetters", "12x", -1}, IntegerCase{"EmptyElement", "", -1},
                    IntegerCase{"LeadingBlank", " 7", -1}, IntegerCase{"Hexadecimal", "0x10", -1},
                    IntegerCase{"SignOnly", "-", -1}, IntegerCase{"LowBitsOfALargeValue", "4294967297", 1},
                    IntegerCase{"JustAbove32Bits", "2147483648", -2147483647 - 1},
                    IntegerCase{"Max64BitLessOne", "9223372036854775806", -2},
                    IntegerCase{"Beyond64Bits", "99999999999999999999", -1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(StorePaths, AnEmptyElementIsStoredAndReadsEmpty) {
    Store.WriteString("Settings\\Empty", "");
    EXPECT_TRUE(Store.ValueStored("Settings\\Empty"));
    EXPECT_EQ(Store.ReadString("Settings\\Empty", "default"), "");
    EXPECT_FALSE(Store.ValueStored("Settings\\Other"));
    EXPECT_EQ(Store.ReadString("Settings\\Other", "default"), "default");
}

TEST_F(StorePaths, DeleteSubTreeRemovesEverythingBelow) {
    Store.WriteString("RegisteredServers\\Server0\\UserName", "u");
    Store.WriteString("RegisteredServers\\Count", "1");
    Store.WriteString("Settings\\StartPanel", "1");
    Store.DeleteSubTree("registeredservers");
    EXPECT_FALSE(Store.PathExists("RegisteredServers"));
    EXPECT_TRUE(Store.PathExists("Settings\\StartPanel"));
    Store.DeleteSubTree("");  // the root: its children go, the root stays
    EXPECT_EQ(Written(),
              "<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"no\"?>\r\n<Configuration/>\r\n");
}

TEST_F(StorePaths, ReloadDiscardsUnflushedChanges) {
    Store.WriteString("A", "flushed");
    Store.Flush();
    Store.WriteString("A", "unflushed");
    Store.WriteString("B", "unflushed");
    Store.Reload();
    EXPECT_EQ(Store.ReadString("A"), "flushed");
    EXPECT_FALSE(Store.PathExists("B"));
}

struct FileNameCase {
    const char* Name;
    QString Given;
    QString Full;
};
void PrintTo(const FileNameCase& c, std::ostream* os) {
    *os << c.Name;
}

class FileNameRule : public testing::TestWithParam<FileNameCase> {};

TEST_P(FileNameRule, GivesTheFullFileName) {
    TJvAppXMLFileStorage store;
    store.SetFileName(GetParam().Given);
    EXPECT_EQ(store.FullFileName(), GetParam().Full);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameRule,
    testing::Values(
        FileNameCase{"WithoutExtension", "/nonexistent/settings", "/nonexistent/settings.xml"},
        FileNameCase{"EndingInADot", "/nonexistent/settings.", "/nonexistent/settings.xml"},
        FileNameCase{"OtherExtensionKept", "/nonexistent/settings.cfg", "/nonexistent/settings.cfg"},
        FileNameCase{"DotInTheFolderOnly", "/non.existent/settings", "/non.existent/settings.xml"},
        FileNameCase{"None", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace settingstest
