// Starting programs on the computer the console runs on: the launcher the programs use (detached
// processes) and a recording one for tests, which never starts anything. Which program stands in
// for a Windows tool is LocalTools.h's business; here a program is a name and its arguments.
// Any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace local {

struct LaunchCall {
    QString Program;
    QStringList Arguments;
    QByteArray Input;  // what the program was given on its standard input (StartWithInput)
    bool operator==(const LaunchCall&) const = default;
};

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts the program without waiting for it; false when it could not be started.
    virtual bool Start(const QString& Program, const QStringList& Arguments) = 0;
    // The same, with Input written to the program's standard input through a pipe that is then
    // closed: how a secret reaches a program without showing in its arguments, its environment or
    // a file.
    virtual bool StartWithInput(const QString& Program, const QStringList& Arguments,
                                const QByteArray& Input) = 0;
};

// Starts detached processes (QProcess::startDetached); what the programs install.
class ProcessLauncher : public Launcher {
public:
    bool Start(const QString& Program, const QStringList& Arguments) override;
    // A detached child in a session of its own; the input is written before this returns.
    bool StartWithInput(const QString& Program, const QStringList& Arguments,
                        const QByteArray& Input) override;
};

// Records every call and answers Result; starts nothing.
class RecordingLauncher : public Launcher {
public:
    bool Start(const QString& Program, const QStringList& Arguments) override;
    bool StartWithInput(const QString& Program, const QStringList& Arguments,
                        const QByteArray& Input) override;
    std::vector<LaunchCall> Calls() const;
    void Clear();
    bool Result = true;

private:
    mutable std::mutex FLock;
    std::vector<LaunchCall> FCalls;
};

// The installed launcher (never null). Until a program installs one, a recorder serves, so code
// under test never starts a real program.
std::shared_ptr<Launcher> CurrentLauncher();
void SetLauncher(std::shared_ptr<Launcher> launcher);  // null: a fresh recorder

class ScopedLauncher {
public:
    explicit ScopedLauncher(std::shared_ptr<Launcher> launcher);
    ~ScopedLauncher();
    ScopedLauncher(const ScopedLauncher&) = delete;
    ScopedLauncher& operator=(const ScopedLauncher&) = delete;

private:
    std::shared_ptr<Launcher> FPrevious;
};

// Whether a program can be found (a path that is an executable file, or a name in PATH). Tests
// replace the answer; an empty function puts the PATH search back.
bool ProgramExists(const QString& Program);
void SetProgramFinder(std::function<bool(const QString&)> finder);

// Opens a web address in the desktop's browser ("xdg-open").
bool OpenUrl(const QString& Url);

}  // namespace local
