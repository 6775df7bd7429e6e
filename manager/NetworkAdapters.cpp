// A host's external network adapters with their IP configuration: the enabled external Ethernet
// ports of its virtualization namespace, each completed from root\CIMV2 by its setting id. Reads
// over connections of its own on the calling thread; nothing is logged.
#include "manager/TKessavar.h"
#include "model/EngineInternal.h"

#include <algorithm>
#include <memory>

namespace {

using engine::kQueryFlags;
using engine::TextOf;

// A port's DeviceID is "Microsoft:" and the setting id of the adapter's IP configuration; an id
// without that prefix is the setting id as it stands.
QString SettingIdOf(const QString& deviceId) {
    const QLatin1String prefix("Microsoft:");
    return deviceId.startsWith(prefix) ? deviceId.mid(prefix.size()) : deviceId;
}

}  // namespace

bool TKessavar::EnumerateNWCards(const std::shared_ptr<THyperVServerItem>& AServer, TNWAdapterList& ResultStr,
                                 bool RemoveUsedCards, bool RemoveNotConfigured) {
    if (!AServer || AServer->Status != ssConnected) return false;
    ResultStr.clear();
    const THyperVServerItem::TConnectionData c = AServer->ConnectionData();
    // The adapters the host's switches are bound to, in collection order, taken before any host
    // call: the switch discovery may change the collection meanwhile. A switch without an
    // external adapter binds none.
    QStringList usedCards;
    if (RemoveUsedCards) {
        std::scoped_lock lock(ModelLock);
        const THyperVNWSwitchCollection& switches = AServer->HyperVNWSwitchCollection;
        for (int i = 0; i < switches.Count(); ++i)
            if (const auto sw = switches.Items(i); sw && !sw->ExtNWCardName.isEmpty())
                usedCards << sw->ExtNWCardName;
    }

    wmi::Locator locator = AServer->HostLocator();
    try {
        const wmi::Services virt =
            locator.ConnectServer(c.ServerNameOrIP, c.StringVMIPath, c.UserName, c.Password, QString(),
                                  QString(), wmi::wbemConnectFlagUseMaxWait);
        for (const wmi::Object& o : virt.ExecQuery(
                 QStringLiteral("SELECT * FROM Msvm_ExternalEthernetPort WHERE EnabledState = \"2\""),
                 QStringLiteral("WQL"), kQueryFlags)) {
            auto adapter = std::make_shared<TNWAdaptersObject>();
            try {
                adapter->ID = SettingIdOf(TextOf(o, QStringLiteral("DeviceID")));
                adapter->ElementName = TextOf(o, QStringLiteral("ElementName"));
            } catch (const std::exception&) {
                continue;  // a row that cannot be read is no adapter
            }
            ResultStr.emplace_back(adapter->ElementName, std::move(adapter));
        }
    } catch (const std::exception&) {
        return false;
    }

    for (const QString& name : usedCards) {
        const auto it = std::find_if(ResultStr.begin(), ResultStr.end(), [&](const auto& entry) {
            return entry.first.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (it != ResultStr.end()) ResultStr.erase(it);
    }

    try {
        const wmi::Services cimv2 =
            locator.ConnectServer(c.ServerNameOrIP, QStringLiteral("root\\CIMV2"), c.UserName, c.Password,
                                  QString(), QString(), wmi::wbemConnectFlagUseMaxWait, &AServer->NVS);
        for (auto i = static_cast<qsizetype>(ResultStr.size()) - 1; i >= 0; --i) {
            TNWAdaptersObject& adapter = *ResultStr[static_cast<std::size_t>(i)].second;
            int rows = 0;
            for (const wmi::Object& o : cimv2.ExecQuery(
                     QStringLiteral(
                         "SELECT * FROM   win32_networkadapterconfiguration WHERE DatabasePath Like "
                         "\"%SystemRoot%\" AND SettingID = \"") +
                         StringAsWQLString(adapter.ID) + u'"',
                     QStringLiteral("WQL"), kQueryFlags)) {
                const QString ip = TextOf(o, QStringLiteral("IPAddress"));
                const QString mask = TextOf(o, QStringLiteral("IPSubnet"));
                const QString gateway = TextOf(o, QStringLiteral("DefaultIPGateway"));
                const QString mac = TextOf(o, QStringLiteral("MACAddress"));
                adapter.IP = ip;
                adapter.Mask = mask;
                adapter.GateWay = gateway;
                adapter.MAC = mac;
                ++rows;
            }
            if (rows == 0 && RemoveNotConfigured) ResultStr.erase(ResultStr.begin() + i);
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}
