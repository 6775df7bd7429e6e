// The simulated world: computers and failover clusters, the WMI provider that serves them, the
// recorder, and the loading of a world from a JSON fixture (format in hostsim/README.md).
// A World always lives in a std::shared_ptr (its computers point back to it weakly). Any thread.
#pragma once

#include "hostsim/Cluster.h"
#include "hostsim/Computer.h"
#include "hostsim/Recorder.h"

#include "platform/wmi/Provider.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace hostsim {

// A fixture that cannot be loaded: the message says where and why ("world.json: computers[1]:
// \"name\" is missing").
class WorldError : public std::runtime_error {
public:
    explicit WorldError(const QString& message);
    QString Message() const { return FMessage; }

private:
    QString FMessage;
};

// A namespace module (the virtualization namespaces) handles one
// section of a computer's fixture entry: called once per computer entry that has the section, after
// the computer's core data (and root\CIMV2) exist. It raises WorldError for bad content.
using NamespaceModule = std::function<void(Computer& computer, const QJsonValue& section)>;
void RegisterNamespaceModule(const QString& section, NamespaceModule module);  // replaces; any thread
bool HasNamespaceModule(const QString& section);

class World : public wmi::Provider, public std::enable_shared_from_this<World> {
public:
    World();
    ~World() override;  // releases every hanging call of its computers

    static std::shared_ptr<World> Create() { return std::make_shared<World>(); }
    // Loading. Each raises WorldError; the file name appears in its messages.
    static std::shared_ptr<World> FromJson(const QByteArray& json,
                                           const QString& sourceName = QStringLiteral("world"));
    static std::shared_ptr<World> FromFile(const QString& fileName);
    static std::shared_ptr<World> Demo();             // the built-in demo world
    static std::shared_ptr<World> FromEnvironment();  // ORRIN_SIM_WORLD's file, else the demo world
    static QByteArray DemoJson();                     // the demo world's fixture text
    void Load(const QJsonObject& fixture,
              const QString& sourceName = QStringLiteral("world"));  // adds to this world

    // Computers. AddComputer builds root, root\CIMV2 and root\default with their classes; a name
    // already present raises WorldError. The first Local computer is the local one.
    std::shared_ptr<Computer> AddComputer(const ComputerInfo& info);
    std::shared_ptr<Computer> AddComputer(const QString& name, const QString& user = {},
                                          const QString& password = {});
    void RemoveComputer(const QString& name);
    std::shared_ptr<hostsim::Computer> ComputerNamed(const QString& name) const;  // by its own name only
    // By any name the platform resolves: name, FQDN, alias, address, "."/"localhost", or a cluster's
    // name (the node owning the group of its core resources while that node is up, else its first
    // reachable node, else its first node). Null when unknown.
    std::shared_ptr<hostsim::Computer> Find(const QString& server) const;
    std::shared_ptr<hostsim::Computer> LocalComputer() const;  // null when none is flagged local
    std::vector<std::shared_ptr<hostsim::Computer>> Computers() const;

    std::shared_ptr<Cluster> AddCluster(const ClusterData& data);
    std::shared_ptr<Cluster> FindCluster(const QString& name) const;
    std::vector<std::shared_ptr<Cluster>> Clusters() const;

    hostsim::Recorder& GetRecorder() { return *FRecorder; }
    // Runs every computer's due job completions (also done whenever a computer is touched).
    void Advance();
    // Releases every hanging call and stops further hangs (shutdown).
    void ReleaseAll();

    // wmi::Provider
    bool Serves(const QString& server) const override;
    std::shared_ptr<wmi::ProviderSession> Connect(const wmi::ConnectRequest& request) override;

private:
    mutable std::mutex FMutex;  // the lists only; never held during a call into a computer
    std::vector<std::shared_ptr<hostsim::Computer>> FComputers;
    std::vector<std::shared_ptr<Cluster>> FClusters;
    std::shared_ptr<hostsim::Recorder> FRecorder;  // shared with the sessions, which hold the world weakly
};

// Registers the world as the WMI layer's provider (replacing one installed before) and returns it.
std::shared_ptr<World> InstallWorld(std::shared_ptr<World> world);
// Unregisters the installed world and releases its hanging calls.
void UninstallWorld();
std::shared_ptr<World> InstalledWorld();
// What a program does before anything connects: ORRIN_SIM_WORLD's world (else the demo world)
// installed, its recorder of requests off unless ORRIN_SIM_RECORD is set (in a program it would
// only grow, by about a megabyte a second with fifty busy hosts). False, with the reason on
// stderr, when the world's file could not be read.
bool InstallProgramWorld();

}  // namespace hostsim
