// The in-memory provider of the WMI layer's tests.
#include "tests/platform/wmi/TestProvider.h"

#include "platform/wmi/Error.h"

using namespace wmi;

namespace wmitest {

namespace {

// Used for class names, namespaces and whole paths. In a path the key values ignore case too, so a
// path naming "vm1" finds the machine "VM1".
bool Same(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The value is stored as passed, without coercion, so callers give it in the form the property is
// meant to hold. Leaving the value out gives a typed property that is null.
PropertyData Prop(const QString& name, CimType type, Variant value = Variant::Null(), bool isArray = false,
                  bool isKey = false) {
    PropertyData p;
    p.Name = name;
    p.Type = type;
    p.IsArray = isArray;
    p.Value = value;
    p.IsKey = isKey;
    p.Origin = QStringLiteral("Test_Machine");
    return p;
}

}  // namespace

// A session holds no data of its own. Sessions of one provider work on the same instances and the
// same request log, so what one puts another can read. The operations log through Record, which
// takes FLock itself; since std::mutex is not recursive, they must call it before locking.
class TestProvider::Session : public ProviderSession {
public:
    // The shared pointer keeps the provider alive while a session is in use, even if the test has
    // dropped its own reference.
    Session(std::shared_ptr<TestProvider> owner) : FOwner(std::move(owner)) {}

    ObjectList ExecQuery(const QString& query, const QString& language, qint32 flags,
                         const NamedValueSet& context) override {
        Record({QStringLiteral("ExecQuery"), query, {}, language, flags, nullptr, context});
        // Only "SELECT * FROM Class" selects anything; other texts are recorded and answer nothing.
        const QString prefix = QStringLiteral("SELECT * FROM ");
        ObjectList result;
        if (!query.startsWith(prefix, Qt::CaseInsensitive)) return result;
        // What follows the 14-character prefix is taken as the class name: "SELECT * FROM
        // Test_Machine" gives Test_Machine. A WHERE clause is not split off; it would become part
        // of the name looked for.
        const QString cls = query.mid(prefix.size()).trimmed();
        std::scoped_lock lock(FOwner->FLock);
        // Matches come back in stored order and share the stored objects. Put swaps in a new
        // object instead of changing the old one, so a list returned earlier keeps its contents.
        for (const auto& i : FOwner->FInstances)
            if (i->IsA(cls)) result.push_back(i);
        return result;
    }

    std::shared_ptr<const ObjectData> Get(const QString& path, qint32 flags,
                                          const NamedValueSet& context) override {
        // Logged before the lookup, so a request that ends in NotFound still appears in
        // Requests().
        Record({QStringLiteral("Get"), path, {}, {}, flags, nullptr, context});
        std::scoped_lock lock(FOwner->FLock);
        // Classes are tried first and match by bare class name, not by full path. Instances match
        // by full or relative path.
        for (const auto& c : FOwner->FClasses)
            if (Same(c->ClassName, path)) return c;
        for (const auto& i : FOwner->FInstances)
            if (Same(i->Path(), path) || Same(i->RelPath(), path)) return i;
        throw Error(codes::NotFound);
    }

    std::shared_ptr<const ObjectData> ExecMethod(const QString& path, const QString& method,
                                                 const ObjectData* in,
                                                 const NamedValueSet& context) override {
        // The caller lends its in-parameters for this call only, while the log outlives it, so the
        // log gets its own copy. A call without in-parameters is logged with a null pointer.
        auto copy = in ? std::make_shared<const ObjectData>(*in) : nullptr;
        Record({QStringLiteral("ExecMethod"), path, method, {}, 0, copy, context});
        MethodHandler handler;
        {
            std::scoped_lock lock(FOwner->FLock);
            // The handler is copied under the lock and called after its release. Called under the
            // lock, a handler that used the provider, for example Requests(), would deadlock.
            handler = FOwner->FHandler;
        }
        if (handler) return handler(path, method, in);
        // Without a handler any method on any path succeeds with ReturnValue 0. Neither the path
        // nor the method name is checked against the repository.
        auto out = std::make_shared<ObjectData>();
        out->ClassName = QStringLiteral("__PARAMETERS");
        out->Properties.push_back(Prop(QStringLiteral("ReturnValue"), CimType::UInt32, Variant(0)));
        return out;
    }

    QString Put(const ObjectData& object, qint32 flags, const NamedValueSet& context) override {
        auto stored = std::make_shared<ObjectData>(object);
        // Filled in before the first use of Path(), because the log, the replacement below and the
        // returned path all need the full form with server and namespace.
        stored->Server = QLatin1String(TestProvider::ServerName);
        stored->Namespace = QLatin1String(TestProvider::NamespaceName);
        Record({QStringLiteral("Put"), stored->Path(), {}, {}, flags, stored, context});
        std::scoped_lock lock(FOwner->FLock);
        // Erasing and then appending makes Put both create and update. An updated instance leaves
        // the count unchanged but moves to the end of query results. The flags are logged and have
        // no effect here.
        std::erase_if(FOwner->FInstances, [&](const auto& i) { return Same(i->Path(), stored->Path()); });
        FOwner->FInstances.push_back(stored);
        return stored->Path();
    }

    void Delete(const QString& path, const NamedValueSet& context) override {
        Record({QStringLiteral("Delete"), path, {}, {}, 0, nullptr, context});
        std::scoped_lock lock(FOwner->FLock);
        // Only the full path matches here; unlike Get, the relative form ends in NotFound. Classes
        // are not searched, so they cannot be deleted this way.
        if (std::erase_if(FOwner->FInstances, [&](const auto& i) { return Same(i->Path(), path); }) == 0)
            throw Error(codes::NotFound);
    }

    QString ServerName() const override { return QLatin1String(TestProvider::ServerName); }
    QString NamespaceName() const override { return QLatin1String(TestProvider::NamespaceName); }

private:
    // Takes FLock for the append alone and releases it on return, so the caller can lock again for
    // its own work.
    void Record(Request r) {
        std::scoped_lock lock(FOwner->FLock);
        FOwner->FRequests.push_back(std::move(r));
    }
    std::shared_ptr<TestProvider> FOwner;
};

// A new provider starts with one class and two instances, VM1 before VM2. Tests rely on that count
// and order.
TestProvider::TestProvider(QStringList servers) : FServers(std::move(servers)) {
    AddClass(MachineClass());
    AddInstance(Machine(QStringLiteral("VM1"), QStringLiteral("first")));
    AddInstance(Machine(QStringLiteral("VM2"), QStringLiteral("second")));
}

// Stores a copy, so later changes to the argument have no effect. Names are not checked for
// duplicates; Get returns the class added first.
void TestProvider::AddClass(const ObjectData& cls) {
    std::scoped_lock lock(FLock);
    FClasses.push_back(std::make_shared<const ObjectData>(cls));
}

// Unlike Put, this neither sets the server and namespace nor replaces an instance with the same
// path. The caller supplies a complete object, as Machine() does.
void TestProvider::AddInstance(const ObjectData& instance) {
    std::scoped_lock lock(FLock);
    FInstances.push_back(std::make_shared<const ObjectData>(instance));
}

// Replaces the previous handler for open sessions too, since they read it at each call. An empty
// handler brings back the default answer.
void TestProvider::SetMethodHandler(MethodHandler handler) {
    std::scoped_lock lock(FLock);
    FHandler = std::move(handler);
}

std::vector<ConnectRequest> TestProvider::Connects() const {
    // Returns a copy made under the lock, so a test can walk through it while other threads still
    // connect.
    std::scoped_lock lock(FLock);
    return FConnects;
}

std::vector<TestProvider::Request> TestProvider::Requests() const {
    std::scoped_lock lock(FLock);
    return FRequests;
}

int TestProvider::InstanceCount() const {
    std::scoped_lock lock(FLock);
    return static_cast<int>(FInstances.size());
}

bool TestProvider::Serves(const QString& server) const {
    std::scoped_lock lock(FLock);
    return FServers.contains(server, Qt::CaseInsensitive);
}

std::shared_ptr<ProviderSession> TestProvider::Connect(const ConnectRequest& request) {
    {
        std::scoped_lock lock(FLock);
        // Logged before the checks, so refused connections can be seen in Connects() as well.
        FConnects.push_back(request);
    }
    // The password is tested before the namespace, so a request with both wrong gets AccessDenied.
    // Any other password, and any user name, is accepted.
    if (request.Password == QLatin1String(BadPassword)) throw Error(codes::AccessDenied);
    QString ns = request.Namespace;
    // One leading backslash is dropped, so "\root\test" equals "root\test". With two, one remains
    // and the namespace is refused.
    if (ns.startsWith(QLatin1Char('\\'))) ns = ns.mid(1);
    if (!Same(ns, QLatin1String(NamespaceName))) throw Error(codes::InvalidNamespace);
    // shared_from_this needs the provider to be owned by a shared_ptr already, so tests create it
    // with make_shared; one on the stack would throw here.
    return std::make_shared<Session>(shared_from_this());
}

ObjectData TestProvider::MachineClass() {
    ObjectData c;
    c.IsClass = true;
    c.ClassName = QStringLiteral("Test_Machine");
    c.Derivation = {QStringLiteral("CIM_ComputerSystem"), QStringLiteral("CIM_ManagedElement")};
    c.Server = QLatin1String(ServerName);
    c.Namespace = QLatin1String(NamespaceName);
    // The order is visible outside: the table test expects these names as its header in this
    // sequence. The first two are the keys, null in the class and filled in by Machine().
    c.Properties = {
        Prop(QStringLiteral("CreationClassName"), CimType::String, Variant::Null(), false, true),
        Prop(QStringLiteral("Name"), CimType::String, Variant::Null(), false, true),
        Prop(QStringLiteral("ElementName"), CimType::String, Variant(QStringLiteral("New machine"))),
        Prop(QStringLiteral("EnabledState"), CimType::UInt16, Variant(3)),
        Prop(QStringLiteral("Flags"), CimType::UInt32),
        Prop(QStringLiteral("MemoryMB"), CimType::UInt64),
        Prop(QStringLiteral("Notes"), CimType::String, Variant::Null(), true),
    };
    MethodData change;
    change.Name = QStringLiteral("RequestStateChange");
    change.Origin = QStringLiteral("Test_Machine");
    change.InParameters = {Prop(QStringLiteral("RequestedState"), CimType::UInt16, Variant(2)),
                           Prop(QStringLiteral("TimeoutPeriod"), CimType::DateTime)};
    change.OutParameters = {Prop(QStringLiteral("ReturnValue"), CimType::UInt32),
                            Prop(QStringLiteral("Job"), CimType::Reference)};
    MethodData create;
    create.Name = QStringLiteral("Create");
    create.IsStatic = true;
    create.InParameters = {Prop(QStringLiteral("ElementName"), CimType::String)};
    create.OutParameters = {Prop(QStringLiteral("ReturnValue"), CimType::UInt32)};
    MethodData ping;
    ping.Name = QStringLiteral("Ping");
    ping.OutParameters = {Prop(QStringLiteral("ReturnValue"), CimType::UInt32)};
    c.Methods = {change, create, ping};
    return c;
}

// Starts from the class definition, so an instance has the same properties in the same order,
// along with server and namespace. Flags, MemoryMB and Notes keep their nulls. The names passed to
// Find must exist in MachineClass, because the result is dereferenced directly.
ObjectData TestProvider::Machine(const QString& name, const QString& elementName) {
    ObjectData m = MachineClass();
    m.IsClass = false;
    // Method definitions stay on the class object; instances carry none.
    m.Methods.clear();
    m.Find(QStringLiteral("CreationClassName"))->Value = Variant(QStringLiteral("Test_Machine"));
    m.Find(QStringLiteral("Name"))->Value = Variant(name);
    m.Find(QStringLiteral("ElementName"))->Value = Variant(elementName);
    m.Find(QStringLiteral("EnabledState"))->Value = Variant(2);
    return m;
}

}  // namespace wmitest
