// The simulated world and the WMI provider that serves it: connections, and the sessions that
// apply faults, run due jobs and record every operation around the namespace engine.
#include "hostsim/World.h"

#include "hostsim/Cimv2.h"
#include "hostsim/EngineDetail.h"
#include "hostsim/Modules.h"
#include "hostsim/Processes.h"
#include "hostsim/Wql.h"
#if ORRIN_HOSTSIM_HAS_VIRT
#include "hostsim/cluster/ClusterModule.h"
#endif

#include "platform/wmi/Error.h"

#include <algorithm>
#include <cstdio>

namespace hostsim {

// Keeps the Qt text beside the std::string that what() returns, so Message() needs no conversion
// back.
WorldError::WorldError(const QString& message)
    : std::runtime_error(message.toStdString()), FMessage(message) {}

namespace {

// Copies the caller's properties for a record and leaves out the system ones. A null object, as
// for a method called without in-parameters, gives an empty list.
std::vector<std::pair<QString, wmi::Variant>> ValuesOf(const wmi::ObjectData* object) {
    std::vector<std::pair<QString, wmi::Variant>> values;
    if (!object) return values;
    for (const auto& p : object->Properties)
        if (!p.IsSystem()) values.emplace_back(p.Name, p.Value);
    return values;
}

// Each operation follows one path: fill a Record from the arguments, run the work inside Recorded,
// and call Enter before the engine function. The shared pointers keep the computer and namespace
// alive after they are removed from the world, so an old session fails through Check and not on a
// dangling object.
class Session : public wmi::ProviderSession {
public:
    Session(std::shared_ptr<Computer> host, std::shared_ptr<Namespace> space,
            std::shared_ptr<Recorder> recorder)
        : FHost(std::move(host)), FSpace(std::move(space)), FRecorder(std::move(recorder)) {}

    wmi::ObjectList ExecQuery(const QString& query, const QString& language, qint32 flags,
                              const wmi::NamedValueSet& context) override {
        Record r = Base(Record::Kind::Query);
        r.Text = query;
        r.Language = language;
        r.Flags = flags;
        r.Context = context;
        return Recorded(r, [&] {
            Check();  // a computer that went down answers nothing, not even "Invalid query"
            if (language.compare(QLatin1String("WQL"), Qt::CaseInsensitive) != 0)
                throw wmi::Error(codes::InvalidQueryType, QStringLiteral("Invalid query language"));
            // Parsing comes before Enter because the fault lookup needs the class named in the
            // query. A query that does not parse therefore fails before faults are applied or jobs
            // run.
            const wql::Query parsed = wql::Parse(query);
            Enter(ClassChainOfQuery(*FSpace, parsed), {});
            return ExecParsedQuery(*FSpace, parsed, query);
        });
    }

    std::shared_ptr<const wmi::ObjectData> Get(const QString& path, qint32 flags,
                                               const wmi::NamedValueSet& context) override {
        Record r = Base(Record::Kind::Get);
        r.Text = path;
        r.Flags = flags;
        r.Context = context;
        return Recorded(r, [&] {
            Enter(ClassChainOfPath(*FSpace, path), {});
            return GetObject(*FSpace, path);
        });
    }

    std::shared_ptr<const wmi::ObjectData> ExecMethod(const QString& path, const QString& method,
                                                      const wmi::ObjectData* inParameters,
                                                      const wmi::NamedValueSet& context) override {
        Record r = Base(Record::Kind::ExecMethod);
        r.Text = path;
        r.Method = method;
        // Copied before the method runs, so the record shows what was passed in even when the call
        // fails.
        r.Values = ValuesOf(inParameters);
        r.Context = context;
        return Recorded(r, [&] {
            Enter(ClassChainOfPath(*FSpace, path), method);
            // The engine gets the fault set as well, in addition to the faults that Enter has
            // already applied for this method.
            return ExecMethodWith(*FSpace, path, method, inParameters, context, &FHost->GetFaults());
        });
    }

    QString Put(const wmi::ObjectData& object, qint32 flags, const wmi::NamedValueSet& context) override {
        Record r = Base(Record::Kind::Put);
        r.Text = object.RelPath();
        r.Flags = flags;
        r.Values = ValuesOf(&object);
        r.Context = context;
        return Recorded(r, [&] {
            // The chain stays empty for an unknown class. Enter then applies faults without a
            // class name, and the answer about the class is left to PutObject.
            QStringList chain;
            if (FSpace->HasClass(object.ClassName))
                chain << FSpace->ClassNameOf(object.ClassName) << FSpace->Derivation(object.ClassName);
            Enter(chain, QStringLiteral("Put"));
            return PutObject(*FSpace, object, flags);
        });
    }

    void Delete(const QString& path, const wmi::NamedValueSet& context) override {
        Record r = Base(Record::Kind::Delete);
        r.Text = path;
        r.Context = context;
        Recorded(r, [&] {
            Enter(ClassChainOfPath(*FSpace, path), QStringLiteral("Delete"));
            DeleteObject(*FSpace, path);
            // Recorded stores the body's result in a variable, which cannot be void, so the body
            // returns a number that nobody reads.
            return 0;
        });
    }

    QString ServerName() const override { return FHost->PathName(); }
    QString NamespaceName() const override { return FSpace->Name(); }

private:
    // Server and Computer are the same name here. In Connect they can differ, because there Server
    // is the text the caller asked for.
    Record Base(Record::Kind kind) const {
        Record r;
        r.kind = kind;
        r.Server = FHost->Name();
        r.Computer = FHost->Name();
        r.Namespace = FSpace->Name();
        return r;
    }

    template <class F>
    auto Recorded(Record& r, F&& body) -> decltype(body()) {
        // The record is added once the body has ended, so records stand in order of completion.
        // Only a wmi::Error is noted as a failure; another kind of exception passes through and
        // leaves no record.
        try {
            auto result = body();
            FRecorder->Add(r);
            return result;
        } catch (const wmi::Error& e) {
            r.ErrorCode = e.Code();
            FRecorder->Add(r);
            // Rethrows the original exception, so the caller gets its code and text unchanged.
            throw;
        }
    }

    // Every operation: the computer must still be up and the namespace still there; the faults of
    // the operation apply (outside any lock); due jobs finish before the operation looks at them.
    void Enter(const QStringList& chain, const QString& method) {
        Check();
        // The chain starts with the class itself, followed by its bases: Win32_Service,
        // Win32_BaseService, CIM_Service splits into the first name and the other two. For an
        // empty chain value(0) is an empty string and mid(1) an empty list, so no check is needed.
        FHost->GetFaults().Apply(chain.value(0), chain.mid(1), method);
        // The computer may have gone down or the namespace may have been detached while the faults
        // were applied, so the first check no longer counts.
        Check();
        // Comes last, so an operation that a fault or a check ends does not set off the due jobs.
        FHost->RunPendingJobs();
    }

    void Check() const {
        // Reachability is tested first: a computer that is down reports the RPC error even if its
        // namespace is gone too.
        if (!FHost->Reachable())
            throw wmi::Error(wmi::codes::RpcUnavailable, QStringLiteral("The RPC server is unavailable."));
        if (!FSpace->Attached())
            throw wmi::Error(wmi::codes::InvalidNamespace, QStringLiteral("Invalid namespace"));
    }

    std::shared_ptr<Computer> FHost;
    std::shared_ptr<Namespace> FSpace;
    std::shared_ptr<Recorder> FRecorder;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

World::World() : FRecorder(std::make_shared<hostsim::Recorder>()) {
    EnsureBuiltinModules();
}

World::~World() {
    // Lets go of operations held by faults and stops the simulated processes before the members
    // are destroyed.
    ReleaseAll();
}

std::shared_ptr<Computer> World::AddComputer(const ComputerInfo& info) {
    if (info.Name.trimmed().isEmpty()) throw WorldError(QStringLiteral("a computer needs a name"));
    if (ComputerNamed(info.Name))
        throw WorldError(QStringLiteral("computer \"%1\" exists already").arg(info.Name));
    // The caller's info stays as it was; the adjustments below go into this copy, from which the
    // computer is built.
    ComputerInfo i = info;
    if (i.Local && LocalComputer()) i.Local = false;  // one local computer per world
    // Only a computer described without adapters gets a made-up one; adapters given by the caller
    // are used unchanged.
    if (i.Adapters.empty()) {
        NetworkAdapter a;
        a.Index = 1;
        // Lower case first, because computer names compare without regard to case: "Alpha" and
        // "ALPHA" lead to the same addresses.
        const quint32 hash = qHash(i.Name.toLower());
        // The low three bytes of the hash become the last three of the address: 0x12345678 gives
        // 00:15:5D:34:56:78.
        a.MACAddress = QStringLiteral("00:15:5D:%1:%2:%3")
                           .arg((hash >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
                           .arg((hash >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                           .arg(hash & 0xFF, 2, 16, QLatin1Char('0'))
                           .toUpper();
        a.IPAddress = {QStringLiteral("10.%1.%2.%3")
                           .arg((hash >> 16) & 0xFF)
                           .arg((hash >> 8) & 0xFF)
                           .arg(std::max<quint32>(hash & 0xFF, 2) % 250 + 2)};
        a.IPSubnet = {QStringLiteral("255.255.255.0")};
        a.DNSDomain = i.Domain;
        if (!i.Domain.isEmpty()) a.DNSDomainSuffixSearchOrder = QStringList{i.Domain};
        i.Adapters.push_back(a);
    }
    // shared_from_this needs a World already owned by a shared_ptr; on a World created on the
    // stack this throws std::bad_weak_ptr.
    auto computer = std::make_shared<hostsim::Computer>(shared_from_this(), i);
    // Done before the computer enters the list, so a lookup from another thread cannot find it
    // without its classes. The lookups above lock FMutex themselves, which is why the lock starts
    // only after this step.
    InstallCimv2(*computer);
    std::scoped_lock lock(FMutex);
    FComputers.push_back(computer);
    return computer;
}

std::shared_ptr<Computer> World::AddComputer(const QString& name, const QString& user,
                                             const QString& password) {
    ComputerInfo info;
    info.Name = name;
    auto computer = AddComputer(info);
    // Without a user name no account is added, and the password is ignored.
    if (!user.isEmpty()) computer->AddAccount(user, password);
    return computer;
}

void World::RemoveComputer(const QString& name) {
    // Declared outside the locked block so that the computer outlives its removal from the list,
    // and the release and stop below run without holding FMutex. An unknown name is no error and
    // changes nothing.
    std::shared_ptr<hostsim::Computer> gone;
    {
        std::scoped_lock lock(FMutex);
        auto it = std::find_if(FComputers.begin(), FComputers.end(), [&](const auto& c) {
            return c->Name().compare(name, Qt::CaseInsensitive) == 0;
        });
        if (it == FComputers.end()) return;
        gone = *it;
        FComputers.erase(it);
    }
    gone->GetFaults().ReleaseForever();
    StopProcesses(*gone);
}

std::shared_ptr<Computer> World::ComputerNamed(const QString& name) const {
    std::scoped_lock lock(FMutex);
    for (const auto& c : FComputers)
        if (c->Name().compare(name, Qt::CaseInsensitive) == 0) return c;
    return nullptr;
}

// Finds who answers a server text, computers before clusters. Unlike ComputerNamed, which compares
// the plain name, it leaves the match to Answers.
std::shared_ptr<Computer> World::Find(const QString& server) const {
    // Works on copies of both lists, because ComputerNamed locks FMutex again further down and
    // must not be called while it is held.
    std::vector<std::shared_ptr<hostsim::Computer>> computers;
    std::vector<std::shared_ptr<Cluster>> clusters;
    {
        std::scoped_lock lock(FMutex);
        computers = FComputers;
        clusters = FClusters;
    }
    for (const auto& c : computers)
        if (c->Answers(server)) return c;
    for (const auto& cl : clusters) {
        if (!cl->Answers(server)) continue;
        // The cluster's name lives with its core resources: the node owning their group answers.
        const ClusterData data = cl->Data();
        for (const ClusterResource& r : data.Resources) {
            if (!r.CoreResource) continue;
            const ClusterGroup* core = data.FindGroup(r.OwnerGroup);
            auto c = core ? ComputerNamed(core->OwnerNode) : nullptr;
            // The owner counts only while it exists in the world, is up and is still listed as a
            // node of the cluster.
            if (c && c->Reachable() && !data.NodeNamed(c->Name()).isEmpty()) return c;
            // Only the first core resource decides. If its owner does not qualify, the search goes
            // on with the plain list of nodes.
            break;
        }
        // Remembers the first node that exists in the world as a last resort. With N1 down and N2
        // up the answer is N2; with both down it is N1, so that Connect can still record a
        // computer before it reports the RPC error.
        std::shared_ptr<hostsim::Computer> first;
        for (const QString& node : data.Nodes) {
            auto c = ComputerNamed(node);
            if (!c) continue;
            if (!first) first = c;
            if (c->Reachable()) return c;
        }
        // Null when none of the nodes exists in the world; clusters later in the list are not
        // asked.
        return first;
    }
    return nullptr;
}

std::shared_ptr<Computer> World::LocalComputer() const {
    std::scoped_lock lock(FMutex);
    for (const auto& c : FComputers)
        if (c->IsLocal()) return c;
    return nullptr;
}

std::vector<std::shared_ptr<Computer>> World::Computers() const {
    std::scoped_lock lock(FMutex);
    return FComputers;
}

std::shared_ptr<Cluster> World::AddCluster(const ClusterData& data) {
    if (data.Name.trimmed().isEmpty()) throw WorldError(QStringLiteral("a cluster needs a name"));
    // FindCluster goes by Answers, so a name that an existing cluster already answers is refused
    // as well.
    if (FindCluster(data.Name))
        throw WorldError(QStringLiteral("cluster \"%1\" exists already").arg(data.Name));
    auto cluster = std::make_shared<Cluster>(data);
    {
        std::scoped_lock lock(FMutex);
        FClusters.push_back(cluster);
    }
#if ORRIN_HOSTSIM_HAS_VIRT
    // Runs after the lock is released and with the cluster already in the list, so code called
    // from here can look it up through the world.
    cluster::Attach(*this, cluster);
#endif
    return cluster;
}

std::shared_ptr<Cluster> World::FindCluster(const QString& name) const {
    std::scoped_lock lock(FMutex);
    for (const auto& c : FClusters)
        if (c->Answers(name)) return c;
    return nullptr;
}

std::vector<std::shared_ptr<Cluster>> World::Clusters() const {
    std::scoped_lock lock(FMutex);
    return FClusters;
}

void World::Advance() {
    // Computers() returns a copy, so the jobs run without FMutex and the loop is not disturbed if
    // one of them adds or removes a computer.
    for (const auto& c : Computers()) c->RunPendingJobs();
}

void World::ReleaseAll() {
    std::vector<std::shared_ptr<hostsim::Computer>> computers;
    {
        std::scoped_lock lock(FMutex);
        computers = FComputers;
    }
    // The same two steps as in RemoveComputer, but the computers stay in the world's list.
    for (const auto& c : computers) {
        c->GetFaults().ReleaseForever();
        StopProcesses(*c);
    }
}

bool World::Serves(const QString& server) const {
    // A computer that is down still counts as served. The request then reaches Connect, which
    // answers with the RPC error.
    return Find(server) != nullptr;
}

namespace {

constexpr quint32 kLocalCredentials = 0x80041064;

// A server text by which a connection is local: none, ".", "localhost", or the local computer's own
// name (plain or with its domain). Aliases and addresses go through the network like a remote name.
bool NamesLocalComputer(const Computer& host, const QString& server) {
    if (!host.IsLocal()) return false;
    const QString s = server.trimmed();
    if (s.isEmpty() || s == QLatin1String(".") ||
        s.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const ComputerInfo info = host.Info();
    if (s.compare(info.Name, Qt::CaseInsensitive) == 0) return true;
    // For a local computer PC1 in domain corp.test, both "pc1" and "PC1.corp.test" match here,
    // while "PC1.other" does not.
    return !info.Domain.isEmpty() &&
           s.compare(info.Name + QLatin1Char('.') + info.Domain, Qt::CaseInsensitive) == 0;
}

}  // namespace

// The order of the checks decides which error a caller sees when several apply: host, local
// credentials, reachability, faults, account, namespace, authentication level. Moving one changes
// the answers.
std::shared_ptr<wmi::ProviderSession> World::Connect(const wmi::ConnectRequest& request) {
    Record r;
    r.kind = Record::Kind::Connect;
    r.Server = request.Server;
    r.Namespace = request.Namespace;
    r.User = request.User;
    r.Locale = request.Locale;
    r.Authority = request.Authority;
    r.AuthenticationLevel = request.AuthenticationLevel;
    r.ImpersonationLevel = request.ImpersonationLevel;
    r.Flags = request.SecurityFlags;
    r.Context = request.Context;
    // Does not return: it records the refusal and throws. The lines below rely on that when they
    // use host and space without a further test.
    auto fail = [&](quint32 code, const QString& text) {
        r.ErrorCode = code;
        FRecorder->Add(r);
        throw wmi::Error(code, text);
    };
    const QString unavailable = QStringLiteral("The RPC server is unavailable.");
    auto host = Find(request.Server);
    if (!host) fail(wmi::codes::RpcUnavailable, unavailable);
    // Known only from here on, so the record of a connection to an unknown server has no computer
    // name.
    r.Computer = host->Name();
    // The platform connects to its own computer as the calling user and refuses other credentials,
    // before it reaches anything else.
    if (!request.User.isEmpty() && NamesLocalComputer(*host, request.Server))
        fail(kLocalCredentials, QStringLiteral("User credentials cannot be used for local connections"));
    if (!host->Reachable()) fail(wmi::codes::RpcUnavailable, unavailable);
    try {
        // Connecting involves no class or method, so the faults are asked with empty names.
        host->GetFaults().Apply({}, {}, {});
    } catch (const wmi::Error& e) {
        // Goes through fail so that the refused connection is recorded with the fault's code; a
        // plain rethrow would leave no record.
        fail(e.Code(), e.Message());
    }
    // Asked again because the computer may have gone down while the faults were applied.
    if (!host->Reachable()) fail(wmi::codes::RpcUnavailable, unavailable);
    if (!host->CheckCredentials(request.User, request.Password))
        fail(wmi::codes::AccessDenied, QStringLiteral("Access is denied."));
    quint32 refused = 0;
    // NamespaceRefused fills in the code that is then both recorded and thrown. It is asked with
    // the namespace as requested, before an empty one is replaced by the default.
    if (host->GetFaults().NamespaceRefused(request.Namespace, refused))
        fail(refused, wmi::MessageForCode(refused));
    // Without a namespace the connection goes to the default one, as the platform's does.
    const QString nameSpace =
        NormalizeNamespace(request.Namespace).isEmpty() ? QStringLiteral("root\\cimv2") : request.Namespace;
    auto space = host->FindNamespace(nameSpace);
    if (!space) fail(wmi::codes::InvalidNamespace, QStringLiteral("Invalid namespace"));
#if ORRIN_HOSTSIM_HAS_VIRT
    if (cluster::RefusesAuthenticationLevel(space->Name(), request.AuthenticationLevel))
        fail(wmi::codes::AccessDenied, QStringLiteral("Access is denied."));
#endif
    host->RunPendingJobs();
    // The successful connection is recorded last, with the error code untouched; the session then
    // goes on writing to the same recorder.
    FRecorder->Add(r);
    return std::make_shared<Session>(host, space, FRecorder);
}

// ---------------------------------------------------------------------------------------------

namespace {
// The installed world, never destroyed: a call left behind by its caller may still run in it, or
// install and uninstall may still be asked, while the process exits.
struct Installed {
    std::mutex Lock;
    std::shared_ptr<World> Current;
};

Installed& TheInstalled() {
    // Initialised once, even with several threads calling, and only the reference is static, so
    // nothing destroys the object at exit.
    static Installed& installed = *new Installed;
    return installed;
}
}  // namespace

std::shared_ptr<World> InstallWorld(std::shared_ptr<World> world) {
    Installed& in = TheInstalled();
    std::shared_ptr<World> previous;
    {
        // Only the exchange happens under the lock. Unregistering and releasing the old world
        // follow outside it, so code they run into can still call InstalledWorld.
        std::scoped_lock lock(in.Lock);
        previous = in.Current;
        in.Current = world;
    }
    // The old world is unregistered before it is released, and the new one is registered only
    // after that. A null world makes this the same as UninstallWorld.
    if (previous) {
        wmi::UnregisterProvider(previous);
        previous->ReleaseAll();
    }
    if (world) wmi::RegisterProvider(world);
    return world;
}

void UninstallWorld() {
    Installed& in = TheInstalled();
    std::shared_ptr<World> previous;
    {
        std::scoped_lock lock(in.Lock);
        previous = std::move(in.Current);
        in.Current.reset();
    }
    if (previous) {
        wmi::UnregisterProvider(previous);
        previous->ReleaseAll();
    }
}

// Returns a shared pointer of its own, which keeps the world alive for the caller even if it is
// uninstalled meanwhile. Null when none is installed.
std::shared_ptr<World> InstalledWorld() {
    Installed& in = TheInstalled();
    std::scoped_lock lock(in.Lock);
    return in.Current;
}

bool InstallProgramWorld() {
    try {
        // Throws before InstallWorld is reached, so a bad description leaves an already installed
        // world in place and only prints the message.
        auto world = World::FromEnvironment();
        // Recording is off unless the variable has some text; "0" turns it on too. This is set
        // before the world is installed, so no connection is recorded by mistake.
        if (qEnvironmentVariableIsEmpty("ORRIN_SIM_RECORD")) world->GetRecorder().SetEnabled(false);
        InstallWorld(world);
        return true;
    } catch (const WorldError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return false;
    }
}

}  // namespace hostsim
