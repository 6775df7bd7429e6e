// The locator, services, objects and object sets, through a small in-memory provider.
#include "platform/wmi/CimXml.h"
#include "platform/wmi/Wmi.h"
#include "tests/platform/wmi/TestProvider.h"
#include "tests/platform/wmi/WmiTestUtil.h"

#include <atomic>
#include <thread>

using namespace wmi;
using wmitest::ErrorCode;
using wmitest::ScopedProvider;
using wmitest::TestProvider;

namespace {

// The absolute form is what the provider is expected to receive as a target; the relative form
// below is what goes between the braces of association queries.
const QString Vm1Path =
    "\\\\TESTHOST\\root\\test:Test_Machine.CreationClassName=\"Test_Machine\",Name=\"VM1\"";
const QString Vm1RelPath = "Test_Machine.CreationClassName=\"Test_Machine\",Name=\"VM1\"";

class WmiTest : public testing::Test {
protected:
    // The order of these three members matters. They are initialised from top to bottom, so the
    // provider is registered before Svc connects, and destroyed from bottom to top, so Svc goes
    // before the registration ends.
    std::shared_ptr<TestProvider> Provider =
        std::make_shared<TestProvider>(QStringList{"TESTHOST", "testhost.example"});
    ScopedProvider Registration{Provider};
    // This connection is recorded by the provider too, so tests that count connects on Provider
    // start from one.
    Services Svc = Locator().ConnectServer("TESTHOST", "root\\test");

    // Asks the provider again on each call, so a second Vm1() shows the provider's state and not
    // the changes made to an earlier object.
    Object Vm1() const { return Svc.Get(Vm1Path); }
    std::vector<TestProvider::Request> RequestsOf(const QString& kind) const {
        std::vector<TestProvider::Request> result;
        for (const auto& r : Provider->Requests())
            if (r.Kind == kind) result.push_back(r);
        return result;
    }
};

// --- locator

TEST_F(WmiTest, ServerNobodyServesIsUnreachable) {
    // Caught by hand because the message is checked as well as the code; FAIL covers the case
    // where nothing is raised.
    try {
        Locator().ConnectServer("NOSUCHHOST", "root\\test");
        FAIL() << "connected";
    } catch (const Error& e) {
        EXPECT_EQ(e.Code(), codes::RpcUnavailable);
        EXPECT_EQ(e.Text(), "The RPC server is unavailable.");
    }
}

TEST_F(WmiTest, ProviderErrorsReachTheCaller) {
    EXPECT_EQ(ErrorCode([] {
                  Locator().ConnectServer("TESTHOST", "root\\test", "admin", TestProvider::BadPassword);
              }),
              codes::AccessDenied);
    EXPECT_EQ(ErrorCode([] { Locator().ConnectServer("TESTHOST", "root\\nosuch"); }),
              codes::InvalidNamespace);
}

TEST_F(WmiTest, ConnectRequestCarriesEverythingGiven) {
    Locator locator;
    locator.Security_().AuthenticationLevel = 6;
    locator.Security_().ImpersonationLevel = 4;
    NamedValueSet context;
    context.Add("__ProviderArchitecture", Variant(64));
    // The server is given by its second name and the namespace with a leading backslash. The
    // request must carry both as written, while the services report the provider's own forms,
    // TESTHOST and root\test.
    Services s = locator.ConnectServer("testhost.example", "\\root\\test", "DOM\\admin", "pw", "MS_409",
                                       "kerberos:DOM\\HOST", wbemConnectFlagUseMaxWait, &context);
    // Both changes come after the connect, so a context or security settings still shared with the
    // caller would show up below as a count of 2 or a level of 2.
    context.Add("Later", Variant(1));             // the provider keeps its own copy
    locator.Security_().AuthenticationLevel = 2;  // the services keep the levels they were made with

    const auto connects = Provider->Connects();
    ASSERT_EQ(connects.size(), 2u);  // the fixture's and this one
    const ConnectRequest& r = connects.back();
    EXPECT_EQ(r.Server, "testhost.example");
    EXPECT_EQ(r.Namespace, "\\root\\test");
    EXPECT_EQ(r.User, "DOM\\admin");
    EXPECT_EQ(r.Password, "pw");
    EXPECT_EQ(r.Locale, "MS_409");
    EXPECT_EQ(r.Authority, "kerberos:DOM\\HOST");
    EXPECT_EQ(r.SecurityFlags, wbemConnectFlagUseMaxWait);
    EXPECT_EQ(r.AuthenticationLevel, 6);
    EXPECT_EQ(r.ImpersonationLevel, 4);
    EXPECT_EQ(r.Context.Count(), 1);
    // Names in a context are found without regard to case.
    EXPECT_EQ(r.Context.Item("__PROVIDERARCHITECTURE"), Variant(64));
    EXPECT_EQ(s.Security_().AuthenticationLevel, 6);
    EXPECT_EQ(s.Security_().ImpersonationLevel, 4);
    EXPECT_EQ(s.Server(), "TESTHOST");
    EXPECT_EQ(s.Namespace(), "root\\test");
}

TEST_F(WmiTest, EmptyServerAndNamespaceMeanTheDefaults) {
    auto local = std::make_shared<TestProvider>(QStringList{"."});
    ScopedProvider registration(local);
    // The connect fails because this provider does not have the default namespace, but the request
    // is recorded first, so the defaults filled in for the empty texts can still be read from it.
    EXPECT_EQ(ErrorCode([] { Locator().ConnectServer("", ""); }), codes::InvalidNamespace);
    ASSERT_EQ(local->Connects().size(), 1u);
    EXPECT_EQ(local->Connects()[0].Server, ".");
    EXPECT_EQ(local->Connects()[0].Namespace, "root\\cimv2");
    EXPECT_EQ(local->Connects()[0].ImpersonationLevel, 3);
}

TEST_F(WmiTest, NewestProviderServesFirst) {
    // Serves the same name as the fixture's provider, so only the order of registration decides
    // which one answers.
    auto newer = std::make_shared<TestProvider>(QStringList{"TESTHOST"});
    {
        ScopedProvider registration(newer);
        EXPECT_EQ(FindProvider("testhost"), newer);
        Locator().ConnectServer("TESTHOST", "root\\test");
        // One and not two: the fixture connected before this provider was registered, so that
        // request went to the older one.
        EXPECT_EQ(newer->Connects().size(), 1u);
    }
    // Leaving the block ends the newer registration, and the older provider answers again without
    // being registered anew.
    EXPECT_EQ(FindProvider("TESTHOST"), Provider);
    EXPECT_EQ(FindProvider("other"), nullptr);
}

// --- services

TEST_F(WmiTest, QueryReachesTheProviderAndGivesObjects) {
    NamedValueSet context;
    context.Add("Hint", Variant("x"));
    // The language name is accepted in lower case, and the flags and context must arrive at the
    // provider unchanged.
    const ObjectSet set =
        Svc.ExecQuery("SELECT * FROM CIM_ComputerSystem", "wql", wbemFlagForwardOnly, &context);
    QStringList names;
    for (const Object& o : set) {
        names.append(o.Value("Name").ToString());
        // Objects from a set carry the session of the services that made it, which they need for
        // later calls such as Put_ or ExecMethod_.
        EXPECT_EQ(o.Session(), Svc.Session());
    }
    EXPECT_EQ(names, (QStringList{"VM1", "VM2"}));

    const auto queries = RequestsOf("ExecQuery");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].Target, "SELECT * FROM CIM_ComputerSystem");
    EXPECT_EQ(queries[0].Flags, wbemFlagForwardOnly);
    EXPECT_EQ(queries[0].Context.Item("hint"), Variant("x"));

    // With two objects the valid indexes are 0 and 1. The set is forward-only and already walked,
    // yet the answer is NotFound, because the range is checked before the order.
    EXPECT_EQ(ErrorCode([&] { set.ItemIndex(2); }), codes::NotFound);
    EXPECT_EQ(ErrorCode([&] { set.ItemIndex(-1); }), codes::NotFound);
}

// A forward-only set is walked once, forward only; any other set as often and in any order.
enum class SetStep { Count, Enumerate, Item0, Item1, All, EnumerateCopy };
struct ForwardOnlyCase {
    const char* Name;
    qint32 Flags;
    // Must hold at least one step, since the test takes the last one with back(). For example,
    // {Enumerate, Enumerate} with LastCode Failed means that the first walk works and the second
    // is refused.
    std::vector<SetStep> Steps;  // every step but the last succeeds
    quint32 LastCode;            // the code of the last step, 0 when it succeeds
};
void PrintTo(const ForwardOnlyCase& c, std::ostream* os) {
    *os << c.Name;
}
class ForwardOnlySet : public WmiTest, public testing::WithParamInterface<ForwardOnlyCase> {};

TEST_P(ForwardOnlySet, FollowsTheFlag) {
    const auto& c = GetParam();
    const ObjectSet set = Svc.ExecQuery("SELECT * FROM CIM_ComputerSystem", "WQL", c.Flags);
    EXPECT_EQ(set.ForwardOnly(), (c.Flags & wbemFlagForwardOnly) != 0);
    // Errors are not caught here: they pass through to ErrorCode, which turns them into the number
    // that is compared with LastCode.
    auto run = [&](SetStep step) {
        switch (step) {
            case SetStep::Count:
                EXPECT_EQ(set.Count(), 2);
                break;
            case SetStep::Enumerate: {
                QStringList names;
                for (const Object& o : set) names.append(o.Value("Name").ToString());
                EXPECT_EQ(names, (QStringList{"VM1", "VM2"}));
                break;
            }
            case SetStep::Item0:
                EXPECT_EQ(set.ItemIndex(0).Value("Name"), Variant("VM1"));
                break;
            case SetStep::Item1:
                EXPECT_EQ(set.ItemIndex(1).Value("Name"), Variant("VM2"));
                break;
            case SetStep::All:
                EXPECT_EQ(set.All().size(), 2u);
                break;
            // The copy is walked in place of the set itself. Followed by Enumerate, this shows
            // that copies share one walk and do not each get their own.
            case SetStep::EnumerateCopy: {
                const ObjectSet copy = set;
                int n = 0;
                for (const Object& o : copy) n += o.IsNull() ? 0 : 1;
                EXPECT_EQ(n, 2);
                break;
            }
        }
    };
    // Writing i + 1 < size avoids the unsigned wrap that size - 1 would have for an empty list.
    // ASSERT stops at the first early step that fails, as the last one would then prove nothing.
    for (size_t i = 0; i + 1 < c.Steps.size(); ++i)
        ASSERT_EQ(ErrorCode([&] { run(c.Steps[i]); }), 0u) << "step " << i;
    EXPECT_EQ(ErrorCode([&] { run(c.Steps.back()); }), c.LastCode);
}

// The flags used for the forward-only cases; the cases for ordinary sets leave out
// wbemFlagForwardOnly and keep the other.
constexpr qint32 kUsual = wbemFlagReturnImmediately | wbemFlagForwardOnly;
// Moving forward by index allows the same item twice, as in ItemsForward, but not a lower one
// after a higher. All() uses up the walk just as a loop does, and after a full walk even item 0
// lies behind.
INSTANTIATE_TEST_SUITE_P(
    Steps, ForwardOnlySet,
    testing::Values(
        ForwardOnlyCase{"Count", kUsual, {SetStep::Count}, codes::Failed},
        ForwardOnlyCase{"CountOfAnOrdinarySet", wbemFlagReturnImmediately, {SetStep::Count}, 0},
        ForwardOnlyCase{"OneEnumeration", kUsual, {SetStep::Enumerate}, 0},
        ForwardOnlyCase{"SecondEnumeration", kUsual, {SetStep::Enumerate, SetStep::Enumerate}, codes::Failed},
        ForwardOnlyCase{"SecondEnumerationOfAnOrdinarySet",
                        wbemFlagReturnImmediately,
                        {SetStep::Enumerate, SetStep::Enumerate, SetStep::Count},
                        0},
        ForwardOnlyCase{
            "EnumerationOfACopy", kUsual, {SetStep::EnumerateCopy, SetStep::Enumerate}, codes::Failed},
        ForwardOnlyCase{"AllIsAnEnumeration", kUsual, {SetStep::All, SetStep::Enumerate}, codes::Failed},
        ForwardOnlyCase{"ItemsForward", kUsual, {SetStep::Item0, SetStep::Item0, SetStep::Item1}, 0},
        ForwardOnlyCase{"ItemBack", kUsual, {SetStep::Item1, SetStep::Item0}, codes::Failed},
        ForwardOnlyCase{
            "ItemBackAfterAnEnumeration", kUsual, {SetStep::Enumerate, SetStep::Item0}, codes::Failed},
        ForwardOnlyCase{"ItemBackInAnOrdinarySet",
                        wbemFlagReturnImmediately,
                        {SetStep::Item1, SetStep::Item0, SetStep::Enumerate},
                        0}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(WmiTest, TheLastOfASetTakesOneWalk) {
    const ObjectSet set = Svc.ExecQuery("SELECT * FROM CIM_ComputerSystem", "WQL", kUsual);
    // LastOf cannot use Count on such a set, since that raises Failed, so it has to find the last
    // object in the one walk allowed.
    EXPECT_EQ(LastOf(set).Value("Name"), Variant("VM2"));
    EXPECT_EQ(ErrorCode([&] { LastOf(set); }), codes::Failed);  // walked already
    // A set without objects gives a null object and raises nothing.
    EXPECT_TRUE(LastOf(ObjectSet()).IsNull());
    // Out of range is still "Not found", before any rule of order.
    const ObjectSet fresh = Svc.ExecQuery("SELECT * FROM CIM_ComputerSystem", "WQL", kUsual);
    EXPECT_EQ(ErrorCode([&] { fresh.ItemIndex(2); }), codes::NotFound);
}

TEST_F(WmiTest, ItemsOfASetAreTheSameObjectEachTime) {
    const ObjectSet set = Svc.ExecQuery("SELECT * FROM Test_Machine");
    // set[0] returns a temporary handle, and the change made through it is seen by later reads.
    // Handles from the same set therefore share their data; a separate copy needs Clone_.
    set[0].SetValue("ElementName", Variant("renamed"));
    EXPECT_EQ(set[0].Value("ElementName"), Variant("renamed"));
    EXPECT_EQ(set.All()[0].Value("ElementName"), Variant("renamed"));
}

TEST_F(WmiTest, ServicesRefuseWhatTheyCannotDo) {
    EXPECT_EQ(ErrorCode([&] { Svc.ExecQuery("SELECT * FROM Test_Machine", "CQL"); }),
              codes::InvalidParameter);
    EXPECT_EQ(ErrorCode([&] { Svc.Get(""); }), codes::InvalidParameter);
    EXPECT_EQ(ErrorCode([&] { Svc.Get("Test_Machine.Name=\"nosuch\""); }), codes::NotFound);
    EXPECT_TRUE(RequestsOf("ExecQuery").empty());  // the language is checked before the provider is asked
    // Services that were made without connecting have no session, so both calls raise Failed.
    const Services none;
    EXPECT_EQ(ErrorCode([&] { none.ExecQuery("SELECT * FROM Test_Machine"); }), codes::Failed);
    EXPECT_EQ(ErrorCode([&] { none.Get("Test_Machine"); }), codes::Failed);
}

TEST_F(WmiTest, ServicesExecMethodAndDelete) {
    // The usual way to build in-parameters: fetch the class, take the method's parameter class,
    // and spawn an instance of it to fill in.
    Object in = Svc.Get("Test_Machine").Methods_("RequestStateChange").InParameters().SpawnInstance_();
    // Given as text but sent as a number: SetValue converts to the parameter's type, so the
    // provider sees 3 below.
    in.SetValue("RequestedState", Variant("3"));
    NamedValueSet context;
    context.Add("Call", Variant(1));
    const Object out = Svc.ExecMethod(Vm1Path, "RequestStateChange", in, &context);
    EXPECT_EQ(out.Value("ReturnValue"), Variant(0));
    const auto calls = RequestsOf("ExecMethod");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Target, Vm1Path);
    EXPECT_EQ(calls[0].Method, "RequestStateChange");
    EXPECT_EQ(calls[0].Data->Find("RequestedState")->Value, Variant(3));
    EXPECT_EQ(calls[0].Context.Count(), 1);

    Svc.Delete(Vm1Path);
    // The provider starts with two machines, VM1 and VM2, so one is left.
    EXPECT_EQ(Provider->InstanceCount(), 1);
}

// --- properties

TEST_F(WmiTest, PropertiesInOrderWithTheirTypes) {
    const Object vm = Vm1();
    const auto props = vm.Properties_().All();
    QStringList names;
    for (const Property& p : props) names.append(p.Name());
    // The order is part of what is tested, because properties can also be read by index: [3] below
    // is EnabledState, the fourth name here.
    EXPECT_EQ(names, (QStringList{"CreationClassName", "Name", "ElementName", "EnabledState", "Flags",
                                  "MemoryMB", "Notes"}));
    EXPECT_EQ(vm.Properties_().Count(), 7);
    const Property notes = vm.Properties_().Item("notes");
    EXPECT_EQ(notes.Name(), "Notes");  // as the class spells it
    EXPECT_EQ(notes.CIMType(), CimType::String);
    EXPECT_TRUE(notes.IsArray());
    EXPECT_EQ(notes.Origin(), "Test_Machine");
    EXPECT_EQ(vm.Properties_()[3].Value(), Variant(2));
    EXPECT_TRUE(vm.HasProperty("ELEMENTNAME"));
    EXPECT_FALSE(vm.HasProperty("Nope"));
}

TEST_F(WmiTest, MissingPropertyIsNotFound) {
    Object vm = Vm1();
    EXPECT_EQ(ErrorCode([&] { vm.Value("Nope"); }), codes::NotFound);
    EXPECT_EQ(ErrorCode([&] { vm.SetValue("Nope", Variant(1)); }), codes::NotFound);
    EXPECT_EQ(ErrorCode([&] { vm.Properties_().Item("Nope"); }), codes::NotFound);
    // The object has seven properties, so 7 is the first index past the end.
    EXPECT_EQ(ErrorCode([&] { vm.Properties_()[7]; }), codes::NotFound);
}

TEST_F(WmiTest, SetValueCoercesToThePropertysType) {
    Object vm = Vm1();
    // Flags is read back as a signed 32-bit number, so 4294967295, with all 32 bits set, comes
    // back as -1.
    vm.SetValue("Flags", Variant(4294967295LL));
    vm.SetValue("EnabledState", Variant("3"));
    // 2 to the power of 40 does not fit in 32 bits; such 64-bit values are handed back as decimal
    // text, here 1099511627776.
    vm.SetValue("MemoryMB", Variant(qint64(1) << 40));
    // Notes is an array, so a single text becomes an array of one element.
    vm.SetValue("Notes", Variant("single"));
    vm.Properties_().Item("ElementName").SetValue(Variant(12));
    EXPECT_EQ(vm.Value("Flags"), Variant(-1));
    EXPECT_EQ(vm.Value("EnabledState"), Variant(3));
    EXPECT_EQ(vm.Value("MemoryMB"), Variant("1099511627776"));
    EXPECT_EQ(vm.Value("Notes"), Variant::Strings({"single"}));
    EXPECT_EQ(vm.Value("ElementName"), Variant("12"));

    EXPECT_EQ(ErrorCode([&] { vm.SetValue("EnabledState", Variant("abc")); }), codes::TypeMismatch);
    EXPECT_EQ(vm.Value("EnabledState"), Variant(3));  // unchanged by the failed conversion
}

TEST_F(WmiTest, ChangesStayInTheObject) {
    Object vm = Vm1();
    // Data() returns the state at this moment. SetValue must replace the data rather than alter it
    // in place, or holders of an earlier snapshot would see it change.
    const auto before = vm.Data();
    vm.SetValue("ElementName", Variant("changed"));
    EXPECT_EQ(before->Find("ElementName")->Value, Variant("first"));  // a snapshot never changes
    EXPECT_EQ(Vm1().Value("ElementName"), Variant("first"));          // nor does the provider's object

    // A clone has its own data but keeps the session, so it can still make calls.
    Object copy = vm.Clone_();
    copy.SetValue("ElementName", Variant("copy"));
    EXPECT_EQ(vm.Value("ElementName"), Variant("changed"));
    EXPECT_EQ(copy.Session(), vm.Session());
}

// --- methods

TEST_F(WmiTest, MethodsComeFromTheClass) {
    const Object vm = Vm1();
    // An instance does not carry its methods, so this fetches the class from the provider. The
    // last Get recorded is therefore for Test_Machine and not for the path of VM1.
    const Method m = vm.Methods_("requeststatechange");
    EXPECT_EQ(m.Name(), "RequestStateChange");
    const auto gets = RequestsOf("Get");
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets.back().Target, "Test_Machine");

    const Object in = m.InParameters();
    const auto d = in.Data();
    // In-parameters are a class whose values are still null, which is why callers must spawn an
    // instance before setting them.
    EXPECT_TRUE(d->IsClass);
    EXPECT_EQ(d->ClassName, "__PARAMETERS");
    ASSERT_EQ(d->Properties.size(), 2u);
    EXPECT_EQ(d->Properties[0].Name, "RequestedState");
    EXPECT_TRUE(d->Properties[0].Value.IsNull());
    EXPECT_EQ(m.OutParameters().Data()->Properties[0].Name, "ReturnValue");

    // A method that takes nothing gives a null object, not an empty class, so test IsNull() before
    // spawning from it.
    EXPECT_TRUE(vm.Methods_("Ping").InParameters().IsNull());
    EXPECT_EQ(ErrorCode([&] { vm.Methods_("Nope"); }), codes::NotFound);
}

TEST_F(WmiTest, SpawnInstanceOfAClassOnly) {
    const Object cls = Svc.Get("Test_Machine");
    const Object instance = cls.SpawnInstance_();
    EXPECT_FALSE(instance.Data()->IsClass);
    EXPECT_EQ(instance.Value("ElementName"), Variant("New machine"));  // the class's default
    EXPECT_EQ(instance.Session(), Svc.Session());
    EXPECT_EQ(instance.Path_().Class(), "Test_Machine");
    // The key values are still unset, so no path can be formed, although the class name is already
    // known.
    EXPECT_EQ(instance.Path_().Path(), "");  // no keys yet
    EXPECT_EQ(ErrorCode([&] { instance.SpawnInstance_(); }), codes::InvalidOperation);
}

TEST_F(WmiTest, ExecMethodSendsPathNameAndInParameters) {
    const Object vm = Vm1();
    Object in = vm.Methods_("RequestStateChange").InParameters().SpawnInstance_();
    // A fraction is rounded, not cut off: 3.5 reaches the provider as 4.
    in.SetValue("RequestedState", Variant(3.5));
    // An interval of one minute, sent on as the same text.
    in.SetValue("TimeoutPeriod", Variant("00000000000100.000000:000"));
    const Object out = vm.ExecMethod_("RequestStateChange", in);
    EXPECT_EQ(out.Value("ReturnValue"), Variant(0));
    EXPECT_EQ(out.Session(), vm.Session());

    const auto calls = RequestsOf("ExecMethod");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Target, Vm1Path);
    EXPECT_EQ(calls[0].Method, "RequestStateChange");
    ASSERT_TRUE(calls[0].Data);
    EXPECT_EQ(calls[0].Data->Find("RequestedState")->Value, Variant(4));
    EXPECT_EQ(calls[0].Data->Find("TimeoutPeriod")->Value, Variant("00000000000100.000000:000"));

    vm.ExecMethod_("Ping");
    // Without in-parameters the provider receives a null pointer, which is different from an
    // object with no values set.
    EXPECT_EQ(RequestsOf("ExecMethod").back().Data, nullptr);
}

TEST_F(WmiTest, ExecMethodOnAClassTargetsTheClass) {
    const Object cls = Svc.Get("Test_Machine");
    Object in = cls.Methods_("Create").InParameters().SpawnInstance_();
    in.SetValue("ElementName", Variant("new"));
    cls.ExecMethod_("Create", in);
    EXPECT_EQ(RequestsOf("ExecMethod").back().Target, "Test_Machine");
    // A fresh instance has no key values and so no path to send the call to. This raises
    // InvalidObjectPath, while the class itself is addressed by its name alone.
    EXPECT_EQ(ErrorCode([&] { cls.SpawnInstance_().ExecMethod_("Ping"); }), codes::InvalidObjectPath);
}

TEST_F(WmiTest, ExecMethodWithoutOutParametersGivesNull) {
    // The handler stands for a method that returns nothing at all; the caller must get a null
    // object and no error.
    Provider->SetMethodHandler([](const QString&, const QString&, const ObjectData*) { return nullptr; });
    EXPECT_TRUE(Vm1().ExecMethod_("Ping").IsNull());
}

TEST_F(WmiTest, PutAndDelete) {
    Object vm = Svc.Get("Test_Machine").SpawnInstance_();
    // Both key properties have to be set before Put_, as the path it returns is built from them.
    vm.SetValue("CreationClassName", Variant("Test_Machine"));
    vm.SetValue("Name", Variant("VM3"));
    const ObjectPath path = vm.Put_(0x1);
    EXPECT_EQ(path.Path(),
              "\\\\TESTHOST\\root\\test:Test_Machine.CreationClassName=\"Test_Machine\",Name=\"VM3\"");
    EXPECT_EQ(RequestsOf("Put").back().Flags, 0x1);
    // Two machines to begin with and VM3 added; the delete below brings the count back to two.
    EXPECT_EQ(Provider->InstanceCount(), 3);
    EXPECT_EQ(RequestsOf("Put").back().Data->Find("Name")->Value, Variant("VM3"));

    // Fetching by the returned path shows that it really leads to the stored object.
    Object stored = Svc.Get(path.Path());
    stored.Delete_();
    EXPECT_EQ(RequestsOf("Delete").back().Target, path.Path());
    EXPECT_EQ(Provider->InstanceCount(), 2);
}

// --- paths and texts

TEST_F(WmiTest, PathComesFromTheDataOrTheSession) {
    const ObjectPath p = Vm1().Path_();
    EXPECT_EQ(p.Path(), Vm1Path);
    EXPECT_EQ(p.Server(), "TESTHOST");

    // Data without a server and namespace takes them from the session when there is one. With
    // neither, only the relative part of the path can be given.
    ObjectData bare = TestProvider::Machine("VM9", "x");
    bare.Server.clear();
    bare.Namespace.clear();
    EXPECT_EQ(Object(std::make_shared<const ObjectData>(bare), Svc.Session()).Path_().Path(),
              "\\\\TESTHOST\\root\\test:Test_Machine.CreationClassName=\"Test_Machine\",Name=\"VM9\"");
    EXPECT_EQ(Object(std::make_shared<const ObjectData>(bare)).Path_().Path(),
              "Test_Machine.CreationClassName=\"Test_Machine\",Name=\"VM9\"");
}

TEST_F(WmiTest, GetTextIsTheCimXmlOfTheCurrentData) {
    Object vm = Vm1();
    // The < has to be escaped in XML, so reading the text back also shows that the escaping is
    // undone properly.
    vm.SetValue("ElementName", Variant("a<b"));
    EXPECT_EQ(vm.GetText_(1), cimxml::WriteInstance(*vm.Data()));
    EXPECT_EQ(*cimxml::ParseInstance(vm.GetText_()), *vm.Data());
    EXPECT_EQ(ErrorCode([&] { vm.GetText_(2); }), codes::NotSupported);
}

struct AssociationCase {
    const char* Name;
    QStringList Args;  // AssocClass, ResultClass, ResultRole, Role; or ResultClass, Role for references
    bool References;
    QString Query;
};
void PrintTo(const AssociationCase& c, std::ostream* os) {
    *os << c.Name;
}

class Associations : public WmiTest, public testing::WithParamInterface<AssociationCase> {};

TEST_P(Associations, QueryTextHasOnlyThePartsGiven) {
    const auto& c = GetParam();
    const Object vm = Vm1();
    // Adds four empty texts so that a[0] to a[3] exist however few were given. {"", "Test_Disk"}
    // becomes an empty AssocClass, then Test_Disk, then two empty parts, and empty parts are left
    // out of the query.
    const QStringList a = c.Args + QStringList{"", "", "", ""};
    if (c.References)
        vm.References_(a[0], a[1]);
    else
        vm.Associators_(a[0], a[1], a[2], a[3]);
    // Only the text sent is checked, so the objects returned by the call are ignored. The Get made
    // by Vm1() is of another kind and does not get in the way.
    EXPECT_EQ(RequestsOf("ExecQuery").back().Target, c.Query);
    if (!c.References) {
        // The services take the path as an argument, while the object supplies its own; both must
        // produce the same query.
        Svc.AssociatorsOf(Vm1RelPath, a[0], a[1], a[2], a[3]);
        EXPECT_EQ(RequestsOf("ExecQuery").back().Target, c.Query);
    }
}

// The conditions follow one WHERE, separated by spaces alone, in the order AssocClass,
// ResultClass, ResultRole, Role. With none given, the WHERE is left out as well.
INSTANTIATE_TEST_SUITE_P(
    Texts, Associations,
    testing::Values(AssociationCase{"NoWhere", {}, false, "ASSOCIATORS OF {" + Vm1RelPath + "}"},
                    AssociationCase{"ResultClassOnly",
                                    {"", "Test_Disk"},
                                    false,
                                    "ASSOCIATORS OF {" + Vm1RelPath + "} WHERE ResultClass = Test_Disk"},
                    AssociationCase{"All",
                                    {"Test_Link", "Test_Disk", "Dependent", "Antecedent"},
                                    false,
                                    "ASSOCIATORS OF {" + Vm1RelPath +
                                        "} WHERE AssocClass = Test_Link ResultClass = Test_Disk ResultRole = "
                                        "Dependent Role = Antecedent"},
                    AssociationCase{
                        "References",
                        {"Test_Link", "Antecedent"},
                        true,
                        "REFERENCES OF {" + Vm1RelPath + "} WHERE ResultClass = Test_Link Role = Antecedent"},
                    AssociationCase{"ReferencesNoWhere", {}, true, "REFERENCES OF {" + Vm1RelPath + "}"}),
    [](const auto& i) { return std::string(i.param.Name); });

// --- objects without a session, and null objects

TEST_F(WmiTest, EmbeddedObjectNeedsNoSessionForItsData) {
    // Made straight from data, with no services behind it. Reading, changing, cloning and writing
    // as text work on that data alone.
    Object embedded(std::make_shared<const ObjectData>(TestProvider::Machine("VM9", "x")));
    embedded.SetValue("ElementName", Variant("y"));
    EXPECT_EQ(embedded.Value("ElementName"), Variant("y"));
    EXPECT_EQ(embedded.Clone_().Value("ElementName"), Variant("y"));
    EXPECT_FALSE(embedded.GetText_().isEmpty());

    // These calls have to reach a provider, so without a session each must raise Failed. The name
    // is kept beside the call so that a failing check tells which one it was.
    const std::pair<const char*, std::function<void()>> needSession[] = {
        {"Methods_", [&] { embedded.Methods_("Ping"); }},
        {"ExecMethod_", [&] { embedded.ExecMethod_("Ping"); }},
        {"Put_", [&] { embedded.Put_(); }},
        {"Delete_", [&] { embedded.Delete_(); }},
        {"Associators_", [&] { embedded.Associators_(); }},
        {"References_", [&] { embedded.References_(); }},
    };
    for (const auto& [name, call] : needSession) EXPECT_EQ(ErrorCode(call), codes::Failed) << name;
}

TEST(NullObject, RaisesGenericFailure) {
    Object none;
    EXPECT_TRUE(none.IsNull());
    // HasProperty and Data answer for a null object without raising; reading a value, the
    // properties or the path raises Failed.
    EXPECT_FALSE(none.HasProperty("x"));
    EXPECT_EQ(none.Data(), nullptr);
    EXPECT_EQ(ErrorCode([&] { none.Value("x"); }), codes::Failed);
    EXPECT_EQ(ErrorCode([&] { none.Properties_(); }), codes::Failed);
    EXPECT_EQ(ErrorCode([&] { none.Path_(); }), codes::Failed);
    EXPECT_EQ(ErrorCode([&] { Property().Value(); }), codes::Failed);
    EXPECT_TRUE(Object(nullptr).IsNull());
}

// --- threads

TEST_F(WmiTest, OneObjectAndOneServicesFromManyThreads) {
    Object shared = Vm1();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Serves another name, so registering and removing it never changes who answers for TESTHOST.
    auto extra = std::make_shared<TestProvider>(QStringList{"OTHER"});
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                try {
                    // Other threads write the same property, so the value read below may be
                    // theirs, but it must be a whole pair and never a mixture of sizes.
                    shared.SetValue("Notes", Variant::Strings({QString::number(t), QString::number(i)}));
                    // As a signed 32-bit number this is -1 - t. With t from 0 to 7 the stored
                    // values run from -1 to -8, which is the range checked below whichever thread
                    // wrote last.
                    shared.Properties_().Item("Flags").SetValue(Variant(qint64(4294967295LL - t)));
                    const auto notes = shared.Value("Notes").ToStringList();
                    const int flags = shared.Value("Flags").ToInt();
                    const Object copy = shared.Clone_();
                    if (notes.size() != 2 || flags > -1 || flags < -8 || copy.Value("Name") != Variant("VM1"))
                        ++failures;
                    // Nothing in this test changes the provider's machines, so the count stays at
                    // two.
                    if (Svc.ExecQuery("SELECT * FROM Test_Machine").Count() != 2) ++failures;
                    // Every tenth round, so that most rounds run without touching the registry.
                    // Several threads may register and remove the same provider at the same time.
                    if (i % 10 == 0) {
                        // The registry changes while others look up providers.
                        RegisterProvider(extra);
                        UnregisterProvider(extra);
                        Locator().ConnectServer("TESTHOST", "root\\test").Get(Vm1Path);
                    }
                } catch (const std::exception&) {
                    // An exception that left the thread's function would end the whole program, so
                    // it is counted as a failure instead.
                    ++failures;
                }
            }
        });
    }
    // All threads must have ended before the results are read, and before the locals that they use
    // by reference go away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(shared.Value("Notes").ToStringList().size(), 2);
}

}  // namespace
