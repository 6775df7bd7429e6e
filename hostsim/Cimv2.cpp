// root\CIMV2 of a simulated computer: the operating system, the computer system, its network
// adapters and processors, its disk drives, volumes and CD/DVD drives, the performance counters, the ping
// status, files and folders. Every class is computed from the computer's data when read, so its rows follow
// that data.
#include "hostsim/Cimv2.h"
#include "hostsim/Cimv2Detail.h"

#include "hostsim/CimSchema.h"
#include "hostsim/Computer.h"
#include "hostsim/EngineDetail.h"
#include "hostsim/World.h"

#include "platform/ui/Clock.h"
#include "platform/wmi/DateTime.h"
#include "platform/wmi/Error.h"

#include <QRegularExpression>
#include <QUuid>
#include <cmath>

namespace hostsim {

namespace cimv2 {

std::shared_ptr<Computer> HostOf(const InstanceRequest& r) {
    if (!r.Host) throw wmi::Error(wmi::codes::Failed);
    return r.Host;
}

void SetDeviceKeys(wmi::ObjectData& o, const QString& creationClass, const Computer& host) {
    SetValue(o, "CreationClassName", creationClass);
    SetValue(o, "SystemCreationClassName", QStringLiteral("Win32_ComputerSystem"));
    SetValue(o, "SystemName", host.PathName());
}

}  // namespace cimv2

namespace {

using namespace cimv2;
using wmi::CimType;

QString Cim(const QDateTime& t) {
    return t.isValid() ? wmi::LocalToCimDateTime(t) : QString();
}

// A believable, deterministic load figure in [0, 100]: a few slow waves around the base, their
// phases drawn from the computer's and the counter's names, so a given scaled time always gives
// the same value.
double Wave(const QString& seed, double base, double amplitude) {
    const double t = static_cast<double>(ui::TickCount()) / 1000.0;
    const quint32 h = qHash(seed);
    const double p1 = (h & 0xFF) / 40.0, p2 = ((h >> 8) & 0xFF) / 40.0, p3 = ((h >> 16) & 0xFF) / 40.0;
    const double v =
        base + amplitude * (0.55 * std::sin(t / 37.0 * 6.2832 + p1) + 0.3 * std::sin(t / 11.0 * 6.2832 + p2) +
                            0.15 * std::sin(t / 3.7 * 6.2832 + p3));
    return std::clamp(v, 0.0, 100.0);
}

double CpuPercent(const ComputerInfo& info, const QString& instance) {
    const double base = info.BaseLoadPercent;
    return Wave(info.Name.toLower() + QLatin1Char('/') + instance, base, std::max(4.0, base * 0.6));
}

quint64 AvailableBytes(const ComputerInfo& info) {
    const double fraction = Wave(info.Name.toLower() + QLatin1String("/memory"), 45.0, 8.0) / 100.0;
    return static_cast<quint64>(static_cast<double>(info.MemoryBytes) * fraction);
}

QString BuildNumber(const QString& version) {
    return version.section(QLatin1Char('.'), 2, 2);
}

// ---------------------------------------------------------------------------------------------
// Operating system and computer system

std::vector<wmi::ObjectData> OperatingSystemRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    const ComputerInfo i = host->Info();
    wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
    const QString windows = i.SystemDrive + QStringLiteral("\\Windows");
    SetValue(o, "Name",
             i.OsCaption + QLatin1Char('|') + windows + QStringLiteral("|\\Device\\Harddisk0\\Partition2"));
    SetValue(o, "Caption", i.OsCaption);
    SetValue(o, "Description", QString());
    SetValue(o, "Version", i.OsVersion);
    SetValue(o, "BuildNumber", BuildNumber(i.OsVersion));
    SetValue(o, "BuildType", QStringLiteral("Multiprocessor Free"));
    SetValue(o, "OSArchitecture", i.OsArchitecture);
    SetValue(o, "CSName", host->PathName());
    SetValue(o, "CSCreationClassName", QStringLiteral("Win32_ComputerSystem"));
    SetValue(o, "CreationClassName", QStringLiteral("Win32_OperatingSystem"));
    SetValue(o, "Manufacturer", QStringLiteral("Microsoft Corporation"));
    SetValue(o, "LastBootUpTime", Cim(i.BootTime));
    SetValue(o, "LocalDateTime", Cim(ui::Now()));
    SetValue(o, "InstallDate", Cim(i.BootTime.addDays(-90)));
    SetValue(o, "SystemDirectory", windows + QStringLiteral("\\system32"));
    SetValue(o, "WindowsDirectory", windows);
    SetValue(o, "SystemDrive", i.SystemDrive);
    SetValue(o, "BootDevice", QStringLiteral("\\Device\\HarddiskVolume1"));
    SetValue(o, "SystemDevice", QStringLiteral("\\Device\\HarddiskVolume2"));
    SetValue(o, "ServicePackMajorVersion", i.ServicePackMajor);
    SetValue(o, "ServicePackMinorVersion", 0);
    if (i.ServicePackMajor > 0)
        SetValue(o, "CSDVersion", QStringLiteral("Service Pack %1").arg(i.ServicePackMajor));
    SetValue(o, "OSType", 18);      // WINNT
    SetValue(o, "ProductType", 3);  // server
    SetValue(o, "Primary", true);
    SetValue(o, "Status", QStringLiteral("OK"));
    SetValue(o, "CurrentTimeZone", static_cast<int>(ui::Now().offsetFromUtc() / 60));
    SetValue(o, "NumberOfProcesses",
             60 + static_cast<int>(Wave(i.Name + QLatin1String("/proc"), 50, 20) / 10));
    SetValue(o, "NumberOfUsers", 2);
    const quint64 totalKb = i.MemoryBytes / 1024;
    SetValue(o, "TotalVisibleMemorySize", static_cast<qint64>(totalKb));
    SetValue(o, "FreePhysicalMemory", static_cast<qint64>(AvailableBytes(i) / 1024));
    SetValue(o, "TotalVirtualMemorySize", static_cast<qint64>(totalKb + totalKb / 8));
    SetValue(o, "FreeVirtualMemory", static_cast<qint64>(AvailableBytes(i) / 1024 + totalKb / 16));
    SetValue(o, "SizeStoredInPagingFiles", static_cast<qint64>(totalKb / 8));
    SetValue(o, "FreeSpaceInPagingFiles", static_cast<qint64>(totalKb / 9));
    return {o};
}

std::vector<wmi::ObjectData> ComputerSystemRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    const ComputerInfo i = host->Info();
    wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
    SetValue(o, "Name", host->PathName());
    SetValue(o, "Caption", host->PathName());
    SetValue(o, "CreationClassName", QStringLiteral("Win32_ComputerSystem"));
    SetValue(o, "DNSHostName", i.Name.toLower());
    const bool inDomain = !i.Domain.isEmpty();
    SetValue(o, "Domain", inDomain ? i.Domain : i.Workgroup);
    SetValue(o, "PartOfDomain", inDomain);
    if (!inDomain) SetValue(o, "Workgroup", i.Workgroup);
    SetValue(o, "DomainRole", inDomain ? 3 : 2);  // member server / standalone server
    SetValue(o, "Manufacturer", i.Manufacturer);
    SetValue(o, "Model", i.Model);
    SetValue(o, "TotalPhysicalMemory", static_cast<qint64>(i.MemoryBytes));
    SetValue(o, "NumberOfProcessors", i.Processors);
    SetValue(o, "NumberOfLogicalProcessors", i.Processors * i.CoresPerProcessor * i.ThreadsPerCore);
    SetValue(o, "SystemType",
             i.OsArchitecture == QLatin1String("32-bit") ? QStringLiteral("X86-based PC")
                                                         : QStringLiteral("x64-based PC"));
    SetValue(o, "UserName", i.ConsoleUser);
    SetValue(o, "PrimaryOwnerName", QStringLiteral("Windows User"));
    SetValue(o, "Status", QStringLiteral("OK"));
    SetValue(o, "BootupState", QStringLiteral("Normal boot"));
    SetValue(o, "HypervisorPresent", true);
    SetValue(o, "PowerState", 0);
    SetValue(o, "Roles",
             wmi::Variant::Strings({QStringLiteral("LM_Workstation"), QStringLiteral("LM_Server"),
                                    QStringLiteral("NT"), QStringLiteral("Server_NT")}));
    SetValue(o, "CurrentTimeZone", static_cast<int>(ui::Now().offsetFromUtc() / 60));
    SetValue(o, "AutomaticManagedPagefile", true);
    return {o};
}

// An adapter as the operating system reports it, with its SettingID.
struct HostAdapter {
    NetworkAdapter A;
    QString SettingID;
};

// The computer's adapters as its operating system sees them: an adapter that an external switch
// took over loses its IP configuration, and a switch shared with the host adds the host's own
// adapter with that configuration after the physical ones. A disabled adapter has no IP.
std::vector<HostAdapter> HostAdapters(const Computer& host, const ComputerInfo& i) {
    std::vector<HostAdapter> out;
    int next = 0;
    for (const NetworkAdapter& a : i.Adapters) {
        out.push_back({a, AdapterSettingID(i.Name, a)});
        if (!a.Enabled) out.back().A.IPEnabled = false;
        next = std::max(next, a.Index + 1);
    }
    const auto published = host.AttachmentAs<AdapterBindings>(kAdapterBindingsAttachment);
    if (!published || !*published) return out;
    const std::size_t physical = out.size();
    std::vector<bool> bound(physical, false);
    for (const AdapterBinding& b : (*published)()) {
        for (std::size_t k = 0; k < physical; ++k) {
            if (bound[k] || out[k].A.Description.compare(b.Adapter, Qt::CaseInsensitive) != 0) continue;
            bound[k] = true;
            if (b.SharedWithHost) {
                HostAdapter v = out[k];
                v.A.Index = next++;
                v.A.Description = QStringLiteral("vEthernet (%1)").arg(b.Switch);
                v.SettingID = QStringLiteral("{%1}").arg(
                    QUuid::createUuidV5(QUuid(), b.SwitchId + QStringLiteral("\\host"))
                        .toString(QUuid::WithoutBraces)
                        .toUpper());
                out.push_back(std::move(v));
            }
            out[k].A.IPEnabled = false;
            break;
        }
    }
    return out;
}

std::vector<wmi::ObjectData> AdapterRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    const ComputerInfo i = host->Info();
    std::vector<wmi::ObjectData> rows;
    for (const auto& [a, settingId] : HostAdapters(*host, i)) {
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        SetValue(o, "Index", a.Index);
        SetValue(o, "InterfaceIndex", a.Index + 10);
        SetValue(o, "Caption",
                 QStringLiteral("[%1] %2").arg(a.Index, 8, 10, QLatin1Char('0')).arg(a.Description));
        SetValue(o, "Description", a.Description);
        SetValue(o, "ServiceName", QStringLiteral("netvsc"));
        SetValue(o, "SettingID", settingId);
        SetValue(o, "IPEnabled", a.IPEnabled);
        if (!a.MACAddress.isEmpty()) SetValue(o, "MACAddress", a.MACAddress);
        if (a.IPEnabled) {
            SetValue(o, "DatabasePath", QStringLiteral("%SystemRoot%\\System32\\drivers\\etc"));
            SetValue(o, "DNSHostName", i.Name);
            if (!a.DNSDomain.isEmpty()) SetValue(o, "DNSDomain", a.DNSDomain);
            if (a.DNSDomainSuffixSearchOrder)
                SetValue(o, "DNSDomainSuffixSearchOrder",
                         wmi::Variant::Strings(*a.DNSDomainSuffixSearchOrder));
            if (!a.IPAddress.isEmpty()) SetValue(o, "IPAddress", wmi::Variant::Strings(a.IPAddress));
            if (!a.IPSubnet.isEmpty()) SetValue(o, "IPSubnet", wmi::Variant::Strings(a.IPSubnet));
            if (!a.DefaultIPGateway.isEmpty())
                SetValue(o, "DefaultIPGateway", wmi::Variant::Strings(a.DefaultIPGateway));
            if (!a.DNSServerSearchOrder.isEmpty())
                SetValue(o, "DNSServerSearchOrder", wmi::Variant::Strings(a.DNSServerSearchOrder));
            SetValue(o, "DHCPEnabled", false);
        }
        rows.push_back(std::move(o));
    }
    return rows;
}

std::vector<wmi::ObjectData> ProcessorRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    const ComputerInfo i = host->Info();
    std::vector<wmi::ObjectData> rows;
    for (int socket = 0; socket < i.Processors; ++socket) {
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        SetValue(o, "DeviceID", QStringLiteral("CPU%1").arg(socket));
        SetValue(o, "Name", i.ProcessorName);
        SetValue(o, "Caption", QStringLiteral("Intel64 Family 6 Model 79 Stepping 1"));
        SetValue(o, "Manufacturer", QStringLiteral("GenuineIntel"));
        SetValue(o, "NumberOfCores", i.CoresPerProcessor);
        SetValue(o, "NumberOfLogicalProcessors", i.CoresPerProcessor * i.ThreadsPerCore);
        SetValue(o, "SocketDesignation", QStringLiteral("CPU %1").arg(socket + 1));
        SetValue(o, "Architecture", 9);
        SetValue(o, "AddressWidth", 64);
        SetValue(o, "DataWidth", 64);
        SetValue(o, "MaxClockSpeed", 2400);
        SetValue(o, "CurrentClockSpeed", 2400);
        SetValue(o, "LoadPercentage",
                 static_cast<int>(CpuPercent(i, QStringLiteral("%1,_Total").arg(socket))));
        SetValue(o, "ProcessorType", 3);
        SetValue(o, "Status", QStringLiteral("OK"));
        SetDeviceKeys(o, QStringLiteral("Win32_Processor"), *host);
        rows.push_back(std::move(o));
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Performance counters

void PerfTimes(wmi::ObjectData& o) {
    const qint64 tick = ui::TickCount();
    SetValue(o, "Frequency_PerfTime", static_cast<qint64>(10000000));
    SetValue(o, "Frequency_Sys100NS", static_cast<qint64>(10000000));
    SetValue(o, "Frequency_Object", static_cast<qint64>(0));
    SetValue(o, "Timestamp_PerfTime", tick * 10000);
    SetValue(o, "Timestamp_Sys100NS", tick * 10000);
    SetValue(o, "Timestamp_Object", static_cast<qint64>(0));
}

std::vector<wmi::ObjectData> ProcessorInformationRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    const ComputerInfo i = host->Info();
    const int perSocket = std::max(1, i.CoresPerProcessor * i.ThreadsPerCore);
    QStringList names{QStringLiteral("_Total")};
    for (int s = 0; s < std::max(1, i.Processors); ++s) {
        names << QStringLiteral("%1,_Total").arg(s);
        for (int c = 0; c < perSocket; ++c) names << QStringLiteral("%1,%2").arg(s).arg(c);
    }
    std::vector<wmi::ObjectData> rows;
    for (const QString& name : names) {
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        SetValue(o, "Name", name);
        const double busy = CpuPercent(i, name == QLatin1String("_Total") ? QStringLiteral("_Total") : name);
        const qint64 percent = std::llround(busy);
        SetValue(o, "PercentProcessorTime", percent);
        SetValue(o, "PercentIdleTime", 100 - percent);
        SetValue(o, "PercentUserTime", percent * 2 / 3);
        SetValue(o, "PercentPrivilegedTime", percent - percent * 2 / 3);
        SetValue(o, "PercentInterruptTime", static_cast<qint64>(0));
        SetValue(o, "PercentDPCTime", static_cast<qint64>(0));
        SetValue(o, "ProcessorFrequency", 2400);
        SetValue(o, "PercentofMaximumFrequency", 100);
        PerfTimes(o);
        rows.push_back(std::move(o));
    }
    return rows;
}

std::vector<wmi::ObjectData> MemoryRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    const ComputerInfo i = host->Info();
    wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
    const quint64 available = AvailableBytes(i);
    SetValue(o, "AvailableBytes", static_cast<qint64>(available));
    SetValue(o, "AvailableKBytes", static_cast<qint64>(available / 1024));
    SetValue(o, "AvailableMBytes", static_cast<qint64>(available / (1024 * 1024)));
    const quint64 committed = i.MemoryBytes - available;
    SetValue(o, "CommittedBytes", static_cast<qint64>(committed));
    SetValue(o, "CommitLimit", static_cast<qint64>(i.MemoryBytes + i.MemoryBytes / 8));
    SetValue(o, "PercentCommittedBytesInUse",
             static_cast<int>(committed * 100 / std::max<quint64>(1, i.MemoryBytes + i.MemoryBytes / 8)));
    SetValue(o, "CacheBytes", static_cast<qint64>(i.MemoryBytes / 50));
    SetValue(o, "PagesPersec", static_cast<int>(Wave(i.Name + QLatin1String("/pages"), 20, 20)));
    SetValue(o, "PageFaultsPersec", static_cast<int>(Wave(i.Name + QLatin1String("/faults"), 40, 40) * 10));
    PerfTimes(o);
    return {o};
}

// ---------------------------------------------------------------------------------------------
// Ping status

// The constant a WHERE compares a property with ("Address = 'x'", "Timeout=500"), read from the
// query text; the engine still filters the row with the full condition afterwards.
std::optional<QString> EqualityConstant(const QString& text, const QString& property) {
    const QRegularExpression re(QStringLiteral("(?<![A-Za-z0-9_])%1\\s*=\\s*(?:'((?:[^'\\\\]|\\\\.)*)'|\"((?:"
                                               "[^\"\\\\]|\\\\.)*)\"|([0-9A-Za-z_.:-]+))")
                                    .arg(QRegularExpression::escape(property)),
                                QRegularExpression::CaseInsensitiveOption);
    const int where = text.indexOf(
        QRegularExpression(QStringLiteral("\\bWHERE\\b"), QRegularExpression::CaseInsensitiveOption));
    if (where < 0) return std::nullopt;
    const auto m = re.match(text, where);
    if (!m.hasMatch()) return std::nullopt;
    QString value = m.captured(1);
    if (value.isEmpty()) value = m.captured(2);
    if (value.isEmpty()) value = m.captured(3);
    QString unescaped;
    for (int k = 0; k < value.size(); ++k) {
        if (value[k] == QLatin1Char('\\') && k + 1 < value.size()) ++k;
        unescaped += value[k];
    }
    return unescaped;
}

bool IsIPv4(const QString& s) {
    // Never destroyed: a ping left behind by its caller may still be answered at exit.
    static const QRegularExpression& re =
        *new QRegularExpression(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    return re.match(s).hasMatch();
}

std::vector<wmi::ObjectData> PingRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    QString address;
    std::vector<std::pair<QString, QString>> keys = r.Keys;
    if (r.Query) {
        auto a = EqualityConstant(r.QueryText, QStringLiteral("Address"));
        if (!a) throw wmi::Error(wmi::codes::NotSupported);
        address = *a;
    } else if (!keys.empty()) {
        for (const auto& [name, value] : keys)
            if (name.compare(QLatin1String("Address"), Qt::CaseInsensitive) == 0 ||
                (name.isEmpty() && keys.size() == 1))
                address = value;
        if (address.isEmpty()) throw wmi::Error(wmi::codes::InvalidObjectPath);
    } else {
        // Enumerating every ping is not something the provider can do.
        throw wmi::Error(wmi::codes::NotSupported);
    }
    wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
    SetValue(o, "Address", address);
    // The key properties a query or path sets keep their values; the others take their defaults.
    static const char* numeric[] = {"BufferSize",     "RecordRoute", "SourceRouteType", "Timeout",
                                    "TimestampRoute", "TimeToLive",  "TypeofService"};
    for (const char* name : numeric) {
        std::optional<QString> v;
        if (r.Query) v = EqualityConstant(r.QueryText, QLatin1String(name));
        for (const auto& [k, value] : keys)
            if (k.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) v = value;
        if (v) SetValue(o, QLatin1String(name), v->toLongLong());
    }
    for (const char* name : {"NoFragmentation", "ResolveAddressNames"}) {
        std::optional<QString> v;
        if (r.Query) v = EqualityConstant(r.QueryText, QLatin1String(name));
        for (const auto& [k, value] : keys)
            if (k.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) v = value;
        if (v)
            SetValue(o, QLatin1String(name),
                     v->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || *v == QLatin1String("1"));
    }
    if (r.Query)
        if (auto v = EqualityConstant(r.QueryText, QStringLiteral("SourceRoute")))
            SetValue(o, "SourceRoute", *v);

    auto world = host->GetWorld();
    auto target = world ? world->Find(address) : nullptr;
    const qint64 buffer = GetValue(o, "BufferSize").ToInt64();
    if (target) {
        const QString ip = IsIPv4(address) ? address : target->PrimaryAddress();
        SetValue(o, "ProtocolAddress", ip.isEmpty() ? address : ip);
        SetValue(o, "PrimaryAddressResolutionStatus", 0);
        if (target->Reachable()) {
            SetValue(o, "StatusCode", 0);
            SetValue(o, "ResponseTime", target == host ? 0 : 1);
            SetValue(o, "ReplySize", buffer);
            SetValue(o, "ResponseTimeToLive", 128);
            SetValue(o, "ReplyInconsistency", false);
        } else {
            SetValue(o, "StatusCode", 11010);  // request timed out
        }
    } else if (IsIPv4(address)) {
        SetValue(o, "ProtocolAddress", address);
        SetValue(o, "PrimaryAddressResolutionStatus", 0);
        SetValue(o, "StatusCode", 11010);
    } else {
        SetValue(o, "PrimaryAddressResolutionStatus", 11001);  // host not found
    }
    return {o};
}

// ---------------------------------------------------------------------------------------------
// Files and folders

void FillFile(wmi::ObjectData& o, const Computer& host, const FileEntry& e) {
    const QString lower = e.Path.toLower();
    const QString drive = lower.left(2);
    QString rest = lower.mid(2);  // "\x\y.vhdx"
    if (rest.isEmpty()) rest = QStringLiteral("\\");
    const int slash = rest.lastIndexOf(QLatin1Char('\\'));
    const QString folder = rest.left(slash + 1);
    QString leaf = rest.mid(slash + 1);
    QString extension;
    if (!e.IsDirectory) {
        const int dot = leaf.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0) {
            extension = leaf.mid(dot + 1);
            leaf = leaf.left(dot);
        }
    } else {
        const int dot = leaf.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0) extension = leaf.mid(dot + 1);
    }
    const QString name = rest == QLatin1String("\\") ? drive + QLatin1Char('\\') : lower;
    SetValue(o, "Name", name);
    SetValue(o, "Caption", name);
    SetValue(o, "Description", name);
    SetValue(o, "Drive", drive);
    SetValue(o, "Path", rest == QLatin1String("\\") ? QString() : folder);
    SetValue(o, "FileName", leaf);
    SetValue(o, "Extension", extension);
    SetValue(o, "FileType",
             e.IsDirectory
                 ? QStringLiteral("File Folder")
                 : (extension.isEmpty() ? QStringLiteral("File") : extension + QStringLiteral(" File")));
    if (!e.IsDirectory) SetValue(o, "FileSize", static_cast<qint64>(e.Size));
    SetValue(o, "CreationDate", Cim(e.Created));
    SetValue(o, "LastModified", Cim(e.Modified));
    SetValue(o, "LastAccessed", Cim(e.Accessed));
    SetValue(o, "InstallDate", Cim(e.Created));
    SetValue(o, "Archive", e.Archive);
    SetValue(o, "Hidden", e.Hidden);
    SetValue(o, "System", e.System);
    SetValue(o, "Compressed", e.Compressed);
    SetValue(o, "Encrypted", false);
    SetValue(o, "Readable", true);
    SetValue(o, "Writeable", !e.ReadOnly);
    SetValue(o, "AccessMask", static_cast<qint64>(0x1F01FF));
    SetValue(o, "CSName", host.PathName());
    SetValue(o, "CSCreationClassName", QStringLiteral("Win32_ComputerSystem"));
    SetValue(o, "CreationClassName",
             e.IsDirectory ? QStringLiteral("Win32_Directory") : QStringLiteral("CIM_LogicalFile"));
    SetValue(o, "FSCreationClassName", QStringLiteral("Win32_FileSystem"));
    SetValue(o, "FSName", QStringLiteral("NTFS"));
    SetValue(o, "EightDotThreeFileName", name);
    SetValue(o, "Status", QStringLiteral("OK"));
}

std::vector<wmi::ObjectData> FileRows(const InstanceRequest& r, bool directories) {
    auto host = HostOf(r);
    std::vector<wmi::ObjectData> rows;
    const auto entries = host->Files().All();
    if (directories) {
        QStringList drives;
        for (const auto& e : entries)
            if (!drives.contains(e.Path.left(2), Qt::CaseInsensitive)) drives << e.Path.left(2);
        const QString system = host->Info().SystemDrive;
        if (!drives.contains(system, Qt::CaseInsensitive)) drives.prepend(system);
        for (const QString& d : drives) {
            FileEntry root;
            root.Path = d.toUpper();
            root.IsDirectory = true;
            root.Archive = false;
            root.Created = root.Modified = root.Accessed = host->Info().BootTime.addDays(-90);
            wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
            FillFile(o, *host, root);
            rows.push_back(std::move(o));
        }
    }
    for (const auto& e : entries) {
        if (e.IsDirectory != directories) continue;
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        FillFile(o, *host, e);
        rows.push_back(std::move(o));
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------

void DefineCimv2(Namespace& s) {
    for (const char* base :
         {"CIM_OperatingSystem", "CIM_UnitaryComputerSystem", "CIM_Setting", "CIM_Processor",
          "CIM_StatisticalInformation", "CIM_DataFile", "CIM_Directory", "CIM_Service", "CIM_LogicalDevice"})
        EnsureCimClass(s, QLatin1String(base));

    s.DefineClass(ClassDef("Win32_OperatingSystem", "CIM_OperatingSystem")
                      .Property("BootDevice")
                      .Property("BuildNumber")
                      .Property("BuildType")
                      .Property("CSDVersion")
                      .Property("Manufacturer")
                      .Property("OSArchitecture")
                      .Property("Primary", CimType::Boolean)
                      .Property("ProductType", CimType::UInt32)
                      .Property("SerialNumber")
                      .Property("ServicePackMajorVersion", CimType::UInt16)
                      .Property("ServicePackMinorVersion", CimType::UInt16)
                      .Property("SystemDevice")
                      .Property("SystemDirectory")
                      .Property("SystemDrive")
                      .Property("WindowsDirectory")
                      .Property("Locale")
                      .Property("OSLanguage", CimType::UInt32)
                      .Singleton()
                      .Dynamic(OperatingSystemRows));

    s.DefineClass(ClassDef("Win32_ComputerSystem", "CIM_UnitaryComputerSystem")
                      .Property("AutomaticManagedPagefile", CimType::Boolean)
                      .Property("BootupState")
                      .Property("CurrentTimeZone", CimType::SInt16)
                      .Property("DNSHostName")
                      .Property("Domain")
                      .Property("DomainRole", CimType::UInt16)
                      .Property("HypervisorPresent", CimType::Boolean)
                      .Property("Manufacturer")
                      .Property("Model")
                      .Property("NumberOfLogicalProcessors", CimType::UInt32)
                      .Property("NumberOfProcessors", CimType::UInt32)
                      .Property("PartOfDomain", CimType::Boolean)
                      .Property("SystemType")
                      .Property("TotalPhysicalMemory", CimType::UInt64)
                      .Property("UserName")
                      .Property("Workgroup")
                      .Dynamic(ComputerSystemRows));

    s.DefineClass(ClassDef("Win32_NetworkAdapterConfiguration", "CIM_Setting")
                      .Key("Index", CimType::UInt32)
                      .Property("InterfaceIndex", CimType::UInt32)
                      .Property("DatabasePath")
                      .Property("DHCPEnabled", CimType::Boolean)
                      .Array("DefaultIPGateway")
                      .Property("DNSDomain")
                      .Array("DNSDomainSuffixSearchOrder")
                      .Property("DNSHostName")
                      .Array("DNSServerSearchOrder")
                      .Array("IPAddress")
                      .Property("IPEnabled", CimType::Boolean)
                      .Array("IPSubnet")
                      .Property("MACAddress")
                      .Property("ServiceName")
                      .Dynamic(AdapterRows));

    s.DefineClass(ClassDef("Win32_Processor", "CIM_Processor")
                      .Property("Architecture", CimType::UInt16)
                      .Property("Manufacturer")
                      .Property("NumberOfCores", CimType::UInt32)
                      .Property("NumberOfLogicalProcessors", CimType::UInt32)
                      .Property("ProcessorType", CimType::UInt16)
                      .Property("SocketDesignation")
                      .Dynamic(ProcessorRows));

    s.DefineClass(ClassDef("Win32_DiskDrive", "CIM_LogicalDevice")
                      .Property("BytesPerSector", CimType::UInt32)
                      .Property("FirmwareRevision")
                      .Property("Index", CimType::UInt32)
                      .Property("InterfaceType")
                      .Property("Manufacturer")
                      .Property("MaxBlockSize", CimType::UInt64)
                      .Property("MaxMediaSize", CimType::UInt64)
                      .Property("MediaLoaded", CimType::Boolean)
                      .Property("MediaType")
                      .Property("MinBlockSize", CimType::UInt64)
                      .Property("Model")
                      .Property("NeedsCleaning", CimType::Boolean)
                      .Property("NumberOfMediaSupported", CimType::UInt32)
                      .Property("Partitions", CimType::UInt32)
                      .Property("SCSIBus", CimType::UInt32)
                      .Property("SCSILogicalUnit", CimType::UInt16)
                      .Property("SCSIPort", CimType::UInt16)
                      .Property("SCSITargetId", CimType::UInt16)
                      .Property("SectorsPerTrack", CimType::UInt32)
                      .Property("SerialNumber")
                      .Property("Signature", CimType::UInt32)
                      .Property("Size", CimType::UInt64)
                      .Property("TotalCylinders", CimType::UInt64)
                      .Property("TotalHeads", CimType::UInt32)
                      .Property("TotalSectors", CimType::UInt64)
                      .Property("TotalTracks", CimType::UInt64)
                      .Property("TracksPerCylinder", CimType::UInt32)
                      .Dynamic(DiskDriveRows));
    s.DefineClass(ClassDef("Win32_DiskPartition", "CIM_LogicalDevice")
                      .Property("Bootable", CimType::Boolean)
                      .Property("BootPartition", CimType::Boolean)
                      .Property("DiskIndex", CimType::UInt32)
                      .Property("Index", CimType::UInt32)
                      .Property("PrimaryPartition", CimType::Boolean)
                      .Property("Size", CimType::UInt64)
                      .Property("StartingOffset", CimType::UInt64)
                      .Property("Type")
                      .Dynamic(PartitionRows));
    s.DefineClass(ClassDef("Win32_LogicalDisk", "CIM_LogicalDevice")
                      .Property("Compressed", CimType::Boolean)
                      .Property("DriveType", CimType::UInt32)
                      .Property("FileSystem")
                      .Property("FreeSpace", CimType::UInt64)
                      .Property("MediaType", CimType::UInt32)
                      .Property("ProviderName")
                      .Property("Size", CimType::UInt64)
                      .Property("SupportsDiskQuotas", CimType::Boolean)
                      .Property("SupportsFileBasedCompression", CimType::Boolean)
                      .Property("VolumeDirty", CimType::Boolean)
                      .Property("VolumeName")
                      .Property("VolumeSerialNumber")
                      .Dynamic(LogicalDiskRows));
    s.DefineClass(ClassDef("Win32_LogicalDiskToPartition")
                      .Reference("Antecedent", "Win32_DiskPartition", true)
                      .Reference("Dependent", "Win32_LogicalDisk", true)
                      .Property("EndingAddress", CimType::UInt64)
                      .Property("StartingAddress", CimType::UInt64)
                      .Association()
                      .Dynamic(LogicalDiskToPartitionRows));
    s.DefineClass(ClassDef("Win32_CDROMDrive", "CIM_LogicalDevice")
                      .Property("Drive")
                      .Property("Id")
                      .Property("Manufacturer")
                      .Property("MediaLoaded", CimType::Boolean)
                      .Property("MediaType")
                      .Property("SCSIBus", CimType::UInt32)
                      .Property("SCSILogicalUnit", CimType::UInt16)
                      .Property("SCSIPort", CimType::UInt16)
                      .Property("SCSITargetId", CimType::UInt16)
                      .Property("Size", CimType::UInt64)
                      .Property("VolumeName")
                      .Property("VolumeSerialNumber")
                      .Dynamic(CdromRows));

    s.DefineClass(ClassDef("Win32_Perf", "CIM_StatisticalInformation")
                      .Property("Frequency_Object", CimType::UInt64)
                      .Property("Frequency_PerfTime", CimType::UInt64)
                      .Property("Frequency_Sys100NS", CimType::UInt64)
                      .Property("Timestamp_Object", CimType::UInt64)
                      .Property("Timestamp_PerfTime", CimType::UInt64)
                      .Property("Timestamp_Sys100NS", CimType::UInt64)
                      .Abstract());
    s.DefineClass(ClassDef("Win32_PerfFormattedData", "Win32_Perf").Abstract());
    s.DefineClass(ClassDef("Win32_PerfFormattedData_Counters_ProcessorInformation", "Win32_PerfFormattedData")
                      .Key("Name")
                      .Property("PercentProcessorTime", CimType::UInt64)
                      .Property("PercentIdleTime", CimType::UInt64)
                      .Property("PercentUserTime", CimType::UInt64)
                      .Property("PercentPrivilegedTime", CimType::UInt64)
                      .Property("PercentInterruptTime", CimType::UInt64)
                      .Property("PercentDPCTime", CimType::UInt64)
                      .Property("ProcessorFrequency", CimType::UInt32)
                      .Property("PercentofMaximumFrequency", CimType::UInt32)
                      .Dynamic(ProcessorInformationRows));
    s.DefineClass(ClassDef("Win32_PerfFormattedData_PerfOS_Memory", "Win32_PerfFormattedData")
                      .Property("AvailableBytes", CimType::UInt64)
                      .Property("AvailableKBytes", CimType::UInt64)
                      .Property("AvailableMBytes", CimType::UInt64)
                      .Property("CacheBytes", CimType::UInt64)
                      .Property("CommitLimit", CimType::UInt64)
                      .Property("CommittedBytes", CimType::UInt64)
                      .Property("PageFaultsPersec", CimType::UInt32)
                      .Property("PagesPersec", CimType::UInt32)
                      .Property("PercentCommittedBytesInUse", CimType::UInt32)
                      .Singleton()
                      .Dynamic(MemoryRows));

    s.DefineClass(ClassDef("Win32_PingStatus")
                      .Key("Address")
                      .Key("BufferSize", CimType::UInt32)
                      .Key("NoFragmentation", CimType::Boolean)
                      .Key("RecordRoute", CimType::UInt32)
                      .Key("ResolveAddressNames", CimType::Boolean)
                      .Key("SourceRoute")
                      .Key("SourceRouteType", CimType::UInt32)
                      .Key("Timeout", CimType::UInt32)
                      .Key("TimestampRoute", CimType::UInt32)
                      .Key("TimeToLive", CimType::UInt32)
                      .Key("TypeofService", CimType::UInt32)
                      .Property("PrimaryAddressResolutionStatus", CimType::UInt32)
                      .Property("ProtocolAddress")
                      .Property("ProtocolAddressResolved")
                      .Property("ReplyInconsistency", CimType::Boolean)
                      .Property("ReplySize", CimType::UInt32)
                      .Property("ResponseTime", CimType::UInt32)
                      .Property("ResponseTimeToLive", CimType::UInt32)
                      .Array("RouteRecord")
                      .Array("RouteRecordResolved")
                      .Property("StatusCode", CimType::UInt32)
                      .Array("TimeStampRecord", CimType::UInt32)
                      .Array("TimeStampRecordAddress")
                      .Array("TimeStampRecordAddressResolved")
                      .Dynamic(PingRows));
    // The documented defaults of the ping's key properties.
    s.ExtendClass(QStringLiteral("Win32_PingStatus"), [](ClassDef& c) {
        auto set = [&](const char* name, const wmi::Variant& v) {
            for (auto& p : c.Properties)
                if (p.Name == QLatin1String(name)) p.Value = wmi::CoerceToCim(v, p.Type, p.IsArray);
        };
        set("BufferSize", 32);
        set("NoFragmentation", false);
        set("RecordRoute", 0);
        set("ResolveAddressNames", false);
        set("SourceRoute", QString());
        set("SourceRouteType", 0);
        set("Timeout", 1000);
        set("TimestampRoute", 0);
        set("TimeToLive", 80);
        set("TypeofService", 0);
    });

    s.ExtendClass(QStringLiteral("CIM_DataFile"), [](ClassDef& c) {
        c.IsAbstract = false;
        c.Dynamic([](const InstanceRequest& r) { return FileRows(r, false); });
        DefineFileMethods(c);
    });
    ClassDef directory("Win32_Directory", "CIM_Directory");
    directory.Dynamic([](const InstanceRequest& r) { return FileRows(r, true); });
    DefineFileMethods(directory);
    s.DefineClass(std::move(directory));
    DefineProcessClasses(s);
    DefineEventLogClasses(s);

    InstallStdRegProv(s);
}

}  // namespace

void InstallCimv2(Computer& computer) {
    computer.AddNamespace(QStringLiteral("root"));
    DefineCimv2(*computer.AddNamespace(QStringLiteral("root\\cimv2")));
    InstallStdRegProv(*computer.AddNamespace(QStringLiteral("root\\default")));
}

}  // namespace hostsim
