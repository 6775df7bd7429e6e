// The engine's running side: a runspace (one per run and one per background job: variables,
// $Error, jobs, what reaches the host) and the interpreter that walks a parsed script in it.
// A runspace and its interpreter belong to one thread; jobs run in runspaces of their own.
#pragma once

#include "hostsim/PowerShell.h"
#include "hostsim/ps/Ast.h"
#include "hostsim/ps/Command.h"

#include <QHash>
#include <QMap>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace hostsim::ps {

class Job;
class Interp;
class Scope;

// A terminating error on its way to a catch block or to the end of its statement.
struct PsError {
    Value Record;
    bool ScriptTerminating = false;  // throw, -ErrorAction Stop: ends the script unless caught
    bool Recorded = false;           // already in $Error
};
struct BreakSignal {
    QString Label;
};
struct ContinueSignal {
    QString Label;
};
struct ReturnSignal {};
struct ExitSignal {
    int Code = 0;
};
struct StopSignal {};

// Raises a statement-terminating error (or a script-terminating one) with PowerShell's text.
[[noreturn]] void Throw(const QString& message, const QString& errorId = QString(),
                        const QString& category = QStringLiteral("InvalidOperation"),
                        bool scriptTerminating = false);
// The same with the .NET exception type a catch [Type] block matches.
[[noreturn]] void ThrowTyped(const QString& message, const QString& errorId, const QString& category,
                             const QString& exceptionType);

class Scope {
public:
    explicit Scope(Scope* parent, bool script = false) : Parent(parent), IsScript(script) {}
    Scope* Parent;
    bool IsScript;
    QHash<QString, Value> Vars;  // by lower-case name
};

// What a built-in handler needs of the engine besides its Invocation.
struct EngineState {
    Interp* In = nullptr;
    Scope* At = nullptr;
};

class Runspace {
public:
    Runspace(const RunContext& context, std::shared_ptr<const std::atomic<bool>> stop, Job* owner);
    ~Runspace();  // stops and joins the jobs still running
    Runspace(const Runspace&) = delete;
    Runspace& operator=(const Runspace&) = delete;

    Computer* Host;  // not owned
    std::shared_ptr<const std::atomic<bool>> Stop;
    RunContext Context;                          // for the jobs it starts
    QMap<QString, QPair<QString, QString>> Env;  // by lower-case name: (name, value)
    Scope Global{nullptr, true};
    Value Errors;  // $Error: newest first
    std::vector<std::shared_ptr<Job>> Jobs;
    int NextJobId = 1;
    Job* Owner = nullptr;  // the job this runspace runs (not owned); null for a run
    QStringList HostLines;
    QStringList ShownErrors;
    bool LastSuccess = true;
    int TryDepth = 0;
    int CallDepth = 0;

    bool Stopped() const { return Stop->load(); }
    void StopJobs();
    QString EnvValue(const QString& name) const;
    void SetEnv(const QString& name, const QString& value);
};

class Interp {
public:
    explicit Interp(Runspace& rs) : RS(rs) {}
    Runspace& RS;

    // Runs a script's statements, handing each statement's output to flush.
    void RunTopLevel(const ScriptBlock& script, Scope& scope,
                     const std::function<void(const ValueList&)>& flush);
    void RunStatements(const StmtList& list, Scope& scope, ValueList& out);
    void RunStatement(const Stmt& s, Scope& scope, ValueList& out);
    // The last element writes into out directly, so that what it wrote stays written when a break
    // or continue leaves the pipeline.
    void RunPipeline(const Pipeline& p, Scope& scope, ValueList& out);
    // The value a statement gives where an expression is expected (an assignment's right side).
    Value StatementValue(const Stmt& s, Scope& scope);
    Value Eval(const Expr& e, Scope& scope);
    ValueList EvalItems(const Expr& e, Scope& scope);  // what an expression sends down a pipeline

    // Runs a block: in a scope of its own (&) or in the caller's (ForEach-Object, Where-Object);
    // $_ is the current object when given.
    ValueList InvokeBlock(const ScriptBlock& block, Scope& caller, bool newScope, const Value* current,
                          const ValueList& args, const ValueList* input = nullptr);
    ValueList RunScriptFile(const QString& path, const ValueList& args, const ValueList& input,
                            Scope& caller);

    Value GetVariable(const QString& name, Scope& scope);
    void SetVariable(const QString& name, const Value& v, Scope& scope);

    QString ErrorAction(Scope& scope);  // $ErrorActionPreference
    // A non-terminating error under an error action (Continue, SilentlyContinue, Ignore, Stop ...).
    void WriteError(const Value& record, const QString& action);
    void RecordError(const Value& record);  // into $Error
    void ShowError(const Value& record);    // to the host's error stream
    void ReportTerminating(PsError& e);
    void CheckStop() const {
        if (RS.Stopped()) throw StopSignal{};
    }
    bool Sleep(qint64 ms);  // scaled; false when stopped

private:
    void Assign(const Stmt& s, Scope& scope);
    void AssignTo(const Expr& target, const Value& v, Scope& scope);
    void RunLoopBody(const StmtList& body, Scope& scope, ValueList& out, bool& broke);
    void RunTry(const Stmt& s, Scope& scope, ValueList& out);
    void RunCommand(const CommandElement& c, Scope& scope, const ValueList& input, bool first,
                    ValueList& out);
    Value EvalIncrement(const Expr& e, Scope& scope);
};

// Conversions (Convert.cpp).
Value ToNumber(const Value& v);  // Int, Long or Double; throws when the text is no number
bool TryNumber(const Value& v, Value& number);
qint64 ToInt64(const Value& v);
int ToInt32(const Value& v);
double ToDouble(const Value& v);
// A cast: [int], [string], [char], [string[]] ... Throws PowerShell's conversion error.
Value ConvertTo(const Value& v, const QString& typeName);
bool TryConvertTo(const Value& v, const QString& typeName, Value& out);
QString CanonicalType(const QString& name);  // "System.Int32" → "int" ...; "" when unknown
bool IsInstanceOf(const Value& v, const QString& typeName);
Value DeepCopy(const Value& v);             // for handing a value to another thread
QStringList FormatForHost(const Value& v);  // the lines the host shows for an output object
Value PipelineValue(ValueList items);       // nothing → null, one → it, more → an array

// Operators (Operators.cpp). $Matches is set through matches when the left side is a scalar.
Value BinaryOp(Op op, bool caseSensitive, const Value& left, const Value& right, Value* matches);
Value UnaryOp(Op op, const Value& operand);
bool EqualValues(const Value& a, const Value& b, bool caseSensitive);
bool WildcardMatch(const QString& pattern, const QString& text, bool caseSensitive);

// Members (Members.cpp).
Value GetMember(const Value& target, const QString& name);
void SetMember(const Value& target, const QString& name, const Value& v);
Value CallMethod(const Value& target, const QString& name, const ValueList& args);
Value GetIndex(const Value& target, const Value& index);
void SetIndex(const Value& target, const Value& index, const Value& v);
Value StaticMember(const QString& type, const QString& name);
Value StaticMethod(const QString& type, const QString& name, const ValueList& args);

// Runs a command's handler; its C++ exceptions become PowerShell errors that end the statement.
void CallHandler(const CommandSpec& spec, Invocation& call);
// Scaled sleep that ends early once stop is set (and sleepers woken); false then.
bool SleepScaled(qint64 ms, const std::atomic<bool>& stop);

// Commands (Engine.cpp): the built-ins and those registered.
std::shared_ptr<const CommandSpec> FindCommand(const QString& name);
void AddCoreCommands(std::vector<CommandSpec>& out);  // CmdCore.cpp
void AddItemCommands(std::vector<CommandSpec>& out);  // CmdItems.cpp
void AddJobCommands(std::vector<CommandSpec>& out);   // CmdJobs.cpp
void AddFileCommands(std::vector<CommandSpec>& out);  // CmdFiles.cpp
// Background jobs (CmdJobs.cpp): a script block, or a command's -AsJob call.
std::shared_ptr<Job> StartScriptJob(Interp& in, std::shared_ptr<const ScriptBlock> block,
                                    const ValueList& args, const QString& name);
std::shared_ptr<Job> StartCommandJob(Interp& in, std::shared_ptr<const CommandSpec> spec,
                                     const Invocation& call);
// Paths and files (Pipeline.cpp, CmdFiles.cpp).
QString ResolvePath(const Runspace& rs, const QString& path);  // a file-system path, absolute
// Writes objects as Out-File does: their host text, lines ending in CRLF, in an encoding.
void WriteTextFile(Interp& in, const QString& path, const ValueList& items, const QString& encoding,
                   bool append);
QString DecodeWindows1252(const QByteArray& bytes);
QByteArray EncodeText(const QString& text, const QString& encoding, bool bom);
Value MakeProgressRecord(const QString& activity, const QString& status, int percent, bool completed, int id,
                         int parentId = -1, const QString& current = QString(), int seconds = -1);
// The engine state of a built-in's call.
inline EngineState& StateOf(const Invocation& call) {
    return *static_cast<EngineState*>(call.Engine);
}

}  // namespace hostsim::ps
