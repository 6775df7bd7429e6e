// Shared pieces of the virtualization namespaces' tests: hosts of a given OS version with a model
// set up in C++, connections to their virtualization namespaces through the real WMI layer, and
// the calls a user of those namespaces makes.
#pragma once

#include "tests/hostsim/SimTest.h"

#include "hostsim/virt/Virtualization.h"

#include "platform/ui/Wait.h"
#include "tests/fixtures/Machines.h"

#include <QList>

namespace virttest {

using hostsim::virt::MachineSpec;
using hostsim::virt::MachineState;

using simfixtures::Vm;

inline wmi::Variant U32s(std::initializer_list<int> codes) {
    QList<wmi::Variant> list;
    for (int c : codes) list << wmi::Variant(c);
    return wmi::Variant(list);
}

class VirtTest : public simtest::SimTest {
protected:
    // A host of that OS version with its virtualization installed with the given switches and machines.
    std::shared_ptr<hostsim::Computer> AddHost(const QString& name, const QString& osVersion,
                                               const hostsim::virt::HostSpec& spec = {}) {
        hostsim::ComputerInfo info = simtest::HostInfo(name, QStringLiteral("10.0.0.%1").arg(++FAddress));
        info.OsVersion = osVersion;
        auto host = World->AddComputer(info);
        host->AddAccount(QStringLiteral("admin"), QStringLiteral("pw"));
        hostsim::virt::Install(*host, spec);
        return host;
    }
    static std::shared_ptr<hostsim::virt::VirtHost> Model(const std::shared_ptr<hostsim::Computer>& host) {
        return hostsim::virt::HostOf(*host);
    }
    wmi::Services Virt(const QString& host, int generation) {
        return Connect(host, hostsim::virt::NamespaceOf(generation), QStringLiteral("admin"),
                       QStringLiteral("pw"));
    }
    static QString SystemPath(const wmi::Services& s, const QString& id) {
        return s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = '%1'").arg(id))[0]
            .Path_()
            .Path();
    }
    static int EnabledState(const wmi::Services& s, const QString& id) {
        auto rows = s.ExecQuery(
            QStringLiteral("SELECT EnabledState FROM Msvm_ComputerSystem WHERE Name = '%1'").arg(id));
        return rows.Count() == 1 ? rows[0].Value(QStringLiteral("EnabledState")).ToInt() : -1;
    }
    // RequestStateChange on a machine: the out-parameters.
    wmi::Object RequestState(const wmi::Services& s, const QString& id, int requested) {
        auto in = InParams(s, QStringLiteral("Msvm_ComputerSystem"), QStringLiteral("RequestStateChange"));
        in.SetValue(QStringLiteral("RequestedState"), requested);
        return s.ExecMethod(SystemPath(s, id), QStringLiteral("RequestStateChange"), in);
    }
    // The realized setting data's path of a machine.
    static QString SettingPath(const wmi::Services& s, const QString& id) {
        return s.Get(QStringLiteral("Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:%1\"").arg(id))
            .Path_()
            .Path();
    }
    static QString ServicePath(const wmi::Services& s) {
        return s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"))[0]
            .Path_()
            .Path();
    }
    // GetSummaryInformation for the setting data paths (none: every machine) and codes.
    wmi::Object Summary(const wmi::Services& s, const QStringList& settingPaths, const wmi::Variant& codes) {
        auto in = InParams(s, QStringLiteral("Msvm_VirtualSystemManagementService"),
                           QStringLiteral("GetSummaryInformation"));
        if (!settingPaths.isEmpty())
            in.SetValue(QStringLiteral("SettingData"), wmi::Variant::Strings(settingPaths));
        in.SetValue(QStringLiteral("RequestedInformation"), codes);
        return s.ExecMethod(ServicePath(s), QStringLiteral("GetSummaryInformation"), in);
    }
    static std::vector<std::shared_ptr<const wmi::ObjectData>> Infos(const wmi::Object& out) {
        std::vector<std::shared_ptr<const wmi::ObjectData>> list;
        for (const wmi::Variant& v : out.Value(QStringLiteral("SummaryInformation")).ToArray())
            list.push_back(v.ToObjectData());
        return list;
    }
    // Waits on the scaled clock, touching the host through the condition.
    static bool WaitFor(const std::function<bool()>& condition, std::int64_t scaledMs = 600000) {
        return ui::WaitUntil(condition, scaledMs, 20, ui::WaitMode::HandOversOnly);
    }

private:
    int FAddress = 10;
};

}  // namespace virttest
