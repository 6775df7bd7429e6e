// The process table of one simulated computer: the built-in system processes, the processes
// started on it, their threads, their end (on their own, terminated, or at shutdown) and the
// process faults.
#include "hostsim/Processes.h"

#include "hostsim/Computer.h"
#include "hostsim/ProgramsDetail.h"

#include "platform/ui/Clock.h"
#include "platform/wmi/DateTime.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace hostsim {

namespace {

// Keeps a fixed list of system processes beside a changing list of started ones, and runs each
// started program either on a worker thread (Create) or on the caller's own thread (RunNested).
// Both paths build a record with NewRecord, list it with Enter under FMutex, then let Run execute
// the program with the lock released. A process leaves the running list once, through Run,
// Terminate or StopAll, and whichever sets Ended first decides its exit code. Changes to the lists
// notify FChanged, on which the two waits sleep. Finished threads are joined by the next Create
// that gets as far as Reap, or by StopAll.
const QString kAttachment = QStringLiteral("processes");

// Ids of started processes begin above the system's own; each is 4 more than the one before.
constexpr quint32 kFirstId = 2560;
constexpr quint32 kWmiHostId = 2216;  // WmiPrvSE.exe, the parent of what Win32_Process.Create starts
constexpr std::size_t kEndedKept = 32;

// Brings a program name to the form FHangs holds: " Ngen " and "NGEN.EXE" both become "ngen.exe".
QString ImageName(const QString& program) {
    QString name = program.trimmed().toLower();
    if (!name.endsWith(QLatin1String(".exe"))) name += QStringLiteral(".exe");
    return name;
}

struct SystemProcess {
    const char* Name;
    quint32 Id, Parent;
    const char* CommandLine;  // %1 the Windows folder; null: none
    const char* Executable;   // below the Windows folder; null: none
    quint32 Threads, Handles, WorkingSetKb, Priority;
    int SecondsAfterBoot;
};

// List shows the rows in this order. Their ids all lie below kFirstId, so a started process can't
// take one of them. Parent 396 has no row of its own.
const SystemProcess kSystemProcesses[] = {
    {"System Idle Process", 0, 0, nullptr, nullptr, 0, 0, 8, 0, 0},
    {"System", 4, 0, nullptr, nullptr, 142, 2680, 140, 8, 0},
    {"smss.exe", 312, 4, "\\SystemRoot\\System32\\smss.exe", "\\System32\\smss.exe", 2, 53, 1220, 11, 1},
    {"csrss.exe", 408, 396,
     "%SystemRoot%\\system32\\csrss.exe ObjectDirectory=\\Windows SharedSection=1024,20480,768 Windows=On "
     "SubSystemType=Windows ServerDll=basesrv,1 ServerDll=winsrv:UserServerDllInitialization,3 "
     "ServerDll=sxssrv,4 ProfileControl=Off MaxRequestThreads=16",
     "\\system32\\csrss.exe", 10, 421, 4580, 13, 3},
    {"wininit.exe", 484, 396, "wininit.exe", "\\system32\\wininit.exe", 1, 158, 6120, 13, 3},
    {"services.exe", 620, 484, "%1\\system32\\services.exe", "\\system32\\services.exe", 6, 291, 8400, 9, 4},
    {"lsass.exe", 632, 484, "%1\\system32\\lsass.exe", "\\system32\\lsass.exe", 9, 1152, 17300, 9, 4},
    {"svchost.exe", 756, 620, "%1\\system32\\svchost.exe -k DcomLaunch", "\\system32\\svchost.exe", 18, 722,
     22500, 8, 6},
    {"svchost.exe", 812, 620, "%1\\system32\\svchost.exe -k RPCSS", "\\system32\\svchost.exe", 10, 641, 10100,
     8, 6},
    {"svchost.exe", 1036, 620, "%1\\System32\\svchost.exe -k netsvcs", "\\System32\\svchost.exe", 45, 1703,
     48800, 8, 8},
    {"WmiPrvSE.exe", kWmiHostId, 756, "%1\\system32\\wbem\\wmiprvse.exe", "\\system32\\wbem\\WmiPrvSE.exe",
     11, 312, 18200, 8, 60},
};

}  // namespace

// Held by shared pointer because Terminate and StopAll drop it from FRunning while its program may
// still be running; the thread inside Run keeps it alive until the program returns.
struct Processes::Record {
    ProcessInfo Info;
    const programs::Program* Program = nullptr;
    QString WorkingDirectory;
    std::shared_ptr<std::atomic<bool>> Stop = std::make_shared<std::atomic<bool>>(false);
    bool Hang = false;   // set when listed
    bool Ended = false;  // under FMutex: it has left the table
    int ExitCode = 0;    // under FMutex, once Ended
};

// Held by unique_ptr in FWorkers, so the plain pointer its thread uses stays valid when the vector
// grows.
struct Processes::Worker {
    std::thread Thread;
    bool Done = false;  // under FMutex: the thread has nothing left to do but return
};

Processes::Processes(Computer& host) : FHost(host), FNextId(kFirstId) {
    const ComputerInfo info = host.Info();
    const QString windows = programs::WindowsFolder(info);
    for (const SystemProcess& s : kSystemProcesses) {
        ProcessInfo p;
        p.ProcessId = s.Id;
        p.ParentProcessId = s.Parent;
        p.Name = QLatin1String(s.Name);
        // Only %1 is replaced, so the %SystemRoot% in the csrss.exe text stays as written. Without
        // a command line the string stays null.
        if (s.CommandLine)
            p.CommandLine = QString::fromLatin1(s.CommandLine).replace(QLatin1String("%1"), windows);
        if (s.Executable) p.ExecutablePath = windows + QLatin1String(s.Executable);
        p.CreationDate = info.BootTime.addSecs(s.SecondsAfterBoot);
        p.CreationDateText = wmi::LocalToCimDateTime(p.CreationDate);
        // The idle process has one thread for each logical processor: 2 processors with 4 cores of
        // 2 threads give 16, and the count is at least 1.
        p.ThreadCount = s.Id == 0 ? static_cast<quint32>(std::max(
                                        1, info.Processors * info.CoresPerProcessor * info.ThreadsPerCore))
                                  : s.Threads;
        p.HandleCount = s.Handles;
        p.WorkingSetSize = static_cast<quint64>(s.WorkingSetKb) * 1024;
        p.Priority = s.Priority;
        p.System = true;
        FSystem.push_back(p);
    }
}

// A std::thread destroyed while still joinable ends the whole program, so the threads must be
// joined before FWorkers goes.
Processes::~Processes() {
    StopAll();
}

Processes& Processes::Of(Computer& host) {
    // Held over both the lookup and the creation, so two threads asking first at the same moment
    // get the same table.
    auto lock = host.Lock();
    auto table = host.AttachmentAs<Processes>(kAttachment);
    if (!table) {
        table = std::make_shared<Processes>(host);
        host.SetAttachment(kAttachment, table);
    }
    return *table;
}

void StopProcesses(Computer& host) {
    // Made if need be, so that no process starts on the computer after its world went.
    Processes::Of(host).StopAll();
}

// Reads no table state and so needs no lock. The record has id 0 and is in no list until Enter
// accepts it.
std::shared_ptr<Processes::Record> Processes::NewRecord(quint32 parentId, const QString& commandLine,
                                                        const QString& workingDirectory) const {
    const auto found =
        programs::FindProgram(programs::FirstToken(commandLine), FHost.Info(), workingDirectory);
    if (!found) return nullptr;
    auto record = std::make_shared<Record>();
    record->Program = found->Def;
    record->WorkingDirectory = workingDirectory;
    ProcessInfo& p = record->Info;
    p.ParentProcessId = parentId;
    p.Name = QLatin1String(found->Def->ImageName);
    p.CommandLine = commandLine;
    p.ExecutablePath = found->ExecutablePath;
    p.CreationDate = ui::Now();
    p.CreationDateText = wmi::LocalToCimDateTime(p.CreationDate);
    p.ThreadCount = found->Def->Threads;
    p.HandleCount = found->Def->Handles;
    p.WorkingSetSize = found->Def->WorkingSet;
    return record;
}

// Under FMutex: gives the record its id and lists it; false once the table has shut down.
bool Processes::Enter(const std::shared_ptr<Record>& record) {
    if (FShutDown) return false;
    record->Info.ProcessId = FNextId;
    FNextId += 4;
    // Spreads the sizes so that processes of one program differ, yet the same id gives the same
    // size in every run. The addition is below 1 MiB: id 2560 adds 59904 bytes.
    record->Info.WorkingSetSize += (record->Info.ProcessId * 2654435761u) % (1u << 20);
    // Decided once, here: a later SetHang changes nothing for a process already listed.
    record->Hang = FHangs.contains(record->Info.Name.toLower());
    // Ids only grow under the lock, so appending keeps the list in id order.
    FRunning.push_back(record);
    FChanged.notify_all();
    return true;
}

quint32 Processes::Create(const QString& commandLine, const QString& currentDirectory, quint32& processId) {
    processId = 0;
    if (commandLine.trimmed().isEmpty()) return InvalidParameter;
    const QString system = programs::WindowsFolder(FHost.Info()) + QStringLiteral("\\system32");
    QString folder = system;
    if (!currentDirectory.trimmed().isEmpty()) {
        if (!programs::FolderExists(FHost, currentDirectory)) return PathNotFound;
        // A relative folder is taken from system32, the folder a process gets when none is given.
        folder = programs::ResolvePath(system, currentDirectory.trimmed());
    }
    auto record = NewRecord(kWmiHostId, commandLine, folder);
    if (!record) return PathNotFound;
    // Must come before the lock below: Reap locks FMutex itself, and a std::mutex can't be locked
    // twice by one thread.
    Reap();
    // Held until the worker is stored, so StopAll finds both the record and its thread or neither.
    // The new thread waits for this lock at the start of Run.
    std::scoped_lock lock(FMutex);
    if (!Enter(record)) return UnknownFailure;
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    // The thread's last act is to say it is done, under the lock, so a joiner never waits long.
    worker->Thread = std::thread([this, record, w] {
        Run(record);
        std::scoped_lock done(FMutex);
        w->Done = true;
        FChanged.notify_all();
    });
    FWorkers.push_back(std::move(worker));
    processId = record->Info.ProcessId;
    return Success;
}

std::optional<int> Processes::RunNested(quint32 parentId, const QString& commandLine,
                                        const QString& workingDirectory, QStringList& output,
                                        QStringList& errors) {
    auto record = NewRecord(parentId, commandLine, workingDirectory);
    // Lets the caller tell an unknown program from one that failed; PowerShellMain passes it on as
    // -1.
    if (!record) return std::nullopt;
    {
        std::scoped_lock lock(FMutex);
        if (!Enter(record)) return 1;  // shutting down: the parent is being stopped too
    }
    Outcome outcome = Run(record);
    output << outcome.Output;
    errors << outcome.Errors;
    return outcome.ExitCode;
}

Processes::Outcome Processes::Run(const std::shared_ptr<Record>& record) {
    std::function<void(const PowerShellInvocation&)> observer;
    {
        std::scoped_lock lock(FMutex);
        // Copied so that the observer is called without the lock and may be replaced during the
        // run.
        observer = FObserver;
    }
    programs::Run run{FHost,
                      *this,
                      record->Info.ProcessId,
                      record->Info.CommandLine,
                      record->WorkingDirectory,
                      record->Stop,
                      std::move(observer),
                      {},
                      {}};
    int code = 1;
    // A hanging process never enters its program's Main; it only waits for its stop flag. By then
    // Terminate or StopAll has set the exit code, so the 1 above isn't used.
    if (record->Hang) {
        programs::WaitForStop(run);
    } else {
        // An exception that left a worker's thread function would end the whole simulator, not
        // just this process.
        try {
            code = record->Program->Main(run);
        } catch (const std::exception& e) {
            // A program that fails inside ends as a crashed process would, with what it said.
            run.Errors << QString::fromLocal8Bit(e.what());
            code = 1;
        }
    }
    std::scoped_lock lock(FMutex);
    // Tested under the lock because Terminate or StopAll may have ended the process while its
    // program ran.
    if (!record->Ended) {
        record->Ended = true;
        record->ExitCode = code;
        std::erase(FRunning, record);
        RememberEnded({record->Info.ProcessId, record->Info.Name, record->Info.CommandLine, code, false,
                       run.Output, run.Errors});
    } else {
        // Terminated meanwhile: its exit code stands; what it wrote until it stopped is kept.
        for (EndedProcess& e : FEnded)
            if (e.ProcessId == record->Info.ProcessId) {
                // Their entry was made with empty output, since the program was still writing. If
                // newer entries have pushed it out, the loop finds nothing and the text goes only
                // to the caller.
                e.Output = run.Output;
                e.Errors = run.Errors;
            }
    }
    FChanged.notify_all();
    // Takes the code from the record, not from the program: if Terminate gave 5 and the stopped
    // program then returned 1, the result is 5.
    return {record->ExitCode, run.Output, run.Errors};
}

// Keeps the newest kEndedKept entries: the 33rd drops the oldest.
void Processes::RememberEnded(EndedProcess ended) {
    FEnded.push_back(std::move(ended));
    while (FEnded.size() > kEndedKept) FEnded.pop_front();
}

std::optional<quint32> Processes::Terminate(quint32 processId, int exitCode) {
    {
        std::scoped_lock lock(FMutex);
        for (const ProcessInfo& p : FSystem)
            if (p.ProcessId == processId) return AccessDenied;
        auto it = std::find_if(FRunning.begin(), FRunning.end(),
                               [&](const auto& r) { return r->Info.ProcessId == processId; });
        if (it == FRunning.end()) return std::nullopt;
        // Copied before the erase, which destroys the list's own pointer and makes the iterator
        // invalid.
        std::shared_ptr<Record> record = *it;
        FRunning.erase(it);
        record->Ended = true;
        record->ExitCode = exitCode;
        record->Stop->store(true);
        RememberEnded({processId, record->Info.Name, record->Info.CommandLine, exitCode, true, {}, {}});
        FChanged.notify_all();
    }
    // Comes after the flag is set, so a woken sleeper sees it and stops instead of sleeping on.
    ui::WakeSleepers();
    return Success;
}

std::vector<ProcessInfo> Processes::List() const {
    std::scoped_lock lock(FMutex);
    std::vector<ProcessInfo> list = FSystem;
    for (const auto& r : FRunning) list.push_back(r->Info);
    return list;
}

std::optional<ProcessInfo> Processes::Find(quint32 processId) const {
    std::scoped_lock lock(FMutex);
    for (const ProcessInfo& p : FSystem)
        if (p.ProcessId == processId) return p;
    for (const auto& r : FRunning)
        if (r->Info.ProcessId == processId) return r->Info;
    return std::nullopt;
}

void Processes::SetHang(const QString& program, bool hang) {
    const QString name = ImageName(program);
    std::scoped_lock lock(FMutex);
    // Removing first keeps a name at most once, so one call with false undoes any number with
    // true.
    FHangs.removeAll(name);
    if (hang) FHangs << name;
}

bool Processes::WaitUntilRunning(const QString& program, int timeoutMs) const {
    const QString name = ImageName(program);
    std::unique_lock lock(FMutex);
    // The condition is tested before any waiting, so a program already listed returns at once.
    // Nested runs count too.
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::any_of(FRunning.begin(), FRunning.end(), [&](const auto& r) {
            return r->Info.Name.compare(name, Qt::CaseInsensitive) == 0;
        });
    });
}

bool Processes::WaitUntilEnded(quint32 processId, int timeoutMs) const {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // Ids not yet given out, and those of system processes, don't count as ended; waiting for
        // one runs to the timeout and gives false. True means the process left the table; after
        // Terminate its thread may still be finishing.
        return processId >= kFirstId && processId < FNextId &&
               std::none_of(FRunning.begin(), FRunning.end(),
                            [&](const auto& r) { return r->Info.ProcessId == processId; });
    });
}

// The answer is empty both for a process still running and for one no longer kept. Just after
// Terminate, the output may still be missing until Run fills it in.
std::optional<EndedProcess> Processes::Ended(quint32 processId) const {
    std::scoped_lock lock(FMutex);
    for (auto it = FEnded.rbegin(); it != FEnded.rend(); ++it)
        if (it->ProcessId == processId) return *it;
    return std::nullopt;
}

std::vector<EndedProcess> Processes::RecentlyEnded() const {
    std::scoped_lock lock(FMutex);
    return {FEnded.begin(), FEnded.end()};
}

void Processes::SetPowerShellObserver(std::function<void(const PowerShellInvocation&)> observer) {
    std::scoped_lock lock(FMutex);
    FObserver = std::move(observer);
}

void Processes::Reap() {
    std::vector<std::unique_ptr<Worker>> done;
    {
        std::scoped_lock lock(FMutex);
        for (auto& w : FWorkers)
            if (w->Done) done.push_back(std::move(w));
        // Moving a worker out leaves a null pointer behind; these are removed here.
        std::erase(FWorkers, nullptr);
    }
    // A thread marked done needs FMutex no more, so this join is short, and others can use the
    // table meanwhile.
    for (auto& w : done) w->Thread.join();
}

// A second call, such as the destructor's after StopProcesses, finds both lists empty and does
// nothing more.
void Processes::StopAll() {
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::scoped_lock lock(FMutex);
        // Set under the same lock that empties the lists: a process that Enter accepted earlier is
        // stopped below, and a later one is refused.
        FShutDown = true;
        for (const auto& r : FRunning) {
            r->Ended = true;
            r->ExitCode = 1;
            r->Stop->store(true);
            RememberEnded({r->Info.ProcessId, r->Info.Name, r->Info.CommandLine, 1, true, {}, {}});
        }
        FRunning.clear();
        FChanged.notify_all();
        // Taken out so that the joins happen without the lock. The threads need FMutex to finish
        // Run and mark themselves done, so joining under it would deadlock.
        workers = std::move(FWorkers);
        FWorkers.clear();
    }
    ui::WakeSleepers();
    for (auto& w : workers) {
        if (w->Thread.get_id() == std::this_thread::get_id())
            w->Thread.detach();  // a thread never joins itself
        else
            w->Thread.join();
    }
}

}  // namespace hostsim
