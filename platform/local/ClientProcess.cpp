// The console client process.
#include "platform/local/ClientProcess.h"

#include "platform/ui/Clock.h"

#include <QProcess>

#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>

namespace local {

namespace {

constexpr qsizetype MaxStandardError = 64 * 1024;
constexpr std::int64_t TermGraceMs = 2000;  // scaled
constexpr int StartDeadlineMs = 5000;       // real: the exec's answer, which comes at once
constexpr int ReapDeadlineMs = 5000;        // real: a killed child is gone at once

}  // namespace

ClientProcess::ClientProcess(QObject* AParent) : QObject(AParent) {}

ClientProcess::~ClientProcess() {
    Terminate();
}

bool ClientProcess::Start(const QString& Program, const QStringList& Arguments,
                          const std::optional<QString>& InputLine) {
    Terminate();
    delete FProcess;
    FProcess = nullptr;
    FStarted = false;
    FStartedPid = 0;
    FProgram = Program;
    FArguments = Arguments;
    FError.clear();
    FStandardError.clear();
    // One line and nothing after it: a line break inside would hand the client further lines.
    if (InputLine && (InputLine->contains(QLatin1Char('\n')) || InputLine->contains(QLatin1Char('\r')))) {
        FError = QStringLiteral("the input line holds a line break");
        return false;
    }

    FProcess = new QProcess(this);
    FProcess->setProgram(Program);
    FProcess->setArguments(Arguments);
    FProcess->setStandardOutputFile(QProcess::nullDevice());
    const pid_t parent = getpid();
    FProcess->setChildProcessModifier([parent] {
        // In the child, between fork and exec: a session of its own (no terminal, no signals of
        // ours by group), and ended with us; a parent that died before the prctl took effect
        // is seen as a changed parent.
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
    });
    connect(FProcess, &QProcess::readyReadStandardError, this, [this] { ReadStandardError(); });
    FProcess->start(QIODevice::ReadWrite);
    if (!FProcess->waitForStarted(StartDeadlineMs)) {
        FError = FProcess->errorString();
        FProcess->kill();
        FProcess->waitForFinished(ReapDeadlineMs);
        return false;
    }
    FStarted = true;
    FStartedPid = FProcess->processId();
    if (InputLine) {
        FProcess->write(InputLine->toUtf8() + '\n');
        // The line fits the pipe's buffer, so this returns at once; the deadline only guards.
        FProcess->waitForBytesWritten(StartDeadlineMs);
    }
    FProcess->closeWriteChannel();
    return true;
}

void ClientProcess::ReadStandardError() const {
    if (!FProcess) return;
    const QByteArray more = FProcess->readAllStandardError();
    const qsizetype room = MaxStandardError - FStandardError.size();
    if (room > 0) FStandardError.append(more.left(room));
}

void ClientProcess::Update() const {
    // Takes the child's end (and its last output) when it came, without serving UI events, so
    // the answers are current also where no event loop has run since.
    if (FProcess && FProcess->state() != QProcess::NotRunning) FProcess->waitForFinished(0);
    ReadStandardError();
}

qint64 ClientProcess::Pid() const {
    return Running() ? FProcess->processId() : 0;
}

bool ClientProcess::Running() const {
    Update();
    return FStarted && FProcess && FProcess->state() != QProcess::NotRunning;
}

bool ClientProcess::Finished() const {
    Update();
    return FStarted && FProcess && FProcess->state() == QProcess::NotRunning;
}

int ClientProcess::ExitCode() const {
    if (!Finished()) return -1;
    return FProcess->exitStatus() == QProcess::NormalExit ? FProcess->exitCode() : -1;
}

QByteArray ClientProcess::StandardError() const {
    Update();
    return FStandardError;
}

void ClientProcess::Terminate() {
    if (!FProcess || FProcess->state() == QProcess::NotRunning) return;
    // QProcess signals only its own child, which it has not reaped yet, so the pid cannot have
    // passed to another process.
    FProcess->terminate();
    const std::int64_t deadline = ui::TickCount() + TermGraceMs;
    while (FProcess->state() != QProcess::NotRunning && ui::TickCount() < deadline)
        FProcess->waitForFinished(5);
    if (FProcess->state() != QProcess::NotRunning) {
        FProcess->kill();
        FProcess->waitForFinished(ReapDeadlineMs);
    }
    ReadStandardError();
}

}  // namespace local
