// A console client the console window runs and owns: started from an argument list (never a
// shell text) in a session of its own, ended with us (the parent-death signal), its standard input
// a pipe that receives at most one line and is then closed, so a client that asks for anything
// reads end-of-file instead of waiting on a terminal. Ending it touches only this child: TERM,
// KILL after 2 s, then reaped. UI thread only (the object lives there; its state changes as the
// UI thread serves events).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QProcess;

namespace local {

class ClientProcess : public QObject {
public:
    explicit ClientProcess(QObject* AParent = nullptr);
    ~ClientProcess() override;  // ends a child still running

    // Starts Program with Arguments. InputLine, when given, is written to the child's standard
    // input followed by a line feed; the input is closed in every case. False when the program
    // could not be started (ErrorText says why); a child already running is ended first.
    bool Start(const QString& Program, const QStringList& Arguments,
               const std::optional<QString>& InputLine = std::nullopt);

    QString Program() const { return FProgram; }
    QStringList Arguments() const { return FArguments; }
    qint64 Pid() const;  // 0 when none runs
    // The pid of the child last started, kept after its end (a child may end before Pid is asked).
    qint64 StartedPid() const { return FStartedPid; }
    bool Running() const;   // started and not yet ended
    bool Finished() const;  // started and ended by itself (or by Terminate)
    int ExitCode() const;   // valid once Finished; -1 after a crash or a signal
    QString ErrorText() const { return FError; }
    // What the child wrote to its standard error so far (the first 64 KiB).
    QByteArray StandardError() const;

    // Ends the child: SIGTERM, SIGKILL when it is still there after 2 s (scaled clock), reaped.
    // Nothing happens when no child runs.
    void Terminate();

private:
    void ReadStandardError() const;
    void Update() const;

    QProcess* FProcess = nullptr;  // owned (child object)
    QString FProgram, FError;
    QStringList FArguments;
    mutable QByteArray FStandardError;
    bool FStarted = false;
    qint64 FStartedPid = 0;
};

}  // namespace local
