// A machine moved with its storage to another host, followed to its end as a tracked job in its
// progress window. The call keeps its synchronous contract: it returns the completed job. On the
// UI thread every host call (the preparation and call as one, each refresh of the job) runs on a
// worker under the manager's deadline while the UI thread serves events; a call past it counts as
// a lost connection. The operation reports its own errors (log, the window's text, one box) and
// raises none: its caller closes in any case.
#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/TProgressWindow.h"
#include "model/TVariables.h"

#include "platform/rtl/Guid.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/Clock.h"
#include "platform/ui/UiService.h"
#include "platform/ui/Wait.h"

#include <QSet>

namespace {

using engine::kQueryFlags;
using engine::ReturnValueOf;

const QString kTitle = QStringLiteral("Migrating VM");
const QString kMethod = QStringLiteral("MigrateVirtualSystemToHost");
const QString kErrorPrefix = QStringLiteral("Migration error: ");
constexpr int kWithStorage = 32771;  // the migration type of a machine with its storage
constexpr int kPollMs = 500;

void Pause(std::int64_t ms) {
    if (ui::IsUiThread()) {
        ui::SleepProcessing(ms);
    } else {
        ui::Sleep(ms);
    }
}

QString HostName(const std::shared_ptr<THyperVServerItem>& host) {
    return host ? host->ConnectionData().ServerNameOrIP : QString();
}

QString Text(TVariables& params, const QString& name) {
    const wmi::Variant v = params.GetValue(name);
    return v.IsEmptyOrNull() ? QString() : v.ToString();
}

// A Boolean as a store may hold it: a Boolean, a number or its text.
bool Flag(TVariables& params, const QString& name) {
    const wmi::Variant v = params.GetValue(name);
    if (v.IsEmptyOrNull()) return false;
    const QString text = v.ToString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? n != 0 : v.ToBool();
}

QString WithoutTrailingDelimiter(QString path) {
    while (path.endsWith(u'\\') || path.endsWith(u'/')) path.chop(1);
    return path;
}

QString FileNameOf(const QString& path) {
    const int at = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    return path.mid(at + 1);
}

wmi::Object FirstRow(const wmi::Services& services, const QString& query, const QString& missing) {
    for (const wmi::Object& row : services.ExecQuery(query, QStringLiteral("WQL"), kQueryFlags)) return row;
    throw wmi::Error(wmi::codes::NotFound, missing);
}

struct Request {
    QString MachineId, Destination, Folder;  // Folder without a trailing delimiter
    bool Retain = false;
};

struct Answer {
    qint64 ReturnValue = -1;
    QString Job;  // the host's migration job; empty when none came back
};

// Prepares and makes the migration call: the machine's realized settings with their new
// configuration folder, and each of its own virtual hard disks placed into that folder.
Answer CallMigration(const TKessavar& manager, const std::shared_ptr<THyperVServerItem>& host,
                     const Request& r) {
    const wmi::Services services = manager.GetWMIService(host);
    const QString id = TKessavar::StringAsWQLString(r.MachineId);
    wmi::Object service =
        FirstRow(services, QStringLiteral("select * from Msvm_VirtualSystemMigrationService"),
                 QStringLiteral("the host has no migration service"));
    const wmi::Object machine =
        FirstRow(services, QStringLiteral("select * from Msvm_ComputerSystem where Name = \"") + id + u'"',
                 QStringLiteral("the host has no virtual machine %1").arg(r.MachineId));
    wmi::Object migration = FirstRow(
        services,
        QStringLiteral("select * from Msvm_VirtualSystemMigrationSettingData where MigrationType = %1")
            .arg(kWithStorage),
        QStringLiteral("the host offers no migration with storage"));
    // The realized row: the snapshots' rows carry the machine's identifier too.
    wmi::Object system = FirstRow(
        services,
        QStringLiteral("select * from Msvm_VirtualSystemSettingData where VirtualSystemIdentifier = \"") +
            id + QStringLiteral("\" AND VirtualSystemType = \"Microsoft:Hyper-V:System:Realized\""),
        QStringLiteral("the host has no settings of virtual machine %1").arg(r.MachineId));
    system.SetValue(QStringLiteral("ConfigurationDataRoot"), r.Folder);
    migration.SetValue(QStringLiteral("RetainVhdCopiesOnSource"), r.Retain);

    const wmi::ObjectSet rows = services.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_StorageAllocationSettingData WHERE InstanceID LIKE \"%") +
            TKessavar::StringAsWQLLikeString(r.MachineId) +
            QStringLiteral(
                "%\" AND ResourceType = 31 AND ResourceSubType = \"Microsoft:Hyper-V:Virtual Hard Disk\""),
        QStringLiteral("WQL"), kQueryFlags);
    // Only the running configuration's own disks ("Microsoft:<id>\..."), not a snapshot's.
    const QString own = QStringLiteral("Microsoft:") + r.MachineId + u'\\';
    QStringList disks;
    QSet<QString> names;
    for (wmi::Object disk : rows) {
        if (!engine::TextOf(disk, QStringLiteral("InstanceID")).startsWith(own, Qt::CaseInsensitive))
            continue;
        const QList<wmi::Variant> resource = disk.Value(QStringLiteral("HostResource")).ToArray();
        const QString name = resource.isEmpty() ? QString() : FileNameOf(resource.first().ToString());
        if (name.isEmpty()) continue;
        // Both would land on one path; the host would fail part-way, after copying.
        if (names.contains(name.toLower()))
            throw wmi::Error(wmi::codes::Failed,
                             QStringLiteral("two virtual hard disks are named \"%1\"; they cannot share one "
                                            "destination folder")
                                 .arg(name));
        names.insert(name.toLower());
        disk.SetValue(QStringLiteral("HostResource"), wmi::Variant::Strings({r.Folder + u'\\' + name}));
        disk.SetValue(QStringLiteral("PoolId"), QString());
        disks << disk.GetText_(1);
    }

    wmi::Object in = service.Methods_(kMethod).InParameters().SpawnInstance_();
    in.SetValue(QStringLiteral("ComputerSystem"), machine.Path_().Path());
    in.SetValue(QStringLiteral("DestinationHost"), r.Destination);
    in.SetValue(QStringLiteral("MigrationSettingData"), migration.GetText_(1));
    in.SetValue(QStringLiteral("NewSystemSettingData"), system.GetText_(1));
    in.SetValue(QStringLiteral("NewResourceSettingData"), wmi::Variant::Strings(disks));
    const wmi::Object out = service.ExecMethod_(kMethod, in);
    Answer a;
    a.ReturnValue = ReturnValueOf(out);
    const wmi::Variant job = out.IsNull() ? wmi::Variant() : out.Value(QStringLiteral("Job"));
    if (!job.IsEmptyOrNull()) a.Job = job.ToString();
    return a;
}

QString MessageOf(const std::exception& e) {
    return QString::fromStdString(e.what());
}

}  // namespace

std::shared_ptr<TJobItem> TKessavar::MigrateVMInt(const std::shared_ptr<THyperVServerItem>& AServer,
                                                  TVariables& Params) {
    if (!AServer) return nullptr;
    Request r;
    r.MachineId = Text(Params, QStringLiteral("VMName"));
    r.Destination = Text(Params, QStringLiteral("DestinationHost"));
    r.Folder = WithoutTrailingDelimiter(Text(Params, QStringLiteral("DestinationPath")));
    r.Retain = Flag(Params, QStringLiteral("RetainCopy"));
    if (AServer->ServerVersion() < wmi2012) {
        Log(kTitle, TLogSeverity::Error, QStringLiteral("Migration needs a 2012 or later host"));
        return nullptr;
    }

    const QString guid = rtl::CreateGuidNoBraces();
    const std::shared_ptr<TJobItem> job = Jobs.Add(AServer, guid, TJobItem::LogKey + u'\\' + guid);
    {
        auto lock = job->Lock();
        job->Caption = QStringLiteral("Migrate");
        job->HeaderText = kTitle;
        job->Text = QStringLiteral("Migrating virtual machine...");
        job->NoSync = true;
    }
    const std::shared_ptr<TProgressWindow> window = ShowProgressForm(job);
    {
        auto lock = job->Lock();
        job->ProgressForm = window;
    }
    job->Refresh();

    // Anything that keeps the call from giving the job something to follow ends the job with it.
    std::optional<QString> failure;
    try {
        const Answer a =
            engine::HostCall(AServer, [this, host = AServer, r] { return CallMigration(*this, host, r); });
        if (a.ReturnValue == 0 || a.ReturnValue == 4096) {
            {
                auto lock = job->Lock();
                // 0: done, nothing to follow; 4096: the host's job, which the tracked job follows.
                job->ConcreteJob = a.ReturnValue == 4096 ? a.Job : QString();
                job->UseConcreteJob = true;
                job->NoSync = false;
                job->ShowClose = true;
            }
            job->InRefresh = false;
        } else {
            failure = QStringLiteral("%1 returned %2").arg(kMethod).arg(a.ReturnValue);
        }
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (const std::exception& e) {
        failure = MessageOf(e);
    } catch (...) {
        failure = QStringLiteral("%1 failed").arg(kMethod);
    }
    if (failure) job->EndWithoutWork({kErrorPrefix + *failure});

    // Follow the job to its end. A refresh that raises, or nobody getting through to the host for
    // longer than two deadlines, is a lost connection: its line ends the job.
    const std::int64_t stallLimit = 5000 + 2 * std::int64_t(WMILocatorTimeOutMilliSec.load()) + 1000;
    std::uint64_t count = job->RefreshCount.load();
    std::int64_t since = ui::TickCount();
    while (!job->Completed) {
        Pause(kPollMs);
        std::optional<QString> lost;
        try {
            job->Refresh(nullptr);
        } catch (const wmi::ThreadAbandoned&) {
            throw;
        } catch (const std::exception& e) {
            lost = MessageOf(e);
        } catch (...) {
            lost = QStringLiteral("the connection to the host was lost");
        }
        if (job->RefreshCount.load() != count) {
            count = job->RefreshCount.load();
            since = ui::TickCount();
        } else if (!lost && ui::TickCount() - since > stallLimit) {
            AServer->Status = ssOffline;
            lost = QStringLiteral("the host does not answer");
        }
        if (!lost) continue;
        // Also when a refresh left running past the deadline still holds the job: what it may
        // still read changes nothing, and completing it touches neither the host nor its connection.
        job->EndWithoutWork({kErrorPrefix + *lost});
        job->Refresh(nullptr);  // reads nothing: completes the job
    }

    QStringList errors;
    {
        auto lock = job->Lock();
        job->ShowClose = true;
        errors = job->Errors;
    }
    const QString name = HostName(AServer);
    if (!errors.isEmpty()) {
        Log(kTitle, TLogSeverity::Error,
            QStringLiteral("Running command on \"") + name + QStringLiteral("\" \r\n[") +
                rtl::TStringList(errors).CommaText() + u']');
        {
            auto lock = job->Lock();
            if (!job->ProgressForm.expired()) {
                job->Text += QStringLiteral(" Errors:\r\n") + errors.join(QStringLiteral("\r\n"));
                job->ShowClose = true;
            }
        }
        QString box = QStringLiteral("Error Migrating \"") + name + QStringLiteral("\" \r\n[");
        for (const QString& e : errors) box += e + QStringLiteral("\r\n");
        ui::MessageDlg(box + u']', ui::mtError, ui::MsgDlgButtons::OK);
    }
    if (window) window->RefreshIt();
    return job;
}
