// The launchers and the program finder.
#include "platform/local/Launcher.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace local {

namespace {

std::mutex& Guard() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Launcher>& Installed() {
    static std::shared_ptr<Launcher> l = std::make_shared<RecordingLauncher>();
    return l;
}
std::function<bool(const QString&)>& Finder() {
    static std::function<bool(const QString&)> f;
    return f;
}

}  // namespace

bool ProcessLauncher::Start(const QString& Program, const QStringList& Arguments) {
    return QProcess::startDetached(Program, Arguments);
}

bool ProcessLauncher::StartWithInput(const QString& Program, const QStringList& Arguments,
                                     const QByteArray& Input) {
    // Everything the children need is made before the fork: after it, only async-signal-safe
    // calls run.
    const QByteArray program = QFile::encodeName(Program);
    std::vector<QByteArray> args;
    args.push_back(program);
    for (const QString& a : Arguments) args.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A connected socket pair serves as the pipe: a send on it to a program that already ended
    // fails with EPIPE instead of raising SIGPIPE in this process.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (middle == 0) {
        // The middle child starts the program in a new session and leaves at once, so the program
        // is nobody's child here and never becomes a zombie of ours.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::dup2(fds[0], 0);  // dup2 clears close-on-exec on the copy
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The buffer takes far more than a line, so this never waits for the reader.
    qsizetype written = 0;
    while (ok && written < Input.size()) {
        const ssize_t n =
            ::send(fds[1], Input.constData() + written, size_t(Input.size() - written), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += n;
    }
    ::close(fds[1]);
    return ok;
}

bool RecordingLauncher::Start(const QString& Program, const QStringList& Arguments) {
    std::scoped_lock lock(FLock);
    FCalls.push_back({Program, Arguments, {}});
    return Result;
}

bool RecordingLauncher::StartWithInput(const QString& Program, const QStringList& Arguments,
                                       const QByteArray& Input) {
    std::scoped_lock lock(FLock);
    FCalls.push_back({Program, Arguments, Input});
    return Result;
}

std::vector<LaunchCall> RecordingLauncher::Calls() const {
    std::scoped_lock lock(FLock);
    return FCalls;
}

void RecordingLauncher::Clear() {
    std::scoped_lock lock(FLock);
    FCalls.clear();
}

std::shared_ptr<Launcher> CurrentLauncher() {
    std::scoped_lock lock(Guard());
    return Installed();
}

void SetLauncher(std::shared_ptr<Launcher> launcher) {
    std::scoped_lock lock(Guard());
    Installed() = launcher ? std::move(launcher) : std::make_shared<RecordingLauncher>();
}

ScopedLauncher::ScopedLauncher(std::shared_ptr<Launcher> launcher) : FPrevious(CurrentLauncher()) {
    SetLauncher(std::move(launcher));
}
ScopedLauncher::~ScopedLauncher() {
    SetLauncher(FPrevious);
}

bool ProgramExists(const QString& Program) {
    std::function<bool(const QString&)> finder;
    {
        std::scoped_lock lock(Guard());
        finder = Finder();
    }
    if (finder) return finder(Program);
    if (Program.contains(u'/')) {
        const QFileInfo info(Program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(Program).isEmpty();
}

void SetProgramFinder(std::function<bool(const QString&)> finder) {
    std::scoped_lock lock(Guard());
    Finder() = std::move(finder);
}

bool OpenUrl(const QString& Url) {
    return CurrentLauncher()->Start(QStringLiteral("xdg-open"), {Url});
}

}  // namespace local
