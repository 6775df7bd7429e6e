// The settings file's format: the byte-exact golden file, round-trips of hostile values, the
// references and encodings the reader accepts, the declaration, and the files it refuses.
#include <gtest/gtest.h>

#include "shell/settings/TJvAppXMLFileStorage.h"
#include "tests/shell/settings/SettingsTestSupport.h"

namespace settingstest {
namespace {

const QString Beyond = QString::fromUcs4(U"\U0001F600");  // beyond the Basic Multilingual Plane

class StoreFormat : public SettingsTest {};

TEST_F(StoreFormat, WritesTheGoldenFileByteForByteAndReadsItBack) {
    const QString golden = QStringLiteral(ORRIN_SETTINGS_FIXTURES "/golden.xml");
    const QString description =
        QStringLiteral(" <&'\">\t\u00e9\u20ac") + Beyond + QChar(1) + QChar(0) + QChar(0x7f);
    {
        TJvAppXMLFileStorage store;
        store.SetFileName(Path("out.xml"));
        store.WriteString("Settings\\WindowState", "2");
        store.WriteInteger("Settings\\WindowTop", -15);
        store.WriteString("RegisteredServers\\Server0\\ServerNameOrIP", "10.0.0.5");
        store.WriteString("RegisteredServers\\Server0\\Password", "");
        store.WriteString("RegisteredServers\\my host\\Description", description);
        store.WriteInteger("RegisteredServers\\Count", 1);
        store.WriteString("RDPSettings\\10.0.0.5\\RDPUser", "admin");
        store.Flush();
    }
    EXPECT_EQ(ReadBytes(Path("out.xml")), ReadBytes(golden));

    TJvAppXMLFileStorage reader;
    reader.SetFileName(golden);
    EXPECT_EQ(reader.ReadString("RegisteredServers\\MY HOST\\Description"), description);
    EXPECT_EQ(reader.ReadInteger("Settings\\WindowTop"), -15);
    EXPECT_TRUE(reader.ValueStored("RegisteredServers\\Server0\\Password"));
    EXPECT_EQ(reader.ReadString("RegisteredServers\\Server0\\Password", "default"), "");
    EXPECT_EQ(reader.ReadString("RDPSettings\\10.0.0.5\\RDPUser"), "admin");
}

struct ValueCase {
    const char* Name;
    QString Value;
};
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.Name;
}

class HostileValue : public SettingsTest, public testing::WithParamInterface<ValueCase> {};

TEST_P(HostileValue, SurvivesAFlushAndAReload) {
    {
        TJvAppXMLFileStorage store;
        store.SetFileName(Path("s.xml"));
        store.WriteString("Values\\V", GetParam().Value);
        store.Flush();
    }
    TJvAppXMLFileStorage store;
    store.SetFileName(Path("s.xml"));
    EXPECT_EQ(store.ReadString("Values\\V", "missing"), GetParam().Value);
}

QString AllControls() {
    QString s;
    for (char16_t c = 0; c < 0x20; ++c) s += QChar(c);
    return s + QChar(0x7f);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HostileValue,
    testing::Values(ValueCase{"Quotes", QStringLiteral("\"double\" and 'single'")},
                    ValueCase{"MarkupCharacters", QStringLiteral("<&'>")},
                    ValueCase{"LooksLikeAReference", QStringLiteral("&amp; &#x41; &nbsp; a & b")},
                    ValueCase{"CdataEnd", QStringLiteral("]]> <!-- --> <?x?>")},
                    ValueCase{"LeadingAndTrailingBlanks", QStringLiteral("  two blanks  ")},
                    ValueCase{"OnlyBlanks", QStringLiteral("   ")},
                    ValueCase{"LineBreaks", QStringLiteral("\r\nline\nbreaks\r")},
                    ValueCase{"ControlCharacters", AllControls()},
                    ValueCase{"Latin1AndBeyond",
                              QStringLiteral("\u00a0\u00e9\u00ff\u0100\u20ac\u4e2d\uffff")},
                    ValueCase{"BeyondTheBmp", Beyond + QStringLiteral("x") + Beyond},
                    ValueCase{"LoneSurrogate", QString(QChar(0xd83d)) + QStringLiteral("x")}),
    [](const auto& info) { return std::string(info.param.Name); });

struct ReadCase {
    const char* Name;
    QByteArray File;
    QString Expected;  // the value of Configuration\V
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.Name;
}

QByteArray Doc(const QString& value) {
    return Utf16(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"no\"?>\r\n"
                                "<Configuration>\r\n  <V>%1</V>\r\n</Configuration>\r\n")
                     .arg(value));
}

class ReadForm : public SettingsTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadForm, GivesTheValue) {
    WriteBytes(Path("s.xml"), GetParam().File);
    TJvAppXMLFileStorage store;
    store.SetFileName(Path("s.xml"));
    EXPECT_EQ(store.ReadString("V", "missing"), GetParam().Expected);
}

const QString Body = QStringLiteral("<Configuration><V>caf\u00e9</V></Configuration>");

INSTANTIATE_TEST_SUITE_P(
    Forms, ReadForm,
    testing::Values(ReadCase{"BeyondBmpAsOneReference", Doc("&#x1f600;"), Beyond},
                    ReadCase{"BeyondBmpAsTwoSurrogateReferences", Doc("&#xd83d;&#xde00;"), Beyond},
                    ReadCase{"DecimalReference", Doc("&#128512;&#65;"), Beyond + "A"},
                    ReadCase{"UppercaseHexReference", Doc("&#X41;&#x4A;"), "AJ"},
                    ReadCase{"NulReference", Doc("a&#x00;b"), QStringLiteral("a") + QChar(0) + "b"},
                    ReadCase{"UnknownEntityStays", Doc("&nbsp;&copy;"), "&nbsp;&copy;"},
                    ReadCase{"BareAmpersandStays", Doc("a & b &#; &#x; &#xZZ;"), "a & b &#; &#x; &#xZZ;"},
                    ReadCase{"ReferenceBeyondUnicodeStays", Doc("&#x110000;"), "&#x110000;"},
                    ReadCase{"CdataAndComment", Doc("a<![CDATA[<&>]]><!-- note -->b"), "a<&>b"},
                    ReadCase{"AttributesDropped",
                             Utf16("<Configuration a='1'><V b=\"x&amp;y\">v</V></Configuration>"), "v"},
                    ReadCase{"FirstOfTwoSameNames",
                             Utf16("<Configuration><v>first</v><V>second</V></Configuration>"), "first"},
                    ReadCase{"Utf16WithoutByteOrderMark", Utf16(Body, false), QStringLiteral("caf\u00e9")},
                    ReadCase{"Utf16BigEndian",
                             [] {
                                 QByteArray le = Utf16(Body, false), be("\xFE\xFF", 2);
                                 for (qsizetype i = 0; i < le.size(); i += 2)
                                     be.append(le[i + 1]).append(le[i]);
                                 return be;
                             }(),
                             QStringLiteral("caf\u00e9")},
                    ReadCase{"Utf8WithByteOrderMark", "\xEF\xBB\xBF" + Body.toUtf8(),
                             QStringLiteral("caf\u00e9")},
                    ReadCase{"Utf8WithoutByteOrderMark", Body.toUtf8(), QStringLiteral("caf\u00e9")}),
    [](const auto& info) { return std::string(info.param.Name); });

// The file is always UTF-16: a declaration naming it keeps its spelling, any other is corrected.
struct DeclarationCase {
    const char* Name;
    const char* Read;     // the declaration in the file
    const char* Written;  // the first line after a flush
};
void PrintTo(const DeclarationCase& c, std::ostream* os) {
    *os << c.Name;
}

class Declaration : public SettingsTest, public testing::WithParamInterface<DeclarationCase> {};

TEST_P(Declaration, KeepsVersionStandaloneAndAnyCaseOfUtf16) {
    WriteBytes(Path("s.xml"), Utf16(QString::fromLatin1(GetParam().Read) + "<Configuration/>"));
    TJvAppXMLFileStorage store;
    store.SetFileName(Path("s.xml"));
    store.Flush();
    EXPECT_EQ(FileText(Path("s.xml")), QString::fromLatin1(GetParam().Written) + "\r\n<Configuration/>\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, Declaration,
    testing::Values(DeclarationCase{"OtherEncodingBecomesUtf16",
                                    "<?xml version='1.1' encoding='utf-8' standalone='yes'?>",
                                    "<?xml version=\"1.1\" encoding=\"utf-16\" standalone=\"yes\"?>"},
                    DeclarationCase{"UpperCaseIsKept", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
                                    "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\"?>"},
                    DeclarationCase{"MixedCaseIsKept",
                                    "<?xml version=\"1.0\" encoding=\"Utf-16\" standalone=\"no\"?>",
                                    "<?xml version=\"1.0\" encoding=\"Utf-16\" standalone=\"no\"?>"},
                    DeclarationCase{"NearMissIsCorrected", "<?xml version=\"1.0\" encoding=\"utf-16le\"?>",
                                    "<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"no\"?>"},
                    DeclarationCase{"NoEncodingGetsUtf16", "<?xml version=\"1.0\"?>",
                                    "<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"no\"?>"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct BadFileCase {
    const char* Name;
    QByteArray File;
};
void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.Name;
}

class BadFile : public SettingsTest, public testing::WithParamInterface<BadFileCase> {};

// A failed reload must never let the remains of the document overwrite the file.
TEST_P(BadFile, ReloadRaisesAndFlushRefusesUntilAReloadSucceeds) {
    WriteBytes(Path("s.xml"), GetParam().File);
    TJvAppXMLFileStorage store;
    try {
        store.SetFileName(Path("s.xml"));
        FAIL() << "no error";
    } catch (const settings::StoreError& e) {
        EXPECT_EQ(e.ErrorKind(), settings::StoreError::ReadFailed);
        EXPECT_TRUE(e.Text().contains(Path("s.xml"))) << e.what();
        EXPECT_EQ(store.ReloadError(), e.Text()) << "kept for whoever tells the user";
    }
    EXPECT_TRUE(store.ReloadFailed());
    store.WriteString("Other", "x");
    try {
        store.Flush();
        FAIL() << "flushed";
    } catch (const settings::StoreError& e) {
        EXPECT_EQ(e.ErrorKind(), settings::StoreError::FlushRefused);
    }
    EXPECT_EQ(ReadBytes(Path("s.xml")), GetParam().File);

    WriteBytes(Path("s.xml"), Doc("repaired"));
    store.Reload();
    EXPECT_FALSE(store.ReloadFailed());
    EXPECT_TRUE(store.ReloadError().isEmpty());
    store.WriteString("Other", "x");
    store.Flush();
    TJvAppXMLFileStorage check;
    check.SetFileName(Path("s.xml"));
    EXPECT_EQ(check.ReadString("V"), "repaired");
    EXPECT_EQ(check.ReadString("Other"), "x");
}

INSTANTIATE_TEST_SUITE_P(Files, BadFile,
                         testing::Values(BadFileCase{"CutShortInTheLastTag", Doc("value").chopped(20)},
                                         BadFileCase{"OddNumberOfUtf16Bytes", Doc("value").append('\n')},
                                         BadFileCase{"MismatchedEndTag",
                                                     Utf16("<Configuration><A>1</B></Configuration>")},
                                         BadFileCase{"NoRootElement", Utf16("<?xml version=\"1.0\"?>\r\n")},
                                         BadFileCase{"TextAfterTheRoot", Utf16("<Configuration/>trailing")},
                                         BadFileCase{"TwoRoots", Utf16("<Configuration/><Configuration/>")},
                                         BadFileCase{"DocumentType", Utf16("<!DOCTYPE x><Configuration/>")},
                                         BadFileCase{"UnquotedAttribute", Utf16("<Configuration a=1/>")},
                                         BadFileCase{"NotXmlAtAll", QByteArray("just some text\n")}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(StoreFormat, AnEmptyFileIsAnEmptyDocument) {
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\xFF\xFE", 2)}) {
        WriteBytes(Path("s.xml"), bytes);
        TJvAppXMLFileStorage store;
        store.SetFileName(Path("s.xml"));
        EXPECT_FALSE(store.ReloadFailed());
        store.WriteString("A", "1");
        store.Flush();
        EXPECT_EQ(FileText(Path("s.xml")),
                  "<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"no\"?>\r\n"
                  "<Configuration>\r\n  <A>1</A>\r\n</Configuration>\r\n");
    }
}

TEST_F(StoreFormat, RefusesNestingDeeperThanAnySettingsFile) {
    QString deep = "<Configuration>";
    for (int i = 0; i < 300; ++i) deep += "<a>";
    WriteBytes(Path("s.xml"), Utf16(deep));
    TJvAppXMLFileStorage store;
    EXPECT_THROW(store.SetFileName(Path("s.xml")), settings::StoreError);
}

}  // namespace
}  // namespace settingstest
