// What the process table and its programs share: a program's run (its process, command line,
// folder, stop flag and what it writes), the programs a command line can name and how they are
// found, and the Windows command-line rules the programs read their arguments by. Private to the
// process table's files (Processes.cpp, Programs.cpp, CmdProgram.cpp, PowerShellProgram.cpp).
#pragma once

#include "hostsim/Processes.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace hostsim {

class Computer;
struct ComputerInfo;

namespace programs {

// One program's run on its process's thread.
struct Run {
    Computer& Host;
    Processes& Table;
    quint32 ProcessId = 0;
    QString CommandLine;
    QString WorkingDirectory;
    std::shared_ptr<std::atomic<bool>> Stop;
    std::function<void(const PowerShellInvocation&)> Observer;  // may be empty
    QStringList Output, Errors;

    bool Stopped() const { return Stop->load(); }
    // A program this one starts, as its child (see Processes::RunNested).
    std::optional<int> RunNested(const QString& commandLine, QStringList& output, QStringList& errors);
};

struct Program {
    const char* ImageName;  // "cmd.exe"
    int (*Main)(Run&);      // returns the exit code
    quint32 Threads, Handles;
    quint64 WorkingSet;
};

// The program a command line's first token names, and the path it is started from.
struct Found {
    const Program* Def = nullptr;
    QString ExecutablePath;
};

// The first token of a command line as CreateProcess reads it: a quoted text up to the next quote
// (without the quotes), else everything up to the first blank; leading blanks skipped. rest is
// what follows the token.
QString FirstToken(const QString& commandLine, QString* rest = nullptr);
// The program a token names: its image name with or without ".exe", alone or in one of the
// program's own folders (the system folder, the PowerShell folder, the .NET framework folders).
std::optional<Found> FindProgram(const QString& token, const ComputerInfo& info,
                                 const QString& workingDirectory);

// The Windows folder of the computer ("C:\Windows").
QString WindowsFolder(const ComputerInfo& info);
// A path as the program sees it: relative to the working folder, "\x" on its drive, "D:x" as
// "D:\x"; "." and ".." resolved. Empty for a text that cannot be a path.
QString ResolvePath(const QString& workingDirectory, const QString& path);
// A folder a process may start in: a folder of the file system, a drive's root, or one of the
// operating system's own folders (which the simulated files do not list).
bool FolderExists(Computer& host, const QString& path);

// A command line split into arguments as CommandLineToArgvW does, the program name first.
QStringList SplitArguments(const QString& commandLine);
// Arguments joined into a command line as Windows PowerShell passes them to a native program:
// an argument with blanks in quotes, an empty one left out.
QString JoinArguments(const QString& program, const QStringList& args);

// Sleeps scaled time until the run is stopped.
void WaitForStop(const Run& run);

int CmdMain(Run& run);
int PowerShellMain(Run& run);
int NgenMain(Run& run);

// How powershell.exe reads its arguments (the program name left out).
PowerShellInvocation ReadPowerShellArguments(const QStringList& args, const QString& workingDirectory);

}  // namespace programs
}  // namespace hostsim
