// Commands of the simulated hosts' PowerShell: how a command declares its parameters and how its
// handler sees one call. The built-in cmdlets use the same form as the commands that other parts of
// the simulator register (a virtualization module's Get-VM ...):
//
//   ps::CommandSpec spec;
//   spec.Name = "Export-VM";
//   spec.Params = {{"Name", ps::ParamType::StringArray, true, 0}, {"Path", ps::ParamType::String, true, 1}};
//   spec.SupportsAsJob = true;  // -AsJob then returns a job that runs the handler
//   spec.Handler = [](ps::Invocation& call) { call.Write(...); call.WriteError("..."); };
//   ps::RegisterCommand(spec);
//
// Register at start, before any run (any thread afterwards: the table is read under a lock).
// A handler runs on the run's thread (or the job's), with no lock of the computer held.
#pragma once

#include "hostsim/ps/Value.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <vector>

namespace hostsim {

class Computer;

namespace ps {

struct Invocation;
using CommandHandler = std::function<void(Invocation&)>;

enum class ParamType {
    Any,          // the value as given
    String,       // its text
    StringArray,  // the texts of its elements
    Int,
    Long,
    Double,
    Bool,
    Switch,  // present or not (-Name:$false turns it off); takes no value of its own
    ScriptBlock,
};

struct ParamSpec {
    ParamSpec() = default;
    ParamSpec(QString name, ParamType type = ParamType::Any, bool mandatory = false, int position = -1,
              bool fromPipeline = false, QStringList aliases = {})
        : Name(std::move(name)),
          Type(type),
          Mandatory(mandatory),
          Position(position),
          FromPipeline(fromPipeline),
          Aliases(std::move(aliases)) {}

    QString Name;
    ParamType Type = ParamType::Any;
    bool Mandatory = false;
    int Position = -1;          // the positional slot, -1 for named only
    bool FromPipeline = false;  // bound from each pipeline object
    QStringList Aliases;        // matched whole, ignoring case
    bool Remaining = false;     // also takes the positional arguments no other parameter took
};

struct CommandSpec {
    QString Name;
    QStringList Aliases;  // further names (ignoring case), e.g. "select"
    std::vector<ParamSpec> Params;
    bool SupportsAsJob = false;
    // Accepts any named parameter (bound under the name as written) and any number of positional
    // arguments (Invocation::Args): commands registered without a declaration.
    bool AnyParameters = false;
    // Runs once with every pipeline object (Input is their array) instead of once per object.
    bool WholeInput = false;
    CommandHandler Handler;
};

void RegisterCommand(const CommandSpec& spec);

// A command's declaration in one expression, for the tables of built-in commands.
CommandSpec MakeCommand(const char* name, QStringList aliases, std::vector<ParamSpec> params,
                        CommandHandler handler);

// Where a call's output, errors and progress go; the engine implements it.
class InvocationSink {
public:
    virtual ~InvocationSink() = default;
    virtual void Output(const Value& v) = 0;
    virtual void Error(const Value& record) = 0;  // non-terminating: the error action decides
    virtual void Progress(const Value& record) = 0;
    virtual void HostLine(const QString& line) = 0;
};

// One call of a command. Parameter names are the declared names (any case).
struct Invocation {
    Computer* Host = nullptr;        // not owned
    QString Name;                    // the command's name as declared
    std::map<QString, Value> Bound;  // by declared name, in lower case
    ValueList Args;                  // unbound positional arguments (AnyParameters)
    Value Input;                     // the current pipeline object
    bool HasInput = false;
    const std::atomic<bool>* Stop = nullptr;  // the run's (or job's) stop flag
    InvocationSink* Sink = nullptr;
    void* Engine = nullptr;  // the engine's own state, for its built-in commands

    bool Has(const QString& param) const;
    Value Get(const QString& param) const;  // null when not bound
    QString Text(const QString& param) const;
    bool Switch(const QString& param) const;

    void Write(const Value& v) const { Sink->Output(v); }
    // A non-terminating error: recorded in $Error and shown or not as -ErrorAction says.
    void WriteError(const QString& message, const QString& errorId = QString(),
                    const QString& category = QStringLiteral("NotSpecified"),
                    const Value& target = Value()) const;
    void WriteProgress(const QString& activity, const QString& status, int percent, bool completed = false,
                       int id = 0) const;
    // A terminating error: ends the statement (or the script, under -ErrorAction Stop), caught by
    // try/catch.
    [[noreturn]] void Fail(const QString& message, const QString& errorId = QString(),
                           const QString& category = QStringLiteral("NotSpecified")) const;
    // A parameter binding error that the handler finds (a null argument, parameters of two
    // parameter sets): ends the statement as the binder's own errors do, a
    // ParameterBindingException for catch blocks.
    [[noreturn]] void FailBinding(const QString& message, const QString& errorId) const;
    // Scaled sleep that ends early when the run is stopped; false then.
    bool Sleep(qint64 ms) const;
};

}  // namespace ps
}  // namespace hostsim
