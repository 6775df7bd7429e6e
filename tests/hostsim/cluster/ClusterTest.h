// Shared pieces of the cluster namespace's tests: a world of a console and a two-node cluster of
// 2016 hosts (tests/fixtures/cluster-two-nodes.json: "web" on N1, "db \"main\"" on N2, each in a
// group of its own, a core resource and an offline disk), and connections at a chosen level.
#pragma once

#include "tests/hostsim/SimTest.h"

#include "hostsim/virt/Virtualization.h"

#include <QFile>
#include <QJsonDocument>
#include <chrono>
#include <functional>
#include <thread>

namespace clustertest {

class ClusterTest : public simtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        QFile file(QStringLiteral(ORRIN_FIXTURES_DIR "/cluster-two-nodes.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        World->Load(QJsonDocument::fromJson(file.readAll()).object(),
                    QStringLiteral("cluster-two-nodes.json"));
        N1 = World->ComputerNamed("N1");
        N2 = World->ComputerNamed("N2");
        Cluster = World->FindCluster("CL1");
        ASSERT_TRUE(N1 && N2 && Cluster);
    }

    wmi::Services ConnectAt(int level, const QString& server = QStringLiteral("CL1"),
                            const QString& nameSpace = QStringLiteral("root\\MSCluster")) {
        wmi::Locator locator;
        locator.Security_().AuthenticationLevel = level;
        locator.Security_().ImpersonationLevel = 3;
        return locator.ConnectServer(server, nameSpace, QStringLiteral("CORP\\admin"), QStringLiteral("pw"),
                                     {}, {}, wmi::wbemConnectFlagUseMaxWait);
    }
    wmi::Services Cluster6(const QString& server = QStringLiteral("CL1")) { return ConnectAt(6, server); }

    // Each row's value of the property as text, in the order the query gives them.
    static QStringList Column(const wmi::Services& s, const QString& query, const QString& property) {
        QStringList out;
        for (const wmi::Object& o : s.ExecQuery(query).All()) out << o.Value(property).ToString();
        return out;
    }

    // Waits in real time (the scaled clock may stand still) until the condition holds; false after 5 s.
    static bool Eventually(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The HRESULT a method failure with that Win32 code carries.
    static quint32 Win32(quint32 code) { return 0x80070000u | code; }

    static std::shared_ptr<hostsim::virt::VirtHost> Model(const std::shared_ptr<hostsim::Computer>& c) {
        return hostsim::virt::HostOf(*c);
    }

    std::shared_ptr<hostsim::Computer> N1, N2;
    std::shared_ptr<hostsim::Cluster> Cluster;
};

}  // namespace clustertest
