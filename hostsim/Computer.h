// One simulated computer: its identity (name, aliases, domain, operating system), its accounts,
// its hardware figures and network adapters, its namespaces with their CIM repositories, its files,
// registry, jobs and faults. Created by World::AddComputer, owned by the World (shared: a session
// keeps its computer alive). Any thread: the computer's data is guarded by its one recursive mutex
// (Lock()), which every member takes for the length of the call.
#pragma once

#include "hostsim/Faults.h"
#include "hostsim/FileSystem.h"
#include "hostsim/Jobs.h"
#include "hostsim/Registry.h"
#include "hostsim/Repository.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace hostsim {

class World;

struct Account {
    QString User;  // "admin" or "DOMAIN\\admin"; matched ignoring case, with or without the domain
    QString Password;
};

struct NetworkAdapter {
    int Index = 0;  // Win32_NetworkAdapterConfiguration.Index (key)
    QString Description = QStringLiteral("Microsoft Hyper-V Network Adapter");
    // "{GUID}", derived from the computer's name and Index when empty (AdapterSettingID). A
    // virtualization host's external Ethernet port of the adapter repeats it as its DeviceID
    // "Microsoft:<SettingID>".
    QString SettingID;
    bool Enabled = true;  // false: a disabled device, without IP and with a disabled external port
    QString MACAddress;   // "00:15:5D:01:02:03"
    bool IPEnabled = true;
    QStringList IPAddress;  // IPv4 first, then IPv6
    QStringList IPSubnet;
    QStringList DefaultIPGateway;
    QString DNSDomain;                                      // empty: null
    std::optional<QStringList> DNSDomainSuffixSearchOrder;  // nullopt: null
    QStringList DNSServerSearchOrder;
};

// The adapter's SettingID as the computer of that name reports it: its own, else one derived from
// the name and its Index (always the same).
inline QString AdapterSettingID(const QString& computerName, const NetworkAdapter& a) {
    if (!a.SettingID.isEmpty()) return a.SettingID;
    return QStringLiteral("{%1}").arg(
        QUuid::createUuidV5(QUuid(), computerName.toLower() + QString::number(a.Index))
            .toString(QUuid::WithoutBraces)
            .toUpper());
}

// A physical adapter taken over by an external virtual switch: the adapter (the first of the
// computer's adapters with that description, ignoring case) has no IP configuration of its own any
// more; when the switch is shared with the host, the host's adapter "vEthernet (<switch>)" carries
// that configuration instead. A namespace module that has switches publishes them as a
// function under this attachment of the computer (AdapterBindings), so root\CIMV2 follows them.
struct AdapterBinding {
    QString Switch;    // its name
    QString SwitchId;  // its id: the host adapter's SettingID is derived from it
    QString Adapter;   // the physical adapter's description
    bool SharedWithHost = true;
};
using AdapterBindings = std::function<std::vector<AdapterBinding>()>;
inline const QString kAdapterBindingsAttachment = QStringLiteral("network:adapterbindings");

// A physical disk drive (Win32_DiskDrive), its volumes (Win32_LogicalDisk, linked to the drive's
// partitions through Win32_LogicalDiskToPartition) and the CD/DVD drives (Win32_CDROMDrive).
struct DiskDrive {
    int Index = 0;  // "\\.\PHYSICALDRIVE<Index>", partitions "Disk #<Index>, Partition #n"
    QString Model = QStringLiteral("Contoso Virtual Disk SCSI Disk Device");
    QString Manufacturer = QStringLiteral("(Standard disk drives)");
    QString InterfaceType = QStringLiteral("SCSI");
    QString SerialNumber;  // derived from the index when empty
    QString PNPDeviceID;   // derived from the model and index when empty
    QString FirmwareRevision = QStringLiteral("1.0");
    quint64 SizeBytes = 500ull << 30;
    int Partitions = 2;
    int ScsiBus = 0, ScsiPort = 0, ScsiTargetId = 0, ScsiLogicalUnit = 0;
};

struct Volume {
    QString DeviceID = QStringLiteral("C:");  // the drive
    QString VolumeName;
    QString VolumeSerialNumber;  // 8 hex digits; derived from the drive when empty; "-" for none (null)
    QString FileSystem = QStringLiteral("NTFS");
    int DriveType = 3;  // 2 removable, 3 local disk, 4 network, 5 compact disc
    quint64 SizeBytes = 450ull << 30;
    quint64 FreeBytes = 200ull << 30;
    int DiskIndex = 0;  // the drive it lies on; -1: none (no partition link)
    int PartitionIndex = 1;
};

struct CdromDrive {
    QString Drive = QStringLiteral("D:");
    QString DeviceID;  // derived from the drive when empty
    QString Name = QStringLiteral("Msft Virtual DVD-ROM");
    bool MediaLoaded = false;
    QString VolumeName;
};

struct ComputerInfo {
    QString Name;    // NetBIOS name as given ("hv1"); paths write it in upper case
    QString Domain;  // DNS domain ("contoso.test"); empty for a workgroup computer
    QString Workgroup = QStringLiteral("WORKGROUP");  // when Domain is empty
    QStringList Aliases;                              // further names and addresses it answers to
    bool Local = false;  // the computer the console runs on ("." and "localhost")
    bool Reachable = true;
    bool TrustsConsoleUser = false;  // an empty user (the console's logon) is accepted
    QString ConsoleUser =
        QStringLiteral("Administrator");  // the logged-on user shown by Win32_ComputerSystem

    QString OsCaption = QStringLiteral("Microsoft Windows Server 2016 Datacenter");
    QString OsVersion = QStringLiteral("10.0.14393");  // "6.0.6001", "6.1.7601", "6.2.9200", "6.3.9600" ...
    QString OsArchitecture = QStringLiteral("64-bit");
    int ServicePackMajor = 0;
    QString SystemDrive = QStringLiteral("C:");
    QDateTime BootTime;  // local; an hour before the world was built when invalid

    QString Manufacturer = QStringLiteral("Contoso Systems");
    QString Model = QStringLiteral("CS-2400 Server");
    quint64 MemoryBytes = 64ull << 30;
    int Processors = 2;  // sockets
    int CoresPerProcessor = 8;
    int ThreadsPerCore = 2;
    QString ProcessorName = QStringLiteral("Contoso Xeon-class CPU @ 2.40GHz");
    int BaseLoadPercent = 12;  // centre of the simulated processor load

    std::vector<NetworkAdapter> Adapters;  // one is made from the name when empty

    // Storage. A computer with neither disks nor volumes has one disk with C: on its second partition.
    std::vector<DiskDrive> Disks;
    std::vector<Volume> Volumes;
    std::vector<CdromDrive> CdromDrives;
};

class Computer : public std::enable_shared_from_this<Computer> {
public:
    Computer(const std::shared_ptr<World>& world, const ComputerInfo& info);
    ~Computer();
    Computer(const Computer&) = delete;
    Computer& operator=(const Computer&) = delete;

    // Identity.
    QString Name() const;      // as given
    QString PathName() const;  // upper case: __SERVER and the Server of every path
    QString Domain() const;
    QString Fqdn() const;            // "hv1.contoso.test" (lower case); the name without a domain
    QString PrimaryAddress() const;  // the first IPv4 address of an IP-enabled adapter
    QStringList Addresses() const;   // every adapter address
    bool IsLocal() const;
    bool Answers(const QString& server) const;  // name, FQDN, alias, address; "."/"localhost" when local
    ComputerInfo Info() const;                  // a copy
    void UpdateInfo(const std::function<void(ComputerInfo&)>& change);  // the CIMV2 rows follow
    bool Reachable() const;
    void SetReachable(bool reachable);
    // The OS version as a number for comparisons: "6.3.9600" → 603.
    int OsLevel() const;

    // Accounts.
    void AddAccount(const QString& user, const QString& password);  // replaces that user's password
    void RemoveAccount(const QString& user);
    // Checks a connection's credentials: an empty user is the console's logon (accepted locally and
    // on computers that trust the console user); otherwise the account must exist with that password.
    bool CheckCredentials(const QString& user, const QString& password) const;

    // Namespaces, by name ignoring case (a leading '\' allowed). AddNamespace returns the existing one
    // when present. A namespace's parents ("root\\virtualization" for "root\\virtualization\\v2") are
    // part of its name only: each is a namespace of its own only once added itself, so that until
    // then FindNamespace does not return it and connecting to it fails with "Invalid namespace".
    std::shared_ptr<Namespace> AddNamespace(const QString& name);
    std::shared_ptr<Namespace> FindNamespace(const QString& name) const;  // null when absent
    void RemoveNamespace(const QString& name);  // and its children; open sessions then fail
    QStringList NamespaceNames() const;         // the namespaces added, in that order

    FileSystem& Files() { return FFiles; }
    Registry& GetRegistry() { return FRegistry; }
    Faults& GetFaults() { return FFaults; }

    // Jobs (see Jobs.h). RunPendingJobs advances every job and runs due completions (no lock held).
    QString StartJob(JobSpec spec);
    void RunPendingJobs();
    int ActiveJobs() const;

    // Data a namespace module keeps for this computer (its own tables), by a name of its choice.
    std::shared_ptr<void> Attachment(const QString& key) const;
    void SetAttachment(const QString& key, std::shared_ptr<void> data);
    template <class T>
    std::shared_ptr<T> AttachmentAs(const QString& key) const {
        return std::static_pointer_cast<T>(Attachment(key));
    }

    std::recursive_mutex& Mutex() const { return FMutex; }
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(FMutex); }
    std::shared_ptr<World> GetWorld() const { return FWorld.lock(); }  // null once the world is gone

private:
    struct Job;
    void RemoveExpiredJobs();
    mutable std::recursive_mutex FMutex;
    std::weak_ptr<World> FWorld;  // not owned
    ComputerInfo FInfo;
    std::vector<Account> FAccounts;
    std::vector<std::shared_ptr<Namespace>> FNamespaces;
    FileSystem FFiles;
    Registry FRegistry;
    Faults FFaults;
    std::vector<std::shared_ptr<Job>> FJobs;
    struct FinishedJob;
    std::vector<FinishedJob> FFinished;  // ended jobs still stored, until their time before removal
    std::map<QString, std::shared_ptr<void>> FAttachments;
};

}  // namespace hostsim
