// The manager component's core: construction, command line, log, activity, events, selection,
// machine removal, text helpers, local names and the manager's own WMI connection.
#include "manager/TKessavar.h"

#include "model/EngineInternal.h"
#include "model/MemoryUsage.h"
#include "model/TExecThread.h"

#include "platform/local/LocalComputer.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Text.h"
#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace {

// Never destroyed: a thread left behind in a host call may still save the log at exit.
std::mutex& FolderMutex() {
    static std::mutex& m = *new std::mutex;
    return m;
}
// Hands out the string itself, not a copy, so callers hold FolderMutex for as long as they use the
// reference.
QString& FolderOverride() {
    static QString& folder = *new QString;
    return folder;
}

}  // namespace

// Construct builds the log's file name from LogFolder, so the folder has to be set before the
// manager is created. An empty text goes back to the default folder.
void TKessavar::SetLogFolder(const QString& Folder) {
    std::scoped_lock lock(FolderMutex());
    FolderOverride() = Folder;
}

QString TKessavar::LogFolder() {
    {
        std::scoped_lock lock(FolderMutex());
        // The returned copy is made before the lock is released, so a concurrent SetLogFolder
        // cannot change the text halfway through.
        if (!FolderOverride().isEmpty()) return FolderOverride();
    }
    // Without an application object Qt cannot tell the program's folder, so the current directory
    // stands in.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

TKessavar::TKessavar(QObject* AOwner) : QObject(AOwner) {
    Construct(QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList());
}

TKessavar::TKessavar(QObject* AOwner, const QStringList& Arguments) : QObject(AOwner) {
    Construct(Arguments);
}

void TKessavar::Construct(const QStringList& Arguments) {
    // ArgValue searches InputArgsStr, so the list must be filled before the Debug and size
    // arguments are looked up below.
    for (const QString& a : Arguments) InputArgsStr.append(rtl::Trim(a));

    LogFile.SetActive(false);
    LogFile.SetFileName(QDir(LogFolder()).filePath(QStringLiteral("Stellwick-log.txt")));
    LogFile.SetThreshold(TLogSeverity::Information);
    LogFile.SetSizeLimit(20000);
    LogFile.SetActive(true);
    LogRowSize = 200;

    // Debug=0, 1 and 2 log from Error, Warning and Information upwards. A missing or different
    // value logs errors just as 0 does, but leaves DebugMode off, and with it the two size
    // arguments below and the save in the destructor.
    const QString debug = ArgValue(QStringLiteral("Debug"));
    if (debug == QLatin1String("0")) {
        LogFile.SetThreshold(TLogSeverity::Error);
        DebugMode = true;
    } else if (debug == QLatin1String("1")) {
        LogFile.SetThreshold(TLogSeverity::Warning);
        DebugMode = true;
    } else if (debug == QLatin1String("2")) {
        LogFile.SetThreshold(TLogSeverity::Information);
        DebugMode = true;
    } else {
        LogFile.SetThreshold(TLogSeverity::Error);
        DebugMode = false;
    }
    if (DebugMode) {
        const QString size = ArgValue(QStringLiteral("LogSize"));
        // Text that is no number falls back to the default: LogSize=abc keeps 20000, and
        // LogRowSize=abc keeps 200.
        if (!size.isEmpty()) LogFile.SetSizeLimit(rtl::StrToIntDef(size, 20000));
        const QString row = ArgValue(QStringLiteral("LogRowSize"));
        if (!row.isEmpty()) LogRowSize = rtl::StrToIntDef(row, 200);
    }

    // The collections get their way back to the manager, and the log its settings, before the two
    // threads start, because from then on other threads may use them.
    HyperVClusterCollection.MyBrackwell = this;
    VirtualMachineCollection.MyBrackwell = this;
    HyperVServerCollection.MyBrackwell = this;

    ClusterThread = std::make_unique<TClusterThread>(this);
    ClusterThread->Start();
    SelectedMachineThread = std::make_unique<TSelectedMachineThread>(this);
    SelectedMachineThread->Start();
}

TKessavar::~TKessavar() {
    SetActive(false);
    if (DebugMode) LogFile.Save();
    // From here Raise and RaiseJobComplete return without calling a handler. The alive flag
    // cleared next is shared, so a DOSelectMachine call still waiting further up the stack can
    // read it after the manager is gone.
    FDestroying = true;
    *FAlive = false;

    // Every thread this manager started ends before anything it uses goes: its own two, every
    // host thread (also of hosts that left the collection) and every worker. The wait serves
    // hand-overs, so a thread blocked in one gets out of it (the handler is no longer called).
    std::vector<std::shared_ptr<TThreadControl>> threads;
    std::vector<std::shared_ptr<TExecThread>> workers;
    for (TIdleThread* t : {static_cast<TIdleThread*>(ClusterThread.get()),
                           static_cast<TIdleThread*>(SelectedMachineThread.get())})
        if (t) threads.push_back(t->Control());
    {
        std::scoped_lock lock(ModelLock);
        // SetActive above changes connected hosts only, and does nothing when the manager was
        // already inactive, so each host is switched off here whatever its status.
        for (int i = 0; i < HyperVServerCollection.Count(); ++i)
            HyperVServerCollection.Items(i)->Active = false;
    }
    // Taken again at every step: a thread still running may start a worker meanwhile.
    const auto takeStarted = [&] {
        // Moving the entries out leaves both lists empty, so the next step picks up just what was
        // started since. The local lists keep growing, and each step repeats the stop request to
        // all of them.
        std::scoped_lock lock(FWorkersMutex);
        for (auto& t : FHostThreads) threads.push_back(std::move(t));
        for (auto& w : FWorkers) workers.push_back(std::move(w));
        FHostThreads.clear();
        FWorkers.clear();
        for (const auto& t : threads) t->RequestStop();
        for (const auto& w : workers) w->Terminate();
    };

    // The loops do not break off at the first thread still running: with leaveBehind set, each
    // unfinished one must get its own attempt to be abandoned in this step.
    const auto ended = [&](bool leaveBehind) {
        takeStarted();
        bool all = true;
        for (const auto& t : threads)
            if (!t->Done.load() && !(leaveBehind && t->Gate.Abandon())) all = false;
        for (const auto& w : workers)
            if (!w->Finished() && !(leaveBehind && w->Abandon())) all = false;
        return all;
    };
    // A thread inside a host call that does not return (a hanging host) is left behind after the
    // grace period: it unwinds on its own once the call returns, touching nothing of this manager.
    // A thread running engine code is always waited for; every such wait honours the stop.
    if (!ui::WaitUntil([&] { return ended(false); }, DestroyGraceMilliSec, 20, ui::WaitMode::HandOversOnly))
        ui::WaitUntil([&] { return ended(true); }, -1, 20, ui::WaitMode::HandOversOnly);
    // Workers hold references into this manager and its hosts, so they are released while the
    // model still stands, and outside the locks, since releasing one can join its thread.
    workers.clear();
    ClusterThread.reset();
    SelectedMachineThread.reset();

    // The hosts are moved out under the lock but released after it: a host's destruction joins its
    // thread, and joining while holding ModelLock could block for good on a thread that wants the
    // lock.
    std::vector<std::shared_ptr<THyperVServerItem>> hosts;
    {
        std::scoped_lock lock(ModelLock);
        // A cluster a window still holds no longer reaches this manager either.
        for (int i = 0; i < HyperVClusterCollection.Count(); ++i)
            HyperVClusterCollection.Items(i)->MyBrackwell = nullptr;
        HyperVClusterCollection.Clear();
        hosts = HyperVServerCollection.TakeAll();
        VirtualMachineCollection.Clear();
        // Items that someone else still holds no longer reach this manager.
        for (const auto& h : hosts) h->MyBrackwell = nullptr;
    }
    hosts.clear();  // each host joins its ended thread
}

void TKessavar::SetActive(bool Value) {
    if (Value == FActive.load()) return;
    {
        std::scoped_lock lock(ModelLock);
        for (int i = 0; i < HyperVServerCollection.Count(); ++i) {
            auto h = HyperVServerCollection.Items(i);
            if (h->Status == ssConnected) h->Active = Value;
        }
    }
    // Set before the wake-up below, so that a host thread that wakes finds the new value. All
    // hosts are woken, also those not connected, whose Active the loop above leaves alone.
    FActive = Value;
    std::scoped_lock lock(ModelLock);
    for (int i = 0; i < HyperVServerCollection.Count(); ++i) HyperVServerCollection.Items(i)->WakeThread();
}

// ---------------------------------------------------------------------------------------------
// Events

namespace {

// A handler's exception is rethrown in the raising thread, which handles it as that step's failure.
// One that is not a std::exception becomes one, so the threads' handlers see every failure.
void RunHandler(const std::function<void()>& call, bool ignoreErrors) {
    // The ThreadAbandoned clause has to stay first: behind the others, ignoreErrors could swallow
    // it and an abandoned thread would carry on instead of unwinding.
    try {
        call();
    } catch (const wmi::ThreadAbandoned&) {
        throw;  // the raising thread was left behind: it only unwinds
    } catch (const std::exception&) {
        if (!ignoreErrors) throw;
    } catch (...) {
        if (!ignoreErrors) throw std::runtime_error("An event handler failed with an unknown error");
    }
}

// Runs the handler in the UI thread while the raising thread waits for it. The caller must not
// hold ModelLock, because the UI thread takes that lock itself, for instance in CurrentMachine,
// and the two would block each other.
template <class Handler, class Item>
void Raise(TKessavar* self, const std::atomic<bool>& destroying, Handler TKessavar::*event,
           const std::shared_ptr<Item>& item, bool ignoreErrors) {
    // Weak references, so that a waiting call keeps neither the item nor the manager alive; if
    // either has gone by the time it runs, the event is dropped.
    std::weak_ptr<Item> weak = item;
    QPointer<TKessavar> manager(self);
    ui::Synchronize([weak, manager, event, &destroying, ignoreErrors] {
        // The destroying flag is a member of the manager held by reference, so the manager must be
        // tested before the flag is read.
        if (!manager || destroying.load()) return;
        auto it = weak.lock();
        if (!it) return;
        // A copy, so a handler that reassigns or clears the event does not destroy the function it
        // is running in.
        const Handler handler = (*manager).*event;
        if (!handler) return;
        RunHandler([&] { handler(it); }, ignoreErrors);
    });
}

}  // namespace

void TKessavar::RaiseMachinesUpdated(const std::shared_ptr<THyperVServerItem>& AServer,
                                     bool IgnoreHandlerErrors) {
    Raise(this, FDestroying, &TKessavar::OnMachinesUpdated, AServer, IgnoreHandlerErrors);
}
void TKessavar::RaiseServerPerfDataUpdated(const std::shared_ptr<THyperVServerItem>& AServer) {
    Raise(this, FDestroying, &TKessavar::OnServerPerfDataUpdated, AServer, false);
}
void TKessavar::RaiseMachineBitMapUpdated(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    Raise(this, FDestroying, &TKessavar::OnMachineBitMapUpdated, AMachine, false);
}
void TKessavar::RaiseSelectedMachineUpdated(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    Raise(this, FDestroying, &TKessavar::OnSelectedMachineUpdated, AMachine, false);
}
void TKessavar::RaiseGotMachineDevices(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    // Its handler's failure never ends the device read.
    Raise(this, FDestroying, &TKessavar::OnGotMachineDevices, AMachine, true);
}
void TKessavar::RaiseJobComplete(const std::shared_ptr<THyperVServerItem>& AServer,
                                 const std::shared_ptr<TConcreteJobItem>& AJob) {
    std::weak_ptr<THyperVServerItem> host = AServer;
    std::weak_ptr<TConcreteJobItem> job = AJob;
    QPointer<TKessavar> manager(this);
    // Same steps as Raise, written out because this event carries two items; it is dropped when
    // either the host or the job is gone.
    ui::Synchronize([host, job, manager] {
        if (!manager || manager->Destroying()) return;
        auto h = host.lock();
        auto j = job.lock();
        if (!h || !j || !manager->OnJobComplete) return;
        const TOnJobComplete handler = manager->OnJobComplete;
        RunHandler([&] { handler(h, j); }, false);
    });
}
void TKessavar::RaiseClusterUpdated(const std::shared_ptr<THyperVClusterItem>& ACluster) {
    Raise(this, FDestroying, &TKessavar::OnClusterUpdated, ACluster, false);
}

// ---------------------------------------------------------------------------------------------
// Selection and removal

std::shared_ptr<TVirtualMachineItem> TKessavar::CurrentMachine() {
    std::scoped_lock lock(ModelLock);
    auto m = FCurrentMachine.lock();
    // A window may still hold a machine that was removed, so a live pointer is not enough: the
    // machine must also belong to the collection. Otherwise the selection is forgotten here.
    if (m && m->Collection() == &VirtualMachineCollection) return m;
    FCurrentMachine.reset();
    return nullptr;
}

void TKessavar::SelectMachine(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    std::scoped_lock lock(ModelLock);
    // The selection is set again only when the machine is found in the collection. Null, or a
    // machine already removed, therefore ends with nothing selected and no item focused.
    FCurrentMachine.reset();
    for (int i = 0; i < VirtualMachineCollection.Count(); ++i) {
        auto m = VirtualMachineCollection.Items(i);
        const bool hit = AMachine && m == AMachine;
        m->IsFocused = hit;
        if (hit) FCurrentMachine = m;
    }
}

bool TKessavar::DOSelectMachine(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    if (AMachine == CurrentMachine()) return true;
    // Numbers this selection so that a later one can overtake it. If machine A takes 5 and B is
    // selected while A's read is still waiting, B takes 6; A's cancel test then sees 6 instead of
    // 5 and A's call returns false.
    const std::uint64_t selection = ++FSelections;
    SelectMachine(AMachine);
    std::shared_ptr<TVirtualMachineItem> current = CurrentMachine();
    if (!current) return true;
    std::shared_ptr<THyperVServerItem> host;
    QString name;
    int imageSize = 0;
    {
        // Host, name and image size are copied under the lock, so the read below can wait for the
        // host without holding it.
        std::scoped_lock lock(ModelLock);
        host = current->Host();
        name = current->Name;
        imageSize = host && host->MyBrackwell ? host->MyBrackwell->ImageSize.load() : ImageSize.load();
    }
    if (!host) return true;
    // The codes of StandardReqInfo with one thumbnail code after the 4: image size 1 gives
    // 0,1,2,3,4,6,100 and so on.
    const QString req = QStringLiteral("0,1,2,3,4,") + ThumbnailCode(imageSize) +
                        QStringLiteral(",100,101,102,103,104,105,106,109,110,111,112,113");
    // Read through the summary wrapper's worker and deadline, so a hung host never holds the
    // caller (the UI thread) for longer than the wrapper's deadline. A selection that cannot be
    // read stays selected.
    bool superseded = false;
    // The manager may be destroyed during the wait. This local copy keeps the flag readable, and
    // nothing after the call may touch a member before testing it.
    const std::shared_ptr<std::atomic<bool>> alive = FAlive;
    GetVMSummaryInformation(name, host, QStringLiteral("0,1,2,3"), req, WMILocatorTimeOutMilliSec, [&] {
        // The alive flag is tested before FSelections, which is a member. Once true, superseded
        // stays true, so the result after the call agrees with what the wait was told.
        return superseded = superseded || !alive->load() || FSelections.load() != selection;
    });
    return !superseded && alive->load();
}

void TKessavar::DeSelectAll() {
    DOSelectMachine(nullptr);
    std::scoped_lock lock(ModelLock);
    // DOSelectMachine returns at once when no machine is current, which would leave a stray focus
    // mark standing, so the marks are cleared here in any case.
    for (int i = 0; i < VirtualMachineCollection.Count(); ++i)
        VirtualMachineCollection.Items(i)->IsFocused = false;
}

void TKessavar::ClearMachines(const std::shared_ptr<THyperVServerItem>& AServer) {
    std::scoped_lock lock(ModelLock);
    // Runs backwards because Delete moves the later items down. With a null server every machine
    // goes; with a given one, machines of other hosts or without a host stay.
    for (int i = VirtualMachineCollection.Count() - 1; i >= 0; --i) {
        auto m = VirtualMachineCollection.Items(i);
        auto host = m->Host();
        if (AServer && host != AServer) continue;
        if (host) host->ResetPolls();
        VirtualMachineCollection.Delete(i);
    }
}

void TKessavar::MachineRemoved(const TVirtualMachineItem* AMachine) {
    std::scoped_lock lock(ModelLock);
    // The pointer is compared and not dereferenced, so removing any other machine leaves the
    // selection as it is.
    if (FCurrentMachine.lock().get() == AMachine) FCurrentMachine.reset();
}

// ---------------------------------------------------------------------------------------------
// Log and command line

void TKessavar::Log(const QString& Title, TLogSeverity Severity, const QString& Text) {
    LogFile.Add(Title, Severity, Text);
}

QString TKessavar::CommandLineValue(const QStringList& Args, const QString& Name) {
    // The first argument of the form Name=value wins, with the name compared without regard to
    // case. The split is at the first equals sign, so the value may contain more of them. A
    // missing argument and an empty value both read as empty.
    for (const QString& item : Args) {
        const qsizetype eq = item.indexOf(u'=');
        if (eq < 0 || !rtl::AnsiSameText(item.left(eq), Name)) continue;
        QString value = item.mid(eq + 1);
        // Strips one pair of matching quotes: "500" in quotes becomes 500, while a single quote
        // character or two different ones stay part of the value.
        if (value.size() > 1 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

QString TKessavar::ArgValue(const QString& Name) const {
    return CommandLineValue(InputArgsStr, Name);
}

// ---------------------------------------------------------------------------------------------
// Text helpers

QString TKessavar::StringAsWQLString(const QString& ASource) {
    // Escapes for a WQL literal in double quotes, as ReadSummaries builds it: a\b"c becomes
    // a\\b\"c. Single quotes pass unchanged, so the result does not fit a literal enclosed in
    // those.
    QString out;
    out.reserve(ASource.size() + 8);
    for (QChar c : ASource) {
        if (c == u'\\' || c == u'"') out += u'\\';
        out += c;
    }
    return out;
}

QString TKessavar::ExtractInstanceID(const QString& ASource) {
    const qsizetype at = ASource.indexOf(QLatin1String("Microsoft:"));
    if (at < 0) return {};
    // Expects an object path that ends in a closing quote, and leaves out that last character.
    // Runs of backslashes then shrink to one: InstanceID="Microsoft:AB\\CD" gives Microsoft:AB\CD.
    const QString part = ASource.mid(at, ASource.size() - at - 1);
    QString out;
    for (QChar c : part)
        if (!(c == u'\\' && !out.isEmpty() && out.back() == u'\\')) out += c;
    return out;
}

QString TKessavar::ExtractVMIDFromInstanceID(const QString& ASource) {
    // Cuts at the first backslash and keeps what precedes it, prefix included: Microsoft:AB\CD
    // gives Microsoft:AB. Text without a backslash comes back whole.
    const qsizetype at = ASource.indexOf(u'\\');
    return at < 0 ? ASource : ASource.left(at);
}

QString TKessavar::CreateGuid(bool StripBrackets) {
    return StripBrackets ? rtl::CreateGuidNoBraces() : rtl::CreateGuid();
}

QString TKessavar::MemText() {
    try {
        return QString::number(static_cast<quint32>(CurrentMemoryUsage()));
    } catch (const std::exception&) {
        return QStringLiteral("0");
    }
}

QString TKessavar::StandardReqInfo() {
    // Holds none of the thumbnail codes 5, 6 and 7. DOSelectMachine writes out the same codes
    // itself, so a code added here must be added there too.
    return QStringLiteral("0,1,2,3,4,100,101,102,103,104,105,106,109,110,111,112,113");
}

QString TKessavar::ThumbnailCode(int AImageSize) {
    // The codes must match the size table in ApplySummary: 5 is 80 by 60, 6 is 160 by 120 and 7 is
    // 320 by 240. Any image size other than 1 or 2 gets the smallest.
    switch (AImageSize) {
        case 1:
            return QStringLiteral("6");
        case 2:
            return QStringLiteral("7");
    }
    return QStringLiteral("5");
}

// ---------------------------------------------------------------------------------------------
// Local names

QString TKessavar::ComputerName() const {
    return localcomputer::ComputerName();
}

QString TKessavar::GetLocalComputerDomainName() const {
    return localcomputer::DomainName();
}

QString TKessavar::GetFullQComputerName() const {
    const QString name = ComputerName();
    const QString domain = GetLocalComputerDomainName();
    // A name with a dot counts as already qualified. PC1 with domain corp.local gives
    // PC1.corp.local; without a domain the bare name is returned.
    if (!domain.isEmpty() && !name.contains(u'.')) return name + u'.' + domain;
    return name;
}

// ---------------------------------------------------------------------------------------------
// WMI

wmi::Services TKessavar::GetWMIService(const std::shared_ptr<THyperVServerItem>& AServer) const {
    if (!AServer) throw wmi::Error(wmi::codes::InvalidParameter);
    const THyperVServerItem::TConnectionData c = AServer->ConnectionData();
    wmi::Locator locator;
    engine::PrepareHostLocator(locator, c.UnCryptedConnection);
    // The max-wait flag bounds how long the connection attempt may take; without it a host that
    // does not answer could hold the calling thread indefinitely.
    return locator.ConnectServer(c.ServerNameOrIP, c.StringVMIPath, c.UserName, c.Password, QString(),
                                 QString(), wmi::wbemConnectFlagUseMaxWait, nullptr);
}

wmi::Object TKessavar::UpdateJob(wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer,
                                 const wmi::Object& AJob) const {
    // The services object is a by-value parameter, so the new connection stays local to this call.
    // A caller that passes null connects again each time, so one that asks repeatedly should pass
    // its own.
    if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
    // A WMI object is a snapshot, so the job's current state has to be fetched anew through its
    // path.
    return wmiServices.Get(AJob.Path_().Path(), 0, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Workers

void TKessavar::PruneWorkers() {
    // Finished workers are moved here and released after the lock is gone, so that no join happens
    // while other threads wait for FWorkersMutex.
    std::vector<std::shared_ptr<TExecThread>> done;
    {
        std::scoped_lock lock(FWorkersMutex);
        for (auto it = FWorkers.begin(); it != FWorkers.end();) {
            if ((*it)->Finished()) {
                done.push_back(*it);
                it = FWorkers.erase(it);
            } else {
                ++it;
            }
        }
    }
    done.clear();  // joins threads that have already ended
}

std::shared_ptr<const TExecThread::State> TKessavar::StartWorker(
    const std::shared_ptr<THyperVServerItem>& AServer, const QString& Operation) {
    return StartWorker(std::make_shared<TExecThread>(this, AServer, Operation));
}

std::shared_ptr<const TExecThread::State> TKessavar::StartWorker(
    const std::shared_ptr<TExecThread>& AWorker) {
    // Pruning at each start keeps the list from growing with workers that have long finished.
    PruneWorkers();
    {
        // Registered before it starts, so the destructor cannot miss a worker that is already
        // running.
        std::scoped_lock lock(FWorkersMutex);
        FWorkers.push_back(AWorker);
    }
    AWorker->Start();
    // The caller waits on this shared state and need not keep the worker, which a later
    // PruneWorkers may release.
    return AWorker->Completion();
}

int TKessavar::LiveWorkers() {
    std::scoped_lock lock(FWorkersMutex);
    int n = 0;
    // Finished workers stay in the list until the next prune, so its size alone would count too
    // many.
    for (const auto& w : FWorkers)
        if (!w->Finished()) ++n;
    return n;
}

void TKessavar::TrackThread(const std::shared_ptr<TThreadControl>& AControl) {
    std::scoped_lock lock(FWorkersMutex);
    // Ended threads are dropped as new ones arrive. The list holds the control blocks rather than
    // the hosts, which lets the destructor wait for the thread of a host that has already left the
    // collection.
    std::erase_if(FHostThreads, [](const std::shared_ptr<TThreadControl>& t) { return t->Done.load(); });
    FHostThreads.push_back(AControl);
}
