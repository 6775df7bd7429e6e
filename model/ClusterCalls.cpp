// The cluster's connections, the readers' entry rule and the tests of names and ids.
#include "model/ClusterCalls.h"

#include "model/THyperVClusterItem.h"

#include "platform/ui/Wait.h"

#include <QRegularExpression>

namespace engine {

// Copies the three fields under the model lock, so the connect calls below work on the copy
// without holding it.
TClusterConnectionData ClusterConnectionData(const THyperVClusterItem& cluster) {
    auto lock = ModelLockOf(cluster.MyBrackwell);
    return {cluster.ClusterNameOrIP, cluster.UserName, cluster.Password};
}

wmi::Services ConnectCluster(const TClusterConnectionData& c, const QString& nameSpace) {
    wmi::Locator locator;
    locator.Security_().AuthenticationLevel = kAuthenticationLevelPacketPrivacy;
    locator.Security_().ImpersonationLevel = kImpersonationLevelImpersonate;
    return locator.ConnectServer(c.Name, nameSpace, c.UserName, c.Password, QString(), QString(),
                                 wmi::wbemConnectFlagUseMaxWait, nullptr);
}

wmi::Services ConnectClusterRegistry(const TClusterConnectionData& c) {
    wmi::Locator locator;
    PreparePacketLocator(locator);
    return locator.ConnectServer(c.Name, QStringLiteral("root\\CIMV2"), c.UserName, c.Password);
}

// Does nothing off the UI thread or without a flag. A handler run by ProcessMessages may destroy
// the manager, so the flag is read again afterwards and the exception unwinds the caller before it
// touches the manager.
void ServeEvents(const std::shared_ptr<const std::atomic<bool>>& alive) {
    if (!alive || !ui::IsUiThread()) return;
    if (alive->load()) ui::ProcessMessages();
    if (!alive->load()) throw TManagerGone();
}

namespace {
// One pointer per thread, null until set. It is not owned, so the flag must outlive its use here.
thread_local const std::atomic<bool>* tStop = nullptr;
}  // namespace

void SetThreadStop(const std::atomic<bool>* stop) {
    tStop = stop;
}

const std::atomic<bool>* ThreadStop() {
    return tStop;
}

// Claims the flag by swapping false for true; if it is taken, waits up to WaitMilliSec for its
// release. FEntered stays false when the wait fails, so the caller must check it.
TReaderEntry::TReaderEntry(std::atomic<bool>& flag, TKessavar* manager) : FFlag(flag) {
    bool expected = false;
    if (FFlag.compare_exchange_strong(expected, true)) {
        FEntered = true;
        return;
    }
    const std::atomic<bool>* stop = ThreadStop();
    // A shared copy, still readable if the manager goes during the wait.
    const std::shared_ptr<const std::atomic<bool>> alive = manager ? manager->AliveFlag() : nullptr;
    const auto ended = [&] { return (stop && stop->load()) || (alive && !alive->load()); };
    ui::WaitUntil([&] { return !FFlag.load() || ended(); }, WaitMilliSec, stop, 100);
    if (ended()) return;
    expected = false;
    // Another waiter may have claimed the freed flag first, so this swap can fail too.
    FEntered = FFlag.compare_exchange_strong(expected, true);
}

TReaderEntry::~TReaderEntry() {
    // Only the entry that claimed the flag clears it; a failed one would release another reader's
    // claim.
    if (FEntered) FFlag = false;
}

bool IsDnsLabel(const QString& text) {
    // 1 to 63 characters (1 + 61 + 1), with no hyphen at either end.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    return label.match(text).hasMatch();
}

bool IsDnsSuffix(const QString& text) {
    if (text.isEmpty() || text.size() > 253) return false;
    // The split keeps empty parts, so "a..b" and "a.b." are refused.
    for (const QString& part : text.split(u'.'))
        if (!IsDnsLabel(part)) return false;
    return true;
}

bool IsGuidText(const QString& text) {
    static const QRegularExpression guid(QStringLiteral(
        "^(?:\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}|"
        "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})$"));
    return guid.match(text).hasMatch();
}

// Returns the value of the key "Name" in any letter case, else that of the first key; a path
// without keys throws.
QString ObjectPathName(const QString& path) {
    const wmi::ObjectPath parsed(path);
    const auto keys = parsed.Keys();
    if (keys.empty()) throw wmi::Error(wmi::codes::InvalidObjectPath);
    for (const auto& [name, value] : keys)
        if (name.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) return value;
    return keys.front().second;
}

QString ErrorMessage(const std::exception& e) {
    if (const auto* w = dynamic_cast<const wmi::Error*>(&e)) return w->Message();
    return QString::fromUtf8(e.what());
}

}  // namespace engine
