// Long operations as job instances (Msvm_ConcreteJob-style) that advance on the scaled clock:
// JobState 3 (starting) for the first tenth of the duration, 4 (running) with PercentComplete
// rising, then 7 (completed, 100 %) or 10 (exception, with ErrorCode and ErrorDescription). The job
// class is the caller's (it must be defined in the job's namespace, key InstanceID); the helper sets
// whichever of these properties the class has: InstanceID, JobState, PercentComplete, ErrorCode,
// ErrorDescription, TimeSubmitted, StartTime, ElapsedTime, JobStatus, Status, and the documented
// defaults OperationalStatus {2} and StatusDescriptions {"OK"} ({6}, {"Error"} once it fails),
// HealthState 5, TimeBeforeRemoval five minutes and DeleteOnCompletion True (the last two unless
// the class or Fill gives them). An ended job whose DeleteOnCompletion is True is removed once its
// TimeBeforeRemoval has passed since its end, counted on the scaled clock.
// Jobs advance lazily: whenever their computer is touched (any connection, query, get, call, put or
// delete on it) and on World::Advance(). The completion callback runs exactly once, before the job
// reads as completed, with no lock held. Method return codes (4096 "job started") are the caller's.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace wmi {
struct ObjectData;
}

namespace hostsim {

class Computer;
struct MethodCall;

namespace jobstate {
constexpr int New = 2, Starting = 3, Running = 4, Suspended = 5, ShuttingDown = 6, Completed = 7,
              Terminated = 8, Killed = 9, Exception = 10, Service = 11;
}

struct JobSpec {
    QString ClassName = QStringLiteral("Msvm_ConcreteJob");
    QString Namespace;               // where the job instance lives; the call's namespace when empty
    QString InstanceId;              // a new GUID (upper case, no braces) when empty
    std::int64_t DurationMs = 1000;  // scaled milliseconds from start to end
    quint16 ErrorCode = 0;           // non-zero: the job ends in exception with this code
    QString ErrorDescription;
    // Extra properties of the job instance (Caption, Description, JobType, ElementName ...), set once.
    std::function<void(wmi::ObjectData&)> Fill;
    std::function<void()> OnCompleted;  // the change the job applies, when it succeeds
    std::function<void()> OnFailed;     // undoes what the start did, when it ends in exception
    // The call that started the job, for the job faults (Faults::SetJobError); set by StartJob(call).
    QString OriginClass, OriginMethod;
};

// Starts a job on the computer; returns the job instance's full path (for a "Job" out-parameter).
// A job fault set for the origin class/method replaces the outcome. Raises wmi::Error(InvalidClass)
// when the job class is not defined in the namespace.
QString StartJob(Computer& host, JobSpec spec);
// The same, from a method handler: namespace and origin taken from the call.
QString StartJob(MethodCall& call, JobSpec spec);

}  // namespace hostsim
