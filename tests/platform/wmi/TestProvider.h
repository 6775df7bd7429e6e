// A small in-memory provider for the WMI layer's own tests: serves the server names it is given,
// one namespace ("root\test"), a few classes and instances, and records every request it gets.
#pragma once

#include "platform/wmi/Provider.h"

#include <QStringList>
#include <functional>
#include <mutex>

namespace wmitest {

class TestProvider : public wmi::Provider, public std::enable_shared_from_this<TestProvider> {
public:
    static constexpr const char* ServerName = "TESTHOST";
    static constexpr const char* NamespaceName = "root\\test";
    static constexpr const char* BadPassword = "wrong";

    struct Request {     // one call a session received
        QString Kind;    // "ExecQuery", "Get", "ExecMethod", "Put", "Delete"
        QString Target;  // the query text or the path
        QString Method;
        QString Language;
        qint32 Flags = 0;
        std::shared_ptr<const wmi::ObjectData> Data;  // in-parameters, or the object written
        wmi::NamedValueSet Context;
    };
    using MethodHandler = std::function<std::shared_ptr<const wmi::ObjectData>(
        const QString& path, const QString& method, const wmi::ObjectData* in)>;

    explicit TestProvider(QStringList servers);

    void AddClass(const wmi::ObjectData& cls);
    void AddInstance(const wmi::ObjectData& instance);
    void SetMethodHandler(MethodHandler handler);

    std::vector<wmi::ConnectRequest> Connects() const;
    std::vector<Request> Requests() const;
    int InstanceCount() const;

    // The repository the tests share: Test_Machine (keys CreationClassName, Name) deriving from
    // CIM_ComputerSystem and CIM_ManagedElement, with RequestStateChange, a static Create and Ping;
    // two machines "VM1" and "VM2".
    static wmi::ObjectData MachineClass();
    static wmi::ObjectData Machine(const QString& name, const QString& elementName);

    bool Serves(const QString& server) const override;
    std::shared_ptr<wmi::ProviderSession> Connect(const wmi::ConnectRequest& request) override;

private:
    class Session;
    friend class Session;

    mutable std::mutex FLock;
    QStringList FServers;
    std::vector<std::shared_ptr<const wmi::ObjectData>> FClasses;
    std::vector<std::shared_ptr<const wmi::ObjectData>> FInstances;
    MethodHandler FHandler;
    std::vector<wmi::ConnectRequest> FConnects;
    std::vector<Request> FRequests;
};

// Registers a provider for the length of a test.
class ScopedProvider {
public:
    explicit ScopedProvider(std::shared_ptr<wmi::Provider> p) : FProvider(std::move(p)) {
        wmi::RegisterProvider(FProvider);
    }
    ~ScopedProvider() { wmi::UnregisterProvider(FProvider); }
    ScopedProvider(const ScopedProvider&) = delete;
    ScopedProvider& operator=(const ScopedProvider&) = delete;

private:
    std::shared_ptr<wmi::Provider> FProvider;
};

}  // namespace wmitest
