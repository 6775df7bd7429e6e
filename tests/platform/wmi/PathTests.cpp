// Object paths: the texts objects write for themselves, and parsing paths back into their parts.
#include "platform/wmi/Wmi.h"
#include "tests/platform/wmi/WmiTestUtil.h"

using namespace wmi;
using wmitest::ErrorCode;

namespace {

// The value goes through CoerceToCim first, so a key holds the form the layer delivers, not the
// form the test passed. A UInt32 of 4294967295 is therefore stored as -1, and a UInt64 as decimal
// text. The path writer has to turn the -1 back into the unsigned number.
PropertyData Key(const QString& name, CimType type, const Variant& value) {
    PropertyData p;
    p.Name = name;
    p.Type = type;
    p.Value = CoerceToCim(value, type, false);
    p.IsKey = true;
    return p;
}

// Properties stay in the order given, which lets a test pass keys unsorted and see the writer sort
// them. Server and Namespace stay unset, so a test that wants a full path assigns them afterwards.
ObjectData Instance(const QString& cls, std::vector<PropertyData> properties) {
    ObjectData d;
    d.ClassName = cls;
    d.Properties = std::move(properties);
    return d;
}

// --- the paths objects write

struct RelPathCase {
    const char* Name;
    ObjectData Data;
    QString RelPath;
};
// GoogleTest finds this overload by argument-dependent lookup, so a failure shows the case name
// instead of a dump of the struct's bytes.
void PrintTo(const RelPathCase& c, std::ostream* os) {
    *os << c.Name;
}

class WrittenPath : public testing::TestWithParam<RelPathCase> {};

// Compares the relative path alone; the server and namespace part is covered by
// FullPathHasServerAndNamespace.
TEST_P(WrittenPath, IsThePlatformsText) {
    EXPECT_EQ(GetParam().Data.RelPath(), GetParam().RelPath);
}

// The flag makes the difference here: an instance without keys normally has an empty path, while a
// singleton writes its class name followed by "=@".
ObjectData Singleton() {
    ObjectData d = Instance("Test_Settings", {});
    d.Singleton = true;
    return d;
}

// The key with a value is there on purpose. A class object must ignore it and write its bare name,
// where an instance with the same key would write Test_Machine.Name="x".
ObjectData Class() {
    ObjectData d = Instance("Test_Machine", {Key("Name", CimType::String, Variant("x"))});
    d.IsClass = true;
    return d;
}

// The first case passes Name, bus, CreationClassName and expects bus, CreationClassName, Name; a
// case-sensitive sort would put the lowercase "bus" last. Strings and references are quoted, with
// backslashes and quotes escaped, so a path nested in a key has its leading two backslashes
// doubled to four. Numbers and booleans stay unquoted, including the UInt64 that is held as text.
// One null key is enough to leave the object without a path, even when its other key has a value.
INSTANTIATE_TEST_SUITE_P(
    Objects, WrittenPath,
    testing::Values(
        RelPathCase{"KeysSortedIgnoringCase",
                    Instance("Test_Port", {Key("Name", CimType::String, Variant("p")),
                                           Key("bus", CimType::UInt16, Variant(2)),
                                           Key("CreationClassName", CimType::String, Variant("Test_Port"))}),
                    "Test_Port.bus=2,CreationClassName=\"Test_Port\",Name=\"p\""},
        RelPathCase{"QuotesAndBackslashesEscaped",
                    Instance("Test_File", {Key("Name", CimType::String, Variant("C:\\a \"b\".txt"))}),
                    "Test_File.Name=\"C:\\\\a \\\"b\\\".txt\""},
        RelPathCase{"ReferenceKeyQuoted",
                    Instance("Test_Link", {Key("Antecedent", CimType::Reference,
                                               Variant("\\\\H\\root:Test_A.Name=\"x\""))}),
                    "Test_Link.Antecedent=\"\\\\\\\\H\\\\root:Test_A.Name=\\\"x\\\"\""},
        RelPathCase{"UInt32KeyUnsigned",
                    Instance("Test_Id", {Key("Id", CimType::UInt32, Variant(4294967295LL))}),
                    "Test_Id.Id=4294967295"},
        RelPathCase{"SignedKey", Instance("Test_Id", {Key("Id", CimType::SInt32, Variant(-5))}),
                    "Test_Id.Id=-5"},
        RelPathCase{"UInt64KeyUnquoted",
                    Instance("Test_Id", {Key("Id", CimType::UInt64, Variant("18446744073709551615"))}),
                    "Test_Id.Id=18446744073709551615"},
        RelPathCase{"BooleanKey", Instance("Test_Flag", {Key("On", CimType::Boolean, Variant(true))}),
                    "Test_Flag.On=TRUE"},
        RelPathCase{"Singleton", Singleton(), "Test_Settings=@"},
        RelPathCase{"ClassIsItsName", Class(), "Test_Machine"},
        RelPathCase{"EmbeddedHasNone",
                    Instance("Test_Embedded", {wmitest::Prop("Name", CimType::String, Variant("x"))}), ""},
        RelPathCase{"NullKeyHasNone",
                    Instance("Test_Machine", {Key("Name", CimType::String, Variant::Null()),
                                              Key("CreationClassName", CimType::String, Variant("x"))}),
                    ""}),
    [](const auto& i) { return std::string(i.param.Name); });

// The full path is two backslashes, the server, a backslash, the namespace, a colon and then the
// relative path. The keys are passed Name first and come out sorted, as in the relative form.
TEST(WrittenPath, FullPathHasServerAndNamespace) {
    ObjectData d = Instance("Msvm_ComputerSystem",
                            {Key("Name", CimType::String, Variant("6A3D1F2B-0000-4C3A-9E7B-1D2C3B4A5F60")),
                             Key("CreationClassName", CimType::String, Variant("Msvm_ComputerSystem"))});
    d.Server = "HOST";
    d.Namespace = "root\\virtualization\\v2";
    EXPECT_EQ(d.Path(),
              "\\\\HOST\\root\\virtualization\\v2:Msvm_ComputerSystem.CreationClassName="
              "\"Msvm_ComputerSystem\",Name=\"6A3D1F2B-0000-4C3A-9E7B-1D2C3B4A5F60\"");

    // Server and Namespace alone do not make a path. Without a key the result is empty, not a
    // prefix with nothing after the colon.
    ObjectData embedded = Instance("Test_Embedded", {});
    embedded.Server = "HOST";
    embedded.Namespace = "root";
    EXPECT_EQ(embedded.Path(), "");
}

// --- parsing

struct ParseCase {
    const char* Name;
    QString Text;
    QString Server, Namespace, Class;
    // Name and unescaped value, in the order the path lists them. An empty name stands for the
    // short form Class="value", which does not say which key it means.
    std::vector<std::pair<QString, QString>> Keys;
    // Separate from an empty key list: a singleton and a bare namespace path also have no keys,
    // yet neither counts as a class path.
    bool IsClass = false;
    bool IsSingleton = false;
};
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.Name;
}

class ParsedPath : public testing::TestWithParam<ParseCase> {};

// Checks both directions for one text: the parts read from it, and the text written again from
// those parts.
TEST_P(ParsedPath, GivesItsPartsAndWritesItBack) {
    const auto& c = GetParam();
    const ObjectPath p(c.Text);
    EXPECT_EQ(p.Server(), c.Server);
    EXPECT_EQ(p.Namespace(), c.Namespace);
    EXPECT_EQ(p.Class(), c.Class);
    EXPECT_EQ(p.Keys(), c.Keys);
    EXPECT_EQ(p.IsClass(), c.IsClass);
    EXPECT_EQ(p.IsSingleton(), c.IsSingleton);
    // The comparison is exact, so a new case needs a text that the writer reproduces character for
    // character. Keys() gives 2 and p as plain strings for bus=2,Name="p", yet the quotes must
    // return around p and not around 2. The parsed path therefore has to remember more than Keys()
    // shows.
    EXPECT_EQ(p.Path(), c.Text);
}

// Separators count only outside quotes: in the escapes case the comma, equals sign and colon in
// ".txt,x=y:z" belong to the value and start no new key or namespace. A prefix without a server is
// accepted and leaves the server empty, while "." is kept as a server name. The last case has no
// colon after the namespace, so its class is empty and IsClass is false.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParsedPath,
    testing::Values(
        ParseCase{"Full",
                  "\\\\HOST\\root\\virtualization\\v2:Msvm_ComputerSystem.CreationClassName="
                  "\"Msvm_ComputerSystem\",Name=\"6A3D\"",
                  "HOST",
                  "root\\virtualization\\v2",
                  "Msvm_ComputerSystem",
                  {{"CreationClassName", "Msvm_ComputerSystem"}, {"Name", "6A3D"}}},
        ParseCase{"DotServer",
                  "\\\\.\\root\\cimv2:Win32_Service.Name=\"vmms\"",
                  ".",
                  "root\\cimv2",
                  "Win32_Service",
                  {{"Name", "vmms"}}},
        ParseCase{"NamespaceOnlyPrefix",
                  "root\\cimv2:Win32_Service.Name=\"vmms\"",
                  "",
                  "root\\cimv2",
                  "Win32_Service",
                  {{"Name", "vmms"}}},
        ParseCase{
            "Relative", "Test_Port.bus=2,Name=\"p\"", "", "", "Test_Port", {{"bus", "2"}, {"Name", "p"}}},
        ParseCase{"EscapesAndSeparatorsInValue",
                  "Test_File.Name=\"C:\\\\a \\\"b\\\".txt,x=y:z\"",
                  "",
                  "",
                  "Test_File",
                  {{"Name", "C:\\a \"b\".txt,x=y:z"}}},
        ParseCase{"ReferenceValue",
                  "Test_Link.Antecedent=\"\\\\\\\\H\\\\root:Test_A.Name=\\\"x\\\"\"",
                  "",
                  "",
                  "Test_Link",
                  {{"Antecedent", "\\\\H\\root:Test_A.Name=\"x\""}}},
        ParseCase{"UnnamedKey", "Win32_Service=\"vmms\"", "", "", "Win32_Service", {{"", "vmms"}}},
        ParseCase{"UnnamedNumber", "Test_Id=5", "", "", "Test_Id", {{"", "5"}}},
        ParseCase{
            "Singleton", "\\\\HOST\\root:Test_Settings=@", "HOST", "root", "Test_Settings", {}, false, true},
        ParseCase{"Class", "Test_Machine", "", "", "Test_Machine", {}, true},
        ParseCase{"NamespacePath", "\\\\HOST\\root\\cimv2", "HOST", "root\\cimv2", "", {}}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(ParsedPath, OfAnObjectGivesBackItsKeyValues) {
    // Mixes each separator with quotes and backslashes. The final backslash matters most: written
    // without doubling, it would escape the closing quote and the value would not end.
    const QString hostile = "a\"b\\c,d=e:f.g \\\" end\\";
    ObjectData d = Instance("Test_File", {Key("Name", CimType::String, Variant(hostile)),
                                          Key("Id", CimType::UInt32, Variant(4294967295LL))});
    d.Server = "HOST";
    d.Namespace = "root\\test";
    const ObjectPath p(d.Path());
    // Id comes first although it was passed second, because writing sorts the keys. It is stored
    // as -1 after coercion and still reads back as 4294967295.
    EXPECT_EQ(p.Keys(), (std::vector<std::pair<QString, QString>>{{"Id", "4294967295"}, {"Name", hostile}}));
    EXPECT_EQ(p.Path(), d.Path());
    EXPECT_EQ(p.RelPath(), d.RelPath());
}

// Covers paths built from parts, and the cases in which a path has no text at all.
TEST(ParsedPath, MakeAndKeyless) {
    const ObjectPath made = ObjectPath::Make("HOST", "root\\test", "Test_Id.Id=1");
    EXPECT_EQ(made.Path(), "\\\\HOST\\root\\test:Test_Id.Id=1");
    EXPECT_EQ(made.RelPath(), "Test_Id.Id=1");

    // A keyless path knows its class but writes nothing, matching the empty path of an object
    // without keys. IsClass must stay false, or it could be taken for the path of the class
    // itself.
    const ObjectPath keyless = ObjectPath::Keyless("HOST", "root\\test", "Test_Embedded");
    EXPECT_EQ(keyless.Class(), "Test_Embedded");
    EXPECT_EQ(keyless.Path(), "");
    EXPECT_EQ(keyless.RelPath(), "");
    EXPECT_FALSE(keyless.IsClass());

    // Empty text is not malformed: it gives an empty path, like the default constructor, and
    // raises nothing.
    EXPECT_EQ(ObjectPath("").Path(), "");
    EXPECT_EQ(ObjectPath().Class(), "");
}

class MalformedPath : public testing::TestWithParam<const char*> {};

TEST_P(MalformedPath, RaisesInvalidObjectPath) {
    // The lambda needs no capture because GetParam is a static member. Parsing happens in the
    // constructor, so a bad text raises there and no half-parsed path is left to use.
    EXPECT_EQ(ErrorCode([] { ObjectPath p(QString::fromUtf8(GetParam())); }), codes::InvalidObjectPath);
}

// Several cases sit one character away from a valid path. Class=@ is a singleton but Class=@x is
// not, and a blank before a number is refused. Text after a closing quote, a trailing comma and an
// empty item between two commas also fail. A server needs a namespace after it, so "\\server"
// fails although a server with a namespace and no class is accepted.
INSTANTIATE_TEST_SUITE_P(Texts, MalformedPath,
                         testing::Values("Class.", "Class.Key", "Class.Key=", "Class.Key=\"abc",
                                         "Class.Key=\"a\"x", "Class.Key=\"a\",", "Class.Key=a\"b\"", ".Key=1",
                                         "Class=@x", "Cl ass", "Class.=1", "Class.Key=1,,K=2", "\\\\server",
                                         "\\\\\\root:Class", "\\\\S\\ro\"ot:Class", ":Class",
                                         "Class=", "Class.Key= 1"));

}  // namespace
