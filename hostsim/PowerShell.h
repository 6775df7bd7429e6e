// The simulated hosts' PowerShell: one engine that parses and runs script text as Windows
// PowerShell 5.1 does, for the subset that the console and its operations send (see
// hostsim/README.md for the language and commands it knows). The powershell.exe program of the
// process table (Processes.h) calls it; so do background jobs of a running script. The engine and
// its language are in hostsim/ps/ (README.md there).
//
// Threads: a run blocks its calling thread until the script ends or is stopped; sleeps are scaled
// time (ui::SleepUnless on the run's stop flag). Scripts touch their computer only through its own
// locked members (registry, files), so runs on one computer may go on side by side. A run never
// leaves a thread behind: background jobs it started are stopped and joined before it returns.
#pragma once

#include "hostsim/ps/Command.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace hostsim {

class Computer;

namespace ps {

// What a run may use of its surroundings.
struct RunContext {
    // The computer the script runs on. Not owned: the caller keeps it alive for the run.
    Computer* Host = nullptr;
    // Set (then ui::WakeSleepers()) when the process is terminated: the run ends at its next
    // statement or sleep, with exit code 1.
    std::shared_ptr<const std::atomic<bool>> Stop;
    QString WorkingDirectory = QStringLiteral("C:\\Windows\\System32");
    // Runs a native program that a script names (ngen, cmd ...): the program as written, its
    // arguments as PowerShell passes them; returns its exit code (into $LASTEXITCODE) and appends
    // its output lines. Null, or a result of -1 (no such program): the script gets PowerShell's
    // "not recognized" error for that name. Set by the process table.
    std::function<int(const QString& program, const QStringList& args, QStringList& output)> RunNative;
};

struct RunResult {
    // What powershell.exe exits with: 0 when the script ran to its end (or ran `exit 0`), 1 after
    // a parse error (nothing ran), an uncaught terminating error or a stop; `exit n` gives n.
    int ExitCode = 0;
    QStringList Output;  // lines written to the host: Write-Host, and pipeline output not consumed
    QStringList Errors;  // the text of every error record the run recorded, in order
    // (Errors holds those the host shows: not the ones -ErrorAction SilentlyContinue or Ignore kept
    // quiet, nor those a try/catch caught; $Error inside the script has them all.)
};

// Runs a command text as `powershell.exe -Command <text>` does.
RunResult RunCommand(const RunContext& context, const QString& commandText);
// Runs a script file of the host as `powershell.exe -File <path> <args>` does; a missing file is
// exit code 1 with PowerShell's error text in Errors.
RunResult RunFile(const RunContext& context, const QString& path, const QStringList& args = {});

// Decodes a script file's bytes as PowerShell reads them: by their byte-order mark (UTF-8,
// UTF-16LE, UTF-16BE), else as Windows-1252.
QString DecodeScript(const QByteArray& bytes);

// Commands that other parts of the simulator add (a namespace module's cmdlets, later). A handler
// gets the bound arguments and the pipeline input, and returns its output objects; it reports
// errors through the invocation. Registered once at start, before any run; any thread afterwards.
// This form declares no parameters: the command takes whatever it is given (Invocation::Bound by
// the names written, Invocation::Args); RegisterCommand(CommandSpec) in hostsim/ps/Command.h
// declares them, with -AsJob.
struct Invocation;
using CommandHandler = std::function<void(Invocation&)>;
void RegisterCommand(const QString& name, CommandHandler handler);

}  // namespace ps
}  // namespace hostsim
