// Exports and imports: the first generation's export and import methods with their setting data,
// the second generation's definition import, and the PowerShell commands of both directions. The
// files an export writes and an import reads are in Exports.cpp; the imports themselves in
// Imports.cpp.
#include "hostsim/virt/ClassFamilies.h"
#include "hostsim/virt/Operations.h"
#include "hostsim/virt/Virtualization.h"

#include "hostsim/Computer.h"
#include "hostsim/FileSystem.h"
#include "hostsim/PowerShell.h"

#include "platform/wmi/Error.h"

#include <mutex>

namespace hostsim::virt {

// Exports.cpp and Imports.cpp: what this family's files share.
namespace xfer {
QString DefinitionExtension(int osLevel);
std::int64_t CopyMs(VirtHost& model, const QString& machineId);
QString WriteExport(Computer& pc, VirtHost& model, const QString& machineId, const QString& folder,
                    bool subfolder, int osLevel);
void DefineImports(Namespace& space, int gen, int osLevel);
void RegisterImportCmdlets();
}  // namespace xfer

namespace {

using wmi::CimType;

constexpr quint32 InvalidParameter = 32773, InvalidState = 32775;

// The export's job: the files appear when it completes, as the host writes them at its end.
void StartExport(MethodCall& call, rows::Bound& b, const Machine& m, const QString& folder, bool subfolder) {
    const std::int64_t ms = xfer::CopyMs(*b.Model, m.Id);
    JobSpec job = ops::OperationJob(ms, QStringLiteral("Exporting Virtual Machine"), m.Name);
    const std::weak_ptr<Computer> weakPc = call.Host;
    const std::weak_ptr<VirtHost> weakModel = b.Model;
    const int osLevel = call.Host->OsLevel();
    job.OnCompleted = [weakPc, weakModel, id = m.Id, folder, subfolder, osLevel] {
        auto pc = weakPc.lock();
        auto model = weakModel.lock();
        if (pc && model) xfer::WriteExport(*pc, *model, id, folder, subfolder, osLevel);
    };
    const QString path = StartJob(call, job);
    if (Machine* again = b.Model->LocateId(m.Id)) ops::RememberJob(*again, path);
    call.Set(QStringLiteral("Job"), path);
    call.Return(4096);
}

// Both first-generation exports: ex takes the setting data's choices and a saved machine too.
void Export(MethodCall& call, bool ex) {
    rows::Bound b = rows::Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    Machine* m = ops::NamedMachine(*b.Model, call.Arg(QStringLiteral("ComputerSystem")));
    const QString folder = call.Arg(QStringLiteral("ExportDirectory")).ToString();
    if (!m || folder.trimmed().isEmpty() || !call.Host->Files().IsDirectory(folder)) {
        call.Return(InvalidParameter);
        return;
    }
    if (m->State != MachineState::Off && !(ex && m->State == MachineState::Saved)) {
        call.Return(InvalidState);
        return;
    }
    bool subfolder = true;
    if (ex) {
        std::shared_ptr<const wmi::ObjectData> settings;
        try {
            settings = call.Embedded(QStringLiteral("ExportSettingData"));
        } catch (const wmi::Error&) {
        }
        if (!settings || settings->ClassName.compare(QLatin1String("Msvm_VirtualSystemExportSettingData"),
                                                     Qt::CaseInsensitive) != 0) {
            call.Return(InvalidParameter);
            return;
        }
        const wmi::Variant sub = GetValue(*settings, QStringLiteral("CreateVmExportSubdirectory"));
        subfolder = sub.IsEmptyOrNull() || sub.ToBool();
    }
    StartExport(call, b, *m, folder, subfolder);
}

void DefineExports(Namespace& space, int gen, int osLevel) {
    if (gen != 1) return;
    const QString system = QStringLiteral("CIM_ComputerSystem");
    const QString job = QStringLiteral("CIM_ConcreteJob");
    space.ExtendClass(QStringLiteral("Msvm_VirtualSystemManagementService"), [&](ClassDef& c) {
        c.Method(QStringLiteral("ExportVirtualSystem"),
                 {Param(QStringLiteral("ComputerSystem"), CimType::Reference, false, system),
                  Param(QStringLiteral("CopyVmState"), CimType::Boolean),
                  Param(QStringLiteral("ExportDirectory"))},
                 {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                 [](MethodCall& call) { Export(call, false); });
        if (osLevel >= 601)
            c.Method(QStringLiteral("ExportVirtualSystemEx"),
                     {Param(QStringLiteral("ComputerSystem"), CimType::Reference, false, system),
                      Param(QStringLiteral("ExportDirectory")), Param(QStringLiteral("ExportSettingData"))},
                     {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [](MethodCall& call) { Export(call, true); });
    });
    if (osLevel < 601) return;
    ClassDef e(QStringLiteral("Msvm_VirtualSystemExportSettingData"), QStringLiteral("CIM_SettingData"));
    e.Property("CopySnapshotConfiguration", CimType::UInt8, 0)
        .Property("CopyVmRuntimeInformation", CimType::Boolean, true)
        .Property("CopyVmStorage", CimType::Boolean, true)
        .Property("CreateVmExportSubdirectory", CimType::Boolean, true)
        .Reference(QStringLiteral("SnapshotVirtualSystem"), QStringLiteral("CIM_VirtualSystemSettingData"));
    e.Dynamic(rows::Source(gen, [](const rows::Scope& s, const InstanceRequest& r,
                                   std::vector<wmi::ObjectData>& out) {
        for (const Machine& m : s.Model.MachineList()) {
            const QString id = QStringLiteral("Microsoft:") + m.Id;
            if (!rows::Wanted(r, "InstanceID", id)) continue;
            wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemExportSettingData"));
            rows::Set(o, "InstanceID", id);
            rows::Set(o, "Caption", QStringLiteral("Virtual System Export Setting Data"));
            rows::Set(o, "ElementName", m.Name);
            out.push_back(std::move(o));
        }
    }));
    rows::Define(space, std::move(e));
    rows::Base(
        space, QStringLiteral("CIM_ElementSettingData"), QString(),
        [](ClassDef& c) {
            c.Reference(QStringLiteral("ManagedElement"), QStringLiteral("CIM_ManagedElement"), true)
                .Reference(QStringLiteral("SettingData"), QStringLiteral("CIM_SettingData"), true);
        },
        true);
    rows::DefineLink(
        space, gen, QStringLiteral("Msvm_SystemExportSettingData"), QStringLiteral("CIM_ElementSettingData"),
        {"ManagedElement", "CIM_ManagedElement"}, {"SettingData", "CIM_SettingData"},
        [](const rows::Scope& s, const rows::AddLink& add) {
            for (const Machine& m : s.Model.MachineList())
                add(rows::SystemPath(s, m.Id),
                    rows::PathOf(s, QStringLiteral("Msvm_VirtualSystemExportSettingData"),
                                 {{QStringLiteral("InstanceID"), QStringLiteral("Microsoft:") + m.Id}}));
        });
}

// ---------------------------------------------------------------------------------------------
// Export-VM

using ps::Invocation;
using ps::ParamSpec;
using ps::ParamType;
using ps::Value;

std::shared_ptr<VirtHost> ModelOf(const Invocation& call) {
    auto model = call.Host ? HostOf(*call.Host) : nullptr;
    if (!model || !model->Serves(2))
        call.Fail(
            QStringLiteral("The term '%1' is not recognized as the name of a cmdlet, function, script "
                           "file, or operable program. Check the spelling of the name, or if a path was "
                           "included, verify that the path is correct and try again.")
                .arg(call.Name),
            QStringLiteral("CommandNotFoundException"), QStringLiteral("ObjectNotFound"));
    return model;
}

QString PropertyOf(const Value& v, const char* name) {
    if (auto o = v.ObjectPtr())
        if (const Value* p = o->Find(QLatin1String(name))) return p->ToText();
    return {};
}

void ExportVM(Invocation& call) {
    auto model = ModelOf(call);
    const QString folder = call.Text(QStringLiteral("Path"));
    std::vector<std::pair<QString, QString>> machines;  // id, name
    {
        auto lock = model->Lock();
        if (call.Has(QStringLiteral("VM"))) {
            for (const Value& vm : call.Get(QStringLiteral("VM")).Enumerate())
                if (const Machine* m = model->LocateId(PropertyOf(vm, "Id")); m && !m->Planned)
                    machines.emplace_back(m->Id, m->Name);
        } else {
            for (const Value& name : call.Get(QStringLiteral("Name")).Enumerate())
                for (const Machine& m : model->MachineList())
                    if (!m.Planned && m.Name.compare(name.ToText(), Qt::CaseInsensitive) == 0)
                        machines.emplace_back(m.Id, m.Name);
        }
    }
    if (machines.empty())
        call.Fail(QStringLiteral("Hyper-V was unable to find a virtual machine to export."),
                  QStringLiteral("InvalidParameter,Microsoft.HyperV.PowerShell.Commands.ExportVM"),
                  QStringLiteral("InvalidArgument"));
    for (const auto& [id, name] : machines) {
        QString refusal;
        {
            auto lock = model->Lock();
            const Machine* m = model->LocateId(id);
            // Hosts before 10.0 export a machine only while it is off or saved.
            if (m && call.Host->OsLevel() < 1000 && m->State != MachineState::Off &&
                m->State != MachineState::Saved)
                refusal = QStringLiteral("Failed to export '%1': the virtual machine is running.").arg(name);
        }
        const QString target = FileSystem::Normalize(folder) + QLatin1Char('\\') + name;
        if (refusal.isEmpty() && call.Host->Files().Exists(target + QStringLiteral("\\Virtual Machines")))
            refusal = QStringLiteral("Failed to export '%1': the folder '%2' already holds an export.")
                          .arg(name, target);
        if (!refusal.isEmpty()) {
            call.WriteError(refusal,
                            QStringLiteral("InvalidOperation,Microsoft.HyperV.PowerShell.Commands.ExportVM"),
                            QStringLiteral("InvalidOperation"));
            continue;
        }
        call.WriteProgress(QStringLiteral("Exporting"), name, 0);
        if (!call.Sleep(xfer::CopyMs(*model, id))) return;
        xfer::WriteExport(*call.Host, *model, id, folder, true, call.Host->OsLevel());
    }
}

}  // namespace

void RegisterExportImportCmdlets() {
    static std::once_flag once;
    std::call_once(once, [] {
        ps::CommandSpec spec;
        spec.Name = QStringLiteral("Export-VM");
        spec.Params = {
            {QStringLiteral("Name"), ParamType::StringArray, false, 0, false, {QStringLiteral("VMName")}},
            {QStringLiteral("VM"), ParamType::Any, false, -1, true},
            {QStringLiteral("Path"), ParamType::String, true, 1}};
        spec.SupportsAsJob = true;
        spec.Handler = ExportVM;
        ps::RegisterCommand(spec);
        xfer::RegisterImportCmdlets();
    });
}

namespace rows {

void DefineExportImport(Namespace& space, int gen, int osLevel) {
    DefineExports(space, gen, osLevel);
    xfer::DefineImports(space, gen, osLevel);
}

}  // namespace rows
}  // namespace hostsim::virt
