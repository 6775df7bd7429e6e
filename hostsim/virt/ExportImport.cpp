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

#include <QUuid>
#include <mutex>

namespace hostsim::virt {

// Exports.cpp and Imports.cpp: what this family's files share.
namespace xfer {
QString DefinitionExtension(int osLevel);
// Runs the length of both the WMI export job and Export-VM, so the two directions of asking for an
// export take the same time for the same machine.
std::int64_t CopyMs(VirtHost& model, const QString& machineId);
// Returns the root folder of the finished export, or an empty string when no machine has that id
// any more.
QString WriteExport(Computer& pc, VirtHost& model, const QString& machineId, const QString& folder,
                    bool subfolder, int osLevel);
// Empty when the file is not a definition. Reading one registers nothing, which lets Compare-VM
// inspect a file without changing the host.
std::optional<Machine> ReadDefinition(Computer& pc, const QString& file);
void DefineImports(Namespace& space, int gen, int osLevel);
// Registers the machine of the definition file with that id; raises WorldError with the reason.
QString ImportDefinition(Computer& pc, VirtHost& model, const QString& file, const QString& id, bool copy,
                         const QString& vmRoot, const QString& vhdRoot, const QStringList& disconnected);
}  // namespace xfer

namespace {

using wmi::CimType;

constexpr quint32 InvalidParameter = 32773, InvalidState = 32775;

// The export's job: the files appear when it completes, as the host writes them at its end.
void StartExport(MethodCall& call, rows::Bound& b, const Machine& m, const QString& folder, bool subfolder) {
    // Measured once, when the job starts. Disks added while it runs do not lengthen it.
    const std::int64_t ms = xfer::CopyMs(*b.Model, m.Id);
    JobSpec job = ops::OperationJob(ms, QStringLiteral("Exporting Virtual Machine"), m.Name);
    // The job may outlive its caller, so it holds weak pointers and plain copies. Pending jobs
    // then keep neither the computer nor the model alive, and the reference m, which may no longer
    // be valid at completion, is not captured.
    const std::weak_ptr<Computer> weakPc = call.Host;
    const std::weak_ptr<VirtHost> weakModel = b.Model;
    const int osLevel = call.Host->OsLevel();
    job.OnCompleted = [weakPc, weakModel, id = m.Id, folder, subfolder, osLevel] {
        auto pc = weakPc.lock();
        auto model = weakModel.lock();
        // WriteExport looks the machine up by id at this moment, so the export shows the machine
        // as it is when the job ends, not when it was requested. A machine deleted meanwhile
        // produces no files, and the job still completes.
        if (pc && model) xfer::WriteExport(*pc, *model, id, folder, subfolder, osLevel);
    };
    const QString path = StartJob(call, job);
    // Looks the machine up by id again instead of reusing m, and skips the note if it is gone.
    if (Machine* again = b.Model->LocateId(m.Id)) ops::RememberJob(*again, path);
    call.Set(QStringLiteral("Job"), path);
    // 4096 accompanies the Job reference: the work has been started and not finished, and the
    // caller follows the job to learn when the files are there.
    call.Return(4096);
}

// Both first-generation exports: ex takes the setting data's choices and a saved machine too.
void Export(MethodCall& call, bool ex) {
    rows::Bound b = rows::Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    Machine* m = ops::NamedMachine(*b.Model, call.Arg(QStringLiteral("ComputerSystem")));
    const QString folder = call.Arg(QStringLiteral("ExportDirectory")).ToString();
    // An unknown machine, a blank folder and a folder that does not exist give the same code. The
    // directory has to exist beforehand, since the method creates folders below it but does not
    // accept a missing one. This test comes before the state test because that one dereferences m.
    if (!m || folder.trimmed().isEmpty() || !call.Host->Files().IsDirectory(folder)) {
        call.Return(InvalidParameter);
        return;
    }
    // An Off machine passes for both methods. A Saved one passes for ex alone, and a running one
    // gets InvalidState from either.
    if (m->State != MachineState::Off && !(ex && m->State == MachineState::Saved)) {
        call.Return(InvalidState);
        return;
    }
    // The older method has no setting data to choose with, so it keeps this default and exports
    // into a folder named after the machine.
    bool subfolder = true;
    if (ex) {
        std::shared_ptr<const wmi::ObjectData> settings;
        try {
            // A value that cannot be read as an embedded instance raises an error here. It is
            // swallowed so that settings stays null and the caller gets InvalidParameter below,
            // the same answer as for an instance of the wrong class.
            settings = call.Embedded(QStringLiteral("ExportSettingData"));
        } catch (const wmi::Error&) {
        }
        if (!settings || settings->ClassName.compare(QLatin1String("Msvm_VirtualSystemExportSettingData"),
                                                     Qt::CaseInsensitive) != 0) {
            call.Return(InvalidParameter);
            return;
        }
        // A property left out or null counts as true, in line with the default the class declares
        // in DefineExports. An explicit false puts the export straight into ExportDirectory.
        const wmi::Variant sub = GetValue(*settings, QStringLiteral("CreateVmExportSubdirectory"));
        subfolder = sub.IsEmptyOrNull() || sub.ToBool();
    }
    StartExport(call, b, *m, folder, subfolder);
}

// Adds the export methods to the management service and, from level 601, the setting data class
// with its link to the machine. At level 600 just ExportVirtualSystem exists; at 601 and above
// both methods do. A namespace of another generation gets nothing from here.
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
        // The Ex method takes its choices as an ExportSettingData instance, whose class is defined
        // below under the same level condition. Keep the two conditions in step, or the method
        // would ask for a class the namespace lacks.
        if (osLevel >= 601)
            c.Method(QStringLiteral("ExportVirtualSystemEx"),
                     {Param(QStringLiteral("ComputerSystem"), CimType::Reference, false, system),
                      Param(QStringLiteral("ExportDirectory")), Param(QStringLiteral("ExportSettingData"))},
                     {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [](MethodCall& call) { Export(call, true); });
    });
    if (osLevel < 601) return;
    // The defaults given here are what a client sees on an instance it has not touched, because
    // the rows below fill in just the identifying properties.
    ClassDef e(QStringLiteral("Msvm_VirtualSystemExportSettingData"), QStringLiteral("CIM_SettingData"));
    e.Property("CopySnapshotConfiguration", CimType::UInt8, 0)
        .Property("CopyVmRuntimeInformation", CimType::Boolean, true)
        .Property("CopyVmStorage", CimType::Boolean, true)
        .Property("CreateVmExportSubdirectory", CimType::Boolean, true)
        .Reference(QStringLiteral("SnapshotVirtualSystem"), QStringLiteral("CIM_VirtualSystemSettingData"));
    e.Dynamic(rows::Source(gen, [](const rows::Scope& s, const InstanceRequest& r,
                                   std::vector<wmi::ObjectData>& out) {
        for (const Machine& m : s.Model.MachineList()) {
            // The link further down builds its path from this same prefix and id. Change one
            // without the other and the association would point at instances that do not exist.
            const QString id = QStringLiteral("Microsoft:") + m.Id;
            // Compares the key before the row is built, so a request for one instance skips the
            // work for the other machines.
            if (!rows::Wanted(r, "InstanceID", id)) continue;
            wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemExportSettingData"));
            rows::Set(o, "InstanceID", id);
            rows::Set(o, "Caption", QStringLiteral("Virtual System Export Setting Data"));
            rows::Set(o, "ElementName", m.Name);
            out.push_back(std::move(o));
        }
    }));
    rows::Define(space, std::move(e));
    // Comes before DefineLink because the link class names CIM_ElementSettingData as its base.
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
            // One link per machine, from the system's path to its setting data instance, matching
            // the one row per machine that the source above yields.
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
using ps::ValueList;

// Gives an empty string both for a value that is not an object and for an object without that
// property. Callers can pass on any pipeline value, but cannot tell a missing property from an
// empty one.
QString PropertyOf(const Value& v, const char* name) {
    if (auto o = v.ObjectPtr())
        if (const Value* p = o->Find(QLatin1String(name))) return p->ToText();
    return {};
}

// Resolves the machines first, then exports them one after another. Unlike the WMI method, which
// returns with a job, this waits out the copy time and writes the files itself.
void ExportVM(Invocation& call) {
    auto model = ops::CmdletModel(call);
    const QString folder = call.Text(QStringLiteral("Path"));
    // Ids and names are copied out because the lock is released before the long waits below, and a
    // pointer into the model would not be reliable after that.
    std::vector<std::pair<QString, QString>> machines;  // id, name
    {
        auto lock = model->Lock();
        if (call.Has(QStringLiteral("VM"))) {
            // VM takes precedence when Name is given too. The object supplies just its Id and the
            // machine comes from the model, so objects whose machine is gone, or is still a
            // planned one, drop out silently.
            for (const Value& vm : call.Get(QStringLiteral("VM")).Enumerate())
                if (const Machine* m = model->LocateId(PropertyOf(vm, "Id")); m && !m->Planned)
                    machines.emplace_back(m->Id, m->Name);
        } else {
            // Names match without regard to case and need not be unique: two machines named Web
            // are both selected by web.
            for (const Value& name : call.Get(QStringLiteral("Name")).Enumerate())
                for (const Machine& m : model->MachineList())
                    if (!m.Planned && m.Name.compare(name.ToText(), Qt::CaseInsensitive) == 0)
                        machines.emplace_back(m.Id, m.Name);
        }
    }
    // Fails when nothing at all was found. If one of two names matches, the export goes ahead for
    // that one without a message about the other.
    if (machines.empty())
        call.Fail(QStringLiteral("Hyper-V was unable to find a virtual machine to export."),
                  QStringLiteral("InvalidParameter,Microsoft.HyperV.PowerShell.Commands.ExportVM"),
                  QStringLiteral("InvalidArgument"));
    for (const auto& [id, name] : machines) {
        QString refusal;
        {
            // The state is read again for each machine, since earlier exports in this loop may
            // have taken long enough for it to change.
            auto lock = model->Lock();
            const Machine* m = model->LocateId(id);
            // Hosts before 10.0 export a machine only while it is off or saved.
            if (m && call.Host->OsLevel() < 1000 && m->State != MachineState::Off &&
                m->State != MachineState::Saved)
                refusal = QStringLiteral("Failed to export '%1': the virtual machine is running.").arg(name);
        }
        // Has to equal the root WriteExport builds for a subfolder export, or the check below
        // would look in the wrong place. With D:\Out and a machine named Web it is D:\Out\Web, and
        // an existing D:\Out\Web\Virtual Machines refuses the export.
        const QString target = FileSystem::Normalize(folder) + QLatin1Char('\\') + name;
        if (refusal.isEmpty() && call.Host->Files().Exists(target + QStringLiteral("\\Virtual Machines")))
            refusal = QStringLiteral("Failed to export '%1': the folder '%2' already holds an export.")
                          .arg(name, target);
        if (!refusal.isEmpty()) {
            call.WriteError(refusal,
                            QStringLiteral("InvalidOperation,Microsoft.HyperV.PowerShell.Commands.ExportVM"),
                            QStringLiteral("InvalidOperation"));
            // A refused machine is reported as an error and the remaining ones are still exported.
            continue;
        }
        call.WriteProgress(QStringLiteral("Exporting"), name, 0);
        // A false result from the wait ends the whole command before this machine's files are
        // written. Exports finished earlier in the loop stay in place.
        if (!call.Sleep(xfer::CopyMs(*model, id))) return;
        xfer::WriteExport(*call.Host, *model, id, folder, true, call.Host->OsLevel());
    }
}

// ---------------------------------------------------------------------------------------------
// Compare-VM, the commands that repair its report, and Import-VM

const QString kVmType = QStringLiteral("Microsoft.HyperV.PowerShell.VirtualMachine");
// These type names are the contract between the commands: CompareVM stamps them on its objects,
// and the repair commands and ImportVM decide by them what they were given.
const QString kAdapterType = QStringLiteral("Microsoft.HyperV.PowerShell.VMNetworkAdapter");
const QString kSnapshotType = QStringLiteral("Microsoft.HyperV.PowerShell.VMSnapshot");

// Compares the recorded type name, ignoring case. Values that are not objects match no type.
bool IsOfType(const Value& v, const QString& type) {
    const auto o = v.ObjectPtr();
    return o && o->TypeName.compare(type, Qt::CaseInsensitive) == 0;
}

// Source carries the very object that is in the way, not a description of it. The repair commands
// change that object, and ImportVM later inspects it to see whether the problem is solved.
Value Incompatibility(const Value& source, const QString& message, int id) {
    auto o = std::make_shared<ps::PsObject>();
    o->TypeName = QStringLiteral("Microsoft.HyperV.PowerShell.VMCompatibilityError");
    o->Set(QStringLiteral("Message"), message);
    o->Set(QStringLiteral("MessageId"), id);
    o->Set(QStringLiteral("Source"), source);
    o->Text = message;
    return Value::Object(o);
}

// The report of what stands in the way of importing the definition on this host: adapters on a
// switch the host lacks, and a saved state, which another host's processor may not resume.
void CompareVM(Invocation& call) {
    auto model = ops::CmdletModel(call);
    const QString file = call.Text(QStringLiteral("Path"));
    // The code below dereferences def without another test, which relies on call.Fail not
    // returning.
    const auto def = xfer::ReadDefinition(*call.Host, file);
    if (!def)
        call.Fail(
            QStringLiteral("The file '%1' is not a valid virtual machine configuration file.").arg(file),
            QStringLiteral("InvalidParameter,Microsoft.HyperV.PowerShell.Commands.CompareVM"),
            QStringLiteral("InvalidArgument"));
    const bool newId = call.Switch(QStringLiteral("GenerateNewId"));
    // The id chosen here is final: ImportVM registers the machine under the Id of the report's VM
    // object, so a generated id is made once, at comparison, and shown to the user before the
    // import.
    const QString id = newId ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() : def->Id;
    // Describes the machine the import would create; nothing is registered in the model. The same
    // object serves as the report's VM and as the source of the saved-state problem, so a repair
    // made through either one shows in both.
    auto vm = std::make_shared<ps::PsObject>();
    vm->TypeName = kVmType;
    vm->Set(QStringLiteral("Name"), def->Name);
    vm->Set(QStringLiteral("Id"), id);
    vm->Set(QStringLiteral("VMId"), id);
    vm->Set(QStringLiteral("State"),
            def->State == MachineState::Saved ? QStringLiteral("Saved") : QStringLiteral("Off"));
    vm->Set(QStringLiteral("ComputerName"), call.Host->Name());
    vm->Text = QStringLiteral("VirtualMachine (Name = '%1') [Id = '%2']").arg(def->Name, id.toLower());
    ValueList problems;
    for (const Adapter& a : def->Config.Adapters) {
        // An adapter without a switch has nothing to miss, and one whose switch exists here
        // imports as it is. With a definition using Lab and Internal on a host that has just
        // Internal, the adapter on Lab alone becomes a problem.
        if (a.Switch.isEmpty() || model->FindSwitch(a.Switch)) continue;
        auto adapter = std::make_shared<ps::PsObject>();
        adapter->TypeName = kAdapterType;
        adapter->Set(QStringLiteral("Name"), a.Name);
        // ImportVM passes this id on to name the adapters that are to be imported without a
        // connection.
        adapter->Set(QStringLiteral("Id"), a.Id);
        adapter->Set(QStringLiteral("VMId"), id);
        adapter->Set(QStringLiteral("VMName"), def->Name);
        adapter->Set(QStringLiteral("SwitchName"), a.Switch);
        adapter->Set(QStringLiteral("Connected"), true);
        adapter->Text =
            QStringLiteral("VMNetworkAdapter (Name = '%1', VMName = '%2')").arg(a.Name, def->Name);
        problems.push_back(
            Incompatibility(Value::Object(adapter),
                            QStringLiteral("Could not find Ethernet switch '%1'.").arg(a.Switch), 33012));
    }
    if (def->State == MachineState::Saved)
        problems.push_back(Incompatibility(
            Value::Object(vm),
            QStringLiteral("The saved state of virtual machine '%1' cannot be resumed on this host.")
                .arg(def->Name),
            40010));
    auto report = std::make_shared<ps::PsObject>();
    report->TypeName = QStringLiteral("Microsoft.HyperV.PowerShell.VMCompatibilityReport");
    report->Set(QStringLiteral("VM"), Value::Object(vm));
    report->Set(QStringLiteral("OperationType"), QStringLiteral("ImportVirtualMachine"));
    report->Set(QStringLiteral("Destination"), call.Host->Name());
    report->Set(QStringLiteral("Path"), file);
    // Import-VM has no parameters for these choices, so the report carries them from the
    // comparison to the import.
    report->Set(QStringLiteral("Copy"), call.Switch(QStringLiteral("Copy")));
    report->Set(QStringLiteral("VirtualMachinePath"), call.Text(QStringLiteral("VirtualMachinePath")));
    report->Set(QStringLiteral("VhdDestinationPath"), call.Text(QStringLiteral("VhdDestinationPath")));
    report->Set(QStringLiteral("SnapshotPath"), call.Text(QStringLiteral("SnapshotFilePath")));
    report->Set(QStringLiteral("Incompatibilities"), Value::Array(problems));
    report->Text = QStringLiteral("Microsoft.HyperV.PowerShell.VMCompatibilityReport");
    call.Write(Value::Object(report));
}

// A pipeline object of another type binds to no parameter, as the platform reports it.
bool Binds(Invocation& call, const Value& input, std::initializer_list<QString> types) {
    for (const QString& t : types)
        if (IsOfType(input, t)) return true;
    // The error id uses the command name without its hyphen, so Remove-VMSavedState reports
    // RemoveVMSavedState. The false result tells the handler to leave the object untouched.
    call.WriteError(
        QStringLiteral("The input object cannot be bound to any parameters for the command either "
                       "because the command does not take pipeline input or the input and its "
                       "properties do not match any of the parameters that take pipeline input."),
        QStringLiteral("InputObjectNotBound,Microsoft.HyperV.PowerShell.Commands.%1")
            .arg(QString(call.Name).remove(QLatin1Char('-'))),
        QStringLiteral("InvalidArgument"), input);
    return false;
}

// Works on the object it is given and leaves the machines in the model alone. Its use is to repair
// the adapter inside a compatibility report.
void DisconnectVMNetworkAdapter(Invocation& call) {
    ops::CmdletModel(call);
    if (!call.Has(QStringLiteral("VMNetworkAdapter"))) return;
    const Value input = call.Get(QStringLiteral("VMNetworkAdapter"));
    if (!Binds(call, input, {kAdapterType})) return;
    const auto adapter = input.ObjectPtr();
    // The empty switch name is what ImportVM tests to regard the adapter as repaired; Connected is
    // changed along with it for display.
    adapter->Set(QStringLiteral("SwitchName"), QString());
    adapter->Set(QStringLiteral("Connected"), false);
}

// Handles three cases: a snapshot, whose saved flag is cleared in the model; a machine the host
// really has, which is switched from Saved to Off; and a machine that exists just in a
// compatibility report, where changing the object is the whole repair.
void RemoveVMSavedState(Invocation& call) {
    auto model = ops::CmdletModel(call);
    if (!call.Has(QStringLiteral("VM"))) return;
    const Value input = call.Get(QStringLiteral("VM"));
    if (!Binds(call, input, {kVmType, kSnapshotType})) return;
    const auto o = input.ObjectPtr();
    if (IsOfType(input, kSnapshotType)) {
        // The snapshot object names its machine through VMId and itself through Id. If no such
        // snapshot is found, nothing changes and nothing is reported.
        model->Update(PropertyOf(input, "VMId"), [&](Machine& m) {
            if (Snapshot* s = ops::FindSnapshot(m, PropertyOf(input, "Id"))) s->Saved = false;
        });
        return;
    }
    bool realized = false;
    {
        auto lock = model->Lock();
        Machine* m = model->LocateId(PropertyOf(input, "Id"));
        // A planned machine does not count as realized, so its state in the model is not touched.
        realized = m && !m->Planned;
    }
    if (realized) {
        if (PropertyOf(input, "State").compare(QLatin1String("Saved"), Qt::CaseInsensitive) == 0 ||
            model->FindMachine(PropertyOf(input, "Id"))->State == MachineState::Saved)
            model->SetState(PropertyOf(input, "Id"), MachineState::Off);
    }
    // For a report's machine this is the step that unblocks the import, because ImportVM looks for
    // the text Saved in this property.
    o->Set(QStringLiteral("State"), QStringLiteral("Off"));
}

// Imports what a report describes once nothing stands in its way.
void ImportVM(Invocation& call) {
    auto model = ops::CmdletModel(call);
    const Value report = call.Get(QStringLiteral("CompatibilityReport"));
    // Must come first: the lookups below dereference properties by name and depend on the report
    // having the ones CompareVM sets.
    if (!IsOfType(report, QStringLiteral("Microsoft.HyperV.PowerShell.VMCompatibilityReport")))
        call.Fail(QStringLiteral("Cannot bind parameter 'CompatibilityReport'."),
                  QStringLiteral("CannotConvertArgument,Microsoft.HyperV.PowerShell.Commands.ImportVM"),
                  QStringLiteral("InvalidArgument"));
    const auto r = report.ObjectPtr();
    QStringList disconnected;
    bool blocked = false;
    // Repairs do not remove entries from the list, so its length says nothing. Each source object
    // is examined for its present state instead. An adapter still naming the missing switch Lab
    // blocks the import; after Disconnect-VMNetworkAdapter its name is empty, and its id joins the
    // disconnected list.
    for (const Value& problem : r->Find(QStringLiteral("Incompatibilities"))->Enumerate()) {
        const Value source =
            problem.ObjectPtr() ? *problem.ObjectPtr()->Find(QStringLiteral("Source")) : Value();
        if (IsOfType(source, kAdapterType)) {
            if (PropertyOf(source, "SwitchName").isEmpty())
                disconnected << PropertyOf(source, "Id");
            else
                blocked = true;
        } else if (PropertyOf(source, "State").compare(QLatin1String("Saved"), Qt::CaseInsensitive) == 0) {
            blocked = true;
        }
    }
    // Checked after the whole list and before any progress or registration, so a blocked import
    // leaves the host as it was.
    if (blocked)
        call.Fail(QStringLiteral("Unable to import virtual machine due to configuration errors.  Please use "
                                 "Compare-VM to repair the virtual machine."),
                  QStringLiteral("OperationFailed,Microsoft.HyperV.PowerShell.Commands.ImportVM"),
                  QStringLiteral("NotSpecified"));
    const Value vm = *r->Find(QStringLiteral("VM"));
    const bool copy = r->Find(QStringLiteral("Copy"))->ToBool();
    call.WriteProgress(QStringLiteral("Importing"), PropertyOf(vm, "Name"), 0);
    // Copying takes 2000, registering in place 500. If the wait is cut short, the command ends
    // with nothing registered.
    if (!call.Sleep(copy ? 2000 : 500)) return;
    QString id;
    try {
        // The definition is read from the report's path again, while the id comes from the
        // report's VM and may differ from the one in the file when Compare-VM generated a new one.
        id = xfer::ImportDefinition(*call.Host, *model, PropertyOf(report, "Path"), PropertyOf(vm, "Id"),
                                    copy, PropertyOf(report, "VirtualMachinePath"),
                                    PropertyOf(report, "VhdDestinationPath"), disconnected);
    } catch (const std::exception& e) {
        call.Fail(QStringLiteral("Failed to import the virtual machine: %1").arg(QString::fromUtf8(e.what())),
                  QStringLiteral("OperationFailed,Microsoft.HyperV.PowerShell.Commands.ImportVM"),
                  QStringLiteral("NotSpecified"));
    }
    // A copy, so that setting the state for the output does not alter the VM inside the caller's
    // report.
    auto imported = std::make_shared<ps::PsObject>(*vm.ObjectPtr());
    imported->Set(QStringLiteral("State"), QStringLiteral("Off"));
    call.Write(Value::Object(imported));
}

// The handler is a plain function pointer, so it can capture nothing; whatever a command needs has
// to come through its Invocation.
void Register(const QString& name, std::vector<ParamSpec> params, void (*handler)(Invocation&),
              bool asJob = false) {
    ps::CommandSpec spec;
    spec.Name = name;
    spec.Params = std::move(params);
    spec.Handler = handler;
    spec.SupportsAsJob = asJob;
    ps::RegisterCommand(spec);
}

void RegisterImportCmdlets() {
    Register(QStringLiteral("Compare-VM"),
             {{QStringLiteral("Path"), ParamType::String, true, 0},
              {QStringLiteral("GenerateNewId"), ParamType::Switch},
              {QStringLiteral("Copy"), ParamType::Switch},
              {QStringLiteral("Register"), ParamType::Switch},
              {QStringLiteral("VirtualMachinePath"), ParamType::String},
              {QStringLiteral("VhdDestinationPath"), ParamType::String},
              {QStringLiteral("SnapshotFilePath"), ParamType::String}},
             CompareVM);
    // The parameter accepts any type, so that a wrong object reaches the handler and gets the
    // binding error from Binds.
    Register(QStringLiteral("Disconnect-VMNetworkAdapter"),
             {{QStringLiteral("VMNetworkAdapter"), ParamType::Any, false, -1, true}},
             DisconnectVMNetworkAdapter);
    Register(QStringLiteral("Remove-VMSavedState"), {{QStringLiteral("VM"), ParamType::Any, false, -1, true}},
             RemoveVMSavedState);
    Register(QStringLiteral("Import-VM"), {{QStringLiteral("CompatibilityReport"), ParamType::Any, true, 0}},
             ImportVM, true);
}

}  // namespace

void RegisterExportImportCmdlets() {
    static std::once_flag once;
    // The command table is shared by the process, while this function may be called again, for
    // instance for another host. The flag makes later calls do nothing.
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
        RegisterImportCmdlets();
    });
}

namespace rows {

void DefineExportImport(Namespace& space, int gen, int osLevel) {
    // Returns at once for a generation other than 1, which leaves such a namespace to
    // DefineImports.
    DefineExports(space, gen, osLevel);
    xfer::DefineImports(space, gen, osLevel);
}

}  // namespace rows
}  // namespace hostsim::virt
