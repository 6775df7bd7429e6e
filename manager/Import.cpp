// The import of an exported machine as a tracked job in its progress window: the first
// generation's import methods, whose host job the tracked job then follows; from 2012 a trial
// import into a planned system that validates the disk files, then an import script job
// (ExportImport.cpp has the export).
#include "manager/PSLiterals.h"
#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/HostRemote.h"
#include "model/TJobItem.h"
#include "model/TProgressWindow.h"

#include "platform/ui/Clock.h"
#include "platform/ui/Wait.h"

namespace {

using engine::kQueryFlags;
using engine::ReturnValueOf;
using TConn = THyperVServerItem::TConnectionData;

// The return value by which a method says it has only started a host job: the out-parameters then
// carry that job's path in "Job", and the work itself is still running.
constexpr qint64 kJobStarted = 4096;

// Opens one WMI namespace on the host. The locator is prepared with the connection's encryption
// choice before ConnectServer, because it is that locator which makes the connection. The max-wait
// flag bounds the connection attempt, so an unreachable host cannot hold the calling thread for
// good.
wmi::Services Connect(const TConn& c, const QString& nameSpace) {
    wmi::Locator locator;
    engine::PrepareHostLocator(locator, c.UnCryptedConnection);
    return locator.ConnectServer(c.ServerNameOrIP, nameSpace, c.UserName, c.Password, QString(), QString(),
                                 wmi::wbemConnectFlagUseMaxWait, nullptr);
}

// Makes a WQL string literal. Backslashes and double quotes have a meaning of their own inside
// one, so a path or name put into a query has to come through here rather than be set between
// quotes directly.
QString Quoted(const QString& value) {
    return u'"' + TKessavar::StringAsWQLString(value) + u'"';
}

// Drops trailing backslashes so that callers can append a backslash and a name without doubling
// it: "D:\VMs\\" gives "D:\VMs". A drive root loses its backslash too, "D:\" becoming "D:", and an
// empty path stays empty.
QString WithoutTrailingDelimiter(QString path) {
    while (path.endsWith(u'\\')) path.chop(1);
    return path;
}

// The folder part of a path, as ExtractFilePath gives it (with its delimiter).
QString FolderOf(const QString& path) {
    // Without a backslash lastIndexOf gives -1, so left(0) returns an empty folder. A path that
    // already ends in a backslash comes back whole: "D:\Exp\" stays "D:\Exp\", while
    // "D:\Exp\a.xml" gives "D:\Exp\".
    return path.left(path.lastIndexOf(u'\\') + 1);
}

QString FileNameOf(const QString& path) {
    // The counterpart of FolderOf: with no backslash, mid(0) returns the whole text, and a path
    // that ends in a backslash gives an empty name.
    return path.mid(path.lastIndexOf(u'\\') + 1);
}

// Pauses without holding the UI: its events are served meanwhile.
void Pause(int ms) {
    // The condition is never true, so the wait runs for its full time. Because events are served
    // meanwhile, other UI handlers can run in the middle of an import; no job lock may be held
    // across this call.
    ui::WaitUntil([] { return false; }, ms, 50, ui::WaitMode::ProcessAll);
}

// One import: its job, its host and the host calls it makes, each on a worker under the
// manager's deadline when it runs on the UI thread.
class TImport {
public:
    // FConn is read through FHost, not through the parameter, which has been moved from by then.
    // Members are initialised in the order they are declared, so FHost has to stay declared above
    // FConn.
    TImport(TKessavar& manager, std::shared_ptr<THyperVServerItem> host, std::shared_ptr<TJobItem> job)
        : FManager(manager), FHost(std::move(host)), FJob(std::move(job)), FConn(FHost->ConnectionData()) {}

    // The functions handed to this capture copies of what they need, not references or the import
    // object, since they may run on another thread. Keep to that when adding a host call.
    template <class F>
    auto Call(F fn) {
        return engine::HostCall(FHost, std::move(fn));
    }

    // Shows a progress text. The text is a courtesy: the first failure to show it turns further
    // texts off and the import goes on. An abandoned thread is the exception and must keep
    // unwinding, so it is rethrown before the general handler can swallow it.
    void SetText(const QString& text) {
        if (FTextFailed) return;
        try {
            {
                // The lock covers the assignment alone and is released before Refresh, so the
                // refresh does not run while this scope holds the job.
                auto lock = FJob->Lock();
                FJob->Text = text;
            }
            FJob->Refresh();
        } catch (const wmi::ThreadAbandoned&) {
            throw;
        } catch (...) {
            FTextFailed = true;
        }
    }
    void SetMarque(bool marque) {
        {
            auto lock = FJob->Lock();
            FJob->Marque = marque;
        }
        FJob->Refresh();
    }

    // Must run before any other host call of the import: it sets FServices, which queries and job
    // polling use, and then FService, which Method calls on. The namespace path comes from the
    // connection data.
    void Open() {
        const TConn c = FConn;
        FServices = Call([c] { return Connect(c, c.StringVMIPath); });
        const wmi::Services s = FServices;
        // The service is a single instance, so the first row is returned out of the loop. No row
        // at all raises NotFound, which ends the import before anything on the host has been
        // changed.
        FService = Call([s] {
            for (const wmi::Object& row :
                 s.ExecQuery(QStringLiteral("select * from Msvm_VirtualSystemManagementService"),
                             QStringLiteral("WQL"), kQueryFlags))
                return row;
            throw wmi::Error(wmi::codes::NotFound);
        });
    }

    // Runs a management-service method with the arguments; its out-parameters.
    wmi::Object Method(const QString& method, const std::vector<std::pair<QString, wmi::Variant>>& args) {
        const wmi::Object service = FService;
        return Call([service, method, args] {
            // The arguments go by name into a fresh instance of the method's input class.
            // Parameters that the caller does not name keep the defaults of that instance.
            wmi::Object in = service.Methods_(method).InParameters().SpawnInstance_();
            for (const auto& [name, value] : args) in.SetValue(name, value);
            return service.ExecMethod_(method, in);
        });
    }

    // Follows a host job to its end, at most for the manager's deadline; the reason it failed,
    // empty when it completed.
    QString FollowJob(const QString& method, const QString& jobPath) {
        const wmi::Services s = FServices;
        const std::int64_t deadline = ui::TickCount() + FManager.WMILocatorTimeOutMilliSec.load();
        for (;;) {
            // The job is fetched anew on each round, because a WMI object is a snapshot and its
            // JobState would never change in the copy already held.
            const wmi::Object job = Call([s, jobPath] { return s.Get(jobPath, 0, nullptr); });
            const int state = job.Value(QStringLiteral("JobState")).ToInt();
            // State 7 is completion, lower states are still under way, and higher ones are taken
            // as a failed end. The state is tested before the deadline, so a job found complete on
            // the last poll counts as done even if time has run out.
            if (state == 7) return {};
            if (state > 7) {
                const wmi::Variant text = job.Value(QStringLiteral("ErrorDescription"));
                return QStringLiteral("%1 failed: %2")
                    .arg(method, text.IsEmptyOrNull() ? QString() : text.ToString());
            }
            if (ui::TickCount() >= deadline)
                return QStringLiteral("%1 did not end within %2 ms")
                    .arg(method)
                    .arg(FManager.WMILocatorTimeOutMilliSec.load());
            Pause(100);
        }
    }

    // A method's outcome by its documented codes: 0 done, 4096 its job followed to its end; the
    // error line, empty when it succeeded.
    QString Outcome(const QString& method, const wmi::Object& out) {
        const qint64 rv = ReturnValueOf(out);
        if (rv == 0) return {};
        if (rv == kJobStarted) return FollowJob(method, out.Value(QStringLiteral("Job")).ToString());
        return QStringLiteral("%1 failed with return value %2").arg(method).arg(rv);
    }

    void ImportV1(bool GenerateNewID, const QString& AImportDirectory);
    void ImportV1Ex(bool GenerateNewID, bool CreateACopy, const QString& NewVmName, QString AImportDirectory,
                    const QString& ATargetSnapshotDataRoot, const QString& ATargetVmDataRoot,
                    const QString& ATargetVhdDataRoot);
    void ImportV2(bool GenerateNewID, bool CreateACopy, const QString& NewVmName,
                  const QString& AImportDirectory, const QString& AImportSnapshotDataRoot,
                  const QString& ATargetSnapshotDataRoot, const QString& ATargetVmDataRoot,
                  const QString& ATargetVhdDataRoot);

    // The job's end when the import left it nothing to follow: its reasons, completed at its
    // next refresh.
    void EndWithout(const QStringList& reasons) {
        // Set before the job is ended, so that an exception from the call below does not make
        // ImportMachineInt end the same job a second time.
        FEnded = true;
        FJob->EndWithoutWork(reasons);
    }
    // The job now follows a host job or a script.
    void Release() {
        FEnded = true;
        {
            auto lock = FJob->Lock();
            FJob->NoSync = false;
        }
        FJob->InRefresh = false;
    }
    bool Ended() const { return FEnded; }

private:
    // Hands a host job over to the tracked job instead of waiting for it here, so the import
    // method returns while the host is still working. Unlike FollowJob it gives no outcome.
    void StartFollowing(const QString& jobPath) {
        Pause(3000);
        {
            auto lock = FJob->Lock();
            // The path and the switch that puts it to use are set under one lock, so no other
            // holder of the lock sees the switch on with an old path. Release comes after, when
            // both are in place.
            FJob->ConcreteJob = jobPath;
            FJob->UseConcreteJob = true;
        }
        Release();
    }
    bool Validate(bool CreateACopy, const QString& AImportDirectory, const QString& ATargetVmDataRoot,
                  const QString& ATargetVhdDataRoot, const QString& configurationId, QStringList& errors);
    // Asks the host, not the local file system, since the paths are the host's own. The services
    // passed in must be connected to root\CIMV2, where CIM_DataFile lives.
    bool FileExists(const wmi::Services& cimv2, const QString& path) {
        return Call([cimv2, path] {
            return !wmi::LastOf(
                        cimv2.ExecQuery(
                            QStringLiteral("SELECT Name FROM CIM_DataFile WHERE Name = ") + Quoted(path),
                            QStringLiteral("WQL"), kQueryFlags))
                        .IsNull();
        });
    }

    TKessavar& FManager;
    std::shared_ptr<THyperVServerItem> FHost;
    std::shared_ptr<TJobItem> FJob;
    // Taken once at construction, so that the virtualization namespace and the later CIMV2
    // connections use the same server and account.
    TConn FConn;
    wmi::Services FServices;
    wmi::Object FService;
    bool FTextFailed = false;
    // True once the job's end or its hand-over is settled. ImportMachineInt reads it to decide
    // whether a failure still has to be written into the job.
    bool FEnded = false;
};

// The first generation takes just the folder and the identifier choice; no name or target folders
// can be given. A started job is handed over at once, and any other return value ends the tracked
// job here.
void TImport::ImportV1(bool GenerateNewID, const QString& AImportDirectory) {
    const QString method = QStringLiteral("ImportVirtualSystem");
    const wmi::Object out =
        Method(method, {{QStringLiteral("ImportDirectory"), wmi::Variant(AImportDirectory)},
                        {QStringLiteral("GenerateNewID"), wmi::Variant(GenerateNewID)}});
    const qint64 rv = ReturnValueOf(out);
    if (rv == kJobStarted) return StartFollowing(out.Value(QStringLiteral("Job")).ToString());
    EndWithout({rv == 0 ? QString() : QStringLiteral("%1 failed with return value %2").arg(method).arg(rv)});
}

// Works in two steps: the host describes the export as a settings object, which is changed to the
// wanted name, folders and choices, and is then passed as text to the import proper.
void TImport::ImportV1Ex(bool GenerateNewID, bool CreateACopy, const QString& NewVmName,
                         QString AImportDirectory, const QString& ATargetSnapshotDataRoot,
                         const QString& ATargetVmDataRoot, const QString& ATargetVhdDataRoot) {
    SetMarque(false);
    AImportDirectory = WithoutTrailingDelimiter(AImportDirectory);
    const QString getMethod = QStringLiteral("GetVirtualSystemImportSettingData");
    const wmi::Object got =
        Method(getMethod, {{QStringLiteral("ImportDirectory"), wmi::Variant(AImportDirectory)}});
    const qint64 gotRv = ReturnValueOf(got);
    // Only 0 will do here. The settings object is needed for the next step, so even a code that
    // means a started job is treated as an error.
    if (gotRv != 0)
        return EndWithout(
            {QStringLiteral("Import error: \"%1 failed with return value %2").arg(getMethod).arg(gotRv)});
    const QString text = Call([got, GenerateNewID, CreateACopy, NewVmName, ATargetVmDataRoot,
                               ATargetSnapshotDataRoot, ATargetVhdDataRoot] {
        // The settings arrive as an object embedded in the out-parameters. It is wrapped with the
        // session of the reply so that it can be edited and written; a missing one raises NotFound
        // rather than being used as null.
        const auto data = got.Value(QStringLiteral("ImportSettingData")).ToObjectData();
        if (!data) throw wmi::Error(wmi::codes::NotFound);
        wmi::Object settings(data, got.Session());
        settings.SetValue(QStringLiteral("GenerateNewId"), wmi::Variant(GenerateNewID));
        settings.SetValue(QStringLiteral("CreateCopy"), wmi::Variant(CreateACopy));
        settings.SetValue(QStringLiteral("Name"), wmi::Variant(NewVmName));
        settings.SetValue(QStringLiteral("TargetVmDataRoot"), wmi::Variant(ATargetVmDataRoot));
        settings.SetValue(QStringLiteral("TargetSnapshotDataRoot"), wmi::Variant(ATargetSnapshotDataRoot));
        settings.SetValue(QStringLiteral("TargetVhdDataRoot"), wmi::Variant(ATargetVhdDataRoot));
        settings.Put_();
        // The method takes its settings as a string, so the text is made last, after all values
        // have been set; a value set later would not be in it.
        return settings.GetText_(1);
    });
    SetText(QStringLiteral("Importing VM and copying files. Please wait..."));
    const QString method = QStringLiteral("ImportVirtualSystemEx");
    QString error;
    // A failure of the import call itself becomes the job's reason and the method returns
    // normally. Failures of the earlier host calls are not caught here: they reach
    // ImportMachineInt, which records them and throws them on.
    try {
        const wmi::Object out =
            Method(method, {{QStringLiteral("ImportDirectory"), wmi::Variant(AImportDirectory)},
                            {QStringLiteral("ImportSettingData"), wmi::Variant(text)}});
        const qint64 rv = ReturnValueOf(out);
        if (rv == kJobStarted) return StartFollowing(out.Value(QStringLiteral("Job")).ToString());
        if (rv != 0) error = QStringLiteral("%1 failed with return value %2").arg(method).arg(rv);
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
    }
    EndWithout({error.isEmpty() ? QString() : QStringLiteral("Import error: \"") + error});
}

// Checks the disk files of the planned system before the real import. It is not read-only: a disk
// lying beside the "Virtual Hard Disks" folder of the export is moved into it. Returns false with
// the reasons in errors at the first file that has any.
bool TImport::Validate(bool CreateACopy, const QString& AImportDirectory, const QString& ATargetVmDataRoot,
                       const QString& ATargetVhdDataRoot, const QString& configurationId,
                       QStringList& errors) {
    SetText(QStringLiteral("Validating files..."));
    // AImportDirectory is the path of the definition file here, so its folder is taken first.
    QString source = WithoutTrailingDelimiter(FolderOf(AImportDirectory));
    const QString machines = QStringLiteral("Virtual Machines");
    const qsizetype at = source.indexOf(machines, 0, Qt::CaseInsensitive);
    // Steps up from the folder of definitions to the root of the export. For "D:\Exp\VM1\Virtual
    // Machines\x.xml" the source is 27 characters long and the name of 16 starts at 11; 11 + 16 =
    // 27, so it is the last part and "D:\Exp\VM1" remains. In "D:\Virtual Machines\VM1" 3 + 16 is
    // not 23, and the path is kept.
    if (at >= 0 && at + machines.size() == source.size()) source = WithoutTrailingDelimiter(FolderOf(source));
    const QString destination = WithoutTrailingDelimiter(FolderOf(ATargetVhdDataRoot));
    const QString drive = ExtractDriveOrShare(AImportDirectory);
    const QString vmRoot = WithoutTrailingDelimiter(ATargetVmDataRoot);
    const QString vhdRoot = WithoutTrailingDelimiter(ATargetVhdDataRoot);

    const wmi::Services s = FServices;
    // Collects the disk paths through the planned system's settings: first the settings rows with
    // this identifier, then the storage allocations associated with each. This works only while
    // the planned system exists, so it must not be destroyed before validation.
    const QStringList disks = Call([s, configurationId] {
        QStringList out;
        for (const wmi::Object& setting :
             s.ExecQuery(QStringLiteral(
                             "SELECT * FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemIdentifier = ") +
                             Quoted(configurationId),
                         QStringLiteral("WQL"), kQueryFlags)
                 .All())
            for (const wmi::Object& sasd :
                 s.ExecQuery(QStringLiteral("ASSOCIATORS OF {") + setting.Path_().Path() +
                                 QStringLiteral("} WHERE resultClass = Msvm_StorageAllocationSettingData"),
                             QStringLiteral("WQL"), kQueryFlags)) {
                // HostResource is an array whose first entry is the path of the disk file.
                // Allocations without one are skipped, so they add no empty name to the list.
                const wmi::Variant resource = sasd.Value(QStringLiteral("HostResource"));
                const QList<wmi::Variant> list =
                    resource.IsArray() ? resource.ToArray() : QList<wmi::Variant>();
                if (!list.isEmpty()) out << wmi::CimValueAsText(list.first());
            }
        return out;
    });
    const QString vhdFolder = source + QStringLiteral("\\Virtual Hard Disks");
    for (const QString& disk : disks) {
        const QString name = FileNameOf(disk);
        // CIM_DataFile keeps name and extension apart, without the dot. The split is at the last
        // dot: "Disk.v2.vhdx" gives "Disk.v2" and "vhdx". A name with no dot is used whole with an
        // empty extension.
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString bare = dot < 0 ? name : name.left(dot);
        const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
        const TConn c = FConn;
        // File queries need root\CIMV2, whereas FServices is connected to the virtualization
        // namespace, so a second connection is opened.
        const wmi::Services cimv2 = Call([c] { return Connect(c, QStringLiteral("root\\CIMV2")); });
        // Searches the whole drive or share of the export by name and extension, so files of the
        // same name in unrelated folders can turn up. The folder test below sorts those out.
        const QStringList found = Call([cimv2, drive, bare, extension] {
            QStringList names;
            for (const wmi::Object& f :
                 cimv2.ExecQuery(QStringLiteral("SELECT * FROM CIM_DataFile Where Drive =") + Quoted(drive) +
                                     QStringLiteral("  AND FileName = ") + Quoted(bare) +
                                     QStringLiteral(" AND Extension =") + Quoted(extension),
                                 QStringLiteral("WQL"), kQueryFlags))
                names << engine::TextOf(f, QStringLiteral("Name"));
            return names;
        });
        for (const QString& file : found) {
            // The host gives file names in lower case: the folders are compared without case.
            if (!file.contains(source, Qt::CaseInsensitive) &&
                !file.contains(destination, Qt::CaseInsensitive))
                continue;
            SetText(QStringLiteral("Validating file:\"") + name + u'"');
            // A copy writes new files, so an existing file of the same name in either target root
            // is a conflict. Without a copy this test is left out.
            if (CreateACopy &&
                (FileExists(cimv2, vmRoot + u'\\' + name) || FileExists(cimv2, vhdRoot + u'\\' + name)))
                errors << QStringLiteral("File exist on destination \"") + name;
            // The disk is expected in the export's "Virtual Hard Disks" folder. If it lies
            // directly in the root, as "D:\Exp\VM1\Disk.vhdx", it is moved to "D:\Exp\VM1\Virtual
            // Hard Disks\Disk.vhdx"; if it is in neither place, that is an error.
            if (!FileExists(cimv2, vhdFolder + u'\\' + name)) {
                if (FileExists(cimv2, source + u'\\' + name)) {
                    FHost->CreateFolder(vhdFolder);
                    FHost->RenameFile(source + u'\\' + name, vhdFolder + u'\\' + name);
                    // The file is looked up again after the move, and it is this lookup that
                    // decides whether the move worked.
                    if (!FileExists(cimv2, vhdFolder + u'\\' + name))
                        errors << QStringLiteral("File does NOT exist in source path \"") + vhdFolder;
                } else {
                    errors << QStringLiteral("Error: File does NOT exist on Source \"") + name;
                }
            }
            if (!errors.isEmpty()) return false;
        }
    }
    return true;
}

// Creates a planned system from the definition file, points it at the target folders and validates
// its disks, then removes it and submits a script that does the real import. The planned system
// exists on the host for the duration, so an exit after its creation has to go through destroy.
void TImport::ImportV2(bool GenerateNewID, bool CreateACopy, const QString& NewVmName,
                       const QString& AImportDirectory, const QString& AImportSnapshotDataRoot,
                       const QString& ATargetSnapshotDataRoot, const QString& ATargetVmDataRoot,
                       const QString& ATargetVhdDataRoot) {
    SetMarque(true);
    SetText(QStringLiteral("Importing \"") + AImportDirectory + u'"');
    QString planned;
    // Captures by reference, so it acts on the value that planned has when it is called: nothing
    // before the planned system is known, and nothing again once planned is cleared. Ordinary
    // failures are swallowed so that they do not hide the error that led here.
    const auto destroy = [&] {
        if (planned.isEmpty()) return;
        try {
            const QString method = QStringLiteral("DestroySystem");
            const wmi::Object out =
                Method(method, {{QStringLiteral("AffectedSystem"), wmi::Variant(planned)}});
            // Its end is awaited (within the deadline), its outcome not looked at.
            if (ReturnValueOf(out) == kJobStarted)
                FollowJob(method, out.Value(QStringLiteral("Job")).ToString());
        } catch (const wmi::ThreadAbandoned&) {
            throw;
        } catch (...) {
            // Whatever is left of the trial is the host's to clear.
        }
    };
    try {
        const QString defineMethod = QStringLiteral("ImportSystemDefinition");
        const wmi::Object defined = Method(
            defineMethod, {{QStringLiteral("SystemDefinitionFile"), wmi::Variant(AImportDirectory)},
                           {QStringLiteral("SnapshotFolder"), wmi::Variant(AImportSnapshotDataRoot)},
                           {QStringLiteral("GenerateNewSystemIdentifier"), wmi::Variant(GenerateNewID)}});
        const qint64 rv = ReturnValueOf(defined);
        if (rv == 0) {
            // The planned system's path comes by two routes: directly in the out-parameters when
            // the method finished at once, or through the job's associations when it ran as a host
            // job.
            planned = defined.Value(QStringLiteral("ImportedSystem")).ToString();
        } else if (rv == kJobStarted) {
            const QString jobPath = defined.Value(QStringLiteral("Job")).ToString();
            const QString failed = FollowJob(defineMethod, jobPath);
            // No destroy here, since planned is still empty and there is no path to remove
            // anything by.
            if (!failed.isEmpty()) return EndWithout({failed});
            const wmi::Services s = FServices;
            planned = Call([s, jobPath] {
                for (const wmi::Object& row :
                     s.ExecQuery(QStringLiteral("ASSOCIATORS OF {") + jobPath +
                                     QStringLiteral("} WHERE AssocClass = Msvm_AffectedJobElement"),
                                 QStringLiteral("WQL"), kQueryFlags))
                    if (row.Path_().Path().contains(QLatin1String("Msvm_PlannedComputerSystem"),
                                                    Qt::CaseInsensitive))
                        return row.Path_().Path();
                return QString();
            });
            if (planned.isEmpty())
                return EndWithout({defineMethod + QStringLiteral(" gave no planned system")});
        } else {
            return EndWithout({QStringLiteral("%1 failed with return value %2").arg(defineMethod).arg(rv)});
        }

        const QString snapshotMethod = QStringLiteral("ImportSnapshotDefinitions");
        const QString snapshots =
            Outcome(snapshotMethod,
                    Method(snapshotMethod,
                           {{QStringLiteral("PlannedSystem"), wmi::Variant(planned)},
                            {QStringLiteral("SnapshotFolder"), wmi::Variant(AImportSnapshotDataRoot)}}));
        // Missing or unreadable snapshots do not stop the import: the reason goes to the log as a
        // warning and the trial continues.
        if (!snapshots.isEmpty()) FManager.Log(QStringLiteral("Import"), TLogSeverity::Warning, snapshots);

        const wmi::Services s = FServices;
        const QString path = planned;
        // Finds the settings row of the planned system by the system's Name. A row whose type ends
        // in ":Planned" is returned at once; failing that, the first row found serves, and no row
        // raises NotFound, which the handler below answers by destroying the trial.
        wmi::Object setting = Call([s, path] {
            const wmi::Object system = s.Get(path, 0, nullptr);
            const QString name = engine::TextOf(system, QStringLiteral("Name"));
            // The planned row: a realized machine of that id would answer the query too.
            wmi::Object first;
            for (const wmi::Object& row : s.ExecQuery(
                     QStringLiteral("SELECT *  FROM Msvm_VirtualSystemSettingData WHERE ConfigurationID = ") +
                         Quoted(name),
                     QStringLiteral("WQL"), kQueryFlags)) {
                if (engine::TextOf(row, QStringLiteral("VirtualSystemType"))
                        .endsWith(QLatin1String(":Planned")))
                    return row;
                if (first.IsNull()) first = row;
            }
            if (first.IsNull()) throw wmi::Error(wmi::codes::NotFound);
            return first;
        });
        const QString configurationId = engine::TextOf(setting, QStringLiteral("ConfigurationID"));
        // These assignments change the local object alone. The host learns of them through
        // ModifySystemSettings, which receives the object as text, so they must all come before
        // GetText_.
        setting.SetValue(QStringLiteral("ElementName"), wmi::Variant(NewVmName));
        setting.SetValue(QStringLiteral("ConfigurationDataRoot"), wmi::Variant(ATargetVmDataRoot));
        setting.SetValue(QStringLiteral("SnapshotDataRoot"), wmi::Variant(ATargetSnapshotDataRoot));
        setting.SetValue(QStringLiteral("SwapFileDataRoot"), wmi::Variant(ATargetVhdDataRoot));
        const QString modifyMethod = QStringLiteral("ModifySystemSettings");
        const QString modified = Outcome(
            modifyMethod,
            Method(modifyMethod, {{QStringLiteral("SystemSettings"), wmi::Variant(setting.GetText_(1))}}));
        if (!modified.isEmpty()) {
            // The trial is removed before the job is ended, so the job does not complete while its
            // planned system is still being cleared away.
            destroy();
            return EndWithout({modified});
        }

        QStringList errors;
        if (!Validate(CreateACopy, AImportDirectory, ATargetVmDataRoot, ATargetVhdDataRoot, configurationId,
                      errors)) {
            destroy();
            return EndWithout(errors);
        }

        // Each value through the job route's literal, so that no quote in a folder ends it.
        QStringList lines;
        // A value that cannot be written as a literal sets this flag, and the line gets an empty
        // value in its place. The script is then not submitted, because the flag is tested once
        // all five folders have been assigned.
        bool refused = false;
        const auto assign = [&](const char* variable, const QString& value) {
            const std::optional<QString> literal = pstext::JobLiteral(value);
            if (!literal) refused = true;
            lines << QLatin1String(variable) + QStringLiteral(" = ") + literal.value_or(QString());
        };
        assign("$SourceFile", AImportDirectory);
        assign("$SourceSnapshotFilePath", AImportSnapshotDataRoot);
        assign("$DestinationPath", ATargetVmDataRoot);
        assign("$DestinationSnapShotDataRoot", ATargetSnapshotDataRoot);
        assign("$DestinationVhdDataRoot", ATargetVhdDataRoot);
        if (refused) {
            destroy();
            return EndWithout({QStringLiteral("Import error: \"a folder name cannot stand in a script")});
        }
        QString compare = QStringLiteral("$report = Compare-VM -Path $SourceFile");
        // A new identifier goes with a copy only, as Compare-VM accepts -GenerateNewId just
        // together with -Copy. So with both choices set the command gets both switches, and with
        // GenerateNewID alone it gets neither.
        if (GenerateNewID && CreateACopy) compare += QStringLiteral(" -GenerateNewId");
        // Without a copy the machine is registered from where its files are, and the command has
        // the source path alone; the destination variables are still assigned in the script but
        // not used.
        if (CreateACopy)
            compare += QStringLiteral(
                " -VirtualMachinePath $DestinationPath -VhdDestinationPath $DestinationVhdDataRoot "
                "-SnapshotFilePath $DestinationSnapShotDataRoot -Copy");
        // Each repair gets only the sources of its own type: any other would fail to bind and
        // report errors for an import that went well.
        lines << compare << QStringLiteral("foreach ($item in $report.Incompatibilities)")
              << QStringLiteral("{")
              << QStringLiteral(
                     "if ($item.Source -is [Microsoft.HyperV.PowerShell.VMNetworkAdapter]) "
                     "{ $item.Source | Disconnect-VMNetworkAdapter }")
              << QStringLiteral(
                     "if (($item.Source -is [Microsoft.HyperV.PowerShell.VirtualMachine]) -or "
                     "($item.Source -is [Microsoft.HyperV.PowerShell.VMSnapshot])) "
                     "{ $item.Source | Remove-VMSavedState }")
              << QStringLiteral("}") << QStringLiteral("import-vm -CompatibilityReport $report -AsJob");
        // The trial has served: its planned machine goes before the script runs, as the script's
        // import of the same id would otherwise meet it on the host.
        destroy();
        // Makes the later calls of destroy do nothing, including the one in the handler should
        // submitting the script fail.
        planned.clear();
        SetText(QStringLiteral("Submitting job to remote host. Please wait..."));
        // It has to be set before the call: if the runner throws, ImportMachineInt must see the
        // job as already ended and not end it again.
        FEnded = true;  // the runner takes the job over, its flags included
        FManager.ExecutePSScript(FHost, lines, FJob, false, false);
        {
            auto lock = FJob->Lock();
            FJob->NoSync = false;
        }
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (...) {
        // Covers failures thrown by the host calls after the planned system was created, such as a
        // lost connection. The original exception goes on to ImportMachineInt, which puts it into
        // the job.
        destroy();
        throw;
    }
    destroy();
}

}  // namespace

// Creates the job and its window, opens the host and picks the import by server version. On
// success the returned job may still be running. On failure the reason is stored in the job and
// the exception is thrown as well, so the caller must handle it although the window already shows
// the job.
std::shared_ptr<TJobItem> TKessavar::ImportMachineInt(
    const std::shared_ptr<THyperVServerItem>& AServer, bool GenerateNewID, bool CreateACopy,
    const QString& NewVmName, const QString& AImportDirectory, const QString& AImportSnapshotDataRoot,
    const QString& ATargetSnapshotDataRoot, const QString& ATargetVmDataRoot,
    const QString& ATargetVhdDataRoot) {
    if (!AServer) throw wmi::Error(wmi::codes::InvalidParameter);
    const QString guid = CreateGuid(true);
    // Held against the sweep (InRefresh is set in a new job) until the import is done with it.
    std::shared_ptr<TJobItem> job = Jobs.Add(AServer, guid, TJobItem::LogKey + u'\\' + guid);
    {
        auto lock = job->Lock();
        job->Caption = QStringLiteral("Import");
        job->HeaderText = QStringLiteral("Importing VM");
        job->Text = QStringLiteral("Validating virtual machine...");
    }
    // Called without the job's lock, which is taken again just to store the window in the job.
    const std::shared_ptr<TProgressWindow> window = ShowProgressForm(job);
    {
        auto lock = job->Lock();
        job->ProgressForm = window;
    }
    job->Refresh();
    {
        auto lock = job->Lock();
        // Set after the first refresh has shown the texts above. It stays set while the import
        // methods work and is cleared when the job is handed to a host job or a script.
        job->NoSync = true;
    }
    TImport import(*this, AServer, job);
    try {
        import.Open();
        const TWMIVersionType version = AServer->ServerVersion();
        // The first test is for equality: wmi2008 alone goes to ImportV1, other versions below
        // wmi2012 go to ImportV1Ex, and wmi2012 and later go to ImportV2.
        if (version == wmi2008)
            import.ImportV1(GenerateNewID, AImportDirectory);
        else if (version < wmi2012)
            import.ImportV1Ex(GenerateNewID, CreateACopy, NewVmName, AImportDirectory,
                              ATargetSnapshotDataRoot, ATargetVmDataRoot, ATargetVhdDataRoot);
        else
            import.ImportV2(GenerateNewID, CreateACopy, NewVmName, AImportDirectory, AImportSnapshotDataRoot,
                            ATargetSnapshotDataRoot, ATargetVmDataRoot, ATargetVhdDataRoot);
    } catch (const std::exception& e) {
        // The job keeps the reason and completes, rather than waiting for a script that never comes.
        if (!import.Ended()) {
            import.EndWithout({QStringLiteral("Import error: \"") + QString::fromStdString(e.what())});
        } else {
            auto lock = job->Lock();
            job->NoSync = false;  // the runner failed to start the script and has ended the job
        }
        throw;
    }
    // A guard for an import path that returns without settling the job: it would otherwise stay
    // held against the sweep.
    if (!import.Ended()) import.Release();
    return job;
}
