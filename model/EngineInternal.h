// Small helpers the engine's own sources share (model/ and manager/); nothing outside the engine
// includes this header.
#pragma once

#include "manager/TKessavar.h"

#include "platform/rtl/Text.h"
#include "platform/wmi/ValueText.h"

#include "platform/ui/Sync.h"

#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace engine {

// The engine's queries ask for a forward-only set returned at once: one walk over the rows.
constexpr int kQueryFlags = wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly;

// The value text of a property; raises when the row lacks it.
inline QString TextOf(const wmi::Object& o, const QString& name) {
    return wmi::CimValueAsText(o.Value(name));
}

// The model lock of an item's manager; an item that belongs to no manager has no model to guard,
// and gets a lock that holds nothing.
inline std::unique_lock<std::recursive_mutex> ModelLockOf(TKessavar* manager) {
    if (!manager) return {};
    return std::unique_lock(manager->ModelLock);
}
inline std::unique_lock<std::recursive_mutex> ModelLockOf(TKessavar& manager) {
    return std::unique_lock(manager.ModelLock);
}

// The locator's security levels the engine asks of a host.
constexpr int kAuthenticationLevelPacket = 4;         // wbemAuthenticationLevelPkt
constexpr int kAuthenticationLevelPacketPrivacy = 6;  // wbemAuthenticationLevelPktPrivacy
constexpr int kImpersonationLevelImpersonate = 3;     // wbemImpersonationLevelImpersonate

// A host's locator: packet privacy unless the host is registered for an unencrypted connection
// (then the locator's default level stays), and impersonation.
inline void PrepareHostLocator(wmi::Locator& locator, bool unCryptedConnection) {
    if (!unCryptedConnection) locator.Security_().AuthenticationLevel = kAuthenticationLevelPacketPrivacy;
    locator.Security_().ImpersonationLevel = kImpersonationLevelImpersonate;
}

// A locator for the registry read of the install path, which asks packet authentication only.
inline void PreparePacketLocator(wmi::Locator& locator) {
    locator.Security_().AuthenticationLevel = kAuthenticationLevelPacket;
    locator.Security_().ImpersonationLevel = kImpersonationLevelImpersonate;
}

// Whether the name answers the console computer's ping (Win32_PingStatus through its root\CIMV2,
// with the locator's security). Raises what the connection or the query raises.
inline bool PingAnswers(wmi::Locator& locator, const QString& name, const wmi::NamedValueSet* context) {
    const wmi::Services local =
        locator.ConnectServer(QStringLiteral("."), QStringLiteral("root\\CIMV2"), QString(), QString(),
                              QString(), QString(), wmi::wbemConnectFlagUseMaxWait, context);
    const wmi::ObjectSet rows = local.ExecQuery(
        QStringLiteral("SELECT * from win32_pingStatus where statuscode = 0 and address = \"") +
            TKessavar::StringAsWQLString(name) + u'"',
        QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately);
    return rows.Count() > 0;
}

// A 64-bit figure from its value text: an integer text, else a decimal one truncated, else 0.
inline qint64 Int64Of(const QString& text) {
    qint64 v = 0;
    if (rtl::TryStrToInt64(text, v)) return v;
    double d = 0;
    return rtl::TryStrToFloat(text, d) ? static_cast<qint64>(d) : 0;
}

// Management-service methods: a host before 2012 speaks the first generation's classes; a
// method's ReturnValue (-1 when it has none, as a null answer has none); 0 and 4096 (a job
// started) are the host accepting the request.
inline bool FirstGeneration(const THyperVServerItem& host) {
    return host.ServerVersion() < wmi2012;
}
inline qint64 ReturnValueOf(const wmi::Object& out) {
    const wmi::Variant v = out.IsNull() ? wmi::Variant() : out.Value(QStringLiteral("ReturnValue"));
    return v.IsEmptyOrNull() ? -1 : v.ToInt64();
}
inline bool Accepted(qint64 returnValue) {
    return returnValue == 0 || returnValue == 4096;
}

// Runs fn as one host call of the host: on the UI thread on a worker under the manager's deadline
// (TKessavar::RunHostCall), elsewhere at once. fn owns what it uses (captures by value): after a
// passed deadline it runs on alone. A host that belongs to no manager is called at once.
template <class F>
auto HostCall(const std::shared_ptr<THyperVServerItem>& host, F fn) -> decltype(fn()) {
    using R = decltype(fn());
    TKessavar* manager = host ? host->MyBrackwell : nullptr;
    if (!manager || !ui::IsUiThread()) return fn();
    if constexpr (std::is_void_v<R>) {
        manager->RunHostCall(host, std::move(fn));
    } else {
        auto result = std::make_shared<std::optional<R>>();
        manager->RunHostCall(host, [fn = std::move(fn), result]() mutable { result->emplace(fn()); });
        return std::move(**result);
    }
}

}  // namespace engine
