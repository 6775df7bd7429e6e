// Shared pieces of the simulated hosts' tests: a world installed as the WMI layer's provider for the
// length of a test, connections through the real layer, and error capture.
#pragma once

#include "hostsim/World.h"

#include "platform/ui/Clock.h"
#include "platform/wmi/Error.h"
#include "platform/wmi/Wmi.h"

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace simtest {

// The error an action raised: its code and the platform's text; code 0 when it raised none.
struct Failure {
    quint32 Code = 0;
    QString Text;
};
inline Failure FailureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const wmi::Error& e) {
        return {e.Code(), e.Message()};
    }
    return {};
}

// A computer with a domain, an account and one IP-enabled adapter.
inline hostsim::ComputerInfo HostInfo(const QString& name, const QString& address, bool local = false) {
    hostsim::ComputerInfo info;
    info.Name = name;
    info.Domain = QStringLiteral("corp.test");
    info.Local = local;
    hostsim::NetworkAdapter a;
    a.Index = 1;
    a.MACAddress = QStringLiteral("00:15:5D:01:02:03");
    a.IPAddress = {address};
    a.DNSDomain = QStringLiteral("corp.test");
    a.DNSDomainSuffixSearchOrder = QStringList{QStringLiteral("corp.test")};
    info.Adapters.push_back(a);
    return info;
}

class SimTest : public testing::Test {
protected:
    void SetUp() override {
        ui::SetClockScale(1);
        World = hostsim::World::Create();
        hostsim::InstallWorld(World);
    }
    void TearDown() override {
        hostsim::UninstallWorld();
        World.reset();
        ui::SetClockScale(1);
    }

    wmi::Services Connect(const QString& server, const QString& nameSpace = QStringLiteral("root\\cimv2"),
                          const QString& user = {}, const QString& password = {}) {
        wmi::Locator locator;
        return locator.ConnectServer(server, nameSpace, user, password);
    }

    // Stops scaled time for all practical purposes (a scaled millisecond per 1000 real seconds), so
    // that what a test reads does not depend on how fast the machine runs it.
    static void FreezeClock() { ui::SetClockScale(1e-6); }
    // Moves frozen scaled time on by exactly ms.
    static void AdvanceClock(std::int64_t ms) { ui::AdvanceClock(ms); }

    // The in-parameters object of a method, for ExecMethod.
    static wmi::Object InParams(const wmi::Services& s, const QString& cls, const QString& method) {
        return s.Get(cls).Methods_(method).InParameters().SpawnInstance_();
    }

    std::shared_ptr<hostsim::World> World;
};

}  // namespace simtest
