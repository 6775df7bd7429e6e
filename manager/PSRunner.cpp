// The PowerShell job route: the wrapper script stored in the job key, the process that runs it,
// the waits of the runner, the sweep of unfinished jobs and the take-up of keys left on a host.
#include "manager/PSLiterals.h"
#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/HostRemote.h"
#include "model/TProgressWindow.h"

#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/Clock.h"
#include "platform/ui/UiService.h"
#include "platform/ui/Wait.h"

#include <QRegularExpression>

namespace {

// StartPSScript turns a line that begins with exactly this text into a write of the JobText value.
// What follows must be one PowerShell value, so a message of several words needs its quotes.
const QString kShowMessage = QStringLiteral("ShowMessage ");
const QString kFailedToStart = QStringLiteral("Failed to start script!");
const QString kNulRefused = QStringLiteral("A command line holds a NUL character; nothing was sent.");

// Sleeps ms of scaled time; on the UI thread serving its events meanwhile.
void Pause(std::int64_t ms) {
    if (ui::IsUiThread()) {
        ui::SleepProcessing(ms);
    } else {
        ui::Sleep(ms);
    }
}

// A waiting owner draws the job's window whenever the job may have news, besides its timer.
void Redraw(const std::shared_ptr<TJobItem>& job) {
    if (!ui::IsUiThread()) return;
    std::shared_ptr<TProgressWindow> window;
    {
        auto lock = job->Lock();
        window = job->ProgressForm.lock();
    }
    if (window) window->RefreshIt();
}

QString HostName(const std::shared_ptr<THyperVServerItem>& host) {
    return host ? host->ConnectionData().ServerNameOrIP : QString();
}

// "[" + the errors as comma text + "]" for the log, each followed by a line break for a box.
QString LogList(const QStringList& errors) {
    return u'[' + rtl::TStringList(errors).CommaText() + u']';
}
QString BoxList(const QStringList& errors) {
    QString text = QStringLiteral("[");
    for (const QString& e : errors) text += e + QStringLiteral("\r\n");
    return text + u']';
}

// Ends a wait whose job nobody gets through to the host for any more (the refresh that holds it
// hangs on the host): the host counts as unreachable.
class TStallWatch {
public:
    // For a deadline of 10000 ms the limit is 5000 + 20000 + 1000 = 26000 ms. The time runs from
    // construction, so build the watch right before the loop it guards.
    TStallWatch(const std::shared_ptr<TJobItem>& job, int deadlineMs)
        : FJob(job),
          FLimit(5000 + 2 * std::int64_t(deadlineMs) + 1000),
          FCount(job->RefreshCount.load()),
          FSince(ui::TickCount()) {}
    // Call it on each pass of a wait loop. A changed refresh count restarts the time, so a long
    // job that is still being read does not trip it. Once the limit is exceeded the host is marked
    // offline and the throw ends the wait, which has no total time limit.
    void Check(const std::shared_ptr<THyperVServerItem>& host) {
        const std::uint64_t count = FJob->RefreshCount.load();
        if (count != FCount) {
            FCount = count;
            FSince = ui::TickCount();
            return;
        }
        if (ui::TickCount() - FSince <= FLimit) return;
        if (host) host->Status = ssOffline;
        throw wmi::Error(wmi::codes::RpcUnavailable);
    }

private:
    std::shared_ptr<TJobItem> FJob;
    std::int64_t FLimit;
    std::uint64_t FCount;
    std::int64_t FSince;
};

bool IsGuidName(const QString& name) {
    static const QRegularExpression guid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return guid.match(name).hasMatch();
}

// Ends a job on this side without a report from the host; status 5 is also what the wrapper's
// catch block writes. The details are stored under the lock before Completed is set, so a waiter
// that sees Completed finds the error in place.
void CompleteFailed(const std::shared_ptr<TJobItem>& job, const QString& error) {
    {
        auto lock = job->Lock();
        job->Errors << error;
        job->ScriptStatus = QStringLiteral("5");
        job->EndDateTimeStr = rtl::FormatDateTime(QStringLiteral("ddddd tt"), ui::Now());
        job->ShowClose = true;
    }
    job->Completed = true;
}

}  // namespace

QString TKessavar::StringAsPSString(const QString& ASource) {
    return ASource + u' ';
}

// ScriptStatus is the wrapper's signal to this side: 0 once it runs, 1 while its PowerShell jobs
// run, 10 at the regular end, 5 when a terminating error reached the catch. PrecompilePowerShell
// relies on 10 meaning a full run.
QStringList TKessavar::WrapperScript(const QString& AGUID, const QString& ARegPath,
                                     const QStringList& APrepared, bool StartAsJobs) {
    auto set = [&](const QString& name, const QString& value) {
        return QStringLiteral("Set-ItemProperty -Path ") + ARegPath + QStringLiteral(" -Name ") + name +
               QStringLiteral(" -Value ") + value + QStringLiteral(" -ErrorAction SilentlyContinue");
    };
    QStringList s;
    s << QStringLiteral("try {") << QStringLiteral("$JobGUID = \"") + AGUID + u'"'
      << QStringLiteral("$RegPath = \"") + ARegPath + u'"'
      << QStringLiteral("$keyExist = Get-Item -LiteralPath $RegPath -ErrorAction SilentlyContinue")
      << set(QStringLiteral("ScriptStatus"), QStringLiteral("\"0\""));
    if (StartAsJobs) {
        // TakeUpJobs recognises this form by the exact text of the opening line, so the two must
        // be changed together.
        s << QStringLiteral("Start-Job -ScriptBlock {") << QStringLiteral("echo \"\"");
        for (const QString& line : APrepared) {
            // A doubled double quote inside the string stands for one, so the echo shows the line
            // in quotes after PS>. The line must hold no plain double quote, which would end the
            // string; StartPSScript has replaced them.
            s << QStringLiteral("echo \"\"\"PS>") + pstext::EchoEscaped(line) + QStringLiteral("\"\"\"");
            s << line;
        }
        s << QStringLiteral("}");
    } else {
        // Here the lines run in the wrapper itself, inside its try, so a terminating error skips
        // everything below and ends in the catch with status 5.
        s << APrepared;
    }
    // The loop copies the job state to the key, pausing 100 ms a pass, until no job is running or
    // waiting to start; with no job at all it is passed over. Status 10 is written after the
    // results and errors, so a reader that sees it finds them in the key.
    s << QStringLiteral("$Job = Get-Job")
      << QStringLiteral("While (($Job.State -match 'Running') -OR ($Job.State -match 'NotStarted'))")
      << QStringLiteral("{") << QStringLiteral("if ($keyExist)") << QStringLiteral("{")
      << set(QStringLiteral("Progress"), QStringLiteral("$Job.Progress"))
      << set(QStringLiteral("JobStateInfo"), QStringLiteral("$Job.JobStateInfo"))
      << set(QStringLiteral("State"), QStringLiteral("$Job.State"))
      << set(QStringLiteral("Output"), QStringLiteral("$Job.Output"))
      << set(QStringLiteral("ScriptStatus"), QStringLiteral("\"1\"")) << QStringLiteral("}")
      << QStringLiteral("Start-Sleep -m 100") << QStringLiteral("}")
      << set(QStringLiteral("Progress"), QStringLiteral("$Job.Progress"))
      << set(QStringLiteral("JobStateInfo"), QStringLiteral("$Job.JobStateInfo"))
      << set(QStringLiteral("State"), QStringLiteral("\"Completed\""))
      << set(QStringLiteral("Output"), QStringLiteral("$Job.Output"))
      << QStringLiteral("$Res = get-Job | Receive-Job -ErrorAction SilentlyContinue")
      << QStringLiteral("try {") << set(QStringLiteral("Result"), QStringLiteral("$Res -type MultiString"))
      << QStringLiteral("}") << QStringLiteral("catch {") << QStringLiteral("write-host Darn")
      << QStringLiteral("}") << set(QStringLiteral("Result"), QStringLiteral("$Res"))
      << set(QStringLiteral("ResultID"), QStringLiteral("$Res.Id"))
      << QStringLiteral("$ErrorsOut ='\"Generated Errors:\"'")
      << QStringLiteral("foreach ($Err in $Error)")
      // Each message in double quotes with its own double quotes doubled, so the reader's comma
      // text gives it back whole.
      << QStringLiteral("{$ErrorsOut = $ErrorsOut+',\"'+([string]$Err -replace '\"','\"\"')+'\"'}")
      << set(QStringLiteral("Errors"), QStringLiteral("$ErrorsOut"))
      << set(QStringLiteral("ScriptStatus"), QStringLiteral("\"10\"")) << QStringLiteral("}")
      << QStringLiteral("catch {") << set(QStringLiteral("ScriptStatus"), QStringLiteral("\"5\""))
      << QStringLiteral("}") << QStringLiteral(" ");
    return s;
}

// On the host the command first copies ScriptSource from the key into the temp file and then runs
// that file. The key and the file path stand unquoted in it, so neither may hold a blank.
QString TKessavar::ScriptCommandLine(const QString& AKey, const QString& TempFile) {
    // UTF-8: a machine, switch or folder name outside ASCII must reach the script as it is.
    return QStringLiteral("powershell.exe -noprofile -executionpolicy bypass \"((Get-ItemProperty HKLM:\\") +
           AKey + QStringLiteral(" | select -ExpandProperty ScriptSource) | out-file ") + TempFile +
           QStringLiteral(" -encoding utf8) | ") + TempFile + u'"';
}

// Returns without waiting for the script to start. With Running true the caller has to delete
// TempFile; with false the returned job is already completed with its reason and nothing is left
// to clean up. ScriptSource is changed in place.
std::shared_ptr<TJobItem> TKessavar::StartPSScript(const std::shared_ptr<THyperVServerItem>& AServer,
                                                   QStringList& ScriptSource,
                                                   const std::shared_ptr<TJobItem>& ExistingJob,
                                                   bool StartAsJobs, QString& TempFile, bool& Running) {
    Running = false;
    // Turns -Name "a" into -Name 'a'. A variable inside such quotes is then no longer expanded,
    // and a value that needs a real double quote must come through JobLiteral, which writes it as
    // [char]34.
    for (QString& line : ScriptSource) line.replace(u'"', u'\'');
    std::shared_ptr<TJobItem> job = ExistingJob ? ExistingJob : Jobs.Add(AServer);
    const QString key = job->RegKey;
    const QString path = QStringLiteral("HKLM:\\") + key;
    QString windows;
    {
        auto lock = engine::ModelLockOf(this);
        windows = AServer ? AServer->WindowsDirectory : QString();
        LastPSGUID = job->JobGUID;
    }
    if (windows.isEmpty()) windows = QStringLiteral("C:\\Windows");
    const QString tempFile = windows + QStringLiteral("\\Temp\\") + job->JobGUID + QStringLiteral(".ps1");
    TempFile = tempFile;
    // Held against the sweep while the key and the process do not exist yet.
    job->InRefresh = true;
    {
        auto lock = job->Lock();
        job->StartAsJobs = StartAsJobs;
    }
    // Refused before the host is touched: no key, file or process exists yet, so completing and
    // releasing the job is enough. A null host must be caught here because the steps below call
    // it.
    if (!AServer || std::any_of(ScriptSource.cbegin(), ScriptSource.cend(),
                                [](const QString& l) { return l.contains(QChar(0)); })) {
        // A NUL would cut the stored line short and run something else than was asked.
        if (AServer) Log(QStringLiteral("Run PowerShell"), TLogSeverity::Error, kNulRefused);
        CompleteFailed(job, AServer ? kNulRefused : kFailedToStart);
        job->InRefresh = false;
        return job;
    }

    QStringList prepared;
    for (QString& line : ScriptSource) {
        if (line.trimmed().isEmpty()) continue;
        if (line.startsWith(kShowMessage))
            line = QStringLiteral("Set-ItemProperty -Path ") + path +
                   QStringLiteral(" -Name JobText -Value ") + line.mid(kShowMessage.size()) +
                   QStringLiteral(" -ErrorAction SilentlyContinue");
        prepared << StringAsPSString(line);
    }
    // The order matters: the key comes before its values, and ScriptSource before the process,
    // which reads its script from there.
    AServer->CreateRegKey(key);
    AServer->SetRegStr(key, QStringLiteral("StartDateTime"),
                       rtl::FormatDateTime(QStringLiteral("ddddd tt"), ui::Now()));
    AServer->SetMultiRegStr(key, QStringLiteral("ScriptSource"),
                            WrapperScript(job->JobGUID, path, prepared, StartAsJobs));

    auto deleteScript = [&] { DeleteScriptFile(AServer, tempFile); };
    int pid = 0;
    {
        auto lock = job->Lock();
        job->ProcessID = 0;
    }
    try {
        pid = AServer->CreateRemoteProcess(ScriptCommandLine(key, tempFile));
    } catch (const wmi::ThreadAbandoned&) {
        // Left behind by a manager that may be gone: its clean-up is nothing of ours any more.
        throw;
    } catch (...) {
        job->InRefresh = false;
        deleteScript();
        throw;
    }
    {
        auto lock = job->Lock();
        job->ProcessID = pid;
    }
    AServer->SetRegStr(key, QStringLiteral("ProcessID"), QString::number(pid));
    // The key is deleted so that a later TakeUpJobs does not list this run as a job left behind.
    if (pid < 1) {
        // Nothing runs that could ever report: the job ends now, with this reason alone.
        AServer->DelRegKey(key);
        CompleteFailed(job, kFailedToStart);
        job->InRefresh = false;
        deleteScript();
        return job;
    }
    // The sweep may read the job from here on, with its key, script and process id in place.
    job->InRefresh = false;
    Running = true;
    return job;
}

// A best effort: a file that cannot be deleted must not change the outcome of the job, so errors
// other than ThreadAbandoned are dropped.
void TKessavar::DeleteScriptFile(const std::shared_ptr<THyperVServerItem>& AServer, const QString& TempFile) {
    try {
        AServer->DeleteFile(TempFile);
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (...) {
    }
}

// Waits for the script to start even when WaitForJob is false, up to StartLimitMilliSec. With
// WaitForJob it then stays until the job completes; the stall watch ends that wait by a throw when
// refreshes stop, but a long script as such has no limit.
std::shared_ptr<TJobItem> TKessavar::ExecutePSScript(const std::shared_ptr<THyperVServerItem>& AServer,
                                                     QStringList& ScriptSource,
                                                     const std::shared_ptr<TJobItem>& ExistingJob,
                                                     bool WaitForJob, bool StartAsJobs) {
    QString tempFile;
    bool running = false;
    const std::shared_ptr<TJobItem> job =
        StartPSScript(AServer, ScriptSource, ExistingJob, StartAsJobs, tempFile, running);
    if (!running) return job;
    const std::int64_t start = ui::TickCount();
    while (!job->Started() && !job->Completed && ui::TickCount() - start < StartLimitMilliSec) {
        Pause(100);
        job->Refresh();  // the sweep reads the key at its next pass
        Redraw(job);
        auto lock = job->Lock();
        // Set back to zero on each pass while the script still has time to start; a wait that runs
        // out stores 10 instead.
        job->NotStartedCount = 0;
    }
    if (!job->Started() && !job->Completed) {
        auto lock = job->Lock();
        job->NotStartedCount = 10;
    }
    // Not before the start wait is over: the remote command writes this file itself, so an earlier
    // delete could come before the file is written or read.
    DeleteScriptFile(AServer, tempFile);
    if (WaitForJob) {
        TStallWatch stall(job, WMILocatorTimeOutMilliSec);
        while (!job->Completed) {
            Pause(100);
            job->Refresh();
            Redraw(job);
            stall.Check(AServer);
        }
    }
    return job;
}

// Errors are examined once, at the end. With WaitForJob false that covers just those reported so
// far; later ones stay in the job, neither filtered nor logged here. Showerrors governs the
// message box alone, while the log gets the remaining errors either way.
std::shared_ptr<TJobItem> TKessavar::RunPSCommands(const std::shared_ptr<THyperVServerItem>& AServer,
                                                   const QString& ACommands, bool WaitForJob,
                                                   bool ShowProgress, const QString& Headertext,
                                                   const QString& AMessage, bool Showerrors, bool StartAsJob,
                                                   const QString& IgnoreErrors, bool DoNotCloseDialog) {
    rtl::TStringList harmless;
    // Messages are compared whole and in upper case: an entry Busy drops BUSY but not Busy now.
    harmless.SetCommaText(IgnoreErrors.toUpper());
    std::shared_ptr<TJobItem> job = Jobs.Add(AServer);
    std::shared_ptr<TProgressWindow> window;
    if (ShowProgress) {
        {
            auto lock = job->Lock();
            job->Marque = true;
            job->Caption = QStringLiteral("Command");
            job->HeaderText = Headertext;
            job->Text = AMessage;
        }
        window = ShowProgressForm(job);
        auto lock = job->Lock();
        job->ProgressForm = window;
    }
    auto closeWindow = [&] {
        if (window && !DoNotCloseDialog) window->Close();
    };
    try {
        // Each line break starts a new command, so a value that contains one must come through
        // JobLiteral, which writes it as [char]13 or [char]10 and keeps the command on one line.
        QStringList lines = ACommands.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        ExecutePSScript(AServer, lines, job, false, StartAsJob);
        job->Refresh();
        if (WaitForJob) {
            TStallWatch stall(job, WMILocatorTimeOutMilliSec);
            while (!job->Completed) {
                Pause(50);
                job->Refresh(nullptr);
                Redraw(job);
                stall.Check(AServer);
            }
        }
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (...) {
        closeWindow();
        throw;
    }
    QStringList errors;
    {
        auto lock = job->Lock();
        // Runs from the end so that a removal does not shift the entries still to be checked. The
        // harmless messages leave the job itself, so its later readers do not see them either.
        for (int i = job->Errors.size() - 1; i >= 0; --i)
            if (harmless.IndexOf(job->Errors[i].toUpper()) >= 0) job->Errors.removeAt(i);
        // A copy, so that the log and the message box below work without holding the job's lock.
        errors = job->Errors;
    }
    if (!errors.isEmpty()) {
        const QString name = HostName(AServer);
        Log(Headertext, TLogSeverity::Error,
            QStringLiteral("Running command on \"") + name + QStringLiteral("\" \r\n") + LogList(errors));
        if (window) {
            auto lock = job->Lock();
            job->HeaderText = Headertext;
            job->Text = AMessage + QStringLiteral(" Errors:\r\n") + errors.join(QStringLiteral("\r\n"));
        }
        if (Showerrors)
            ui::MessageDlg(QStringLiteral("Error running command on \"") + name + QStringLiteral("\" \r\n") +
                               BoxList(errors),
                           ui::mtError, ui::MsgDlgButtons::OK);
    }
    closeWindow();
    return job;
}

// Returns the same job whether it completed or the time ran out, so the caller must test
// Completed. A failed refresh does not end the wait, and ThreadAbandoned is the one exception
// passed on.
std::shared_ptr<TJobItem> TKessavar::WaitForJob(const std::shared_ptr<THyperVServerItem>& CurrentServer,
                                                bool Showerrors, const std::shared_ptr<TJobItem>& ExistingJob,
                                                int WaitMaxSeconds) {
    if (!ExistingJob) return nullptr;
    try {
        // Widened before the multiplication: 3000000 seconds are 3000000000 ms, more than a 32-bit
        // int holds. With zero seconds the errors already in the job are still reported.
        const std::int64_t deadline = ui::TickCount() + std::int64_t(WaitMaxSeconds) * 1000;
        while (!ExistingJob->Completed && ui::TickCount() < deadline) {
            Pause(50);
            try {
                ExistingJob->Refresh(nullptr);
            } catch (const wmi::ThreadAbandoned&) {
                throw;
            } catch (...) {
            }
        }
        QStringList errors;
        QString header;
        {
            auto lock = ExistingJob->Lock();
            errors = ExistingJob->Errors;
            header = ExistingJob->HeaderText;
        }
        if (!errors.isEmpty()) {
            const QString name = HostName(CurrentServer);
            Log(header, TLogSeverity::Error,
                QStringLiteral("Executing job on: \"") + name + QStringLiteral("\" \r\n") + LogList(errors));
            if (Showerrors)
                ui::MessageDlg(QStringLiteral("Error executing job on: \"") + name +
                                   QStringLiteral("\" \r\n") + BoxList(errors),
                               ui::mtError, ui::MsgDlgButtons::OK);
        }
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (...) {
    }
    return ExistingJob;
}

// Wraps a WMI job in a list entry under a fresh GUID, so that the other overload can wait for it
// like a script job. The result is null when the entry could not be added.
std::shared_ptr<TJobItem> TKessavar::WaitForJob(const std::shared_ptr<THyperVServerItem>& CurrentServer,
                                                bool Showerrors, const wmi::Object& WMIJob,
                                                int WaitMaxSeconds) {
    std::shared_ptr<TJobItem> job;
    try {
        const QString guid = rtl::CreateGuidNoBraces();
        job = Jobs.Add(CurrentServer, guid, TJobItem::LogKey + u'\\' + guid);
        {
            auto lock = job->Lock();
            job->UseConcreteJob = true;
        }
        if (!WMIJob.IsNull()) {
            try {
                // If the path cannot be read, ConcreteJob stays as it was and the wait still goes
                // ahead until its deadline.
                const QString path = WMIJob.Path_().Path();
                auto lock = job->Lock();
                job->ConcreteJob = path;
            } catch (const wmi::ThreadAbandoned&) {
                throw;
            } catch (...) {
            }
        }
        job->InRefresh = false;
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (...) {
        return job;
    }
    return WaitForJob(CurrentServer, Showerrors, job, WaitMaxSeconds);
}

void TKessavar::SweepJobs(TIdleThread* FromThread) {
    const std::int64_t now = ui::TickCount();
    for (const std::shared_ptr<TJobItem>& job : Jobs.Snapshot()) {
        // The difference is signed, so a LastRefreshed in the future, as TakeUpJobs sets it, gives
        // a negative value and the job is passed over.
        if (job->Completed || now - job->LastRefreshed.load() <= 5000) continue;
        try {
            job->Refresh(FromThread);
        } catch (const wmi::ThreadAbandoned&) {
            throw;
        } catch (...) {
        }
    }
}

// Lists the jobs whose keys are still on the host, so that the sweep follows them. A failure ends
// this pass silently; jobs added before it stay listed, and a later call skips those and goes on
// to the rest.
void TKessavar::TakeUpJobs(const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer) return;
    try {
        const wmi::Services cimv2 = AServer->ConnectCimv2(true);
        for (const QString& name : hostremote::RegSubKeys(cimv2, TJobItem::LogKey)) {
            // A key the runner did not name is not ours to read or delete.
            if (!IsGuidName(name) || Jobs.ItemByGUID(name)) continue;
            const QString key = TJobItem::LogKey + u'\\' + name;
            bool multi = false;
            const QStringList source =
                hostremote::RegMultiStr(cimv2, key, QStringLiteral("ScriptSource"), multi);
            // A remote read lies between the check above and this call, so the name may have been
            // listed meanwhile; the null result then leaves that job alone.
            std::shared_ptr<TJobItem> job = Jobs.AddUnlessListed(AServer, name, key);
            if (!job) continue;
            {
                auto lock = job->Lock();
                job->StartAsJobs = source.contains(QStringLiteral("Start-Job -ScriptBlock {"));
            }
            // Puts off the first sweep: at tick 100000 this stores 115000, and SweepJobs reads the
            // job once the tick is past 120000.
            job->LastRefreshed = ui::TickCount() + 15000;
            job->InRefresh = false;
        }
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (...) {
    }
}

// Meant to be called repeatedly, one step at a time: a pending job is followed to its end and
// cleaned up; otherwise a host neither handled nor marked gets the script started. The model lock
// is released before the remote calls, so a slow host does not block the model.
void TKessavar::PrecompilePowerShell(const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer) return;
    const QString key = QStringLiteral("SOFTWARE\\Corvantis\\Orlesk");
    std::shared_ptr<TJobItem> pending;
    bool handled = false;
    {
        auto lock = engine::ModelLockOf(this);
        pending = AServer->PSPrecompileJob;
        handled = AServer->PSPrecompileHandled;
    }
    if (pending) {
        // Only a run that ended as it should marks the host prepared; any other end leaves it unmarked.
        if (!pending->Completed) return;
        bool ran = false;
        {
            auto lock = pending->Lock();
            ran = pending->ScriptStatus == QLatin1String("10");
        }
        if (ran) AServer->SetRegStr(key, QStringLiteral("PSOptimized"), QStringLiteral("1"));
        QString script;
        {
            auto lock = engine::ModelLockOf(this);
            script = AServer->PSPrecompileScript;
        }
        DeleteScriptFile(AServer, script);
        // Pending until its script is gone too: nothing of it runs on the host after this.
        auto lock = engine::ModelLockOf(this);
        // PSPrecompileHandled stays set, so the next call does not start a second run, even after
        // a failed one.
        AServer->PSPrecompileJob.reset();
        return;
    }
    if (handled || !AServer->Active || AServer->Status != ssConnected) return;
    if (AServer->GetRegStr(key, QStringLiteral("PSOptimized")) == QLatin1String("1")) {
        auto lock = engine::ModelLockOf(this);
        AServer->PSPrecompileHandled = true;
        return;
    }
    Log(QStringLiteral("Connecting"), TLogSeverity::Information, QStringLiteral("Optimizing Powershell"));
    // The path is set to the runtime directory so that ngen is found by its bare name. An assembly
    // without a file location is passed over: return inside the block moves on to the next one.
    QStringList lines{
        QStringLiteral("$env:path = [Runtime.InteropServices.RuntimeEnvironment]::GetRuntimeDirectory()"),
        QStringLiteral("[AppDomain]::CurrentDomain.GetAssemblies() | % {"),
        QStringLiteral("if (! $_.location) {return}"),
        QStringLiteral("ngen install $_.location | % {\"`t$_\"}"), QStringLiteral("}")};
    // Started without the runner's wait for the start: the host thread goes on polling, and
    // follows the job at this step of its later cycles (the sweep reads the job key meanwhile).
    std::shared_ptr<TJobItem> job;
    QString script;
    bool running = false;
    try {
        job = StartPSScript(AServer, lines, nullptr, false, script, running);
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (...) {
    }
    // Handled is set even when the start failed or threw, so the host is not tried again on each
    // cycle. A job that does not run is not kept as pending.
    auto lock = engine::ModelLockOf(this);
    AServer->PSPrecompileHandled = true;
    AServer->PSPrecompileJob = running ? job : nullptr;
    AServer->PSPrecompileScript = script;
}
