// What the cluster item's connection and readers share (ClusterConnect.cpp, ClusteredVMs.cpp,
// ClusterThread.cpp): the cluster's connections, one cluster call of a caller on the UI thread,
// the entry rule of the three readers, and the tests of names and ids before they go into host
// names or registry paths. Engine sources only.
#pragma once

#include "manager/TKessavar.h"
#include "model/EngineInternal.h"

#include "platform/ui/Sync.h"
#include "platform/wmi/Wmi.h"

#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <type_traits>

namespace engine {

// What a connection to the cluster needs, copied under the model lock so that a call running on
// its own (a worker past its deadline) owns it.
struct TClusterConnectionData {
    QString Name, UserName, Password;
};
TClusterConnectionData ClusterConnectionData(const THyperVClusterItem& cluster);

// The cluster's own connections always ask for packet privacy: its namespace refuses anything
// less, and root\CIMV2 of the cluster gets the same.
wmi::Services ConnectCluster(const TClusterConnectionData& c, const QString& nameSpace);
// The cluster's registry (root\CIMV2 with StdRegProv) at packet authentication.
wmi::Services ConnectClusterRegistry(const TClusterConnectionData& c);

constexpr const char* kMSClusterNamespace = "root\\MSCluster";

// Raised on the UI thread when the manager went while a cluster call served events (a window
// destroyed it meanwhile): not a std::exception, so that only the outermost frame of the cluster
// item's method catches it, which then touches nothing of the manager.
struct TManagerGone {};

// Runs fn as one cluster call: on the UI thread on a worker under the manager's
// WMILocatorTimeOutMilliSec while the UI thread serves events (a passed deadline is that call's
// error, wmi::Error RpcUnavailable, and leaves the cluster's Status alone: the caller decides what
// it means), elsewhere at once. fn owns what it uses (captures by value).
template <class F>
auto ClusterCall(TKessavar* manager, F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (!manager || !ui::IsUiThread()) return fn();
    const std::shared_ptr<const std::atomic<bool>> alive = manager->AliveFlag();
    auto result = std::make_shared<std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>>();
    try {
        // Without a host: a passed deadline marks nothing offline.
        manager->RunHostCall(nullptr, [fn = std::move(fn), result]() mutable {
            if constexpr (std::is_void_v<R>) {
                fn();
                result->emplace(true);
            } else {
                result->emplace(fn());
            }
        });
    } catch (...) {
        if (!alive->load()) throw TManagerGone();
        throw;
    }
    if (!alive->load()) throw TManagerGone();
    if constexpr (!std::is_void_v<R>) return std::move(**result);
}

// On the UI thread: serves pending events (a connection's state changes show at once); raises
// TManagerGone when the manager whose life alive tells went meanwhile (also when it had gone
// before: a reader that met its end returned early). Elsewhere nothing.
void ServeEvents(const std::shared_ptr<const std::atomic<bool>>& alive);

// The cluster thread's stop flag while it runs a pass on this thread, so that a reader waiting for
// its own pass elsewhere ends its wait when the thread is told to stop. Null elsewhere.
void SetThreadStop(const std::atomic<bool>* stop);
const std::atomic<bool>* ThreadStop();

// Entry of a reader with its busy flag. A reader finding its own pass running waits up to 5 s
// for it (honouring the thread's stop and the manager's end; serving events on the UI thread) and
// then skips its pass: two passes of one reader never rebuild a cluster's lists at once. The
// flag is cleared when the entry goes, also when the thread unwinds after being left behind.
class TReaderEntry {
public:
    static constexpr int WaitMilliSec = 5000;
    TReaderEntry(std::atomic<bool>& flag, TKessavar* manager);
    ~TReaderEntry();
    TReaderEntry(const TReaderEntry&) = delete;
    TReaderEntry& operator=(const TReaderEntry&) = delete;
    bool Entered() const { return FEntered; }

private:
    std::atomic<bool>& FFlag;
    bool FEntered = false;
};

// A node name must be a DNS label (1-63 letters, digits and hyphens, no hyphen at either end) and
// a suffix dotted labels: both become host names, which later stand in consoles and command lines.
bool IsDnsLabel(const QString& text);
bool IsDnsSuffix(const QString& text);
// A GUID text, 8-4-4-4-12 hexadecimal digits, with or without braces: the only ids that go into a
// registry key path.
bool IsGuidText(const QString& text);

// The name key's value of an object path text (the resource or node it names), with the object
// path's escapes (\" and \\) undone. Raises "Invalid object path" for a text that names none.
QString ObjectPathName(const QString& path);

// The message of an error as the log shows it.
QString ErrorMessage(const std::exception& e);

}  // namespace engine
