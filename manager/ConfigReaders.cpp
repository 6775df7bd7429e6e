// The readers of a machine's configuration (processors, devices, global settings) and the writer of
// the host's service settings.
//
// Every WMI call is made without the model lock; the rows are read into locals first and stored
// under it, so a reader never holds the lock while the host answers.
#include "manager/TKessavar.h"
#include "model/EngineInternal.h"

#include "platform/rtl/Text.h"
#include "platform/ui/Clock.h"

#include <vector>

using engine::kQueryFlags;
using engine::ReturnValueOf;
using engine::TextOf;

namespace {

// Reads a machine's processor, global and device settings out of WMI rows into plain structs, then
// copies them into the shared model items under ModelLock. Each reader opens its own connection
// through GetWMIService when the caller passes none. The processor and global readers keep the
// rows they got before a failed walk, while the device reader stores nothing unless all its
// queries succeed. Devices are matched by instance id and stamped with the time of the pass, and
// those left without the stamp are deleted. In the other direction, changed service settings go to
// the host as one method call, after which the host's poll stamps are set back.
QString ErrorText(const std::exception& e) {
    // The pointer form of dynamic_cast gives null for another exception type instead of throwing,
    // so the one helper serves WMI errors and standard ones.
    if (const auto* w = dynamic_cast<const wmi::Error*>(&e)) return w->Message();
    return QString::fromUtf8(e.what());
}

// "InstanceID LIKE "%id%" ": how the queries find a machine's settings (or an adapter's
// connections) by the id their instance ids contain.
QString InstanceIdLike(const QString& AId) {
    // The outer percent signs stay wildcards, which makes this a substring match, while wildcards
    // inside the id are escaped: VM_1 is searched as %VM[_]1%. An empty id would leave only the
    // wildcards and match every row that has an instance id.
    return QStringLiteral("InstanceID LIKE \"%") + TKessavar::StringAsWQLLikeString(AId) +
           QStringLiteral("%\" ");
}

// The processor figures of one setting row.
struct ProcessorRead {
    // The defaults equal the fallback that ReadProcessor uses for a text that is not a number.
    int Count = 1, Weight = 1, Reservation = 1, Limit = 1;
};

ProcessorRead ReadProcessor(const wmi::Object& o) {
    // A text that is no integer counts as 1. An exception from TextOf is not caught here; it ends
    // the row loop of the caller, which keeps the earlier rows.
    auto integer = [&](const char* n) { return rtl::StrToIntDef(TextOf(o, QLatin1String(n)), 1); };
    ProcessorRead r;
    r.Count = integer("VirtualQuantity");
    r.Weight = integer("Weight");
    r.Reservation = integer("Reservation");
    r.Limit = integer("Limit");
    return r;
}

// The global settings of one row, in either generation's form.
struct GlobalRead {
    QString ExternalDataRoot, SnapshotDataRoot, SubType;
    bool SecureBoot = false;
    int Recovery = 1, Shutdown = 1, Startup = 1;
};

// Maps two different WMI classes onto one struct, so the storing code needs no case for the
// generation. The flag must match the class that was queried, because the property names differ.
GlobalRead ReadGlobal(const wmi::Object& o, bool secondGeneration) {
    GlobalRead r;
    if (secondGeneration) {
        r.ExternalDataRoot = TextOf(o, QStringLiteral("ConfigurationDataRoot"));
        r.SubType = TextOf(o, QStringLiteral("VirtualSystemSubType"));
        try {
            // The comparison is case-sensitive, so a text other than exactly "True" leaves secure
            // boot off.
            r.SecureBoot = TextOf(o, QStringLiteral("SecureBootEnabled")) == QLatin1String("True");
        } catch (const std::exception&) {
            r.SecureBoot = false;  // a setting without the property has no secure boot
        }
    } else {
        r.ExternalDataRoot = TextOf(o, QStringLiteral("ExternalDataRoot"));
        // The row is not asked for a sub type here; each first-generation machine gets this fixed
        // one, and SecureBoot keeps its false.
        r.SubType = QStringLiteral("Microsoft:Hyper-V:SubType:1");
    }
    r.SnapshotDataRoot = TextOf(o, QStringLiteral("SnapshotDataRoot"));
    auto integer = [&](const char* n) { return rtl::StrToIntDef(TextOf(o, QLatin1String(n)), 1); };
    r.Recovery = integer("AutomaticRecoveryAction");
    r.Shutdown = integer("AutomaticShutdownAction");
    r.Startup = integer("AutomaticStartupAction");
    return r;
}

// The class a device's setting row was found through: it decides which properties the row gives.
enum class DeviceSource { Resource, Storage, SyntheticPort, EmulatedPort };

// One device's setting row, read off the host before anything is stored.
struct DeviceRead {
    // Source and SecondGeneration travel with the values because an empty text in Values can mean
    // an empty property or one that was not asked for. StoreDevice uses the two to tell these
    // apart.
    DeviceSource Source = DeviceSource::Resource;
    bool SecondGeneration = false;
    THyperVDeviceItem Values;
};

// The conditions here must stay the same as those in StoreDevice. A field read but not stored is
// lost, and a field stored but not read would overwrite the item's value with an empty one.
DeviceRead ReadDevice(const wmi::Object& o, DeviceSource source, bool secondGeneration) {
    DeviceRead r;
    r.Source = source;
    r.SecondGeneration = secondGeneration;
    THyperVDeviceItem& d = r.Values;
    auto text = [&](const char* n) { return TextOf(o, QLatin1String(n)); };
    // The fallback is 0 here, not the 1 of the processor and global readers. A read that throws is
    // not caught in this function and makes GetVirtualMachineRecourcesInt give up the whole pass.
    auto integer = [&](const char* n) { return rtl::StrToIntDef(text(n), 0); };
    d.InstanceID = text("InstanceID");
    d.Address = text("Address");
    d.Caption = text("Caption");
    d.AllocationUnits = text("AllocationUnits");
    d.AutomaticAllocation = text("AutomaticAllocation");
    d.AutomaticDeallocation = text("AutomaticDeallocation");
    d.Connection = text("Connection");
    d.Description = text("Description");
    d.ElementName = text("ElementName");
    d.HostResource = text("HostResource");
    d.MappingBehavior = text("MappingBehavior");
    d.OtherResourceType = text("OtherResourceType");
    d.Parent = text("Parent");
    d.PoolID = text("PoolID");
    d.ResourceSubType = text("ResourceSubType");
    if (source == DeviceSource::Resource || source == DeviceSource::SyntheticPort)
        d.VirtualSystemIdentifiers = text("VirtualSystemIdentifiers");
    if (source == DeviceSource::SyntheticPort || source == DeviceSource::EmulatedPort)
        d.StaticMacAddress = text("StaticMacAddress");
    if (source != DeviceSource::EmulatedPort) d.Path = o.Path_().Path();
    d.VirtualQuantity = integer("VirtualQuantity");
    d.Weight = integer("Weight");
    d.ResourceType = integer("ResourceType");
    d.Limit = integer("Limit");
    d.ConsumerVisibility = integer("ConsumerVisibility");
    d.Reservation = integer("Reservation");
    if (source == DeviceSource::Storage) {
        d.HostExtentName = text("HostExtentName");
        d.HostExtentNameFormat = text("HostExtentNameFormat");
        d.HostExtentNameNameSpace = text("HostExtentNameNameSpace");
        d.HostExtentStartingAddress = text("HostExtentStartingAddress");
    }
    if (source == DeviceSource::Resource && secondGeneration) d.AddressOnParent = text("AddressOnParent");
    return r;
}

// Writes what the row's class gives into the item; the rest of the item stays as it was.
void StoreDevice(const DeviceRead& r, THyperVDeviceItem& item) {
    // The caller holds ModelLock, since the item is shared. The fields are copied one by one
    // because assigning the whole struct would also replace LastPoll, which the caller has just
    // stamped, and the fields this row's class does not give.
    const THyperVDeviceItem& d = r.Values;
    item.Address = d.Address;
    item.Caption = d.Caption;
    item.AllocationUnits = d.AllocationUnits;
    item.AutomaticAllocation = d.AutomaticAllocation;
    item.AutomaticDeallocation = d.AutomaticDeallocation;
    item.Connection = d.Connection;
    item.Description = d.Description;
    item.ElementName = d.ElementName;
    item.HostResource = d.HostResource;
    // For a new item this sets the key that ItemByInstanceID looks for, so a later row or pass
    // with the same id finds the item instead of adding another.
    item.InstanceID = d.InstanceID;
    item.MappingBehavior = d.MappingBehavior;
    item.OtherResourceType = d.OtherResourceType;
    item.Parent = d.Parent;
    item.PoolID = d.PoolID;
    item.ResourceSubType = d.ResourceSubType;
    if (r.Source == DeviceSource::Resource || r.Source == DeviceSource::SyntheticPort)
        item.VirtualSystemIdentifiers = d.VirtualSystemIdentifiers;
    if (r.Source == DeviceSource::SyntheticPort || r.Source == DeviceSource::EmulatedPort)
        item.StaticMacAddress = d.StaticMacAddress;
    if (r.Source != DeviceSource::EmulatedPort) item.Path = d.Path;
    item.VirtualQuantity = d.VirtualQuantity;
    item.Weight = d.Weight;
    item.ResourceType = d.ResourceType;
    item.Limit = d.Limit;
    item.ConsumerVisibility = d.ConsumerVisibility;
    item.Reservation = d.Reservation;
    if (r.Source == DeviceSource::Storage) {
        item.HostExtentName = d.HostExtentName;
        item.HostExtentNameFormat = d.HostExtentNameFormat;
        item.HostExtentNameNameSpace = d.HostExtentNameNameSpace;
        item.HostExtentStartingAddress = d.HostExtentStartingAddress;
    }
    if (r.Source == DeviceSource::Resource && r.SecondGeneration) item.AddressOnParent = d.AddressOnParent;
}

// Every row of one device query, appended to reads.
void ReadDevices(const wmi::Services& services, const QString& className, const QString& machine,
                 DeviceSource source, bool secondGeneration, std::vector<DeviceRead>& reads) {
    const wmi::ObjectSet rows = services.ExecQuery(
        QStringLiteral("SELECT * FROM ") + className + QStringLiteral(" WHERE ") + InstanceIdLike(machine),
        QStringLiteral("WQL"), kQueryFlags);
    // If the walk throws halfway, the rows already appended stay in reads; that does no harm
    // because the caller then drops the whole vector.
    for (const wmi::Object& o : rows) reads.push_back(ReadDevice(o, source, secondGeneration));
}

// On a second-generation host an adapter's switch is on its enabled port connection: the
// HostResource of the last such connection replaces the adapter's own. Adapters from first.
void ReadPortConnections(const wmi::Services& services, std::vector<DeviceRead>& reads, std::size_t first) {
    for (std::size_t i = first; i < reads.size(); ++i) {
        // One query goes out per adapter, keyed by the adapter's own instance id, so this must run
        // after the adapter rows have been read.
        const wmi::ObjectSet rows = services.ExecQuery(
            QStringLiteral(
                "SELECT * FROM Msvm_EthernetPortAllocationSettingData WHERE EnabledState <> 3 AND ") +
                InstanceIdLike(reads[i].Values.InstanceID),
            QStringLiteral("WQL"), kQueryFlags);
        // When the query gives no row, the loop does not run and the adapter keeps the
        // HostResource from its own setting.
        for (const wmi::Object& o : rows)
            reads[i].Values.HostResource = TextOf(o, QStringLiteral("HostResource"));
    }
}

}  // namespace

QString TKessavar::StringAsWQLLikeString(const QString& ASource) {
    // Two layers of escaping are needed: first the one for a quoted WQL string, then the one for
    // LIKE patterns. The text "a_b%" comes out as "a[_]b[%]".
    const QString escaped = StringAsWQLString(ASource);
    QString out;
    // Each wildcard adds two characters, so the 8 spare ones cover four wildcards; with more the
    // string simply grows.
    out.reserve(escaped.size() + 8);
    for (QChar c : escaped) {
        // A closing bracket needs no escape, because it has a meaning only after an opening one,
        // and that one is wrapped here.
        if (c == u'%' || c == u'_' || c == u'[') {
            out += u'[';
            out += c;
            out += u']';
        } else {
            out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Processor and global settings

bool TKessavar::GetVirtualMachineCPUInformationInt(wmi::Services wmiServices,
                                                   const std::shared_ptr<THyperVServerItem>& AServer,
                                                   const QString& AMachineName) {
    // False means that the host was not asked or that the query failed. True says only that the
    // query went out: it is also returned when no row came or the machine is no longer in the
    // list.
    if (!AServer || AServer->Status != ssConnected) return false;
    // Declared outside the try so that the two failures can be treated apart: a failed query marks
    // the host as not connected and is logged, while a failed walk over the rows is passed over
    // silently.
    wmi::ObjectSet rows;
    try {
        // The services handle is a by-value parameter, so a connection opened here stays local to
        // this call.
        if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
        rows = wmiServices.ExecQuery(
            QStringLiteral("SELECT * FROM Msvm_ProcessorSettingData WHERE ") + InstanceIdLike(AMachineName),
            QStringLiteral("WQL"), kQueryFlags);
    } catch (const std::exception& e) {
        // From here on the methods in this file that test for ssConnected return false at once,
        // until the status is set back.
        AServer->Status = ssNotConnected;
        Log(QStringLiteral("Get Virtual machines CPU information"), TLogSeverity::Error, ErrorText(e));
        return false;
    }
    // A failure while reading the rows keeps what was read before it.
    std::vector<ProcessorRead> reads;
    try {
        for (const wmi::Object& o : rows) reads.push_back(ReadProcessor(o));
    } catch (const std::exception&) {
    }
    std::scoped_lock lock(ModelLock);
    // The machine is looked up only now, after the host has answered, because it may have left the
    // list while no lock was held.
    const auto vm = AServer->VMList.ItemByName(AMachineName);
    if (!vm) return true;
    // With several rows the last one wins. With none, the figures and GotProcessorInformation stay
    // as they were.
    for (const ProcessorRead& r : reads) {
        vm->CPUCount = r.Count;
        vm->CPUWeight = r.Weight;
        vm->CPUReservation = r.Reservation;
        vm->CPULimit = r.Limit;
        vm->GotProcessorInformation = true;
    }
    return true;
}

bool TKessavar::GetVirtualMachineGlobSettingsInt(wmi::Services wmiServices,
                                                 const std::shared_ptr<THyperVServerItem>& AServer,
                                                 const QString& AMachineName) {
    if (!AServer || AServer->Status != ssConnected) return false;
    // Taken once, so that the query and the later ReadGlobal calls agree on the generation and
    // thus on the property names.
    const bool v2 = IsSecondGeneration(AServer->ServerVersion());
    wmi::ObjectSet rows;
    try {
        if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
        const QString query =
            v2 ? QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE ConfigurationID = \"")
               : QStringLiteral("SELECT * FROM Msvm_VirtualSystemGlobalSettingData WHERE SystemName = \"");
        // This is an equality test, not a LIKE, so the plain string escaping is enough; bracketed
        // wildcards would be compared literally and miss the machine.
        rows = wmiServices.ExecQuery(query + StringAsWQLString(AMachineName) + QStringLiteral("\" "),
                                     QStringLiteral("WQL"), kQueryFlags);
    } catch (const std::exception& e) {
        AServer->Status = ssNotConnected;
        Log(QStringLiteral("Get Virtual Global info"), TLogSeverity::Error, ErrorText(e));
        return false;
    }
    std::vector<GlobalRead> reads;
    try {
        for (const wmi::Object& o : rows) reads.push_back(ReadGlobal(o, v2));
    } catch (const std::exception&) {
    }
    std::scoped_lock lock(ModelLock);
    const auto vm = AServer->VMList.ItemByName(AMachineName);
    if (!vm) return true;
    // Without a row the machine keeps its earlier settings, and the method still returns true.
    for (const GlobalRead& r : reads) {
        vm->ExternalDataRoot = r.ExternalDataRoot;
        vm->SetVirtualSystemSubType(r.SubType);
        vm->SecureBootEnabled = r.SecureBoot;
        vm->SnapshotDataRoot = r.SnapshotDataRoot;
        vm->AutomaticRecoveryAction = r.Recovery;
        vm->AutomaticShutdownAction = r.Shutdown;
        vm->AutomaticStartupAction = r.Startup;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Devices

bool TKessavar::GetVirtualMachineRecourcesInt(wmi::Services wmiServices, const QString& MachineName,
                                              const std::shared_ptr<THyperVServerItem>& AServer,
                                              TExecThread* FromThread) {
    // Unlike the other readers, this one does not test the host's status, nor does it change the
    // status when a query fails.
    if (!AServer) return false;
    // One stamp serves the whole pass. The sweep removes items whose LastPoll is lower, so a stamp
    // equal to that of an earlier pass would keep devices that are gone.
    const QDateTime passStart = AServer->NextPassTime();
    // The shared pointer keeps the machine alive through the queries, which run without the lock,
    // even if it is removed from the list meanwhile.
    std::shared_ptr<TVirtualMachineItem> vm;
    {
        std::scoped_lock lock(ModelLock);
        vm = AServer->VMList.ItemByName(MachineName);
        if (!vm || vm->HyperVDeviceCollection.Updating) return false;
        // Tested and set under one lock, so two threads cannot both start a pass for the same
        // machine; the second returns false.
        vm->HyperVDeviceCollection.Updating = true;
    }
    // Updating is cleared however the pass ends, but never by a thread its manager left behind.
    struct EndPass {
        TKessavar& Manager;
        TVirtualMachineItem& VM;
        bool Armed = true;
        ~EndPass() {
            // The test comes before the lock because an abandoned thread must not touch the
            // manager, not even its mutex.
            if (!Armed || wmi::ThisThreadAbandoned()) return;
            std::scoped_lock lock(Manager.ModelLock);
            VM.HyperVDeviceCollection.Updating = false;
        }
    } endPass{*this, *vm};

    const bool v2 = IsSecondGeneration(AServer->ServerVersion());
    std::vector<DeviceRead> reads;
    // A pass that does not run to its end changes nothing: a passing error must neither empty the
    // hardware tree nor mark it read, so the next pass tries again.
    try {
        if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
        ReadDevices(wmiServices, QStringLiteral("Msvm_ResourceAllocationSettingData"), MachineName,
                    DeviceSource::Resource, v2, reads);
        if (v2)
            ReadDevices(wmiServices, QStringLiteral("Msvm_StorageAllocationSettingData"), MachineName,
                        DeviceSource::Storage, v2, reads);
        // The index of the first synthetic adapter. With 10 resource rows and 4 storage rows it is
        // 14, and ReadPortConnections handles the rows from 14 on. After 2 such adapters the index
        // moves to 16, so the emulated ones are treated without asking for the first two again.
        std::size_t adapters = reads.size();
        ReadDevices(wmiServices, QStringLiteral("Msvm_SyntheticEthernetPortSettingData"), MachineName,
                    DeviceSource::SyntheticPort, v2, reads);
        if (v2) ReadPortConnections(wmiServices, reads, adapters);
        adapters = reads.size();
        // The second generation asks for the emulated adapters on a connection of their own.
        const wmi::Services emulated = v2 ? GetWMIService(AServer) : wmiServices;
        ReadDevices(emulated, QStringLiteral("Msvm_EmulatedEthernetPortSettingData"), MachineName,
                    DeviceSource::EmulatedPort, v2, reads);
        if (v2) ReadPortConnections(wmiServices, reads, adapters);
    } catch (const std::exception&) {
        // Nothing has been stored yet at this point. EndPass clears Updating on the way out, and
        // the failure is not logged here.
        return false;
    }

    {
        std::scoped_lock lock(ModelLock);
        THyperVDeviceCollection& devices = vm->HyperVDeviceCollection;
        const TWMIVersionType version = AServer->ServerVersion();
        for (const DeviceRead& r : reads) {
            // Rows of different queries that share an instance id meet in one item. The later row
            // overwrites the common fields and leaves alone those its class does not give.
            std::shared_ptr<THyperVDeviceItem> item = devices.ItemByInstanceID(r.Values.InstanceID, true);
            if (!item) item = devices.Add(version);
            // New items need the stamp as much as found ones, or the sweep below would delete them
            // straight away.
            item->LastPoll = passStart;
            StoreDevice(r, *item);
        }
        vm->LastGotDevices = passStart;
        // Walks from the end, so deleting an item does not shift those still to be visited. If the
        // queries succeed but give no rows, this empties the collection.
        for (int i = devices.Count() - 1; i >= 0; --i)
            if (devices.Items(i)->LastPoll < passStart) devices.Delete(i);
        // Cleared before the event, so that its handler may start a pass of its own.
        devices.Updating = false;
        // Left armed, the guard would clear Updating again at return, and so could end the claim
        // of a pass that the event's handler had started.
        endPass.Armed = false;
        vm->GotDevices = true;
    }
    // Raised after the lock is released, so a handler does not run under it. FromThread is used
    // only as a flag: without a thread no event is raised.
    if (FromThread) RaiseGotMachineDevices(vm);
    return true;
}

bool TKessavar::GetVirtualMachineRecources(const std::shared_ptr<THyperVServerItem>& AServer,
                                           const QString& MachineName, int Waitime) {
    if (!AServer || !AServer->Active || !Active()) return false;
    auto worker = std::make_shared<TExecThread>(this, AServer, QStringLiteral("GetVirtualMachineRecources"));
    // Set before the worker is handed to RunWorker, so the thread does not run without its machine
    // name.
    worker->MachineName = MachineName;
    const auto state = RunWorker(AServer, worker, Waitime, QStringLiteral("GetVirtualMachines resources"));
    // A missing state counts as failure, and the result is asked only of a state that exists.
    return state && state->ResultAsBoolean();
}

// ---------------------------------------------------------------------------------------------
// Service settings

bool TKessavar::ModifyServiceSettings(wmi::Services wmiServices,
                                      const std::shared_ptr<THyperVServerItem>& AServer,
                                      const TNewValues& NewValues) {
    if (!AServer || AServer->Status != ssConnected) return false;
    // The text serves both as the log title and as the name of the WMI method called below, so
    // rewording it would break the call.
    const QString title = QStringLiteral("ModifyServiceSettings");
    try {
        if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
        const wmi::ObjectSet services =
            wmiServices.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"),
                                  QStringLiteral("WQL"), kQueryFlags);
        const wmi::Object service = wmi::LastOf(services);
        // Thrown inside the try, so a host without the service takes the same logged path as a
        // failed call.
        if (service.IsNull()) throw wmi::Error(wmi::codes::NotFound);
        // Spawned from the class rather than read from the host, so it carries no current
        // settings, only the entries set below.
        wmi::Object setting =
            wmiServices.Get(QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData"))
                .SpawnInstance_();
        // An entry the class lacks, or whose value does not fit, is left out; the others go.
        for (const auto& [name, value] : NewValues) {
            try {
                setting.SetValue(name, value.Variant);
            } catch (const std::exception&) {
            }
        }
        wmi::Object in = service.Methods_(title).InParameters().SpawnInstance_();
        // The method takes the setting as an embedded instance, so the object goes over as its
        // text and not as a path.
        in.SetValue(QStringLiteral("SettingData"), wmi::Variant(setting.GetText_(1)));
        const qint64 rv = ReturnValueOf(service.ExecMethod_(title, in));
        // Both 0 and 4096 count as accepted. Any other value is logged and gives false, and the
        // poll stamps stay untouched.
        if (rv != 0 && rv != 4096) {
            Log(title, TLogSeverity::Error,
                QStringLiteral("The host refused ModifyServiceSettings for host %1 (return value %2)")
                    .arg(AServer->ConnectionData().ServerNameOrIP)
                    .arg(rv));
            return false;
        }
    } catch (const std::exception& e) {
        // The error is only logged; unlike in the readers above, the host's status does not
        // change.
        Log(title, TLogSeverity::Error, ErrorText(e));
        return false;
    }
    // Past the summary poll's 60 s refresh: the host's next polls read every section again.
    const QDateTime past = QDateTime::fromMSecsSinceEpoch(ui::NowMSecsSinceEpoch() - 65000, Qt::UTC);
    std::scoped_lock lock(ModelLock);
    // The four stamps change under one lock, so code that holds it sees all of them moved or none.
    AServer->LastGot_Msvm_ComputerSystem = past;
    AServer->LastGot_Msvm_HeartbeatComponent = past;
    AServer->LastGot_Msvm_VirtualSystemsettingData = past;
    AServer->LastPoll = past;
    return true;
}
