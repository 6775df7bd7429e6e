// Services (one connection) and the locator that makes them.
#include "platform/wmi/CallGate.h"
#include "platform/wmi/Provider.h"
#include "platform/wmi/WmiImpl.h"

namespace wmi {

namespace {

ProviderSession& Need(const std::shared_ptr<ProviderSession>& session) {
    if (!session) throw Error(codes::Failed);
    return *session;
}

const NamedValueSet& ContextOrNone(const NamedValueSet* context) {
    // Never destroyed: a thread left behind in a host call may still pass it at exit.
    static const NamedValueSet& none = *new NamedValueSet;
    return context ? *context : none;
}

}  // namespace

ObjectSet Services::ExecQuery(const QString& query, const QString& language, qint32 flags,
                              const NamedValueSet* context) const {
    ProviderSession& session = Need(FSession);
    if (language.compare(QLatin1String("WQL"), Qt::CaseInsensitive) != 0)
        throw Error(codes::InvalidParameter);
    return ObjectSet(Gated([&] { return session.ExecQuery(query, language, flags, ContextOrNone(context)); }),
                     FSession, (flags & wbemFlagForwardOnly) != 0);
}

Object Services::Get(const QString& path, qint32 flags, const NamedValueSet* context) const {
    ProviderSession& session = Need(FSession);
    if (path.trimmed().isEmpty()) throw Error(codes::InvalidParameter);
    auto data = Gated([&] { return session.Get(path, flags, ContextOrNone(context)); });
    if (!data) throw Error(codes::NotFound);
    return Object(std::move(data), FSession);
}

Object Services::ExecMethod(const QString& path, const QString& method, const Object& inParameters,
                            const NamedValueSet* context) const {
    ProviderSession& session = Need(FSession);
    const auto in = inParameters.Data();
    return Object(Gated([&] { return session.ExecMethod(path, method, in.get(), ContextOrNone(context)); }),
                  FSession);
}

ObjectSet Services::AssociatorsOf(const QString& path, const QString& assocClass, const QString& resultClass,
                                  const QString& resultRole, const QString& role) const {
    ProviderSession& session = Need(FSession);
    const QString query = AssociatorsQuery(path, assocClass, resultClass, resultRole, role);
    return ObjectSet(Gated([&] {
                         return session.ExecQuery(query, QStringLiteral("WQL"), wbemFlagReturnImmediately,
                                                  NamedValueSet());
                     }),
                     FSession);
}

void Services::Delete(const QString& path) const {
    ProviderSession& session = Need(FSession);
    Gated([&] { session.Delete(path, NamedValueSet()); });
}

QString Services::Server() const {
    return FSession ? FSession->ServerName() : QString();
}

QString Services::Namespace() const {
    return FSession ? FSession->NamespaceName() : QString();
}

Services Locator::ConnectServer(const QString& server, const QString& nameSpace, const QString& user,
                                const QString& password, const QString& locale, const QString& authority,
                                qint32 securityFlags, const NamedValueSet* context) {
    ConnectRequest request;
    request.Server = server.isEmpty() ? QStringLiteral(".") : server;
    request.Namespace = nameSpace.isEmpty() ? QStringLiteral("root\\cimv2") : nameSpace;
    request.User = user;
    request.Password = password;
    request.Locale = locale;
    request.Authority = authority;
    request.SecurityFlags = securityFlags;
    request.AuthenticationLevel = FSecurity.AuthenticationLevel;
    request.ImpersonationLevel = FSecurity.ImpersonationLevel;
    if (context) request.Context = *context;

    const auto provider = FindProvider(request.Server);
    if (!provider) throw Error(codes::RpcUnavailable);
    auto session = Gated([&] { return provider->Connect(request); });
    if (!session) throw Error(codes::Failed);
    Services services;
    services.FSession = std::move(session);
    services.FSecurity = FSecurity;
    return services;
}

}  // namespace wmi
