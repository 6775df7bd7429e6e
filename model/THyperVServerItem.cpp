// The host item: construction, connection with the reachability ping, discovery, generation and
// namespace, the start-up settings, the performance poll and the host-level settings readers;
// and the manager's host collection.
#include "model/THyperVServerItem.h"

#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/PollThreads.h"
#include "model/THyperVClusterItem.h"
#include "model/TVirtualMachineItem.h"

#include "platform/rtl/Text.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Wait.h"
#include "platform/wmi/CallGate.h"
#include "platform/wmi/DateTime.h"
#include "platform/wmi/ValueText.h"

#include <algorithm>
#include <cmath>

namespace {

using engine::Int64Of;
using engine::ModelLockOf;

// Takes a host from registration to a working connection, reads its performance figures and
// host-level settings, and holds the list of such hosts. THyperVServerCollection::Insert creates a
// host, gives it its manager and calls Init, which starts its thread. Connect starts a worker and
// waits for it; ConnectInt pings, reads root\CIMV2 to learn the generation, then opens the
// virtualization namespace that generation implies. FConnecting keeps two attempts from
// overlapping. Discovery and performance values are read into locals first and stored under the
// model lock, so a slow host does not block other threads.
constexpr int kHistoryLimit = 100;
constexpr int kHistoryCap = 240;

QString Text(const wmi::Object& o, const char* name) {
    return wmi::CimValueAsText(o.Value(QLatin1String(name)));
}

void PushHistory(QStringList& list, const QString& text) {
    // Newest first: the new reading goes to the front and the oldest falls off the end, so the
    // 101st push drops the first reading.
    list.prepend(text);
    while (list.size() > kHistoryLimit) list.removeLast();
    THyperVServerItem::CPUHistoryAdd(list);
}

}  // namespace

THyperVServerItem::THyperVServerItem() {
    // A WMI context value that asks for the 64-bit providers; the same set goes with the ping and
    // with the ConnectServer calls below.
    NVS.Add(QStringLiteral("__ProviderArchitecture"), 64);
    FInstanceGUID = TKessavar::CreateGuid(true);
    // The stamps start 65 seconds in the past, so a poll whose interval is no longer than that is
    // already due at the first look. ResetPolls uses the same offset.
    const QDateTime due = ui::Now().addMSecs(-65000);
    LastGot_Msvm_ComputerSystem = LastGot_Msvm_HeartbeatComponent = LastGot_Msvm_VirtualSystemsettingData =
        due;
    LastGotConcreteJobs = LastPoll = due;
    EventLogList.UpdateIntervall = 30000;
    EventLogList.PageSize = 20;
}

void THyperVServerItem::Init() {
    // This cannot move into the constructor: weak_from_this and shared_from_this work only once a
    // shared_ptr owns the host. MyBrackwell must be set by now too, or the thread is not tracked.
    VMList.MyServerItem = weak_from_this();
    EventLogList.SetServerItem(weak_from_this());
    UpdateThread = std::make_unique<TServerThread>(shared_from_this());
    // The manager learns of the thread before it starts, so it never runs untracked under a
    // manager.
    if (MyBrackwell) MyBrackwell->TrackThread(UpdateThread->Control());
    UpdateThread->Start();
}

THyperVServerItem::~THyperVServerItem() {
    if (UpdateThread) {
        // The thread is stopped and waited for before anything else goes, because it works on the
        // members that are about to be destroyed.
        UpdateThread->Terminate();
        UpdateThread->WaitFor();
        UpdateThread.reset();
    }
    // A thread left behind by a manager that is gone may release a host last; it leaves the model alone.
    if (!MyBrackwell || wmi::ThisThreadAbandoned()) return;
    // Its machines leave the model with it.
    std::scoped_lock lock(MyBrackwell->ModelLock);
    auto& machines = MyBrackwell->VirtualMachineCollection;
    // Counting down stays correct even if deleting a machine also shortens VMList. A machine the
    // manager no longer lists gives -1 and is skipped.
    for (int i = VMList.Count() - 1; i >= 0; --i) {
        const int index = machines.IndexOf(VMList.Items(i));
        if (index >= 0) machines.Delete(index);
    }
}

THyperVServerItem::TConnectionData THyperVServerItem::ConnectionData() const {
    // One lock covers the whole copy, so the user name and password belong together, and the
    // caller can then make slow calls without holding it.
    auto lock = ModelLockOf(MyBrackwell);
    return {ServerNameOrIP, UserName, Password, StringVMIPath, UnCryptedConnection};
}

wmi::Locator THyperVServerItem::HostLocator() const {
    wmi::Locator locator;
    engine::PrepareHostLocator(locator, UnCryptedConnection);
    return locator;
}

void THyperVServerItem::Log(const QString& title, TLogSeverity severity, const QString& text) const {
    if (MyBrackwell) MyBrackwell->Log(title, severity, text);
}

void THyperVServerItem::SetHVCluster(const std::shared_ptr<THyperVClusterItem>& ACluster) {
    // A null cluster is ignored. The link is weak, so once the first cluster is destroyed another
    // one can be set.
    if (ACluster && FHyperVCluster.expired()) FHyperVCluster = ACluster;
}

void THyperVServerItem::ResetPolls() {
    {
        auto lock = ModelLockOf(MyBrackwell);
        const QDateTime due = ui::Now().addMSecs(-65000);
        LastGot_Msvm_ComputerSystem = LastGot_Msvm_HeartbeatComponent =
            LastGot_Msvm_VirtualSystemsettingData = due;
        LastGotConcreteJobs = LastPoll = due;
    }
    // Poked after the lock is released and the stamps are set back, so the woken thread finds them
    // due and does not have to wait for this lock.
    WakeThread();
}

void THyperVServerItem::WakeThread() {
    if (UpdateThread) UpdateThread->Poke();
}

void THyperVServerItem::CPUHistoryAdd(QStringList& Sender) {
    while (Sender.size() > kHistoryCap) Sender.removeLast();
}

QDateTime THyperVServerItem::NextPassTime() {
    // In UTC: a pass compares its time with every item it stamps, and a local time costs a
    // time-zone look-up at each comparison.
    std::int64_t now = ui::NowMSecsSinceEpoch();
    auto lock = ModelLockOf(MyBrackwell);
    // Two passes in millisecond 1000 get 1000 and 1001. If the clock is then set back to 900, the
    // next pass gets 1002, so the order of passes survives a clock change.
    if (FLastPass.isValid() && now <= FLastPass.toMSecsSinceEpoch()) now = FLastPass.toMSecsSinceEpoch() + 1;
    FLastPass = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
    return FLastPass;
}

QString THyperVServerItem::UpTimeAsString() const {
    auto lock = ModelLockOf(MyBrackwell);
    // With no boot time read yet, the text is that of an up time of zero.
    if (!LastBootTime.isValid()) return UpTimeText(0);
    return UpTimeText(LastBootTime.msecsTo(ui::Now()));
}

// ---------------------------------------------------------------------------------------------
// Connection

TServerStatusType THyperVServerItem::Connect(int WaitTime) {
    const int wait = WaitTime == -1 ? 15000 : WaitTime;
    if (!MyBrackwell) return Status;
    // The start-only case never waits. Status already reads ssConnecting when this returns, though
    // the worker may not have begun.
    if (wait <= 0) {
        if (FConnecting.load()) return Status;
        Status = ssConnecting;
        MyBrackwell->StartWorker(shared_from_this(), QStringLiteral("Connect"));
        return ssConnecting;
    }
    // One deadline serves every wait in the loop: if another attempt uses 9 of 15 seconds, this
    // call's own attempt gets the remaining 6.
    const std::int64_t deadline = ui::TickCount() + wait;
    const auto left = [&] { return deadline - ui::TickCount(); };
    bool started = false;
    // Each turn waits for a running attempt, returns because this call's own attempt has ended, or
    // starts one. In the plain case the first turn starts a worker and waits, and the second finds
    // nothing running and returns ssUnknown.
    for (;;) {
        if (FConnecting.load()) {
            // Another attempt runs (the host's thread, an earlier Connect): its outcome may be what
            // the caller wants, so it is waited for rather than reported as it stands.
            if (!ui::WaitUntil([&] { return !FConnecting.load(); }, std::max<std::int64_t>(left(), 0), 100,
                               ui::WaitMode::ProcessAll))
                return ssConnecting;
            // The other attempt left the host connected with the present credentials, so there is
            // nothing to add. Otherwise the loop goes on to start an attempt of its own.
            if (!NeedsOwnAttempt()) return ssUnknown;
        } else if (started) {
            return ssUnknown;  // this call's own attempt ran and ended
        }
        if (left() <= 0) return ssUnknown;  // the attempt waited for ended just in time: its Status stands
        Status = ssConnecting;
        // The shared state outlives the worker, so Finished can still be read after the worker has
        // ended.
        std::shared_ptr<const TExecThread::State> state =
            MyBrackwell->StartWorker(shared_from_this(), QStringLiteral("Connect"));
        started = true;
        if (!ui::WaitUntil([&] { return state->Finished.load(); }, std::max<std::int64_t>(left(), 0), 100,
                           ui::WaitMode::ProcessAll))
            return ssConnecting;
        // Finished at once when another attempt had begun first: then that one is waited for.
    }
}

bool THyperVServerItem::NeedsOwnAttempt() const {
    auto lock = ModelLockOf(MyBrackwell);
    return Status != ssConnected || UserName != FAttemptUserName || Password != FAttemptPassword;
}

void THyperVServerItem::ConnectFailed(const QString& message) {
    {
        auto lock = ModelLockOf(MyBrackwell);
        ConnectError = message;
    }
    // Decided by the start of the message text, which "Invalid namespace" matches: the host
    // answered but lacks the namespace. This case is not logged; every other message marks the
    // host offline and is logged as an error.
    if (message.startsWith(QLatin1String("Invalid name"))) {
        Status = ssNoHyperV;
    } else {
        Status = ssOffline;
        Log(QStringLiteral("Connecting"), TLogSeverity::Error,
            QStringLiteral("Connecting to host: ") + message);
    }
}

bool THyperVServerItem::PingServer() {
    const TConnectionData c = ConnectionData();
    try {
        wmi::Locator locator = HostLocator();
        return engine::PingAnswers(locator, c.ServerNameOrIP, &NVS);
    } catch (const wmi::ThreadAbandoned&) {
        // Passed on, because the catch-all below would turn an abandoned thread into a ping that
        // got no answer.
        throw;
    } catch (...) {
        return false;
    }
}

TServerStatusType THyperVServerItem::ConnectInt() {
    bool expected = false;
    // Tests and sets the flag in one step, so of two threads arriving together one goes on and the
    // other returns the current Status.
    if (!FConnecting.compare_exchange_strong(expected, true)) return Status;
    // Clears the flag on every way out, early returns and exceptions included. A flag left set
    // would block later attempts and keep Connect waiting until its deadline.
    struct Release {
        std::atomic<bool>& Flag;
        ~Release() { Flag = false; }
    } release{FConnecting};
    std::shared_ptr<THyperVServerItem> self = shared_from_this();  // held for the length of the work
    TKessavar* manager = MyBrackwell;
    const bool debug = manager && manager->DebugMode;
    TConnectionData c;
    {
        // The credentials this attempt uses, for a Connect that waits for it to see whether they
        // changed meanwhile.
        auto lock = ModelLockOf(manager);
        // ConnectionData takes the model lock again while it is held here, so that lock has to
        // allow nesting on one thread.
        c = ConnectionData();
        FAttemptUserName = c.UserName;
        FAttemptPassword = c.Password;
    }
    const QString title = QStringLiteral("Connecting");

    try {
        {
            auto lock = ModelLockOf(manager);
            // A new connection starts afresh: the start-up settings count as unread until
            // GetStartServerSettings has run again, and a rest imposed on the performance poll is
            // lifted.
            GotServerStartSettings = false;
            PerfErrorCount = 0;
        }
        if (debug)
            Log(title, TLogSeverity::Information,
                QStringLiteral("Connecting to Host ") + c.ServerNameOrIP + QStringLiteral(" (MEM:") +
                    TKessavar::MemText() + u')');
        {
            auto lock = ModelLockOf(manager);
            ConnectError.clear();
        }
        // Down for the length of the attempt; ConnectVirtualization raises it again once the
        // connection stands.
        Active = false;
        Status = ssConnecting;

        // The order matters: the ping spares an unreachable host the longer connect, and
        // ConnectDiscover stores the version from which ConnectVirtualization derives its
        // namespace. A step that returns false has already set Status.
        if (!ConnectPing(c)) return Status;
        if (!ConnectDiscover(c, manager, title)) return Status;
        ConnectVirtualization(c, manager, self);

        if (debug)
            Log(title, TLogSeverity::Information,
                QStringLiteral("Connecting to Host ") + c.ServerNameOrIP + QStringLiteral(" finished (MEM:") +
                    TKessavar::MemText() + u')');
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        {
            auto lock = ModelLockOf(manager);
            ConnectError = message;
        }
        Log(title, TLogSeverity::Error, QStringLiteral("error connectiong to host: ") + message);
    }
    return Status;
}

// The ping, except for the local computer: false when the host does not answer, which leaves it
// offline.
bool THyperVServerItem::ConnectPing(const TConnectionData& c) {
    if (c.ServerNameOrIP != QLatin1String(".") && !PingServer()) {
        Status = ssOffline;
        Log(QStringLiteral("Connecting Server"), TLogSeverity::Warning,
            QStringLiteral("Failed to find server \"") + c.ServerNameOrIP +
                QStringLiteral("\", Settting as offline"));
        return false;
    }
    return true;
}

// Discovery over root\CIMV2 (the operating system, the DNS names, the memory) and the generation
// it implies: false when nothing was read, which leaves the host offline. Read into locals, then
// stored under the model lock.
bool THyperVServerItem::ConnectDiscover(const TConnectionData& c, TKessavar* manager, const QString& title) {
    // Set by a row from either query below, so one readable row is enough for the host to count as
    // discovered.
    bool gotRow = false;
    // Declared outside the try block because the memory query further down uses the same
    // connection.
    wmi::Services cimv2;
    try {
        wmi::Locator locator = HostLocator();
        cimv2 = locator.ConnectServer(c.ServerNameOrIP, QStringLiteral("root\\CIMV2"), c.UserName, c.Password,
                                      QString(), QString(), wmi::wbemConnectFlagUseMaxWait, &NVS);
        // With these flags the call returns before the rows are there, so an error may first show
        // while the rows are walked. That is why the loops sit inside the try block too.
        const wmi::ObjectSet os = cimv2.ExecQuery(
            QStringLiteral(
                "SELECT Caption,Version,LastBootUpTime,SystemDirectory,WindowsDirectory,CSName FROM "
                "Win32_OperatingSystem"),
            QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
        for (const wmi::Object& row : os) {
            const QString caption = Text(row, "Caption"), version = Text(row, "Version"),
                          csName = Text(row, "CSName"), sysDir = Text(row, "SystemDirectory"),
                          winDir = Text(row, "WindowsDirectory");
            QDateTime boot;
            bool bootRead = false;
            // A boot time that cannot be converted costs only that field: LastBootTime keeps its
            // earlier value and the rest of the row is stored.
            try {
                boot = wmi::CimDateTimeToLocal(Text(row, "LastBootUpTime"));
                bootRead = true;
            } catch (const std::exception&) {
            }
            auto lock = ModelLockOf(manager);
            OperatingSystem = caption;
            OperatingSystemVersion = version;
            CSName = csName;
            SystemDirectory = sysDir;
            WindowsDirectory = winDir;
            if (bootRead) LastBootTime = boot;
            gotRow = true;
        }
        const wmi::ObjectSet adapters = cimv2.ExecQuery(
            QStringLiteral(
                "SELECT DNSDomainSuffixSearchOrder,DNShostname FROM Win32_NetworkAdapterConfiguration "
                "WHERE DNSHostName <> NULL"),
            QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
        for (const wmi::Object& row : adapters) {
            QString suffix = Text(row, "DNSDomainSuffixSearchOrder");
            // Only the first of several suffixes is kept: "a.local | b.local" becomes "a.local",
            // with the blank before the bar trimmed off.
            if (suffix.contains(u'|')) suffix = rtl::Trim(suffix.left(suffix.indexOf(u'|')));
            const QString hostName = Text(row, "DNShostname");
            auto lock = ModelLockOf(manager);
            // Each adapter row overwrites the one before, so with several adapters the last row
            // decides both names.
            DNSDomainSuffix = suffix;
            DNShostname = hostName;
            gotRow = true;
        }
    } catch (const wmi::Error& e) {
        // Not final in itself: if a row had been read before the error, discovery goes on, and
        // Status is set again when the virtualization namespace opens.
        ConnectFailed(e.Message());
    }
    if (!gotRow) {
        // Replaces whatever ConnectFailed chose above, so a host that gave no row at all ends as
        // offline whatever the message was.
        Status = ssOffline;
        Log(QStringLiteral("Connecting Server"), TLogSeverity::Warning,
            QStringLiteral("Failed to get \"Win32_NetworkAdapterConfiguration\", Settting as offline"));
        return false;
    }

    // A failure here does not end the attempt: ServerMemory keeps its earlier value and the method
    // still returns true.
    try {
        const wmi::ObjectSet cs =
            cimv2.ExecQuery(QStringLiteral("SELECT TotalPhysicalMemory,Model FROM Win32_ComputerSystem"),
                            QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
        // Bytes become whole megabytes: 17179869184 / 1048576 is stored as 16384.
        for (const wmi::Object& row : cs) {
            // The total is a 64-bit figure: hosts have more than 4 GB.
            const double mb =
                std::round(static_cast<double>(Int64Of(Text(row, "TotalPhysicalMemory"))) / 1048576.0);
            auto lock = ModelLockOf(manager);
            ServerMemory = mb;
        }
    } catch (const wmi::Error& e) {
        ConnectFailed(e.Message());
    }

    QString osVersion;
    {
        auto lock = ModelLockOf(manager);
        osVersion = OperatingSystemVersion;
        // The version comes first because the namespace is derived from it; both change under one
        // lock, so a reader holding it sees a matching pair.
        FServerVersion = ServerVersionFromOS(osVersion);
        StringVMIPath = VirtualizationNamespace(FServerVersion);
    }
    Log(title, TLogSeverity::Information,
        QStringLiteral("Server version: ") + osVersion + QStringLiteral(" Internal Version:") +
            QStringLiteral("5"));
    return true;
}

// The connection to the virtualization namespace and, through it, the first read of the machines.
// A failure other than the host's before the connection stands reaches ConnectInt, which logs it.
void THyperVServerItem::ConnectVirtualization(const TConnectionData& c, TKessavar* manager,
                                              const std::shared_ptr<THyperVServerItem>& self) {
    wmi::Locator locator = HostLocator();
    if (UpdateThread) UpdateThread->DropConnection = true;
    bool connected = false;
    try {
        // The namespace is worked out from the version just discovered. The copy in c was taken
        // before discovery, so its StringVMIPath may still be that of an earlier attempt.
        wmi::Services virt =
            locator.ConnectServer(c.ServerNameOrIP, VirtualizationNamespace(ServerVersion()), c.UserName,
                                  c.Password, QString(), QString(), wmi::wbemConnectFlagUseMaxWait, &NVS);
        connected = true;
        // Status, ConnectTime and Active are all set before the thread is woken, so it finds a
        // connected host when it looks.
        Status = ssConnected;
        {
            auto lock = ModelLockOf(manager);
            ConnectTime = ui::Now();
        }
        Active = true;
        WakeThread();  // its polls start now, not at the end of its pause
        if (manager) {
            // Runs on this thread over the connection just opened, while FConnecting is still set.
            // A Connect that waits for the attempt to end therefore returns after the first read
            // of the machines.
            manager->GetVMSummaryInformationInt(virt, QString(), self, QString(),
                                                TKessavar::StandardReqInfo(), nullptr, nullptr);
            // The window's failure to show the machines is no failure of the connection.
            manager->RaiseMachinesUpdated(self, true);
        }
    } catch (const wmi::Error& e) {
        // Also reached when the connection worked but the first read of the machines failed: the
        // host then goes from ssConnected to the state ConnectFailed chooses.
        ConnectFailed(e.Message());
    } catch (const std::exception& e) {
        // The first summary read failed in a conversion rather than in WMI.
        if (!connected) throw;
        ConnectFailed(QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up settings and performance

void THyperVServerItem::GetStartServerSettings(const wmi::Services& wmiServices) {
    // Job keys a script left on the host (the console was closed before it ended) become jobs again.
    if (MyBrackwell) MyBrackwell->TakeUpJobs(shared_from_this());
    // A registry read on the host, so it is made before the lock is taken and only the result is
    // stored under it.
    const QString path = GetInstallPath();
    {
        auto lock = ModelLockOf(MyBrackwell);
        InstallPath = path;
    }
    if (MyBrackwell) {
        // Both kinds of error are reduced to a text here and handled once below. A failure is kept
        // in ConnectError and logged as a warning, while Status stays as it is.
        QString failure;
        try {
            MyBrackwell->GetServiceSettings(wmiServices, shared_from_this());
        } catch (const wmi::Error& e) {
            failure = e.Message();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isEmpty()) {
            {
                std::scoped_lock lock(MyBrackwell->ModelLock);
                ConnectError = failure;
            }
            Log(QStringLiteral("Connecting"), TLogSeverity::Warning,
                QStringLiteral("Getting service settings host: ") + failure);
        }
    }
    auto lock = ModelLockOf(MyBrackwell);
    // Set even when the service settings could not be read, so the failure is not retried on this
    // connection; the next ConnectInt clears the flag.
    GotServerStartSettings = true;
}

QString THyperVServerItem::GetInstallPath() {
    return GetRegStr(QStringLiteral("SOFTWARE\\Corvantis\\Orlesk"), QStringLiteral("Directory"));
}

void THyperVServerItem::GetPerfData(wmi::Locator& wmiLocator) {
    TKessavar* manager = MyBrackwell;
    {
        auto lock = ModelLockOf(manager);
        // A count of 10 skips nine calls (9 down to 1) and the tenth reads again at 0. In normal
        // running 0 becomes -1, which passes. The count runs down before Status is tested, so it
        // also falls while the host is not connected.
        --PerfErrorCount;
        if (Status != ssConnected || PerfErrorCount > 0) return;
    }
    const TConnectionData c = ConnectionData();
    // Outside the try blocks below: a failed connect reaches the caller and leaves the count as it
    // is.
    wmi::Services cimv2 =
        wmiLocator.ConnectServer(c.ServerNameOrIP, QStringLiteral("root\\CIMV2"), c.UserName, c.Password,
                                 QString(), QString(), wmi::wbemConnectFlagUseMaxWait, &NVS);
    const int flags = wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly;
    // A failed reading rests the performance poll for a few cycles; its log line is written outside the
    // model lock.
    auto failed = [&](const QString& title, const wmi::Error& e) {
        {
            auto lock = ModelLockOf(manager);
            PerfErrorCount = 10;
        }
        Log(title, TLogSeverity::Error, e.Message());
    };
    // Hosts of the first generation skip the processor reading and get only the memory one, so
    // their CPUHistory is not filled here.
    if (ServerVersion() > wmi2008) {
        try {
            const wmi::ObjectSet rows =
                cimv2.ExecQuery(QStringLiteral("SELECT PercentProcessorTime FROM "
                                               "Win32_PerfFormattedData_Counters_ProcessorInformation WHERE "
                                               "Name = \"_Total\""),
                                QStringLiteral("WQL"), flags);
            // An integer or nothing: a text that is no integer (a decimal one too) is a load of 0.
            const int load = rtl::StrToIntDef(Text(rows.ItemIndex(0), "PercentProcessorTime"), 0);
            // Taken only after the row has been read, so the wait for WMI does not hold the model
            // lock.
            auto lock = ModelLockOf(manager);
            ServerCPUUsage = load;
            PushHistory(CPUHistory, QString::number(load));
            PerfErrorCount = 0;
        } catch (const wmi::Error& e) {
            failed(QStringLiteral("Get Perf Data"), e);
        }
    }
    try {
        const wmi::ObjectSet rows = cimv2.ExecQuery(
            QStringLiteral("SELECT AvailableMBytes FROM Win32_PerfFormattedData_PerfOS_Memory"),
            QStringLiteral("WQL"), flags);
        const double available = static_cast<double>(Int64Of(Text(rows.ItemIndex(0), "AvailableMBytes")));
        auto lock = ModelLockOf(manager);
        // With 16384 MB in all and 4096 available, 12288 MB are in use, which is 75 percent.
        ServerMemUsage = static_cast<int>(std::lround(ServerMemory - available));
        // A total that has not been read is 0, and the test avoids dividing by it.
        const double percent = ServerMemory > 0 ? ServerMemUsage / ServerMemory * 100.0 : 0.0;
        // The history holds percentages, whereas ServerMemUsage holds megabytes.
        PushHistory(MemHistory, QString::number(std::lround(percent)));
        PerfErrorCount = 0;
    } catch (const wmi::Error& e) {
        failed(QStringLiteral("Get perf data (Avail bytes)"), e);
    }
}

// ---------------------------------------------------------------------------------------------
// Host settings readers: values as WMI returns them; errors reach the caller.

namespace {

wmi::ObjectSet Query(TKessavar* manager, const std::shared_ptr<THyperVServerItem>& host, const QString& wql,
                     int flags) {
    // Without a manager there is no connection to ask for; a wmi::Error lets callers treat this
    // like any other failed query.
    if (!manager) throw wmi::Error(wmi::codes::Failed);
    return manager->GetWMIService(host).ExecQuery(wql, QStringLiteral("WQL"), flags);
}

void Store(TVariables& store, const QString& scope, const wmi::Object& row,
           std::initializer_list<const char*> names) {
    // Each value is filed under its own WMI property name, so callers look it up by that name
    // within the scope.
    for (const char* n : names) store.SetSValue(scope, QLatin1String(n), row.Value(QLatin1String(n)));
}

}  // namespace

std::unique_ptr<TVariables> THyperVServerItem::GetMigrationServiceSettingsData() {
    const wmi::ObjectSet rows =
        Query(MyBrackwell, shared_from_this(),
              QStringLiteral("select * from Msvm_VirtualSystemMigrationServiceSettingData"),
              wmi::wbemFlagReturnImmediately);
    auto store = std::make_unique<TVariables>();
    // Only the first row is read, and its values go into the default scope without a number.
    const wmi::Object row = rows.ItemIndex(0);
    Store(*store, TVariables::DefaultScope, row,
          {"EnableVirtualSystemMigration", "MaximumActiveVirtualSystemMigration",
           "MaximumActiveStorageMigration", "AuthenticationType"});
    // On hosts up to wmi2012 these two names are not put in the store, so callers must expect them
    // to be missing.
    if (ServerVersion() > wmi2012)
        Store(*store, TVariables::DefaultScope, row, {"EnableCompression", "EnableSmbTransport"});
    return store;
}

std::unique_ptr<TVariables> THyperVServerItem::GetReplicationServiceSettingsData() {
    const wmi::ObjectSet rows = Query(MyBrackwell, shared_from_this(),
                                      QStringLiteral("select * from Msvm_ReplicationServiceSettingData"),
                                      wmi::wbemFlagReturnImmediately);
    auto store = std::make_unique<TVariables>();
    Store(*store, TVariables::DefaultScope, rows.ItemIndex(0),
          {"AllowedAuthenticationType", "CertificateThumbPrint", "HttpPort", "HttpsPort",
           "MonitoringInterval", "MonitoringStartTime", "RecoveryServerEnabled"});
    return store;
}

std::unique_ptr<TVariables> THyperVServerItem::GetMigrationNetworkSettingsData() {
    const wmi::ObjectSet rows =
        Query(MyBrackwell, shared_from_this(),
              QStringLiteral("select * from Msvm_VirtualSystemMigrationNetworkSettingData"),
              wmi::wbemFlagForwardOnly);
    auto store = std::make_unique<TVariables>();
    // Each network gets a scope of its own, "0", "1" and so on in the order WMI returns them. With
    // no rows the result is an empty store, not null.
    int n = 0;
    for (const wmi::Object& row : rows)
        Store(*store, QString::number(n++), row, {"Metric", "PrefixLength", "SubnetNumber"});
    return store;
}

std::unique_ptr<TVariables> THyperVServerItem::GetReplicationAuthorizationSettingData() {
    const wmi::ObjectSet rows = Query(
        MyBrackwell, shared_from_this(),
        QStringLiteral("select * from Msvm_ReplicationAuthorizationSettingData"), wmi::wbemFlagForwardOnly);
    auto store = std::make_unique<TVariables>();
    // Numbered scopes as for the migration networks: the third authorization entry is found under
    // "2".
    int n = 0;
    for (const wmi::Object& row : rows)
        Store(*store, QString::number(n++), row,
              {"AllowedPrimaryHostSystem", "ReplicaStorageLocation", "TrustGroup"});
    return store;
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<THyperVServerItem> THyperVServerCollection::Items(int Index) const {
    // The vector does not check its index, so a bad one is caught here and gives null.
    if (Index < 0 || Index >= Count()) return nullptr;
    return FItems[static_cast<std::size_t>(Index)];
}

std::shared_ptr<THyperVServerItem> THyperVServerCollection::Add(bool Hidden) {
    auto item = Insert(Count());
    item->Hidden = Hidden;
    // A host added as hidden is marked temporary as well; Insert called directly leaves both flags
    // false.
    item->Temporary = Hidden;
    return item;
}

std::shared_ptr<THyperVServerItem> THyperVServerCollection::Insert(int Index) {
    auto item = std::make_shared<THyperVServerItem>();
    // The manager and its encryption setting go in before Init, which hands the thread to that
    // manager and starts it. From then on the thread may use the host.
    item->MyBrackwell = MyBrackwell;
    item->UnCryptedConnection = MyBrackwell ? MyBrackwell->UnCryptedConnection : false;
    // The index is clamped: a negative one inserts at the front, one past the end appends.
    FItems.insert(FItems.begin() + qBound(0, Index, Count()), item);
    item->Init();
    return item;
}

std::shared_ptr<THyperVServerItem> THyperVServerCollection::Extract(int Index) {
    if (Index < 0 || Index >= Count()) return nullptr;
    // The copy keeps the host alive through the erase. Without it the erase could drop the last
    // reference and run the destructor, with its wait for the thread, right here.
    auto item = FItems[static_cast<std::size_t>(Index)];
    FItems.erase(FItems.begin() + Index);
    return item;
}

std::vector<std::shared_ptr<THyperVServerItem>> THyperVServerCollection::TakeAll() {
    std::vector<std::shared_ptr<THyperVServerItem>> all;
    // The swap empties the collection in one step and destroys no host; that happens when the
    // caller lets go of the returned list.
    all.swap(FItems);
    return all;
}

std::shared_ptr<THyperVServerItem> THyperVServerCollection::ItemByName(
    const std::shared_ptr<THyperVClusterItem>& ACluster, const QString& AName) const {
    // Hosts of the same name may exist in different clusters, so both must match. A null ACluster
    // finds only a host without a cluster, or one whose cluster is gone.
    for (const auto& h : FItems)
        if (rtl::SameText(h->ServerNameOrIP, AName) && h->HyperVCluster() == ACluster) return h;
    return nullptr;
}

// Disregards clusters: if several hosts share the name, the first in list order is returned.
std::shared_ptr<THyperVServerItem> THyperVServerCollection::ItemByName(const QString& AName) const {
    for (const auto& h : FItems)
        if (rtl::SameText(h->ServerNameOrIP, AName)) return h;
    return nullptr;
}

int THyperVServerCollection::IndexOf(const std::shared_ptr<THyperVServerItem>& AItem) const {
    // Compares the objects themselves, not their names, so another host with the same name does
    // not match.
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<std::size_t>(i)] == AItem) return i;
    return -1;
}
