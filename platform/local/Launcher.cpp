// The launchers and the program finder.
#include "platform/local/Launcher.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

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

bool RecordingLauncher::Start(const QString& Program, const QStringList& Arguments) {
    std::scoped_lock lock(FLock);
    FCalls.push_back({Program, Arguments});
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
