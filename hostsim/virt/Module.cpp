// The virtualization module: installs the namespaces of a computer by its operating-system
// version, and registers the fixtures' "virtualization" section with the loader.
#include "hostsim/virt/Rows.h"
#include "hostsim/virt/Virtualization.h"

#include "hostsim/Computer.h"
#include "hostsim/World.h"

#include <QJsonValue>

namespace hostsim::virt {

namespace {
// Never destroyed: a call left behind by its caller may still reach a host's model at exit.
const QString& AttachmentKey = *new QString(QStringLiteral("virtualization"));
}  // namespace

std::shared_ptr<VirtHost> HostOf(const Computer& computer) {
    return computer.AttachmentAs<VirtHost>(AttachmentKey);
}

void Uninstall(Computer& computer) {
    computer.RemoveNamespace(NamespaceOf(1));  // and root\virtualization\v2 below it
    computer.SetAttachment(AttachmentKey, nullptr);
}

std::shared_ptr<VirtHost> Install(Computer& computer, const HostSpec& spec) {
    const int level = computer.OsLevel();
    const std::vector<int> generations = GenerationsForOs(level);
    if (generations.empty())
        throw WorldError(
            QStringLiteral("Hyper-V needs Windows Server 2008 (6.0) or later; this computer runs %1")
                .arg(computer.Info().OsVersion));

    Uninstall(computer);
    auto model = std::make_shared<VirtHost>(computer.shared_from_this(), generations);
    model->UpdateSettings([&](ServiceSettings& s) { s = spec.Services; });
    for (const Switch& sw : spec.Switches) model->AddSwitch(sw);
    // Disk files first, so that a machine's disk that one describes keeps its type and parent.
    for (const VirtualDisk& d : spec.VirtualDisks) model->AddVirtualDisk(d);
    for (const MachineSpec& m : spec.Machines) model->AddMachine(m);
    for (const MachineSpec& m : spec.Machines)
        if (!m.TestReplicaOf.isEmpty() && !model->FindMachine(m.TestReplicaOf))
            throw WorldError(QStringLiteral("machine \"%1\": no machine \"%2\" to be a test replica of")
                                 .arg(m.Name, m.TestReplicaOf));
    computer.SetAttachment(AttachmentKey, model);

    const int build = rows::OsBuildOf(computer.Info().OsVersion);
    for (int generation : generations) {
        auto space = computer.AddNamespace(NamespaceOf(generation));
        rows::DefineClasses(*space, generation, level, build);
    }
    // From 2012 R2 on only the second generation is served: root\virtualization is then no more
    // than the start of the second's name, and connecting to it fails as for any unknown namespace.
    return model;
}

void RegisterModule() {
    RegisterCmdlets();
    RegisterExportImportCmdlets();
    RegisterNamespaceModule(
        QStringLiteral("virtualization"),
        [](Computer& computer, const QJsonValue& section) { Install(computer, ParseHostSpec(section)); });
}

}  // namespace hostsim::virt
