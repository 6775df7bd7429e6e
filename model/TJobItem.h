// Tracked jobs: one long operation on a host that the console follows to its end, as a rule a
// PowerShell script that reports through the values of its job key in the host's registry, or a
// host WMI job that an operation wraps. The manager's Jobs list holds every job of its life.
//
// Ownership: TJobCollection owns its jobs (shared, so a refresh or a window may hold one while
// the list grows); a job points to its host weakly (a host may leave while its jobs stay) and to
// its progress window weakly (the window frees itself when it closes).
//
// Threads: the UI thread (waiting callers, windows) and the cluster thread's sweep refresh jobs;
// InRefresh, tested and set in one step, keeps two refreshes of one job apart. The job's fields
// are guarded by its own lock (Lock()), which a refresh holds only while it stores what it read,
// never across a host call or a hand-over. Events run on the UI thread.
#pragma once

#include "model/ModelTypes.h"

#include "platform/wmi/Wmi.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TIdleThread;
class TJobCollection;
class TJobItem;
class TProgressWindow;

using TJobEvent = std::function<void(const std::shared_ptr<TJobItem>& Sender)>;

class TJobItem : public std::enable_shared_from_this<TJobItem> {
public:
    // The job log key below HKEY_LOCAL_MACHINE, and the texts the refresh adds.
    static const QString LogKey;  // "Software\Corvantis\Brackwell\LOG"
    static const QString FailedToStartText;
    static const QString BlockedText;
    static const QString NoCompletionText;
    // How often a script that reports nothing and whose process is gone is refreshed before it fails.
    static constexpr int NotStartedLimit = 5;

    TJobItem(const std::shared_ptr<THyperVServerItem>& AServer, const QString& AGUID, const QString& ARegKey);
    ~TJobItem();
    TJobItem(const TJobItem&) = delete;
    TJobItem& operator=(const TJobItem&) = delete;

    // Guards every field below that is not atomic.
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock(FMutex); }

    const std::weak_ptr<THyperVServerItem> ServerItem;  // not owned
    const QString JobGUID;                              // 36 characters, no braces
    const QString RegKey;                               // LogKey + "\" + JobGUID, or the key given

    std::atomic<bool> InRefresh{true};  // set while the job is set up or refreshed
    // When it was last refreshed, in ui::TickCount milliseconds; a new job reads 20 s in the past.
    std::atomic<std::int64_t> LastRefreshed{0};
    std::atomic<bool> Completed{false};
    // How many refreshes have ended: a waiter sees whether anyone still gets through to the host.
    std::atomic<std::uint64_t> RefreshCount{0};

    int FPercentComp = -1;  // a wrapped WMI job's percentage; -1 while none was reported
    QStringList Errors;
    QString JobStateInfo, Output, ProgressString, Result, ResultID, StartDateTimeStr, EndDateTimeStr;
    QString State, ScriptStatus;
    TJobEvent CustomRefresh, OnRefresh, OnJobComplete;
    QString ConcreteJob;  // path of the wrapped host WMI job
    bool UseConcreteJob = false;
    int ProcessID = -1;  // the host process running the script; -1 until started
    // The script runs its lines inside a background job whose first output element is the echo of
    // an empty line: Result then skips that element. Set by the runner, and at take-up from the
    // stored script.
    bool StartAsJobs = false;
    int NotStartedCount = 0;
    // The progress window's texts.
    bool Marque = false, ShowClose = false;
    QString HeaderText, Text, Caption;
    int ResultVal = 0;
    bool NoSync = false;  // kept for callers; the window never waits on the UI thread anyway
    std::weak_ptr<TProgressWindow> ProgressForm;

    // Refreshes the job from its host (below, in TJobItem.cpp). FromThread, when given, is the
    // thread whose hand-over raises the events; null on the UI thread. Raises what the host's
    // connection or the process check raised (on the UI thread, wmi::Error RpcUnavailable when a
    // host call passed the manager's deadline); InRefresh is cleared and LastRefreshed stamped in
    // every case, except that a host call left running past its deadline keeps InRefresh set until
    // it has ended.
    void Refresh(TIdleThread* FromThread);
    // Asks for a refresh: the sweep's next pass takes the job. Reads nothing.
    void Refresh();
    // Sets InRefresh when it was clear; false when a refresh or the set-up holds the job.
    bool TryBeginRefresh();
    // For a job whose operation ended before it had anything to follow (a refused call, an error
    // while it was prepared): adds the reasons (empty ones skipped) to Errors, clears NoSync, asks
    // for a refresh and, last, clears InRefresh. The next refresh (the caller's or the sweep's)
    // completes the job without reading the host, and raises OnRefresh and OnJobComplete as any
    // refresh does; no failure text of its own is added. Hook the events before calling it: the
    // sweep may take the job from then on.
    void EndWithoutWork(const QStringList& Reasons);

    bool Started() const;  // ScriptStatus as a number above 0
    int PercentComplete() const;
    QString Activity() const;
    // The percentage of the first progress record rather than the last (the console program's reading).
    int FirstPercentComplete() const;
    static int PercentFromProgress(const QString& AProgress, bool Last);
    static QString ActivityFromProgress(const QString& AProgress);

    void SyncOnRefresh();
    void SyncOnJobComplete();

    // The job's own connection to its host's root\CIMV2 (registry reads); made at the first refresh
    // that needs it. Only the refreshing thread touches it.
    wmi::Services FWMIService;

private:
    struct TReading;
    class TKeyReader;
    void EndRefresh();                         // stamps LastRefreshed and lets the job go
    std::atomic<bool> FEndWithoutWork{false};  // set by EndWithoutWork: complete at the next refresh
    void CompleteWithoutWork();
    // The host calls of a refresh; release false when they were left running past the deadline.
    void ReadHost(const std::shared_ptr<THyperVServerItem>& host, bool& release);
    void RefreshFromHost(const std::shared_ptr<THyperVServerItem>& host);
    void RefreshScript(const std::shared_ptr<THyperVServerItem>& host);
    void RefreshConcrete(const std::shared_ptr<THyperVServerItem>& host);
    void ReadValues(TKeyReader& reader);
    void ReadErrors(TKeyReader& reader);  // appends the new ones; a failure is ignored
    // Completes the job with the error (none when empty) and deletes its key when it is ours.
    void Finish(const QString& key, const QString& error, bool blocked);
    void RaiseEvents(TIdleThread* FromThread);
    mutable std::mutex FMutex;
};

// The manager's tracked jobs, never pruned. Any thread: the list has a lock of its own.
class TJobCollection {
public:
    TJobCollection() = default;
    TJobCollection(const TJobCollection&) = delete;
    TJobCollection& operator=(const TJobCollection&) = delete;

    int Count() const;
    std::shared_ptr<TJobItem> Items(int Index) const;
    std::vector<std::shared_ptr<TJobItem>> Snapshot() const;
    // A new job with a new GUID and the key LogKey + "\" + GUID.
    std::shared_ptr<TJobItem> Add(const std::shared_ptr<THyperVServerItem>& AServer);
    std::shared_ptr<TJobItem> Add(const std::shared_ptr<THyperVServerItem>& AServer, const QString& aGUID,
                                  const QString& aRegKey);
    std::shared_ptr<TJobItem> Insert(int Index, const std::shared_ptr<THyperVServerItem>& AServer);
    std::shared_ptr<TJobItem> Insert(int Index, const std::shared_ptr<THyperVServerItem>& AServer,
                                     const QString& aGUID, const QString& aRegKey);
    // Ignoring case; null when none.
    std::shared_ptr<TJobItem> ItemByGUID(const QString& AGUID) const;
    // Adds a job for a key found on the host unless a job of that GUID is listed; null then.
    std::shared_ptr<TJobItem> AddUnlessListed(const std::shared_ptr<THyperVServerItem>& AServer,
                                              const QString& aGUID, const QString& aRegKey);

private:
    mutable std::mutex FMutex;
    std::vector<std::shared_ptr<TJobItem>> FItems;
};
