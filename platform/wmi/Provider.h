// The back-end side of the WMI layer: a provider serves some server names, accepts connections to
// its namespaces and answers queries, gets, method calls, puts and deletes with ObjectData. The
// locator finds the provider of a server name through the registry below; a server that no
// provider serves fails as an unreachable host does ("The RPC server is unavailable.").
// Providers and their sessions must be safe to call from several threads at once.
#pragma once

#include "NamedValueSet.h"
#include "ObjectData.h"

#include <QString>
#include <memory>
#include <vector>

namespace wmi {

struct ConnectRequest {
    QString Server;     // as the caller wrote it: ".", "localhost", a name, an FQDN or an address
    QString Namespace;  // as written: "root\\cimv2", "\\root\\cimv2", "root\\virtualization\\v2"
    QString User;
    QString Password;
    QString Locale;
    QString Authority;
    qint32 SecurityFlags = 0;     // 128: use max wait
    int AuthenticationLevel = 0;  // 0 default ... 6 packet privacy
    int ImpersonationLevel = 3;   // 1 anonymous ... 4 delegate
    NamedValueSet Context;        // copy of the context passed, empty when none
};

using ObjectList = std::vector<std::shared_ptr<const ObjectData>>;

class ProviderSession {  // one connection to one namespace of one computer
public:
    virtual ~ProviderSession() = default;
    virtual ObjectList ExecQuery(const QString& query, const QString& language, qint32 flags,
                                 const NamedValueSet& context) = 0;
    // An instance by its path (full or relative), or a class by its name.
    virtual std::shared_ptr<const ObjectData> Get(const QString& path, qint32 flags,
                                                  const NamedValueSet& context) = 0;
    // Runs a method on the object (an instance path, or a class name for a static method); returns
    // the out-parameters object (class "__PARAMETERS", "ReturnValue" first).
    virtual std::shared_ptr<const ObjectData> ExecMethod(const QString& path, const QString& method,
                                                         const ObjectData* inParameters,
                                                         const NamedValueSet& context) = 0;
    virtual QString Put(const ObjectData& object, qint32 flags,
                        const NamedValueSet& context) = 0;  // new path
    virtual void Delete(const QString& path, const NamedValueSet& context) = 0;
    virtual QString ServerName() const = 0;     // the computer's own name, as paths write it
    virtual QString NamespaceName() const = 0;  // normalised: "root\\virtualization\\v2"
};

class Provider {
public:
    virtual ~Provider() = default;
    virtual bool Serves(const QString& server) const = 0;                                 // ignoring case
    virtual std::shared_ptr<ProviderSession> Connect(const ConnectRequest& request) = 0;  // raises wmi::Error
};

// The providers the locator asks, newest first. Registering and unregistering are thread-safe;
// a session already open keeps its provider alive.
void RegisterProvider(const std::shared_ptr<Provider>& provider);
void UnregisterProvider(const std::shared_ptr<Provider>& provider);
std::shared_ptr<Provider> FindProvider(const QString& server);  // null when none serves it

}  // namespace wmi
