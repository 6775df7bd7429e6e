// A host's virtual switches and switch ports: read, classified external, internal or private,
// matched to the items the collections hold, and swept.
//
// A pass reads everything from the host first, with no lock held (on the UI thread on a worker
// under the manager's deadline), then matches, stamps, stores and sweeps under the model lock in
// one step, so two passes of one host that overlap never make an item twice.
#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/THyperVServerItem.h"

#include "platform/rtl/Text.h"

#include <optional>
#include <vector>

namespace {

using engine::ModelLockOf;
using engine::TextOf;

// One property of an item, written from its value text: a text as it is, a number as the text's
// 32-bit value (0 when the text is none).
template <class Item>
struct Field {
    const char* Name;
    QString Item::*Text = nullptr;
    int Item::*Number = nullptr;
};
template <class Item>
Field<Item> T(const char* name, QString Item::*text) {
    return {name, text, nullptr};
}
template <class Item>
Field<Item> N(const char* name, int Item::*number) {
    return {name, nullptr, number};
}

int NumberOf(const QString& text) {
    int v = 0;
    return rtl::TryStrToInt(text, v) ? v : 0;
}

// Appends the value texts of the fields in their order; a property the object lacks raises, and
// values then holds those read before it.
template <class Item>
void ReadValues(const wmi::Object& o, const std::vector<Field<Item>>& fields, QStringList& values) {
    for (const Field<Item>& f : fields) values.append(TextOf(o, QLatin1String(f.Name)));
}

template <class Item>
void StoreValues(Item& item, const std::vector<Field<Item>>& fields, const QStringList& values) {
    for (qsizetype i = 0; i < values.size(); ++i) {
        const Field<Item>& f = fields[static_cast<std::size_t>(i)];
        if (f.Text)
            item.*f.Text = values[i];
        else
            item.*f.Number = NumberOf(values[i]);
    }
}

using S = THyperVNWSwitchItem;
using P = THyperVNWSwitchPortItem;

// A switch's properties in the order they are read: the texts and numbers of both generations,
// then the first generation's own.
const std::vector<Field<S>>& SwitchFields(bool firstGen) {
    static const std::vector<Field<S>> both = {
        T("Caption", &S::Caption),
        T("CreationClassName", &S::CreationClassName),
        T("Dedicated", &S::Dedicated),
        T("Description", &S::Description),
        T("ElementName", &S::ElementName),
        T("Roles", &S::Roles),
        T("IdentifyingDescriptions", &S::IdentifyingDescriptions),
        T("InstallDate", &S::InstallDate),
        T("PrimaryOwnerContact", &S::PrimaryOwnerContact),
        T("PrimaryOwnerName", &S::PrimaryOwnerName),
        T("Status", &S::Status),
        T("StatusDescriptions", &S::StatusDescriptions),
        T("TimeOfLastStateChange", &S::TimeOfLastStateChange),
        T("Name", &S::Name),
        T("NameFormat", &S::NameFormat),
        T("OtherDedicatedDescriptions", &S::OtherDedicatedDescriptions),
        T("OtherIdentifyingInfo", &S::OtherIdentifyingInfo),
        T("PowerManagementCapabilities", &S::PowerManagementCapabilities),
        N("EnabledDefault", &S::EnabledDefault),
        N("EnabledState", &S::EnabledState),
        N("HealthState", &S::HealthState),
        N("MaxVMQOffloads", &S::MaxVMQOffloads),
        N("OperationalStatus", &S::OperationalStatus),
        N("OtherEnabledState", &S::OtherEnabledState),
        N("RequestedState", &S::RequestedState),
        N("ResetCapability", &S::ResetCapability)};
    static const std::vector<Field<S>> first = [] {
        std::vector<Field<S>> f = both;
        f.push_back(T("ScopeOfResidence", &S::ScopeOfResidence));
        f.push_back(N("MaxChimneyOffloads", &S::MaxChimneyOffloads));
        f.push_back(N("NumLearnableAddresses", &S::NumLearnableAddresses));
        return f;
    }();
    return firstGen ? first : both;
}

// A port's properties after its path: the texts, then the numbers, each with the first
// generation's own after those of both.
const std::vector<Field<P>>& PortFields(bool firstGen) {
    const auto build = [](bool first) {
        std::vector<Field<P>> f = {T("Caption", &P::Caption),
                                   T("CreationClassName", &P::CreationClassName),
                                   T("Description", &P::Description),
                                   T("ElementName", &P::ElementName),
                                   T("Name", &P::Name),
                                   T("StatusDescriptions", &P::StatusDescriptions),
                                   T("SystemCreationClassName", &P::SystemCreationClassName),
                                   T("SystemName", &P::SystemName),
                                   T("TimeOfLastStateChange", &P::TimeOfLastStateChange)};
        if (first)
            f.insert(f.end(), {T("AllowMacSpoofing", &P::AllowMacSpoofing),
                               T("BroadcastResetSupported", &P::BroadcastResetSupported),
                               T("InstallDate", &P::InstallDate), T("NameFormat", &P::NameFormat),
                               T("OtherTypeDescription", &P::OtherTypeDescription),
                               T("ScopeOfResidence", &P::ScopeOfResidence)});
        f.insert(f.end(), {N("EnabledDefault", &P::EnabledDefault), N("EnabledState", &P::EnabledState),
                           N("HealthState", &P::HealthState), N("OperationalStatus", &P::OperationalStatus),
                           N("OtherEnabledState", &P::OtherEnabledState), N("PortNumber", &P::PortNumber),
                           N("Status", &P::Status), N("VMQOffloadUsage", &P::VMQOffloadUsage)});
        if (first)
            f.insert(
                f.end(),
                {N("ChimneyOffloadLimit", &P::ChimneyOffloadLimit),
                 N("ChimneyOffloadUsage", &P::ChimneyOffloadUsage),
                 N("ChimneyOffloadWeight", &P::ChimneyOffloadWeight), N("ProtocolIFType", &P::ProtocolIFType),
                 N("ProtocolType", &P::ProtocolType), N("RequestedState", &P::RequestedState),
                 N("VMQOffloadLimit", &P::VMQOffloadLimit), N("VMQOffloadWeight", &P::VMQOffloadWeight)});
        return f;
    };
    static const std::vector<Field<P>> first = build(true), both = build(false);
    return firstGen ? first : both;
}

// What a pass read of one switch.
struct SwitchRow {
    QString Name;
    QStringList Values;       // SwitchFields in order, as many as were read
    bool Classified = false;  // every property was read, so the switch was classified
    bool Internal = false, External = false;
    bool RanToEnd = false;  // the classification saw every port: no external one means none
    std::optional<QString> CardName, DeviceId;
};
struct SwitchPass {
    std::vector<SwitchRow> Rows;
    bool Complete = false;
};

struct PortRow {
    QString Name;
    std::optional<QString> Path;
    QStringList Values;  // PortFields in order, as many as were read
};
struct PortPass {
    std::vector<PortRow> Rows;
    bool Complete = false;
};

wmi::Services Connect(wmi::Locator locator, const THyperVServerItem::TConnectionData& c) {
    return locator.ConnectServer(c.ServerNameOrIP, c.StringVMIPath, c.UserName, c.Password, QString(),
                                 QString(), wmi::wbemConnectFlagUseMaxWait, nullptr);
}

// Whether an object path text names an object of that class by its CreationClassName key. The
// key must stand on its own: the paths of a host's devices also carry
// SystemCreationClassName="Msvm_ComputerSystem", which names the host the device belongs to, not
// the device.
bool NamesClass(const QString& path, const QString& cls) {
    const QString key = QStringLiteral("CreationClassName=\"") + cls + u'"';
    for (qsizetype at = path.indexOf(key); at >= 0; at = path.indexOf(key, at + 1))
        if (at > 0 && (path[at - 1] == u'.' || path[at - 1] == u',')) return true;
    return false;
}

// First generation: the switch's ports, their LAN endpoints and the Ethernet ports behind those.
// An error ends this switch's classification with what it found so far.
void ClassifyFirstGeneration(const wmi::Object& sw, SwitchRow& row) {
    try {
        for (const wmi::Object& port :
             sw.Associators_(QStringLiteral("CIM_HostedAccessPoint"), QStringLiteral("CIM_SwitchPort")))
            for (const wmi::Object& lan : port.Associators_(QStringLiteral("Msvm_ActiveConnection"),
                                                            QStringLiteral("Msvm_SwitchLANEndpoint")))
                for (const wmi::Object& eth : lan.Associators_(QStringLiteral("CIM_DeviceSAPImplementation"),
                                                               QStringLiteral("CIM_EthernetPort"))) {
                    const QString cls = eth.Path_().Class();
                    if (cls == QLatin1String("Msvm_InternalEthernetPort")) row.Internal = true;
                    if (cls == QLatin1String("Msvm_ExternalEthernetPort")) {
                        row.External = true;
                        row.CardName = TextOf(eth, QStringLiteral("ElementName"));
                    }
                }
        row.RanToEnd = true;
    } catch (const std::exception&) {
    }
}

// Second generation: the far ends of the switch's own port allocations. An error raises and ends
// the pass.
void ClassifySecondGeneration(const wmi::Services& services, SwitchRow& row) {
    const wmi::ObjectSet allocations = services.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_EthernetPortAllocationSettingData WHERE InstanceID LIKE \"%") +
            TKessavar::StringAsWQLLikeString(row.Name) + QStringLiteral("%\""),
        QStringLiteral("WQL"), engine::kQueryFlags);
    for (const wmi::Object& allocation : allocations) {
        const QString resource = TextOf(allocation, QStringLiteral("HostResource"));
        if (NamesClass(resource, QStringLiteral("Msvm_ComputerSystem"))) row.Internal = true;
        if (!NamesClass(resource, QStringLiteral("Msvm_ExternalEthernetPort"))) continue;
        row.External = true;
        const wmi::ObjectSet nics =
            services.ExecQuery(QStringLiteral("SELECT * FROM MSvm_ExternalEthernetport"),
                               QStringLiteral("WQL"), engine::kQueryFlags);
        for (const wmi::Object& nic : nics) {
            const QString id = TextOf(nic, QStringLiteral("DeviceID"));
            if (!resource.contains(id)) continue;
            row.DeviceId = id;
            row.CardName = TextOf(nic, QStringLiteral("ElementName"));
        }
    }
    row.RanToEnd = true;
}

// The switches of the host, classified. Any thread; no lock held. Errors end the pass silently.
SwitchPass ReadSwitches(wmi::Services services, const wmi::Locator& locator,
                        const THyperVServerItem::TConnectionData& c, bool firstGen) {
    SwitchPass pass;
    try {
        if (services.IsNull()) services = Connect(locator, c);
        const wmi::ObjectSet switches =
            services.ExecQuery(firstGen ? QStringLiteral("SELECT * FROM Msvm_VirtualSwitch")
                                        : QStringLiteral("SELECT * FROM Msvm_VirtualEthernetSwitch"),
                               QStringLiteral("WQL"), engine::kQueryFlags);
        for (const wmi::Object& o : switches) {
            const QString name = TextOf(o, QStringLiteral("Name"));
            SwitchRow& row = pass.Rows.emplace_back();
            row.Name = name;
            ReadValues(o, SwitchFields(firstGen), row.Values);
            row.Classified = true;
            if (firstGen)
                ClassifyFirstGeneration(o, row);
            else
                ClassifySecondGeneration(services, row);
        }
        pass.Complete = true;
    } catch (const std::exception&) {
    }
    return pass;
}

// The switch ports of the host. Any thread; no lock held. Errors end the pass silently.
PortPass ReadPorts(wmi::Services services, const wmi::Locator& locator,
                   const THyperVServerItem::TConnectionData& c, bool firstGen) {
    PortPass pass;
    try {
        if (services.IsNull()) services = Connect(locator, c);
        const wmi::ObjectSet ports =
            services.ExecQuery(firstGen ? QStringLiteral("SELECT * FROM Msvm_SwitchPort")
                                        : QStringLiteral("SELECT * FROM Msvm_EthernetSwitchPort"),
                               QStringLiteral("WQL"), engine::kQueryFlags);
        for (const wmi::Object& o : ports) {
            const QString name = TextOf(o, QStringLiteral("Name"));
            PortRow& row = pass.Rows.emplace_back();
            row.Name = name;
            row.Path = o.Path_().Path();
            ReadValues(o, PortFields(firstGen), row.Values);
        }
        pass.Complete = true;
    } catch (const std::exception&) {
    }
    return pass;
}

// Runs a read as a host call of the host (on the UI thread on a worker under the manager's
// deadline); a passed deadline is an error of the pass like any other and gives an empty,
// incomplete pass.
template <class Pass, class F>
Pass ReadAsHostCall(const std::shared_ptr<THyperVServerItem>& host, F read) {
    try {
        return engine::HostCall(host, std::move(read));
    } catch (const std::exception&) {
        return Pass();
    }
}

}  // namespace

void THyperVServerItem::UpdateNWSwitches(const wmi::Services& wmiServices) {
    if (Status != ssConnected) return;
    const QDateTime passTime = NextPassTime();
    const TWMIVersionType version = ServerVersion();
    const bool firstGen = !IsSecondGeneration(version);
    const TConnectionData c = ConnectionData();
    const wmi::Locator locator = HostLocator();
    const SwitchPass pass = ReadAsHostCall<SwitchPass>(
        weak_from_this().lock(),
        [wmiServices, locator, c, firstGen] { return ReadSwitches(wmiServices, locator, c, firstGen); });
    {
        auto lock = ModelLockOf(MyBrackwell);
        if (pass.Complete) GotNWSwitches = true;
        THyperVNWSwitchCollection& switches = HyperVNWSwitchCollection;
        if (!switches.LastPass.isValid() || switches.LastPass <= passTime) {
            switches.LastPass = passTime;
            for (const SwitchRow& row : pass.Rows) {
                std::shared_ptr<THyperVNWSwitchItem> item = switches.ItemByName(row.Name);
                if (!item) {
                    item = switches.Add(version);
                    item->Name = row.Name;  // found by it next time, whatever this pass read
                }
                item->LastPoll = passTime;
                StoreValues(*item, SwitchFields(firstGen), row.Values);
                if (!row.Classified) continue;
                item->HasInternalInterface = row.Internal;
                item->HasExternalInterFace = row.External;
                if (row.CardName) item->ExtNWCardName = *row.CardName;
                if (row.DeviceId) item->ExternalEthernetportDevID = *row.DeviceId;
                // A switch that is external no more drops its adapter, which is free again; one
                // whose adapter is just not listed, or whose walk was cut short, keeps it.
                if (row.RanToEnd && !row.External) {
                    item->ExtNWCardName.clear();
                    item->ExternalEthernetportDevID.clear();
                }
            }
            for (int i = switches.Count() - 1; i >= 0; --i)
                if (switches.Items(i)->LastPoll < passTime) switches.Delete(i);
        }
    }
    UpdateNWSwitchPorts(wmi::Services());
}

void THyperVServerItem::UpdateNWSwitchPorts(const wmi::Services& wmiServices) {
    if (Status != ssConnected) return;
    const QDateTime passTime = NextPassTime();
    const TWMIVersionType version = ServerVersion();
    const bool firstGen = !IsSecondGeneration(version);
    const TConnectionData c = ConnectionData();
    const wmi::Locator locator = HostLocator();
    const PortPass pass = ReadAsHostCall<PortPass>(
        weak_from_this().lock(),
        [wmiServices, locator, c, firstGen] { return ReadPorts(wmiServices, locator, c, firstGen); });

    auto lock = ModelLockOf(MyBrackwell);
    if (pass.Complete) GotNWSwitchPorts = true;
    THyperVNWSwitchPortCollection& ports = HyperVNWSwitchPortCollection;
    if (ports.LastPass.isValid() && passTime < ports.LastPass) return;
    ports.LastPass = passTime;
    for (const PortRow& row : pass.Rows) {
        std::shared_ptr<THyperVNWSwitchPortItem> item = ports.ItemByName(row.Name);
        if (!item) {
            item = ports.Add(version);
            item->Name = row.Name;
        }
        item->LastPoll = passTime;
        if (row.Path) item->Path = *row.Path;
        StoreValues(*item, PortFields(firstGen), row.Values);
    }
    for (int i = ports.Count() - 1; i >= 0; --i)
        if (ports.Items(i)->LastPoll < passTime) ports.Delete(i);
}
