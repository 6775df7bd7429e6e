// The job cmdlets (Start-Job, Get-Job, Receive-Job, Wait-Job, Stop-Job, Remove-Job) and the
// starting of jobs: a script block in a runspace of its own, or a command called with -AsJob.
#include "hostsim/ps/Jobs.h"
#include "hostsim/ps/Runtime.h"
#include "platform/ui/Clock.h"

namespace hostsim::ps {

namespace {

// A job's command writes into the job's collections.
class JobSink : public InvocationSink {
public:
    explicit JobSink(Job& job) : J(job) {}
    void Output(const Value& v) override { J.AddOutput(v); }
    // No error action applies yet: the record is only collected, and ReceiveJobCmd later passes it
    // to its own sink.
    void Error(const Value& record) override { J.AddError(record); }
    void Progress(const Value& record) override { J.AddProgress(record); }
    void HostLine(const QString& line) override { J.AddHostLine(line); }
    Job& J;
};

// Reserves the id and enters the job in the runspace's table before the caller starts it. With
// NextJobId at 3 and no name given, the job gets id 3 and the name Job3, and the next job gets id
// 5.
std::shared_ptr<Job> NewJob(Runspace& rs, const QString& name, const QString& command) {
    const int id = rs.NextJobId;
    // Each job has a child job that takes the next id, as in PowerShell: 1, 3, 5 ...
    rs.NextJobId += 2;
    auto job = std::make_shared<Job>(id, name.isEmpty() ? QStringLiteral("Job%1").arg(id) : name, command,
                                     QStringLiteral("BackgroundJob"));
    rs.Jobs.push_back(job);
    return job;
}

// Deep copies, so that the job's thread and the caller do not change the same array, hashtable or
// object.
ValueList Copies(const ValueList& values) {
    ValueList out;
    for (const auto& v : values) out.push_back(DeepCopy(v));
    return out;
}

// Picks the jobs a cmdlet acts on. The first of Job, Id and Name that is bound decides and the
// others are not looked at; with none bound it is the whole table. The result is a list of its
// own, which lets RemoveJobCmd erase from rs.Jobs while walking it.
std::vector<std::shared_ptr<Job>> JobsOf(const Invocation& call) {
    auto& rs = StateOf(call).In->RS;
    std::vector<std::shared_ptr<Job>> out;
    if (call.Has(QStringLiteral("Job"))) {
        for (const auto& v : call.Get(QStringLiteral("Job")).Enumerate()) {
            if (const auto j = v.JobPtr()) {
                out.push_back(j);
                continue;
            }
            // Unlike an unknown id or name below, a value that is no job ends the call: Fail does
            // not return, so jobs gathered before it are not acted on.
            call.Fail(
                QStringLiteral(
                    "The input object cannot be bound to any parameters for the command either because the "
                    "command does not take pipeline input or the input and its properties do not match "
                    "any of the parameters that take pipeline input."),
                QStringLiteral("InputObjectNotBound"), QStringLiteral("InvalidArgument"));
        }
        return out;
    }
    if (call.Has(QStringLiteral("Id"))) {
        for (const auto& v : call.Get(QStringLiteral("Id")).Enumerate()) {
            const qint64 id = ToInt64(v);
            // Child ids are not in the table: with one job started, -Id 1,2 yields job 1 and a
            // non-terminating error for 2.
            bool found = false;
            for (const auto& j : rs.Jobs)
                if (j->Id == id) {
                    out.push_back(j);
                    found = true;
                }
            if (!found)
                call.WriteError(
                    QStringLiteral(
                        "The command cannot find a job with the job ID %1. Verify the value of the Id "
                        "parameter and then try the command again.")
                        .arg(id),
                    QStringLiteral("JobWithSpecifiedSessionNotFound"), QStringLiteral("ObjectNotFound"), v);
        }
        return out;
    }
    if (call.Has(QStringLiteral("Name"))) {
        for (const auto& v : call.Get(QStringLiteral("Name")).Enumerate()) {
            bool found = false;
            for (const auto& j : rs.Jobs)
                if (WildcardMatch(v.ToText(), j->Name, false)) {
                    out.push_back(j);
                    found = true;
                }
            if (!found)
                call.WriteError(
                    QStringLiteral(
                        "The command cannot find the job because the job name %1 was not found. Verify "
                        "the value of the Name parameter, and then try the command again.")
                        .arg(v.ToText()),
                    QStringLiteral("JobWithSpecifiedNameNotFound"), QStringLiteral("ObjectNotFound"), v);
        }
        return out;
    }
    return rs.Jobs;
}

// Blocks until the job is done, the run is stopped or the tick count reaches the deadline; a
// negative deadline means no limit. Reaching the deadline returns normally, so a caller with a
// limit has to ask Finished() itself.
void Wait(Invocation& call, const Job& job, qint64 deadline) {
    Interp& in = *StateOf(call).In;
    const bool done =
        job.WaitDone([&] { return in.RS.Stopped() || (deadline >= 0 && ui::TickCount() >= deadline); });
    if (!done && in.RS.Stopped()) throw StopSignal{};
}

void StartJobCmd(Invocation& call) {
    auto& st = StateOf(call);
    const auto block = call.Get(QStringLiteral("ScriptBlock")).BlockPtr();
    const ValueList args = call.Get(QStringLiteral("ArgumentList")).Enumerate();
    call.Write(Value::JobRef(StartScriptJob(*st.In, block, args, call.Text(QStringLiteral("Name")))));
}

// The state filter comes after JobsOf, so an unknown id or name is still reported. A state that no
// job has gives neither output nor error.
void GetJobCmd(Invocation& call) {
    const auto jobs = JobsOf(call);
    const QString state = call.Text(QStringLiteral("State"));
    for (const auto& j : jobs)
        if (state.isEmpty() || Job::StateName(j->GetState()).compare(state, Qt::CaseInsensitive) == 0)
            call.Write(Value::JobRef(j));
}

void ReceiveJobCmd(Invocation& call) {
    for (const auto& j : JobsOf(call)) {
        // Has to come before Receive, or only what the job had produced so far would be handed
        // over.
        if (call.Switch(QStringLiteral("Wait"))) Wait(call, *j, -1);
        ValueList output, errors;
        QStringList host;
        j->Receive(call.Switch(QStringLiteral("Keep")), output, errors, host);
        // The streams are passed on one after another, so the order in which the job mixed host
        // lines, output and errors is not kept.
        for (const auto& line : host) call.Sink->HostLine(line);
        for (const auto& v : output) call.Write(v);
        // The job's errors become errors of this command, under its own error action.
        for (const auto& e : errors) call.Sink->Error(e);
    }
}

void WaitJobCmd(Invocation& call) {
    // Fixed once for all jobs of the call: -Timeout 10 on three jobs waits at most 10 * 1000 ticks
    // in total, not three times that. A missing or negative timeout gives -1, no limit.
    const qint64 deadline =
        call.Has(QStringLiteral("Timeout")) && call.Get(QStringLiteral("Timeout")).Integer() >= 0
            ? ui::TickCount() + call.Get(QStringLiteral("Timeout")).Integer() * 1000
            : -1;
    for (const auto& j : JobsOf(call)) {
        Wait(call, *j, deadline);
        if (j->Finished()) call.Write(Value::JobRef(j));
    }
}

void StopJobCmd(Invocation& call) {
    for (const auto& j : JobsOf(call)) {
        // The stop must be requested before Join, which would otherwise wait for the job to end by
        // itself. PassThru writes the job after that, when its work is over.
        j->RequestStop();
        j->Join();
        if (call.Switch(QStringLiteral("PassThru"))) call.Write(Value::JobRef(j));
    }
}

void RemoveJobCmd(Invocation& call) {
    auto& rs = StateOf(call).In->RS;
    for (const auto& j : JobsOf(call)) {
        if (!j->Finished() && !call.Switch(QStringLiteral("Force"))) {
            call.WriteError(
                QStringLiteral(
                    "The command cannot remove the job with the job ID %1 because the job is not finished. "
                    "To remove the job, first stop the job, or use the Force parameter.")
                    .arg(j->Id),
                QStringLiteral("JobObjectNotFinishedCannotBeRemoved"), QStringLiteral("InvalidOperation"),
                Value::JobRef(j));
            continue;
        }
        j->RequestStop();
        j->Join();
        // Compares pointers, so just this job's entry goes. A script that still holds the job in a
        // variable keeps the object alive.
        std::erase(rs.Jobs, j);
    }
}

// Slot 0 and bound from the pipeline, so Get-Job | Stop-Job works. The type is Any, which is why
// JobsOf checks that each value is a job.
ParamSpec JobParam(bool mandatory) {
    return {QStringLiteral("Job"), ParamType::Any, mandatory, 0, true, {}};
}

}  // namespace

std::shared_ptr<Job> StartScriptJob(Interp& in, std::shared_ptr<const ScriptBlock> block,
                                    const ValueList& args, const QString& name) {
    Runspace& rs = in.RS;
    auto job = NewJob(rs, name, block->Text.trimmed());
    // Nothing of the starting interpreter or runspace is captured by reference, because the lambda
    // runs while the starting script goes on. The arguments are copied before Start for the same
    // reason.
    job->Start([context = rs.Context, env = rs.Env, block, args = Copies(args)](Job& j) {
        Runspace jr(context, j.StopFlag(), &j);
        jr.Env = env;
        Interp ji(jr);
        Scope& scope = jr.Global;
        ValueList rest;
        for (size_t i = 0; i < args.size(); ++i) {
            // Arguments fill the block's parameters in order and the surplus becomes $args: with
            // two parameters, the arguments 1, 2, 3 give them 1 and 2 and leave $args an array
            // holding 3.
            if (i < static_cast<size_t>(block->Params.size()))
                scope.Vars.insert(block->Params[static_cast<int>(i)].toLower(), args[i]);
            else
                rest.push_back(args[i]);
        }
        scope.Vars.insert(QStringLiteral("args"), Value::Array(std::move(rest)));
        // A PsError that reaches the top changes this to Failed. Exit, break, continue and return
        // just end the block, so their handlers are empty and the job counts as completed.
        Job::State end = Job::State::Completed;
        try {
            ji.RunTopLevel(*block, scope, [&j](const ValueList& out) {
                for (const auto& v : out) j.AddOutput(v);
            });
        } catch (PsError& e) {
            // An error already recorded on its way up must not enter the job's $Error twice; the
            // job's own error list gets it either way.
            if (!e.Recorded) ji.RecordError(e.Record);
            j.AddError(e.Record);
            end = Job::State::Failed;
        } catch (const ExitSignal&) {
        } catch (const BreakSignal&) {
        } catch (const ContinueSignal&) {
        } catch (const ReturnSignal&) {
        }
        // Jobs the block itself started belong to jr, which is gone once this lambda returns, so
        // they are stopped first.
        jr.StopJobs();
        return end;
    });
    return job;
}

std::shared_ptr<Job> StartCommandJob(Interp& in, std::shared_ptr<const CommandSpec> spec,
                                     const Invocation& call) {
    Runspace& rs = in.RS;
    auto job = NewJob(rs, QString(), spec->Name);
    // Filled field by field: the call's Stop, Sink and Engine belong to the caller's run, so they
    // stay null here until the job points them at its own objects.
    Invocation data;
    data.Host = call.Host;
    data.Name = call.Name;
    for (const auto& [k, v] : call.Bound) data.Bound[k] = DeepCopy(v);
    data.Args = Copies(call.Args);
    data.Input = DeepCopy(call.Input);
    data.HasInput = call.HasInput;
    job->Start([context = rs.Context, spec, data](Job& j) {
        Runspace jr(context, j.StopFlag(), &j);
        Interp ji(jr);
        // The state and the sink are locals to which c holds bare pointers, so they must live
        // through every handler call.
        EngineState state{&ji, &jr.Global};
        JobSink sink(j);
        Invocation c = data;
        c.Stop = j.StopFlag().get();
        c.Sink = &sink;
        c.Engine = &state;
        // Input holds all the piped objects here. A command without WholeInput runs once per
        // object, as in a pipeline: three objects give three calls, an empty input none.
        if (c.HasInput && !spec->WholeInput) {
            const ParamSpec* piped = nullptr;
            // A parameter the caller has already bound is passed over, so piped objects do not
            // replace its value.
            for (const auto& p : spec->Params)
                if (p.FromPipeline && !c.Bound.count(p.Name.toLower())) piped = &p;
            for (const auto& item : data.Input.Items()) {
                Invocation one = c;
                one.Input = item;
                if (piped) one.Bound[piped->Name.toLower()] = item;
                CallHandler(*spec, one);
            }
        } else {
            CallHandler(*spec, c);
        }
        jr.StopJobs();
        return Job::State::Completed;
    });
    return job;
}

// The parameter names are the keys the handlers look up, so the two must change together. Fields
// left out keep the ParamSpec defaults: optional, named only, not from the pipeline.
void AddJobCommands(std::vector<CommandSpec>& out) {
    out.push_back(MakeCommand(
        "Start-Job", {QStringLiteral("sajb")},
        {{QStringLiteral("ScriptBlock"), ParamType::ScriptBlock, true, 0, false, {QStringLiteral("Command")}},
         {QStringLiteral("ArgumentList"), ParamType::Any, false, -1, false, {QStringLiteral("Args")}},
         {QStringLiteral("Name"), ParamType::String}},
        StartJobCmd));
    out.push_back(MakeCommand("Get-Job", {QStringLiteral("gjb")},
                              {{QStringLiteral("Id"), ParamType::Any, false, 0},
                               {QStringLiteral("Name"), ParamType::StringArray},
                               {QStringLiteral("State"), ParamType::String}},
                              GetJobCmd));
    out.push_back(MakeCommand("Receive-Job", {QStringLiteral("rcjb")},
                              {JobParam(false),
                               {QStringLiteral("Id"), ParamType::Any},
                               {QStringLiteral("Name"), ParamType::StringArray},
                               {QStringLiteral("Keep"), ParamType::Switch},
                               {QStringLiteral("Wait"), ParamType::Switch},
                               {QStringLiteral("AutoRemoveJob"), ParamType::Switch}},
                              ReceiveJobCmd));
    out.push_back(MakeCommand("Wait-Job", {QStringLiteral("wjb")},
                              {JobParam(false),
                               {QStringLiteral("Id"), ParamType::Any},
                               {QStringLiteral("Name"), ParamType::StringArray},
                               {QStringLiteral("Timeout"), ParamType::Int},
                               {QStringLiteral("Any"), ParamType::Switch},
                               {QStringLiteral("Force"), ParamType::Switch}},
                              WaitJobCmd));
    out.push_back(MakeCommand("Stop-Job", {QStringLiteral("spjb")},
                              {JobParam(false),
                               {QStringLiteral("Id"), ParamType::Any},
                               {QStringLiteral("Name"), ParamType::StringArray},
                               {QStringLiteral("PassThru"), ParamType::Switch}},
                              StopJobCmd));
    out.push_back(MakeCommand("Remove-Job", {QStringLiteral("rjb")},
                              {JobParam(false),
                               {QStringLiteral("Id"), ParamType::Any},
                               {QStringLiteral("Name"), ParamType::StringArray},
                               {QStringLiteral("Force"), ParamType::Switch}},
                              RemoveJobCmd));
}

}  // namespace hostsim::ps
