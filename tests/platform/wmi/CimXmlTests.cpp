// CIM-XML text of instances: the form written, and that any value survives the trip back.
#include "platform/wmi/CimXml.h"
#include "platform/wmi/Error.h"
#include "tests/platform/wmi/WmiTestUtil.h"

using namespace wmi;
using wmitest::ErrorCode;
using wmitest::Prop;

namespace {

// Every kind of character a value may hold that could break or bend the text it travels in.
QString Hostile() {
    QString s = QStringLiteral("<a href=\"x\">&amp; ]]> 'q' ");
    for (char16_t c : {u'\x01', u'\x08', u'\x0B', u'\x0C', u'\x1F', u'\r', u'\n', u'\t', u'\x7F'})
        s += QChar(c);
    s += QString::fromUtf8("\xF0\x9F\x98\x80 Ärger");  // a character outside the BMP, and one inside
    s += QChar(0xD800);                                // a lone surrogate
    s += QChar(0xFFFE);
    s += QChar(0xFFFF);
    s += QChar(0xE000);  // the private-use character the reader uses for its own escapes
    s += QStringLiteral("\\\"");
    return s;
}

ObjectData Inner(int depth) {
    ObjectData d;
    d.ClassName = QStringLiteral("Test_Embedded");
    d.Derivation = {QStringLiteral("CIM_ManagedElement")};
    d.Properties.push_back(Prop("Text", CimType::String, Variant(Hostile() + QString::number(depth))));
    d.Properties.push_back(Prop("Padded", CimType::String, Variant("  both ends  ")));
    if (depth > 0)
        d.Properties.push_back(
            Prop("Child", CimType::Object, Variant(std::make_shared<const ObjectData>(Inner(depth - 1)))));
    return d;
}

ObjectData Everything() {
    ObjectData d;
    d.ClassName = QStringLiteral("Test_Everything");
    d.Derivation = {QStringLiteral("CIM_LogicalElement"), QStringLiteral("CIM_ManagedElement")};
    d.Server = QStringLiteral("HOST");
    d.Namespace = QStringLiteral("root\\test");
    auto key = Prop("Name", CimType::String, Variant(Hostile()));
    key.IsKey = true;
    key.Origin = QStringLiteral("Test_Everything");
    d.Properties = {
        key,
        Prop("Blank", CimType::String, Variant("   ")),
        Prop("EmptyText", CimType::String, Variant("")),
        Prop("Injection", CimType::String,
             Variant("</VALUE></PROPERTY><PROPERTY NAME=\"Injected\" TYPE=\"string\"><VALUE>x")),
        Prop("NullText", CimType::String, Variant::Null()),
        Prop("NullArray", CimType::UInt16, Variant::Null(), true),
        Prop("Strings", CimType::String, Variant::Strings({"", "a", "", Hostile()}), true),
        Prop("NoStrings", CimType::String, Variant(QList<Variant>{}), true),
        Prop("Byte", CimType::UInt8, Variant(255)),
        Prop("Short", CimType::SInt16, Variant(-32768)),
        Prop("Char", CimType::Char16, Variant(65535)),
        Prop("Word", CimType::UInt16, Variant(65535)),
        Prop("Signed", CimType::SInt32, Variant(-2147483647 - 1)),
        Prop("Unsigned", CimType::UInt32, Variant(4294967295LL)),
        Prop("Big", CimType::UInt64, Variant("18446744073709551615")),
        Prop("Small", CimType::SInt64, Variant("-9223372036854775808")),
        Prop("Single", CimType::Real32, Variant::Real32(0.1f)),
        Prop("Double", CimType::Real64, Variant(1e-300)),
        Prop("Third", CimType::Real64, Variant(1.0 / 3)),
        Prop("Flag", CimType::Boolean, Variant(false)),
        Prop("When", CimType::DateTime, Variant("20231105093000.000000+060")),
        Prop("Parent", CimType::Reference, Variant("\\\\HOST\\root\\test:Test_A.Name=\"q\\\"\\\\\"")),
        Prop("Links", CimType::Reference, Variant::Strings({"Test_A.Name=\"1\"", "Test_A.Name=\"2\""}), true),
        Prop("Numbers", CimType::UInt32, Variant(QList<Variant>{Variant(0), Variant(4294967295LL)}), true),
        Prop("Nested", CimType::Object, Variant(std::make_shared<const ObjectData>(Inner(2)))),
        Prop("Objects", CimType::Object,
             Variant(QList<Variant>{Variant(std::make_shared<const ObjectData>(Inner(0))),
                                    Variant(std::make_shared<const ObjectData>(Inner(1)))}),
             true),
    };
    d.Properties[21].ReferenceClass = QStringLiteral("Test_A");
    d.Properties[24].ReferenceClass = QStringLiteral("Test_Embedded");
    return d;
}

TEST(CimXml, RoundTripKeepsEveryValue) {
    const ObjectData original = Everything();
    const QString text = cimxml::WriteInstance(original);
    const auto parsed = cimxml::ParseInstance(text);
    ASSERT_EQ(parsed->Properties.size(), original.Properties.size());
    for (size_t i = 0; i < original.Properties.size(); ++i)
        EXPECT_EQ(parsed->Properties[i], original.Properties[i]) << original.Properties[i].Name.toStdString();
    EXPECT_EQ(*parsed, original);
    EXPECT_EQ(parsed->Path(), original.Path());
    EXPECT_EQ(cimxml::WriteInstance(*parsed), text);
}

TEST(CimXml, WritesTheDtdForm) {
    ObjectData d;
    d.ClassName = QStringLiteral("Msvm_VirtualSystemSettingData");
    d.Derivation = {QStringLiteral("CIM_VirtualSystemSettingData"), QStringLiteral("CIM_ManagedElement")};
    auto name = Prop("ElementName", CimType::String, Variant("vm1"));
    name.Origin = QStringLiteral("CIM_ManagedElement");
    d.Properties = {name,
                    Prop("Notes", CimType::String, Variant::Strings({"a"}), true),
                    Prop("Parent", CimType::Reference, Variant("Test_A.Name=\"x\"")),
                    Prop("Count", CimType::UInt32, Variant(-1)),
                    Prop("On", CimType::Boolean, Variant(true)),
                    Prop("Missing", CimType::String, Variant::Null())};
    d.Properties[2].ReferenceClass = QStringLiteral("Test_A");
    const QString expected =
        "<INSTANCE CLASSNAME=\"Msvm_VirtualSystemSettingData\">"
        "<PROPERTY NAME=\"__CLASS\" CLASSORIGIN=\"___SYSTEM\" "
        "TYPE=\"string\"><VALUE>Msvm_VirtualSystemSettingData</VALUE></PROPERTY>"
        "<PROPERTY NAME=\"__SUPERCLASS\" CLASSORIGIN=\"___SYSTEM\" "
        "TYPE=\"string\"><VALUE>CIM_VirtualSystemSettingData</VALUE></PROPERTY>"
        "<PROPERTY NAME=\"__DYNASTY\" CLASSORIGIN=\"___SYSTEM\" "
        "TYPE=\"string\"><VALUE>CIM_ManagedElement</VALUE></PROPERTY>"
        "<PROPERTY.ARRAY NAME=\"__DERIVATION\" CLASSORIGIN=\"___SYSTEM\" TYPE=\"string\"><VALUE.ARRAY>"
        "<VALUE>CIM_VirtualSystemSettingData</VALUE><VALUE>CIM_ManagedElement</VALUE></VALUE.ARRAY></"
        "PROPERTY.ARRAY>"
        "<PROPERTY NAME=\"ElementName\" CLASSORIGIN=\"CIM_ManagedElement\" "
        "TYPE=\"string\"><VALUE>vm1</VALUE></PROPERTY>"
        "<PROPERTY.ARRAY NAME=\"Notes\" "
        "TYPE=\"string\"><VALUE.ARRAY><VALUE>a</VALUE></VALUE.ARRAY></PROPERTY.ARRAY>"
        "<PROPERTY.REFERENCE NAME=\"Parent\" "
        "REFERENCECLASS=\"Test_A\"><VALUE.REFERENCE>Test_A.Name=&quot;x&quot;</VALUE.REFERENCE></"
        "PROPERTY.REFERENCE>"
        "<PROPERTY NAME=\"Count\" TYPE=\"uint32\"><VALUE>4294967295</VALUE></PROPERTY>"
        "<PROPERTY NAME=\"On\" TYPE=\"boolean\"><VALUE>TRUE</VALUE></PROPERTY>"
        "<PROPERTY NAME=\"Missing\" TYPE=\"string\"/>"
        "</INSTANCE>";
    EXPECT_EQ(cimxml::WriteInstance(d), expected);
}

TEST(CimXml, ForbiddenCharactersBecomeCharacterReferences) {
    ObjectData d;
    d.ClassName = QStringLiteral("Test_A");
    d.Properties = {Prop("Text", CimType::String, Variant(QStringLiteral("a") + QChar(1) + "\r\n"))};
    const QString text = cimxml::WriteInstance(d);
    EXPECT_TRUE(text.contains("<VALUE>a&#x1;&#xD;\n</VALUE>")) << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(1)));
}

TEST(CimXml, ParsesWhatOtherWritersProduce) {
    const QString text =
        "<?xml version=\"1.0\"?>\n<INSTANCE CLASSNAME=\"Test_A\">\n"
        "  <PROPERTY NAME=\"__PATH\" TYPE=\"string\"><VALUE>ignored</VALUE></PROPERTY>\n"
        "  <PROPERTY NAME=\"__SERVER\" TYPE=\"string\"><VALUE>HOST</VALUE></PROPERTY>\n"
        "  <PROPERTY NAME=\"__NAMESPACE\" TYPE=\"string\"><VALUE>root\\test</VALUE></PROPERTY>\n"
        "  <PROPERTY NAME=\"__DERIVATION\" TYPE=\"string\"><VALUE>CIM_X</VALUE></PROPERTY>\n"
        "  <PROPERTY NAME=\"Target\" TYPE=\"reference\"><VALUE>Test_B.Id=1</VALUE></PROPERTY>\n"
        "  <PROPERTY NAME=\"AsText\" TYPE=\"string\"><VALUE>Test_B.Id=1</VALUE></PROPERTY>\n"
        "  <PROPERTY.REFERENCE NAME=\"Nested\"><VALUE.REFERENCE> <VALUE>Test_B.Id=2</VALUE> "
        "</VALUE.REFERENCE></PROPERTY.REFERENCE>\n"
        "  <PROPERTY NAME=\"On\" TYPE=\"boolean\"><VALUE>true</VALUE></PROPERTY>\n"
        "  <PROPERTY NAME=\"Count\" TYPE=\"UINT32\"><VALUE>4294967295</VALUE></PROPERTY>\n"
        "  <PROPERTY NAME=\"Inner\" TYPE=\"string\" EmbeddedObject=\"instance\"><VALUE>"
        "&lt;INSTANCE CLASSNAME=\"Test_C\"&gt;&lt;PROPERTY NAME=\"X\" "
        "TYPE=\"string\"&gt;&lt;VALUE&gt;a&amp;#x1;b"
        "&lt;/VALUE&gt;&lt;/PROPERTY&gt;&lt;/INSTANCE&gt;</VALUE></PROPERTY>\n"
        "</INSTANCE>\n";
    const auto d = cimxml::ParseInstance(text);
    EXPECT_EQ(d->ClassName, "Test_A");
    EXPECT_EQ(d->Server, "HOST");
    EXPECT_EQ(d->Namespace, "root\\test");
    EXPECT_EQ(d->Derivation, QStringList{"CIM_X"});
    ASSERT_EQ(d->Properties.size(), 6u);  // no system properties among them
    EXPECT_EQ(d->Find("Target")->Type, CimType::Reference);
    EXPECT_EQ(d->Find("Target")->Value, Variant("Test_B.Id=1"));
    EXPECT_EQ(d->Find("AsText")->Type, CimType::String);
    EXPECT_EQ(d->Find("Nested")->Value, Variant("Test_B.Id=2"));
    EXPECT_EQ(d->Find("On")->Value, Variant(true));
    EXPECT_EQ(d->Find("Count")->Value, Variant(-1));
    const auto inner = d->Find("Inner")->Value.ToObjectData();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->ClassName, "Test_C");
    EXPECT_EQ(inner->Find("X")->Value, Variant(QStringLiteral("a") + QChar(1) + "b"));
}

class MalformedXml : public testing::TestWithParam<const char*> {};

TEST_P(MalformedXml, RaisesInvalidParameter) {
    EXPECT_EQ(ErrorCode([] { cimxml::ParseInstance(QString::fromUtf8(GetParam())); }),
              codes::InvalidParameter);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedXml,
    testing::Values(
        "", "not xml", "<INSTANCE CLASSNAME=\"X\">", "<CLASS NAME=\"X\"/>",
        "<INSTANCE CLASSNAME=\"X\"/><INSTANCE CLASSNAME=\"Y\"/>", "<INSTANCE/>",
        "<INSTANCE CLASSNAME=\"X\">text</INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY TYPE=\"string\"/></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"A\" TYPE=\"uint128\"/></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"A\" "
        "TYPE=\"uint8\"><VALUE>300</VALUE></PROPERTY></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"A\" "
        "TYPE=\"string\"><VALUE><B/></VALUE></PROPERTY></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"A\" "
        "TYPE=\"string\"><VALUE>&bogus;</VALUE></PROPERTY></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"A\" "
        "TYPE=\"string\"><VALUE>a\x01</VALUE></PROPERTY></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"A\" TYPE=\"string\" EmbeddedObject=\"object\">"
        "<VALUE>&lt;NOT/&gt;</VALUE></PROPERTY></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><METHOD NAME=\"M\"/></INSTANCE>"));

}  // namespace
