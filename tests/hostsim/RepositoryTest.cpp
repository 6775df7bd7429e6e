// The CIM repository of a namespace through the WMI layer: inheritance in queries and gets, the
// query checks, associations walked with their filters, method calls with their parameters, and
// puts and deletes, all against a small disk model defined the way a namespace module defines one.
#include "SimTest.h"

#include "platform/wmi/CimXml.h"

#include <mutex>

namespace {

using simtest::FailureOf;
using wmi::CimType;

// The model shared by the tests: Test_Snapshot derives from Test_Disk, which derives from
// Test_Element. Disks d1 (100) and d2 (200) and snapshot s1 (100) are each linked to host H, and
// s1 is the backup copy of d1. Many expected lists and counts below rest on exactly these objects,
// so adding one here changes them.
class Repository : public simtest::SimTest {
protected:
    // Runs before each test, so changes made by one test do not reach the next. Classes are
    // defined from base to derived, then the disks are added, then the links, because a link looks
    // up the path of a disk that must already exist.
    void SetUp() override {
        SimTest::SetUp();
        Host = World->AddComputer("HV1", "admin", "pw");
        Space = Host->AddNamespace("root\\test");
        Space->DefineClass(hostsim::ClassDef("Test_Element").Key("Id").Property("Caption"));
        Space->DefineClass(
            hostsim::ClassDef("Test_Disk", "Test_Element")
                .Property("Size", CimType::UInt64)
                .Property("Tag")
                .Method(
                    "Resize",
                    {hostsim::Param("NewSize", CimType::UInt64), hostsim::Param("Force", CimType::Boolean)},
                    {hostsim::Param("OldSize", CimType::UInt64)},
                    [this](hostsim::MethodCall& call) {
                        {
                            // The handler and the test body share SeenForce, so both take
                            // SeenMutex. The inner block releases it before the namespace is
                            // updated.
                            std::scoped_lock lock(SeenMutex);
                            SeenForce = call.Arg("Force");
                        }
                        // Without NewSize the method still completes, but returns 5, changes
                        // nothing and leaves OldSize unset.
                        if (!call.HasArg("NewSize")) {
                            call.Return(5);
                            return;
                        }
                        // Read before the update, so the caller gets the former size: resizing d1
                        // from 100 to 300 gives OldSize 100.
                        call.Set("OldSize", hostsim::GetValue(*call.Target, "Size"));
                        // The change is made to the stored instance, found by its relative path.
                        // RelPath names the instance's own class, so the same handler also serves
                        // snapshots.
                        call.Space->Update(call.Target->RelPath(), [&](wmi::ObjectData& o) {
                            hostsim::SetValue(o, "Size", call.Arg("NewSize"));
                        });
                        call.Return(0);
                    })
                .Method("Tagged", {hostsim::Param("Settings")}, {hostsim::Param("Tag")},
                        [](hostsim::MethodCall& call) {
                            auto settings = call.Embedded("Settings");
                            // Text that cannot be read as an instance fails the whole call with an
                            // error, unlike Resize, which reports a missing argument through its
                            // return value.
                            if (!settings) throw wmi::Error(wmi::codes::InvalidParameter);
                            call.Set("Tag", hostsim::GetValue(*settings, "Tag"));
                            call.Return(0);
                        })
                .StaticMethod(
                    "Count", {}, {hostsim::Param("Disks", CimType::UInt32)}, [](hostsim::MethodCall& call) {
                        // Instances includes those of derived classes: d1, d2 and s1 give 3.
                        call.Set("Disks", static_cast<int>(call.Space->Instances("Test_Disk").size()));
                        call.Return(0);
                    }));
        Space->DefineClass(hostsim::ClassDef("Test_Snapshot", "Test_Disk").Property("Parent"));
        Space->DefineClass(hostsim::ClassDef("Test_Host").Key("Name"));
        Space->DefineClass(hostsim::ClassDef("Test_HostDisk")
                               .Reference("Antecedent", "Test_Host", true)
                               .Reference("Dependent", "Test_Element", true)
                               .Association());
        // Derived from Test_HostDisk so that a filter on the base association can be told apart
        // from one on the subclass.
        Space->DefineClass(hostsim::ClassDef("Test_PrimaryDisk", "Test_HostDisk"));
        // Both ends are disks, so the class of an end does not say which side it is on; only the
        // reference names Original and Copy do. The two references together identify a backup in a
        // path.
        Space->DefineClass(hostsim::ClassDef("Test_Backup")
                               .Reference("Original", "Test_Disk", true)
                               .Reference("Copy", "Test_Disk", true)
                               .Association());
        // The only class in this model marked writable, so puts and deletes from a client are
        // tried on it for success and on Test_Disk for refusal.
        Space->DefineClass(hostsim::ClassDef("Test_Note").Key("Id").Property("Text").Writable());

        AddDisk("Test_Disk", "d1", 100);
        AddDisk("Test_Disk", "d2", 200);
        AddDisk("Test_Snapshot", "s1", 100);
        auto host = Space->NewInstance("Test_Host");
        hostsim::SetValue(host, "Name", "H");
        // Add returns the path relative to the namespace, so the computer and namespace are put in
        // front: \\HV1\root\test:Test_Host.Name="H".
        const QString hostPath = "\\\\HV1\\root\\test:" + Space->Add(host);
        // Only d1 is linked through the subclass; d2 and s1 use the base association. The
        // AssocClass cases depend on this difference.
        Link("Test_PrimaryDisk", "Antecedent", hostPath, "Dependent", "d1");
        Link("Test_HostDisk", "Antecedent", hostPath, "Dependent", "d2");
        Link("Test_HostDisk", "Antecedent", hostPath, "Dependent", "s1");
        auto backup = Space->NewInstance("Test_Backup");
        hostsim::SetValue(backup, "Original", DiskPath("d1"));
        hostsim::SetValue(backup, "Copy", DiskPath("s1"));
        Space->Add(backup);
        // Tests work through this connection as a client would, and use Space only to change or
        // inspect the repository from the inside.
        Svc = Connect("HV1", "root\\test", "admin", "pw");
    }

    // Works for Test_Disk and any class derived from it, since Id and Size are inherited.
    void AddDisk(const QString& cls, const QString& id, qint64 size) {
        auto d = Space->NewInstance(cls);
        hostsim::SetValue(d, "Id", id);
        hostsim::SetValue(d, "Size", size);
        Space->Add(d);
    }
    // Searches from Test_Element, so it finds snapshots as well as disks. The instance must
    // already exist, because front() on an empty result is undefined.
    QString DiskPath(const QString& id) { return Space->FindBy("Test_Element", "Id", id).front()->Path(); }
    // Stores a link of association class cls: reference a gets the ready path aPath, while
    // reference b gets the path of the disk with the given id.
    void Link(const QString& cls, const QString& a, const QString& aPath, const QString& b,
              const QString& diskId) {
        auto link = Space->NewInstance(cls);
        hostsim::SetValue(link, a, aPath);
        hostsim::SetValue(link, b, DiskPath(diskId));
        Space->Add(link);
    }
    // Gives Class:Id for each object in the order received, so comparing with a list also checks
    // the order. The class is the object's own, not the one named in the query.
    static QStringList Ids(const wmi::ObjectSet& set, const char* property = "Id") {
        QStringList ids;
        for (const auto& o : set) ids << o.Data()->ClassName + ":" + o.Value(property).ToString();
        return ids;
    }

    std::shared_ptr<hostsim::Computer> Host;
    std::shared_ptr<hostsim::Namespace> Space;
    wmi::Services Svc;
    std::mutex SeenMutex;
    // The Force argument of the latest Resize call, null if it was omitted. Guarded by SeenMutex.
    wmi::Variant SeenForce;
};

TEST_F(Repository, BaseClassQueryReturnsDerivedInstancesAsTheirOwnClass) {
    EXPECT_EQ(Ids(Svc.ExecQuery("SELECT * FROM Test_Element")),
              (QStringList{"Test_Disk:d1", "Test_Disk:d2", "Test_Snapshot:s1"}));
    // The query names Test_Disk and lists two properties, yet the row keeps its real class,
    // Test_Snapshot, and its full chain of superclasses.
    auto snap = Svc.ExecQuery("SELECT Size, Id FROM Test_Disk WHERE Id = 's1'");
    ASSERT_EQ(snap.Count(), 1);
    EXPECT_EQ(snap[0].Data()->ClassName, "Test_Snapshot");
    // Nearest superclass first, without the class itself.
    EXPECT_EQ(snap[0].Data()->Derivation, (QStringList{"Test_Disk", "Test_Element"}));
    EXPECT_EQ(snap[0].Value("Size").ToString(), "100");
    EXPECT_EQ(snap[0].Path_().RelPath(), "Test_Snapshot.Id=\"s1\"");  // the listed key keeps the path
    // A property that was not selected is absent from the row, not present with a null value.
    EXPECT_FALSE(snap[0].HasProperty("Tag"));
    // Keywords, class and property names are matched without regard to case. Size is compared as a
    // number: of 100, 200 and 100 only d2 is above 150.
    EXPECT_EQ(Ids(Svc.ExecQuery("select * from test_disk where size > 150")), QStringList{"Test_Disk:d2"});
}

struct QueryErrorCase {
    const char* Name;
    const char* Query;
    quint32 Code;
};
// GoogleTest finds this overload by the argument's type, so it has to be in the same namespace as
// the struct. With it, a failing case is shown by name instead of as raw bytes.
void PrintTo(const QueryErrorCase& c, std::ostream* os) {
    *os << c.Name;
}

class QueryErrors : public Repository, public testing::WithParamInterface<QueryErrorCase> {};

TEST_P(QueryErrors, FailAsThePlatformDoes) {
    // FailureOf turns the thrown error into a value. Its Code is 0 when nothing is thrown, so a
    // query that wrongly succeeds also fails the check.
    EXPECT_EQ(FailureOf([&] { Svc.ExecQuery(GetParam().Query); }).Code, GetParam().Code);
}

// Property names are checked against the class in the FROM clause, not against the rows: Parent is
// refused on Test_Disk even though s1, which the query would cover, has it. An unknown property is
// an invalid query while an unknown class has its own code. Associators of a missing instance are
// an error, not an empty result.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryErrors,
    testing::Values(
        QueryErrorCase{"UnknownClass", "SELECT * FROM Test_Nothing", wmi::codes::InvalidClass},
        QueryErrorCase{"UnknownListedProperty", "SELECT Id, Colour FROM Test_Disk", wmi::codes::InvalidQuery},
        QueryErrorCase{"UnknownWhereProperty", "SELECT * FROM Test_Disk WHERE Colour = 'red'",
                       wmi::codes::InvalidQuery},
        QueryErrorCase{"SubclassPropertyOnBase", "SELECT Parent FROM Test_Disk", wmi::codes::InvalidQuery},
        QueryErrorCase{"NotAQuery", "DELETE FROM Test_Disk", wmi::codes::InvalidQuery},
        QueryErrorCase{"AssociatorsOfMissingInstance", "ASSOCIATORS OF {Test_Disk.Id=\"zz\"}",
                       wmi::codes::NotFound}),
    [](const auto& info) { return std::string(info.param.Name); });

struct GetCase {
    const char* Name;
    const char* Path;
    // 0 means the path must resolve.
    quint32 Code;
    // Not looked at when Code is not 0, so the failing cases leave it empty.
    const char* Class;  // the class of the object returned
};
void PrintTo(const GetCase& c, std::ostream* os) {
    *os << c.Name;
}

class Gets : public Repository, public testing::WithParamInterface<GetCase> {};

TEST_P(Gets, ByPath) {
    const GetCase& c = GetParam();
    wmi::Object o;
    // The object is assigned inside the call, so after a failure it is still the default one; its
    // class is therefore read only when success was expected.
    EXPECT_EQ(FailureOf([&] { o = Svc.Get(c.Path); }).Code, c.Code);
    if (c.Code == 0) {
        EXPECT_EQ(o.Data()->ClassName, c.Class);
    }
}

// A path through a base class reaches derived instances, so Test_Element with s1 gives a
// Test_Snapshot, but a path through Test_Snapshot does not reach d1, a plain Test_Disk. A bare
// class name gives the class itself. The association path lists Copy before Original, the reverse
// of the definition, and uses relative paths inside the keys, so neither order nor path form may
// matter. Malformed lacks its closing quote.
INSTANTIATE_TEST_SUITE_P(
    Cases, Gets,
    testing::Values(
        GetCase{"Relative", "Test_Disk.Id=\"d2\"", 0, "Test_Disk"},
        GetCase{"Full", "\\\\HV1\\root\\test:Test_Disk.Id=\"d2\"", 0, "Test_Disk"},
        GetCase{"KeyIgnoresCase", "test_disk.id=\"D2\"", 0, "Test_Disk"},
        GetCase{"UnnamedKey", "Test_Disk='d1'", 0, "Test_Disk"},
        GetCase{"ThroughBaseClass", "Test_Element.Id=\"s1\"", 0, "Test_Snapshot"},
        GetCase{"Class", "Test_Snapshot", 0, "Test_Snapshot"},
        GetCase{"Association",
                "Test_Backup.Copy=\"Test_Snapshot.Id=\\\"s1\\\"\",Original=\"Test_Disk.Id=\\\"d1\\\"\"", 0,
                "Test_Backup"},
        GetCase{"UnknownClass", "Test_Nothing.Id=\"d1\"", wmi::codes::InvalidClass, ""},
        GetCase{"UnknownInstance", "Test_Disk.Id=\"zz\"", wmi::codes::NotFound, ""},
        GetCase{"SubclassDoesNotReachBase", "Test_Snapshot.Id=\"d1\"", wmi::codes::NotFound, ""},
        GetCase{"Malformed", "Test_Disk.Id=\"d1", wmi::codes::InvalidObjectPath, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// Chains, subclass lists and flattened classes are worked out once and kept: a definition that
// changes after they were used shows at once.
TEST_F(Repository, DefinitionsChangedAfterUseShowAtOnce) {
    // These two reads come first so that the kept results exist before the definitions change;
    // without them the test would not notice a stale one.
    ASSERT_EQ(Svc.ExecQuery("SELECT * FROM Test_Element").Count(), 3);
    ASSERT_FALSE(Svc.Get("Test_Snapshot").HasProperty("Owner"));

    Space->DefineClass(hostsim::ClassDef("Test_Clone", "Test_Snapshot"));
    // c1 has size 300 and joins d2 in the query below; s1, at 100, stays out.
    AddDisk("Test_Clone", "c1", 300);
    EXPECT_EQ(Ids(Svc.ExecQuery("SELECT * FROM Test_Disk WHERE Size > 150")),
              (QStringList{"Test_Disk:d2", "Test_Clone:c1"}));
    // The class is looked up in lower case, while the chain comes back with the names as defined.
    EXPECT_EQ(Space->Derivation("test_clone"), (QStringList{"Test_Snapshot", "Test_Disk", "Test_Element"}));

    // The property is added at the top of the chain, so it must reach Test_Clone three levels
    // down, as well as new instances of a class between them.
    Space->ExtendClass("Test_Element", [](hostsim::ClassDef& c) { c.Property("Owner"); });
    EXPECT_TRUE(Svc.Get("Test_Clone").HasProperty("Owner"));
    // Find returns null for a property the instance lacks, so this shows that Owner is there even
    // before it has a value.
    EXPECT_NE(Space->NewInstance("Test_Snapshot").Find("Owner"), nullptr);

    // Defined again under another superclass, the class leaves its old one's subclasses.
    Space->DefineClass(hostsim::ClassDef("Test_Clone", "Test_Element"));
    // Test_Clone no longer counts below Test_Disk, neither in the subclass list nor in the query
    // that follows.
    EXPECT_EQ(Space->Subclasses("Test_Disk"), QStringList{"Test_Snapshot"});
    EXPECT_EQ(Ids(Svc.ExecQuery("SELECT * FROM Test_Disk")),
              (QStringList{"Test_Disk:d1", "Test_Disk:d2", "Test_Snapshot:s1"}));
    // The instance c1 outlives the new definition of its class and is now found through the new
    // superclass.
    EXPECT_EQ(Ids(Svc.ExecQuery("SELECT * FROM Test_Element WHERE Id = 'c1'")), QStringList{"Test_Clone:c1"});
}

TEST_F(Repository, ClassObjectListsInheritedPropertiesAndMethods) {
    auto cls = Svc.Get("Test_Snapshot").Data();
    EXPECT_TRUE(cls->IsClass);
    QStringList names;
    // Origin is the class that declared the property, so inherited ones keep the name of their
    // ancestor. The expected list runs from the topmost class down to Test_Snapshot itself.
    for (const auto& p : cls->Properties) names << p.Name + "@" + p.Origin;
    EXPECT_EQ(names, (QStringList{"Id@Test_Element", "Caption@Test_Element", "Size@Test_Disk",
                                  "Tag@Test_Disk", "Parent@Test_Snapshot"}));
    ASSERT_NE(cls->FindMethod("Resize"), nullptr);
    EXPECT_EQ(cls->FindMethod("Resize")->Origin, "Test_Disk");
    // The definition of Resize names only OldSize as output; ReturnValue is put in front of it
    // without being declared.
    EXPECT_EQ(cls->FindMethod("Resize")->OutParameters.front().Name, "ReturnValue");
}

struct AssocCase {
    const char* Name;
    const char* Query;
    // Must be written in sorted order, because the results are sorted before the comparison. A
    // result with neither Id nor Name is written with nothing after the colon, and a class as its
    // name alone.
    QStringList Expected;  // Class:Id of the results
};
void PrintTo(const AssocCase& c, std::ostream* os) {
    *os << c.Name;
}

class Associations : public Repository, public testing::WithParamInterface<AssocCase> {};

TEST_P(Associations, WalkTheReferences) {
    const AssocCase& c = GetParam();
    auto result = Svc.ExecQuery(c.Query);
    QStringList got;
    for (const auto& o : result) {
        const auto d = o.Data();
        // Disks are identified by Id and the host by Name. Association instances have neither,
        // which gives texts such as "Test_Backup:".
        QString id = d->Find("Id")     ? o.Value("Id").ToString()
                     : d->Find("Name") ? o.Value("Name").ToString()
                                       : QString();
        got << d->ClassName + (d->IsClass ? QString() : ":" + id);
    }
    // Makes the check independent of result order. Duplicates are kept, so an object returned
    // twice would fail the case.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.Expected);
}

// Role names the reference that holds the starting object, ResultRole the one that holds the
// result. From s1, Role = Copy follows the backup to d1, while ResultRole = Antecedent follows the
// host link to H. Starting at d1 without a filter crosses both associations. WrongRole finds
// nothing, since d2 has no backup, and that is an empty result, not an error. ClassDefsOnly
// returns each class once, so d1 and d2 become one Test_Disk.
INSTANTIATE_TEST_SUITE_P(
    Cases, Associations,
    testing::Values(
        AssocCase{"AllOfHost",
                  "ASSOCIATORS OF {Test_Host.Name=\"H\"}",
                  {"Test_Disk:d1", "Test_Disk:d2", "Test_Snapshot:s1"}},
        AssocCase{"AssocClassIncludesSubclasses",
                  "ASSOCIATORS OF {Test_Host.Name='H'} WHERE AssocClass = Test_HostDisk",
                  {"Test_Disk:d1", "Test_Disk:d2", "Test_Snapshot:s1"}},
        AssocCase{"AssocClassSubclassOnly",
                  "ASSOCIATORS OF {Test_Host.Name='H'} WHERE AssocClass = Test_PrimaryDisk",
                  {"Test_Disk:d1"}},
        AssocCase{"ResultClassDerived",
                  "ASSOCIATORS OF {Test_Host.Name='H'} WHERE ResultClass = Test_Snapshot",
                  {"Test_Snapshot:s1"}},
        AssocCase{"ResultClassBase",
                  "ASSOCIATORS OF {Test_Host.Name='H'} WHERE ResultClass = Test_Element",
                  {"Test_Disk:d1", "Test_Disk:d2", "Test_Snapshot:s1"}},
        AssocCase{
            "FromDiskBothWays", "ASSOCIATORS OF {Test_Disk.Id=\"d1\"}", {"Test_Host:H", "Test_Snapshot:s1"}},
        AssocCase{"Role", "ASSOCIATORS OF {Test_Disk.Id=\"d1\"} WHERE Role = Original", {"Test_Snapshot:s1"}},
        AssocCase{
            "RoleOtherSide", "ASSOCIATORS OF {Test_Snapshot.Id=\"s1\"} WHERE Role = Copy", {"Test_Disk:d1"}},
        AssocCase{"ResultRole",
                  "ASSOCIATORS OF {Test_Snapshot.Id=\"s1\"} WHERE ResultRole = Antecedent",
                  {"Test_Host:H"}},
        AssocCase{"WrongRole", "ASSOCIATORS OF {Test_Disk.Id=\"d2\"} WHERE Role = Original", {}},
        AssocCase{"ClassDefsOnly",
                  "ASSOCIATORS OF {Test_Host.Name='H'} WHERE ClassDefsOnly",
                  {"Test_Disk", "Test_Snapshot"}},
        AssocCase{"References", "REFERENCES OF {Test_Disk.Id=\"d1\"}", {"Test_Backup:", "Test_PrimaryDisk:"}},
        AssocCase{"ReferencesResultClass",
                  "REFERENCES OF {Test_Host.Name='H'} WHERE ResultClass = Test_PrimaryDisk",
                  {"Test_PrimaryDisk:"}},
        AssocCase{"ReferencesRole",
                  "REFERENCES OF {Test_Snapshot.Id='s1'} WHERE Role = Dependent",
                  {"Test_HostDisk:"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The object's own methods must agree with the query text: one disk through Test_PrimaryDisk, and
// three links in all, counting the subclass link of d1 and the base links of d2 and s1.
TEST_F(Repository, ObjectAssociatorsGoThroughTheSameEngine) {
    auto host = Svc.Get("Test_Host.Name=\"H\"");
    EXPECT_EQ(host.Associators_("Test_PrimaryDisk").Count(), 1);
    EXPECT_EQ(host.References_().Count(), 3);
}

TEST_F(Repository, MethodsTakeOmittedTrailingParametersAsNullAndFillOutParameters) {
    auto in = InParams(Svc, "Test_Disk", "Resize");
    in.SetValue("NewSize", 300);  // Force omitted
    auto out = Svc.ExecMethod("Test_Disk.Id=\"d1\"", "Resize", in);
    EXPECT_EQ(out.Value("ReturnValue").ToInt(), 0);
    EXPECT_EQ(out.Value("OldSize").ToString(), "100");
    {
        std::scoped_lock lock(SeenMutex);
        EXPECT_TRUE(SeenForce.IsNull());
    }
    // A fresh get is needed to see the new size.
    EXPECT_EQ(Svc.Get("Test_Disk.Id=\"d1\"").Value("Size").ToString(), "300");

    // Inherited by the subclass, called through the instance.
    auto snap = Svc.Get("Test_Snapshot.Id=\"s1\"");
    // The method's InParameters serve as a template; SpawnInstance_ makes a separate object from
    // it to hold the arguments.
    auto in2 = snap.Methods_("Resize").InParameters().SpawnInstance_();
    in2.SetValue("NewSize", 150);
    in2.SetValue("Force", true);
    // Still 100, as s1 has its own size and the resize of d1 did not touch it.
    EXPECT_EQ(snap.ExecMethod_("Resize", in2).Value("OldSize").ToString(), "100");
    {
        std::scoped_lock lock(SeenMutex);
        EXPECT_TRUE(SeenForce.ToBool());
    }
    // No parameters at all: the handler sees every one null.
    EXPECT_EQ(Svc.ExecMethod("Test_Disk.Id=\"d2\"", "Resize").Value("ReturnValue").ToInt(), 5);
    // A static method on the class.
    auto count = Svc.ExecMethod("Test_Disk", "Count");
    // d1, d2 and s1: a snapshot is counted as a disk.
    EXPECT_EQ(count.Value("Disks").ToInt(), 3);
}

// An object that was read is a copy of that moment. The one fetched before the resize keeps 200,
// while a new get shows 999.
TEST_F(Repository, SnapshotsDoNotChangeUnderTheReader) {
    auto before = Svc.Get("Test_Disk.Id=\"d2\"");
    auto in = InParams(Svc, "Test_Disk", "Resize");
    in.SetValue("NewSize", 999);
    Svc.ExecMethod("Test_Disk.Id=\"d2\"", "Resize", in);
    EXPECT_EQ(before.Value("Size").ToString(), "200");
    EXPECT_EQ(Svc.Get("Test_Disk.Id=\"d2\"").Value("Size").ToString(), "999");
}

TEST_F(Repository, EmbeddedInstanceTravelsAsCimXml) {
    // Built by hand, because Test_Settings is not defined in the namespace: the class name and
    // properties travel in the XML itself.
    wmi::ObjectData settings;
    settings.ClassName = "Test_Settings";
    wmi::PropertyData tag;
    tag.Name = "Tag";
    // Contains the characters that have a meaning in XML, so it comes back unchanged only if
    // writing escapes them and reading restores them.
    tag.Value = QString("a<b>&\"c\"");
    settings.Properties.push_back(tag);
    auto in = InParams(Svc, "Test_Disk", "Tagged");
    in.SetValue("Settings", wmi::cimxml::WriteInstance(settings));
    EXPECT_EQ(Svc.ExecMethod("Test_Disk.Id=\"d1\"", "Tagged", in).Value("Tag").ToString(), "a<b>&\"c\"");

    // The same parameter object is used again with text that does not parse, which makes the
    // handler throw instead of returning a code.
    in.SetValue("Settings", "<not an instance");
    EXPECT_EQ(FailureOf([&] { Svc.ExecMethod("Test_Disk.Id=\"d1\"", "Tagged", in); }).Code,
              wmi::codes::InvalidParameter);
}

struct MethodErrorCase {
    const char* Name;
    const char* Path;
    const char* Method;
    quint32 Code;
};
void PrintTo(const MethodErrorCase& c, std::ostream* os) {
    *os << c.Name;
}

class MethodErrors : public Repository, public testing::WithParamInterface<MethodErrorCase> {};

// The calls pass no parameters. That alone would not make Resize fail, since its handler then just
// returns 5, so each expected error comes from resolving the path or the method before the handler
// runs.
TEST_P(MethodErrors, FailAsThePlatformDoes) {
    const auto& c = GetParam();
    EXPECT_EQ(FailureOf([&] { Svc.ExecMethod(c.Path, c.Method); }).Code, c.Code);
}

// Resize needs an instance, so calling it on the class path is refused, whereas the static Count
// is accepted there. The class of the path is checked as well: an unknown one is reported as such,
// not as a missing instance.
INSTANTIATE_TEST_SUITE_P(
    Cases, MethodErrors,
    testing::Values(
        MethodErrorCase{"UnknownMethod", "Test_Disk.Id=\"d1\"", "Explode", wmi::codes::InvalidMethod},
        MethodErrorCase{"MissingInstance", "Test_Disk.Id=\"zz\"", "Resize", wmi::codes::NotFound},
        MethodErrorCase{"UnknownClass", "Test_Nothing.Id=\"d1\"", "Resize", wmi::codes::InvalidClass},
        MethodErrorCase{"InstanceMethodOnClass", "Test_Disk", "Resize", wmi::codes::InvalidMethodParameters}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Repository, PutCreatesAndUpdatesWhereTheClassAllowsAndDeleteRemoves) {
    // The instance is spawned from the class object and exists only on the client until Put_
    // stores it.
    auto note = Svc.Get("Test_Note").SpawnInstance_();
    note.SetValue("Id", "n1");
    note.SetValue("Text", "first");
    // The returned path is built from the key value that was set.
    EXPECT_EQ(note.Put_().RelPath(), "Test_Note.Id=\"n1\"");
    note.SetValue("Text", "second");
    // The key is already stored, so this put replaces the text of n1 instead of adding a second
    // note.
    note.Put_();
    EXPECT_EQ(Svc.Get("Test_Note.Id=\"n1\"").Value("Text").ToString(), "second");
    EXPECT_EQ(FailureOf([&] { note.Put_(2); }).Code, 0x80041019u);  // create only: already exists

    auto disk = Svc.Get("Test_Disk.Id=\"d1\"");
    // Changes only the local object; the refusal comes at Put_.
    disk.SetValue("Tag", "x");
    EXPECT_EQ(FailureOf([&] { disk.Put_(); }).Code, 0x80041024u);  // the class is not writable
    EXPECT_EQ(FailureOf([&] { disk.Delete_(); }).Code, 0x80041024u);

    Svc.Get("Test_Note.Id=\"n1\"").Delete_();
    EXPECT_EQ(FailureOf([&] { Svc.Get("Test_Note.Id=\"n1\""); }).Code, wmi::codes::NotFound);
    // Deleting something already gone is an error and not silently accepted.
    EXPECT_EQ(FailureOf([&] { Svc.Delete("Test_Note.Id=\"n1\""); }).Code, wmi::codes::NotFound);
}

TEST_F(Repository, DynamicClassIsAskedEachTimeAndFilteredByTheEngine) {
    // The handler holds asked and m by reference, so it must not be called after this test body
    // has ended.
    int asked = 0;
    std::mutex m;
    Space->DefineClass(hostsim::ClassDef("Test_Counter", "Test_Element")
                           .Property("Value", CimType::UInt32)
                           .Dynamic([&](const hostsim::InstanceRequest& r) {
                               std::scoped_lock lock(m);
                               // Counts the requests and also enters the values, so each request
                               // yields different numbers: 10 to 12 at the first, 20 to 22 at the
                               // second.
                               ++asked;
                               std::vector<wmi::ObjectData> rows;
                               // All three rows are returned whatever the query asked for; picking
                               // the matching ones is left to the engine.
                               for (int i = 0; i < 3; ++i) {
                                   auto o = r.Space->NewInstance(r.ClassName);
                                   hostsim::SetValue(o, "Id", QString("c%1").arg(i));
                                   hostsim::SetValue(o, "Value", asked * 10 + i);
                                   rows.push_back(o);
                               }
                               return rows;
                           }));
    auto rows = Svc.ExecQuery("SELECT Value FROM Test_Counter WHERE Value > 10");
    // The first request gives 10, 11 and 12, and the condition drops the 10.
    ASSERT_EQ(rows.Count(), 2);
    EXPECT_EQ(rows[0].Value("Value").ToInt(), 11);
    // The value 22 shows that the get made exactly one new request (2 * 10 + 2) and did not reuse
    // the rows of the query.
    EXPECT_EQ(Svc.Get("Test_Counter.Id=\"c2\"").Value("Value").ToInt(), 22);
    // A query on the base class also asks the dynamic class. The stored d1, d2 and s1 are in its
    // reach too, but do not match the pattern.
    EXPECT_EQ(Ids(Svc.ExecQuery("SELECT Id FROM Test_Element WHERE Id LIKE 'c%'")),
              (QStringList{"Test_Counter:c0", "Test_Counter:c1", "Test_Counter:c2"}));
}

}  // namespace
