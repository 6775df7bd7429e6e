// Background jobs: state, data collections, receiving and waiting.
#include "hostsim/ps/Jobs.h"

#include "hostsim/ps/Runtime.h"
#include "platform/ui/Clock.h"

#include <chrono>

namespace hostsim::ps {

// Keeps a job's state and collected data behind one mutex, with a condition variable to announce
// state changes. Start launches a thread whose body fills the lists through the Add methods, and
// SetState publishes how it ended and wakes WaitDone. Receive moves read positions forward instead
// of erasing, so Output and Errors still return the full history afterwards. Stopping is
// cooperative: RequestStop raises a shared flag and wakes sleepers, and Join then waits for the
// body to return.
Job::Job(int id, const QString& name, const QString& command, const QString& typeName)
    : Id(id), Name(name), Command(command), TypeName(typeName) {}

// The order matters: joining first would wait on a body that was never told to stop. The thread
// uses this object, so it has to be over before the fields go away.
Job::~Job() {
    RequestStop();
    Join();
}

Job::State Job::GetState() const {
    std::scoped_lock lock(FMutex);
    return FState;
}

QString Job::StateName(State s) {
    switch (s) {
        case State::NotStarted:
            return QStringLiteral("NotStarted");
        case State::Running:
            return QStringLiteral("Running");
        case State::Completed:
            return QStringLiteral("Completed");
        case State::Failed:
            return QStringLiteral("Failed");
        case State::Stopped:
            return QStringLiteral("Stopped");
        case State::Blocked:
            return QStringLiteral("Blocked");
    }
    return QString();
}

bool Job::Finished() const {
    const State s = GetState();
    return s == State::Completed || s == State::Failed || s == State::Stopped;
}

ValueList Job::Output() const {
    std::scoped_lock lock(FMutex);
    ValueList copy;
    for (const auto& v : FOutput) copy.push_back(DeepCopy(v));
    return copy;
}

ValueList Job::Errors() const {
    std::scoped_lock lock(FMutex);
    ValueList copy;
    for (const auto& v : FErrors) copy.push_back(DeepCopy(v));
    return copy;
}

ValueList Job::Progress() const {
    std::scoped_lock lock(FMutex);
    ValueList copy;
    for (const auto& v : FProgress) copy.push_back(DeepCopy(v));
    return copy;
}

// Compares read positions with list sizes for output and errors; unread host lines and progress
// records do not count.
bool Job::HasMoreData() const {
    std::scoped_lock lock(FMutex);
    return FReadOutput < FOutput.size() || FReadErrors < FErrors.size();
}

void Job::Receive(bool keep, ValueList& output, ValueList& errors, QStringList& host) {
    std::scoped_lock lock(FMutex);
    // With five items and a read position of 2, items 2 to 4 are handed out; without keep the
    // position then becomes 5, and a second call adds nothing.
    for (size_t i = FReadOutput; i < FOutput.size(); ++i) output.push_back(DeepCopy(FOutput[i]));
    for (size_t i = FReadErrors; i < FErrors.size(); ++i) errors.push_back(DeepCopy(FErrors[i]));
    for (qsizetype i = FReadHost; i < FHost.size(); ++i) host << FHost[i];
    if (!keep) {
        FReadOutput = FOutput.size();
        FReadErrors = FErrors.size();
        FReadHost = FHost.size();
    }
}

// Blocked also ends the wait with true, so a caller that needs a real end has to ask Finished().
bool Job::WaitDone(const std::function<bool()>& giveUp) const {
    std::unique_lock lock(FMutex);
    for (;;) {
        if (FState == State::Completed || FState == State::Failed || FState == State::Stopped ||
            FState == State::Blocked)
            return true;
        // Short real-time slices: the waiter also watches its own stop flag and deadline.
        FChanged.wait_for(lock, std::chrono::milliseconds(5));
        // Checked again before giveUp, so a job that ended during the slice counts as done even if
        // the deadline passed too.
        if (FState == State::Completed || FState == State::Failed || FState == State::Stopped ||
            FState == State::Blocked)
            return true;
        // The mutex is not recursive; releasing it lets giveUp call this job's own methods without
        // a deadlock.
        lock.unlock();
        const bool stop = giveUp();
        lock.lock();
        if (stop) return false;
    }
}

void Job::Start(std::function<State(Job&)> body) {
    // Running from the moment it is handed out: a script that watches for the end of its jobs never
    // sees one that has not begun yet.
    SetState(State::Running);
    FThread = std::thread([this, body = std::move(body)] {
        State end = State::Failed;
        try {
            end = body(*this);
        } catch (const StopSignal&) {
            end = State::Stopped;
        } catch (const PsError& e) {
            AddError(e.Record);
            end = State::Failed;
        } catch (const std::exception& e) {
            AddError(MakeErrorRecord(QString::fromUtf8(e.what())));
            end = State::Failed;
        }
        // A requested stop overrules whatever the body returned, even Completed.
        if (FStop->load()) end = State::Stopped;
        SetState(end);
    });
}

void Job::RequestStop() {
    FStop->store(true);
    ui::WakeSleepers();
    FChanged.notify_all();
}

void Job::Join() {
    // A thread cannot join itself, and after one join the thread is no longer joinable, so
    // repeated calls do nothing.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void Job::AddOutput(const Value& v) {
    // Copied before locking, so a large value does not hold up readers.
    Value copy = DeepCopy(v);
    std::scoped_lock lock(FMutex);
    FOutput.push_back(std::move(copy));
}

void Job::AddError(const Value& record) {
    Value copy = DeepCopy(record);
    std::scoped_lock lock(FMutex);
    FErrors.push_back(std::move(copy));
}

void Job::AddProgress(const Value& record) {
    Value copy = DeepCopy(record);
    std::scoped_lock lock(FMutex);
    FProgress.push_back(std::move(copy));
}

void Job::AddHostLine(const QString& line) {
    std::scoped_lock lock(FMutex);
    FHost << line;
}

void Job::SetState(State s) {
    {
        std::scoped_lock lock(FMutex);
        // A stopped job stays stopped; a finished one does not run again.
        if (FState == State::Stopped ||
            ((FState == State::Completed || FState == State::Failed) && s != State::Stopped))
            return;
        FState = s;
    }
    FChanged.notify_all();
}

}  // namespace hostsim::ps
