// The processes of one simulated computer: its process table (the system's own processes, which
// never end, and those started through Win32_Process.Create), the programs they run (cmd.exe,
// powershell.exe, ngen.exe; see ProgramsDetail.h), and the process faults and waits that tests use.
//
// Ownership and threads: the table is an attachment of its computer (Processes::Of), which owns
// it. Each started process runs its program on a std::thread of its own that the table owns; the
// thread reaches its computer through a plain reference, never a strong one, so a process never
// keeps its computer alive. The table stops and joins every thread when its world shuts down
// (StopProcesses, called by World::ReleaseAll and World::RemoveComputer) and, at the latest, when
// it is destroyed. Time inside programs is scaled time, slept on the process's stop flag. Every
// member may be called from any thread; none holds the table's lock while a program runs.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace hostsim {

class Computer;

// One row of the process table, as Win32_Process shows it.
struct ProcessInfo {
    quint32 ProcessId = 0;
    quint32 ParentProcessId = 0;
    QString Name;              // the image name: "cmd.exe", "System"
    QString CommandLine;       // as given to Create; null for System Idle Process and System
    QString ExecutablePath;    // "C:\Windows\system32\cmd.exe"; null for System Idle Process and System
    QDateTime CreationDate;    // local
    QString CreationDateText;  // CreationDate as CIM date-time text, made once
    quint32 SessionId = 0;
    quint32 ThreadCount = 1;
    quint32 HandleCount = 0;
    quint64 WorkingSetSize = 0;  // bytes
    quint32 Priority = 8;
    bool System = false;  // one of the built-in processes: never ends, cannot be terminated
};

// A process that has ended, for tests: how it ended and what it wrote.
struct EndedProcess {
    quint32 ProcessId = 0;
    QString Name;
    QString CommandLine;
    int ExitCode = 0;
    bool Terminated = false;  // ended by Terminate (or shutdown) rather than on its own
    QStringList Output;       // standard output lines
    QStringList Errors;       // standard error lines
};

// How powershell.exe read its command line: what reached the engine.
struct PowerShellInvocation {
    quint32 ProcessId = 0;
    QStringList Arguments;  // the command line split as Windows splits it, the program name left out
    bool NoProfile = false, NonInteractive = false, NoLogo = false, NoExit = false;
    QString ExecutionPolicy, WindowStyle, InputFormat, OutputFormat;
    bool HasFile = false;  // -File: File and FileArguments went to ps::RunFile
    QString File;          // the full path
    QStringList FileArguments;
    bool HasCommand = false;  // -Command, -EncodedCommand or the first argument that is no switch
    QString Command;          // the text that went to ps::RunCommand
    QString Error;            // a switch that could not be read: nothing ran (exit code 1)
};

class Processes {
public:
    explicit Processes(Computer& host);  // not owned: the table belongs to the computer
    ~Processes();                        // stops and joins every process thread
    Processes(const Processes&) = delete;
    Processes& operator=(const Processes&) = delete;

    // The computer's table, made on first use.
    static Processes& Of(Computer& host);

    // Win32_Process.Create's return values.
    enum : quint32 {
        Success = 0,
        AccessDenied = 2,
        UnknownFailure = 8,
        PathNotFound = 9,
        InvalidParameter = 21
    };
    // Starts the program the command line names (see Programs.cpp) in the folder given (the
    // system folder when empty); processId is the new process's id on success, else 0.
    quint32 Create(const QString& commandLine, const QString& currentDirectory, quint32& processId);
    // Ends a process with that exit code: it leaves the table at once, its program is stopped and
    // its thread joined later. AccessDenied for a system process; nullopt when no such process runs.
    std::optional<quint32> Terminate(quint32 processId, int exitCode);

    std::vector<ProcessInfo> List() const;  // the system processes first, then by id
    std::optional<ProcessInfo> Find(quint32 processId) const;

    // Faults: a process of the program (named with or without ".exe") started from now on never
    // ends until terminated; also when a script or cmd runs the program.
    void SetHang(const QString& program, bool hang = true);

    // For tests; real time, bounded.
    bool WaitUntilRunning(const QString& program, int timeoutMs = 5000) const;  // one is listed
    bool WaitUntilEnded(quint32 processId, int timeoutMs = 5000) const;         // it has ended
    std::optional<EndedProcess> Ended(quint32 processId) const;                 // among the last ones kept
    std::vector<EndedProcess> RecentlyEnded() const;                            // the last ones, oldest first
    // Called on the process's thread with every powershell.exe command line read, just before the
    // engine runs it (tests record what reaches the engine). Empty: none.
    void SetPowerShellObserver(std::function<void(const PowerShellInvocation&)> observer);

    // A program that another process's program starts (cmd running ngen, a script's native
    // command): listed in the table as the parent's child for its run, which happens on the calling
    // thread. Returns its exit code and appends what it wrote; nullopt (nothing listed) when the
    // command line names no program.
    std::optional<int> RunNested(quint32 parentId, const QString& commandLine,
                                 const QString& workingDirectory, QStringList& output, QStringList& errors);

    // Shutdown: every process leaves the table (exit code 1) and is stopped, every thread is
    // joined; no process starts afterwards (Create answers UnknownFailure).
    void StopAll();

private:
    struct Record;
    struct Worker;
    struct Outcome {
        int ExitCode = 0;
        QStringList Output, Errors;
    };
    // A record for the program the command line names; null when it names none.
    std::shared_ptr<Record> NewRecord(quint32 parentId, const QString& commandLine,
                                      const QString& workingDirectory) const;
    bool Enter(const std::shared_ptr<Record>& record);   // under FMutex
    Outcome Run(const std::shared_ptr<Record>& record);  // on the process's thread
    void RememberEnded(EndedProcess ended);              // under FMutex
    void Reap();                                         // joins the threads that have finished

    Computer& FHost;
    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::vector<ProcessInfo> FSystem;
    std::vector<std::shared_ptr<Record>> FRunning;  // by id
    std::deque<EndedProcess> FEnded;
    std::vector<std::unique_ptr<Worker>> FWorkers;
    QStringList FHangs;  // lower-case image names
    std::function<void(const PowerShellInvocation&)> FObserver;
    quint32 FNextId = 0;
    bool FShutDown = false;
};

// The world's shutdown of one computer's processes (Processes::StopAll).
void StopProcesses(Computer& host);

}  // namespace hostsim
