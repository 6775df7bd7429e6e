// The refresh of a tracked job: a script job from the values of its job key, a wrapped host WMI
// job from the job object; and the percentage and activity of its progress text.
#include "model/TJobItem.h"

#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/HostRemote.h"
#include "model/THyperVServerItem.h"

#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"

#include <optional>

const QString TJobItem::LogKey = QStringLiteral("Software\\Corvantis\\Brackwell\\LOG");
const QString TJobItem::FailedToStartText =
    QStringLiteral("The script failed to start! Check your syntax and try again...");
const QString TJobItem::BlockedText = QStringLiteral("Error running command (Blocked)!");
const QString TJobItem::NoCompletionText = QStringLiteral("The script ended without reporting completion!");

namespace {

constexpr std::int64_t kRefreshDue = 20000;  // a job asked to refresh reads as refreshed this long ago

QString NowText() {
    return rtl::FormatDateTime(QStringLiteral("ddddd tt"), ui::Now());
}

bool SameText(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// StdRegProv reads of the job key over the job's connection.
class TJobItem::TKeyReader {
public:
    TKeyReader(const wmi::Services& cimv2, const QString& key) : FCimv2(cimv2), FKey(key) {
        FRegistry = cimv2.Get(QStringLiteral("StdRegProv"));
    }
    wmi::Object Call(const QString& method, const QString& value) {
        // Each method's in-parameter class is asked of the host once per refresh.
        wmi::Object& inClass = method == QLatin1String("GetStringValue") ? FStringIn : FMultiIn;
        if (inClass.IsNull()) inClass = FRegistry.Methods_(method).InParameters();
        wmi::Object in = inClass.SpawnInstance_();
        in.SetValue(QStringLiteral("sSubKeyName"), FKey);
        in.SetValue(QStringLiteral("sValueName"), value);
        return FCimv2.ExecMethod(QStringLiteral("StdRegProv"), method, in);
    }
    QString Str(const QString& value) {
        const wmi::Object out = Call(QStringLiteral("GetStringValue"), value);
        if (out.IsNull() || !out.HasProperty(QStringLiteral("sValue"))) return {};
        const wmi::Variant v = out.Value(QStringLiteral("sValue"));
        return v.IsEmptyOrNull() ? QString() : v.ToString();
    }
    std::optional<QStringList> Multi(const QString& value) {
        const wmi::Object out = Call(QStringLiteral("GetMultiStringValue"), value);
        if (out.IsNull() || !out.HasProperty(QStringLiteral("sValue"))) return std::nullopt;
        const wmi::Variant v = out.Value(QStringLiteral("sValue"));
        if (!v.IsArray()) return std::nullopt;
        return v.ToStringList();
    }

private:
    wmi::Services FCimv2;
    QString FKey;
    wmi::Object FRegistry, FStringIn, FMultiIn;
};

namespace {

QString JobStateName(int state) {
    switch (state) {
        case 7:
            return QStringLiteral("Completed");
        case 8:
            return QStringLiteral("Terminated");
        case 9:
            return QStringLiteral("Killed");
        case 10:
            return QStringLiteral("Exception");
        default:
            return QString::number(state);
    }
}

}  // namespace

// What one pass over the key's values read; a value the pass did not reach stays unset.
struct TJobItem::TReading {
    std::optional<QString> State, JobStateInfo, Output, Text, Progress, Result, ResultID, StartDateTime,
        ScriptStatus;
    std::optional<int> ProcessID;
};

TJobItem::TJobItem(const std::shared_ptr<THyperVServerItem>& AServer, const QString& AGUID,
                   const QString& ARegKey)
    : ServerItem(AServer), JobGUID(AGUID), RegKey(ARegKey) {
    LastRefreshed = ui::TickCount() - kRefreshDue;
}

TJobItem::~TJobItem() = default;

bool TJobItem::TryBeginRefresh() {
    bool expected = false;
    return InRefresh.compare_exchange_strong(expected, true);
}

void TJobItem::Refresh() {
    LastRefreshed = ui::TickCount() - kRefreshDue;
}

bool TJobItem::Started() const {
    auto lock = Lock();
    bool ok = false;
    const int status = ScriptStatus.trimmed().toInt(&ok);
    return ok && status > 0;
}

void TJobItem::EndRefresh() {
    LastRefreshed = ui::TickCount();
    ++RefreshCount;
    InRefresh = false;
}

void TJobItem::EndWithoutWork(const QStringList& Reasons) {
    {
        auto lock = Lock();
        for (const QString& reason : Reasons)
            if (!reason.isEmpty()) Errors << reason;
        NoSync = false;
    }
    FEndWithoutWork = true;
    Refresh();
    // Last: from here on the sweep may take the job.
    InRefresh = false;
}

void TJobItem::CompleteWithoutWork() {
    {
        auto lock = Lock();
        State = QStringLiteral("Completed");
        EndDateTimeStr = NowText();
        ShowClose = true;
    }
    Completed = true;
}

void TJobItem::Refresh(TIdleThread* FromThread) {
    const std::shared_ptr<THyperVServerItem> host = ServerItem.lock();
    // A job ended without work needs no host to complete: it reads nothing.
    const bool endWithoutWork = FEndWithoutWork;
    if ((!host && !endWithoutWork) || !TryBeginRefresh()) return;
    TJobEvent custom;
    {
        auto lock = Lock();
        custom = CustomRefresh;
    }
    bool release = true;  // false: a host call left running past its deadline ends the refresh itself
    try {
        if (endWithoutWork) {
            if (!Completed) CompleteWithoutWork();
        } else if (custom) {
            custom(shared_from_this());
        } else if (!Completed) {
            // A completed job has nothing more to read: its refresh only raises its events.
            ReadHost(host, release);
        }
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (...) {
        if (release) EndRefresh();
        throw;
    }
    RaiseEvents(FromThread);
    EndRefresh();
}

void TJobItem::ReadHost(const std::shared_ptr<THyperVServerItem>& host, bool& release) {
    if (!host->MyBrackwell || !ui::IsUiThread()) {
        RefreshFromHost(host);
        return;
    }
    // On the UI thread the host calls run on a worker under the manager's deadline. One left
    // running past it keeps the job held until it has ended, so no second refresh overlaps it:
    // whichever of the two sides comes last (the worker ending, the wait giving up) ends it.
    enum { kRunning = 0, kWorkerEnded = 1, kWaitGaveUp = 2 };
    auto handOver = std::make_shared<std::atomic<int>>(kRunning);
    const std::shared_ptr<TJobItem> self = shared_from_this();
    try {
        host->MyBrackwell->RunHostCall(host, [self, host, handOver] {
            struct Ended {
                TJobItem& Job;
                std::atomic<int>& HandOver;
                ~Ended() {
                    if (HandOver.exchange(kWorkerEnded) == kWaitGaveUp) Job.EndRefresh();
                }
            } ended{*self, *handOver};
            self->RefreshFromHost(host);
        });
    } catch (...) {
        // An error the worker raised has come back after it ended; a deadline has not.
        if (handOver->exchange(kWaitGaveUp) == kRunning) release = false;
        throw;
    }
}

void TJobItem::RefreshFromHost(const std::shared_ptr<THyperVServerItem>& host) {
    if (UseConcreteJob) {
        RefreshConcrete(host);
    } else {
        RefreshScript(host);
    }
}

void TJobItem::RefreshScript(const std::shared_ptr<THyperVServerItem>& host) {
    QString key = RegKey;
    if (key.startsWith(QLatin1String("HKLM:"), Qt::CaseInsensitive)) key = key.mid(6);
    std::optional<TKeyReader> reader;
    try {
        if (!FWMIService.IsNull()) reader.emplace(FWMIService, key);
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (...) {
    }
    if (!reader) {
        // An error of a new connection reaches the caller.
        FWMIService = host->ConnectCimv2(true);
        reader.emplace(FWMIService, key);
    }
    ReadErrors(*reader);
    auto stateIs = [&](const char* text) {
        auto lock = Lock();
        return SameText(State, QLatin1String(text));
    };
    if (!stateIs("COMPLETED")) ReadValues(*reader);
    bool done = false, stateCompleted = false;
    int pid = 0;
    {
        auto lock = Lock();
        done = ScriptStatus == QLatin1String("10") || ScriptStatus == QLatin1String("5");
        stateCompleted = SameText(State, QLatin1String("COMPLETED"));
        pid = ProcessID;
    }
    // The script writes "Completed" as its state before its results, its errors and its last
    // status: that state alone ends the job only once the script can write nothing more.
    if (!done && stateCompleted) done = pid < 1 || !host->RemoteProcessExist(pid);
    if (done) {
        if (Completed) return;
        ReadValues(*reader);
        // The script writes its errors just before its last status: read again, they may have come
        // after the first read of this refresh.
        ReadErrors(*reader);
        bool blocked = false, failed = false;
        {
            auto lock = Lock();
            failed = ScriptStatus == QLatin1String("5");
            blocked = SameText(JobStateInfo, QLatin1String("BLOCKED"));
        }
        Finish(key, failed ? FailedToStartText : QString(), blocked);
        return;
    }
    // A script that has not reported its end and whose process is gone never will: after a few
    // such refreshes it fails, whether it had started or not.
    const bool gone = pid < 1 || !host->RemoteProcessExist(pid);
    if (!gone) return;
    int count = 0;
    {
        auto lock = Lock();
        count = ++NotStartedCount;
    }
    if (count <= NotStartedLimit) return;
    const bool started = Started();
    {
        auto lock = Lock();
        ScriptStatus = QStringLiteral("5");
    }
    Finish(key, started ? NoCompletionText : FailedToStartText, false);
}

void TJobItem::ReadErrors(TKeyReader& reader) {
    try {
        rtl::TStringList found;
        found.SetCommaText(reader.Str(QStringLiteral("Errors")));
        auto lock = Lock();
        for (const QString& e : found.ToStringList()) {
            if (e == QLatin1String("Generated Errors:")) continue;
            if (std::none_of(Errors.cbegin(), Errors.cend(),
                             [&](const QString& x) { return SameText(x, e); }))
                Errors << e;
        }
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (...) {
    }
}

void TJobItem::ReadValues(TKeyReader& reader) {
    TReading r;
    // A value that fails to read ends the pass; what it read before is kept.
    try {
        r.State = reader.Str(QStringLiteral("State"));
        r.JobStateInfo = reader.Str(QStringLiteral("JobStateInfo"));
        r.Output = reader.Str(QStringLiteral("Output"));
        r.Text = reader.Str(QStringLiteral("JobText"));
        r.Progress = reader.Str(QStringLiteral("Progress"));
        bool skipFirst = false;
        {
            auto lock = Lock();
            skipFirst = StartAsJobs;
        }
        if (const std::optional<QStringList> multi = reader.Multi(QStringLiteral("Result"))) {
            // A background job's first output is the echo of an empty line, not a result.
            QStringList items = *multi;
            if (skipFirst && !items.isEmpty()) items.removeFirst();
            r.Result = rtl::TStringList(items).CommaText();
        } else {
            // The script falls back to a plain string when the multi-string write failed.
            r.Result = reader.Str(QStringLiteral("Result"));
        }
        r.ResultID = reader.Str(QStringLiteral("ResultID"));
        r.StartDateTime = reader.Str(QStringLiteral("StartDateTime"));
        r.ScriptStatus = reader.Str(QStringLiteral("ScriptStatus"));
        bool ok = false;
        const int pid = reader.Str(QStringLiteral("ProcessID")).trimmed().toInt(&ok);
        r.ProcessID = ok ? pid : 0;
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (...) {
    }
    auto lock = Lock();
    if (r.State) State = *r.State;
    if (r.JobStateInfo) JobStateInfo = *r.JobStateInfo;
    if (r.Output) Output = *r.Output;
    if (r.Text) Text = *r.Text;
    if (r.Progress) ProgressString = *r.Progress;
    if (r.Result) Result = *r.Result;
    if (r.ResultID) ResultID = *r.ResultID;
    if (r.StartDateTime) StartDateTimeStr = *r.StartDateTime;
    if (r.ScriptStatus) ScriptStatus = *r.ScriptStatus;
    if (r.ProcessID) ProcessID = *r.ProcessID;
}

void TJobItem::Finish(const QString& key, const QString& error, bool blocked) {
    {
        auto lock = Lock();
        EndDateTimeStr = NowText();
        ShowClose = true;
        if (!error.isEmpty()) Errors << error;
        if (blocked) Errors << BlockedText;
    }
    if (RegKey.startsWith(LogKey, Qt::CaseInsensitive)) {
        try {
            hostremote::DeleteRegKey(FWMIService, key);
        } catch (const wmi::ThreadAbandoned&) {
            throw;
        } catch (...) {
        }
    }
    // Last, so that whoever waits for it finds the key gone too.
    Completed = true;
}

void TJobItem::RefreshConcrete(const std::shared_ptr<THyperVServerItem>& host) {
    QString path;
    {
        auto lock = Lock();
        path = ConcreteJob;
    }
    bool completed = path.isEmpty();
    if (!completed) {
        {
            auto lock = Lock();
            ScriptStatus = QStringLiteral("5");
        }
        wmi::Object job;
        try {
            try {
                if (FWMIService.IsNull()) throw wmi::Error(wmi::codes::Failed);
                job = FWMIService.Get(path);
            } catch (const wmi::ThreadAbandoned&) {
                throw;
            } catch (const wmi::Error& e) {
                if (e.Code() == wmi::codes::NotFound) throw;
                FWMIService = host->MyBrackwell ? host->MyBrackwell->GetWMIService(host) : wmi::Services();
                job = FWMIService.Get(path);
            }
        } catch (const wmi::Error& e) {
            // Only a job the host no longer has has ended; any other error leaves it as it was.
            if (e.Code() != wmi::codes::NotFound) throw;
            completed = true;
        }
        if (!completed) {
            const int state = job.Value(QStringLiteral("JobState")).ToInt();
            const bool running = (state >= 2 && state <= 6) || state == 11 || state == 12;
            if (running) {
                int percent = -1;
                try {
                    percent = job.Value(QStringLiteral("PercentComplete")).ToInt();
                } catch (const wmi::ThreadAbandoned&) {
                    throw;
                } catch (...) {
                }
                auto lock = Lock();
                State = QStringLiteral("Running");
                if (percent >= 0) FPercentComp = percent;
            } else {
                int code = 0;
                QString description;
                if (job.HasProperty(QStringLiteral("ErrorCode"))) {
                    const wmi::Variant v = job.Value(QStringLiteral("ErrorCode"));
                    code = v.IsEmptyOrNull() ? 0 : v.ToInt();
                }
                if (job.HasProperty(QStringLiteral("ErrorDescription")))
                    description = job.Value(QStringLiteral("ErrorDescription")).ToString();
                auto lock = Lock();
                if (state != 7 || code != 0) {
                    Errors << QStringLiteral("Error: ") +
                                  (description.isEmpty() ? JobStateName(state) : description) +
                                  QStringLiteral(" (Code: ") + QString::number(code) + u')';
                }
                completed = true;
            }
        }
    }
    if (!completed) return;
    {
        auto lock = Lock();
        State = QStringLiteral("Completed");
        if (Completed) return;
        EndDateTimeStr = NowText();
        ShowClose = true;
    }
    Completed = true;
}

void TJobItem::RaiseEvents(TIdleThread* FromThread) {
    const std::shared_ptr<TJobItem> self = shared_from_this();
    // A handler that raises is detached from the job; its error goes no further.
    auto raise = [&](TJobEvent TJobItem::*event) {
        TJobEvent handler;
        {
            auto lock = Lock();
            handler = this->*event;
        }
        if (!handler) return;
        auto call = [&] {
            try {
                handler(self);
            } catch (const wmi::ThreadAbandoned&) {
                throw;
            } catch (...) {
                auto lock = Lock();
                this->*event = nullptr;
            }
        };
        if (FromThread || !ui::IsUiThread()) {
            ui::Synchronize(call);
        } else {
            call();
        }
    };
    raise(&TJobItem::OnRefresh);
    if (Completed) raise(&TJobItem::OnJobComplete);
}

void TJobItem::SyncOnRefresh() {
    TJobEvent handler;
    {
        auto lock = Lock();
        handler = OnRefresh;
    }
    if (handler) handler(shared_from_this());
}

void TJobItem::SyncOnJobComplete() {
    TJobEvent handler;
    {
        auto lock = Lock();
        handler = OnJobComplete;
    }
    if (handler) handler(shared_from_this());
}

int TJobItem::PercentFromProgress(const QString& AProgress, bool Last) {
    QString text = AProgress;
    if (Last) {
        // Where one record ends and the next begins the text reads "Processing parent".
        for (int at = text.indexOf(QLatin1String("Processing parent")); at >= 0;
             at = text.indexOf(QLatin1String("Processing parent")))
            text.remove(0, at + 1);
    }
    // Up to the number after "pct = "; without a "pct" the first five characters.
    const int pct = text.indexOf(QLatin1String("pct"));
    text.remove(0, pct < 0 ? 5 : pct + 6);
    const int blank = text.indexOf(u' ');
    text = blank < 0 ? QString() : text.left(blank + 1);
    text = text.trimmed();
    const int cut = text.indexOf(u' ');
    if (cut >= 0) text = text.left(cut);
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : -1;
}

QString TJobItem::ActivityFromProgress(const QString& AProgress) {
    QString text = AProgress;
    // Up to the "=" of "act = "; without an "act" the first four characters.
    const int act = text.indexOf(QLatin1String("act"));
    text.remove(0, act < 0 ? 4 : act + 5);
    const int eq = text.indexOf(u'=');
    text = eq < 0 ? QString() : text.left(eq + 1);
    text = text.trimmed();
    const int stat = text.indexOf(QLatin1String("stat"));
    if (stat >= 0) text = text.left(stat);
    return text.trimmed();
}

int TJobItem::PercentComplete() const {
    auto lock = Lock();
    if (FPercentComp >= 0) return FPercentComp;
    return PercentFromProgress(ProgressString, true);
}

int TJobItem::FirstPercentComplete() const {
    auto lock = Lock();
    if (FPercentComp >= 0) return FPercentComp;
    return PercentFromProgress(ProgressString, false);
}

QString TJobItem::Activity() const {
    auto lock = Lock();
    return ActivityFromProgress(ProgressString);
}
