// Background jobs of the simulated hosts' PowerShell: Start-Job's script blocks and the -AsJob
// form of commands. A job runs on a thread of its own, in a runspace of its own, on the same
// computer; the runspace that started it owns it and stops and joins it before it ends.
// Any thread: the job's data is guarded by its own mutex; values are copied on the way in and
// out, so the two threads never share one.
#pragma once

#include "hostsim/ps/Value.h"

#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace hostsim::ps {

class Job {
public:
    enum class State { NotStarted, Running, Completed, Failed, Stopped, Blocked };

    Job(int id, const QString& name, const QString& command, const QString& typeName);
    ~Job();  // stops and joins
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const int Id;
    const QString Name;
    const QString Command;
    const QString TypeName;  // PSJobTypeName

    State GetState() const;
    static QString StateName(State s);
    bool Finished() const;  // Completed, Failed or Stopped
    ValueList Output() const;
    ValueList Errors() const;
    ValueList Progress() const;
    bool HasMoreData() const;
    // What has not been received yet (all of it with keep, which leaves it unreceived).
    void Receive(bool keep, ValueList& output, ValueList& errors, QStringList& host);
    // Waits until the job has finished (a blocked job has not), or giveUp says so (asked every few ms).
    bool WaitDone(const std::function<bool()>& giveUp) const;

    // Runs body on the job's thread; the state follows what it returns (Completed or Failed), or
    // Stopped once a stop was asked for.
    void Start(std::function<State(Job&)> body);
    void RequestStop();  // sets the stop flag and wakes the job's sleeps
    void Join();
    const std::shared_ptr<std::atomic<bool>>& StopFlag() const { return FStop; }

    // The job's own thread writes these.
    void AddOutput(const Value& v);
    void AddError(const Value& record);
    void AddProgress(const Value& record);
    void AddHostLine(const QString& line);
    void SetState(State s);

private:
    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    State FState = State::NotStarted;
    ValueList FOutput, FErrors, FProgress;
    QStringList FHost;
    size_t FReadOutput = 0, FReadErrors = 0;
    qsizetype FReadHost = 0;
    std::shared_ptr<std::atomic<bool>> FStop = std::make_shared<std::atomic<bool>>(false);
    std::thread FThread;
};

}  // namespace hostsim::ps
