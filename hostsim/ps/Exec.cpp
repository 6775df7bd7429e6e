// The interpreter's statements: conditions and loops (break and continue act on the nearest loop,
// wherever they were raised), try/catch/finally, throw/return/exit, the error streams and $Error,
// script blocks and script files, and the runspace itself.
#include "hostsim/Computer.h"
#include "hostsim/ps/Jobs.h"
#include "hostsim/ps/Parser.h"
#include "hostsim/ps/Runtime.h"
#include "platform/ui/Clock.h"

namespace hostsim::ps {

namespace {
constexpr int kMaxErrors = 256;  // $MaximumErrorCount
// Counts nested blocks and script files together, per runspace, so that endless recursion becomes
// a script error before it exhausts the native stack.
constexpr int kMaxCallDepth = 100;

struct CallDepth {
    explicit CallDepth(Runspace& rs) : RS(rs) {
        if (++RS.CallDepth > kMaxCallDepth) {
            // The destructor does not run for an object whose constructor throws, so the count is
            // taken back here. The 100th nested call is accepted and the 101st refused.
            --RS.CallDepth;
            Throw(QStringLiteral("The script failed due to call depth overflow."),
                  QStringLiteral("CallDepthOverflow"), QStringLiteral("InvalidOperation"), true);
        }
    }
    ~CallDepth() { --RS.CallDepth; }
    Runspace& RS;
};

// Puts $_ back as it was when a block that set it ends, however it ends.
struct CurrentObject {
    // A null pointer means that the block sets no $_, and then the guard leaves the scope alone at
    // both ends.
    CurrentObject(Scope& s, const Value* current) : S(s), Set(current != nullptr) {
        if (!Set) return;
        const auto it = S.Vars.constFind(QStringLiteral("_"));
        // Tells a missing $_ from one that holds null, so the destructor knows whether to put a
        // value back or remove the variable.
        Had = it != S.Vars.constEnd();
        if (Had) Old = *it;
        S.Vars.insert(QStringLiteral("_"), *current);
    }
    ~CurrentObject() {
        if (!Set) return;
        if (Had)
            S.Vars.insert(QStringLiteral("_"), Old);
        else
            S.Vars.remove(QStringLiteral("_"));
    }
    // Held by reference, so the scope must outlive the guard. InvokeBlock declares its local scope
    // first for this reason.
    Scope& S;
    bool Set;
    bool Had = false;
    Value Old;
};

// Decides whether a catch clause takes an error. RunTry asks the clauses in written order and uses
// the first that matches, so a general clause placed first hides the later ones.
bool CatchMatches(const CatchClause& c, const Value& record) {
    if (c.Types.isEmpty()) return true;
    const Value ex = GetMember(record, QStringLiteral("Exception"));
    QString type = ex.GetKind() == Value::Kind::Object ? ex.ObjectPtr()->TypeName : QString();
    for (QString t : c.Types) {
        t = t.toLower();
        // Lets a script leave out the "System." prefix: [IO.IOException] is compared as
        // system.io.ioexception.
        if (!t.startsWith(QLatin1String("system."))) t.prepend(QLatin1String("system."));
        // These two base types take every error, whatever its exception type.
        if (t == QLatin1String("system.exception") || t == QLatin1String("system.systemexception"))
            return true;
        // Apart from the base types handled around it, the full name must be equal; no inheritance
        // is looked up.
        if (t == type.toLower()) return true;
        // Treated as the base of the exceptions in this namespace, so it also takes
        // ParameterBindingException, which FailBinding raises.
        if (t == QLatin1String("system.management.automation.runtimeexception") &&
            type.startsWith(QLatin1String("System.Management.Automation")))
            return true;
    }
    return false;
}
}  // namespace

Runspace::Runspace(const RunContext& context, std::shared_ptr<const std::atomic<bool>> stop, Job* owner)
    : Host(context.Host),
      Stop(stop ? std::move(stop) : std::make_shared<const std::atomic<bool>>(false)),
      Context(context),
      Errors(Value::Array({})),
      Owner(owner) {
    const QString windir = QStringLiteral("C:\\Windows");
    const std::pair<const char*, QString> defaults[] = {
        {"ALLUSERSPROFILE", QStringLiteral("C:\\ProgramData")},
        {"COMPUTERNAME", context.Host ? context.Host->Name().toUpper() : QString()},
        {"ComSpec", windir + QStringLiteral("\\system32\\cmd.exe")},
        {"NUMBER_OF_PROCESSORS", QStringLiteral("4")},
        {"OS", QStringLiteral("Windows_NT")},
        {"Path", windir + QStringLiteral("\\system32;") + windir + QStringLiteral(";") + windir +
                     QStringLiteral("\\System32\\Wbem;") + windir +
                     QStringLiteral("\\System32\\WindowsPowerShell\\v1.0\\")},
        {"PATHEXT", QStringLiteral(".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC;.CPL")},
        {"PROCESSOR_ARCHITECTURE", QStringLiteral("AMD64")},
        {"ProgramData", QStringLiteral("C:\\ProgramData")},
        {"ProgramFiles", QStringLiteral("C:\\Program Files")},
        {"PSModulePath",
         QStringLiteral(
             "C:\\Program "
             "Files\\WindowsPowerShell\\Modules;C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\Modules")},
        {"SystemDrive", QStringLiteral("C:")},
        {"SystemRoot", windir},
        {"TEMP", windir + QStringLiteral("\\TEMP")},
        {"TMP", windir + QStringLiteral("\\TEMP")},
        {"USERNAME", QStringLiteral("SYSTEM")},
        {"windir", windir},
    };
    // SetEnv ignores an empty value, so without a host COMPUTERNAME stays unset.
    for (const auto& [name, value] : defaults) SetEnv(QString::fromLatin1(name), value);
    // ErrorAction finds this default through the scope chain until a nearer scope sets its own.
    Global.Vars.insert(QStringLiteral("erroractionpreference"), QStringLiteral("Continue"));
    Global.Vars.insert(QStringLiteral("lastexitcode"), Value());
}

namespace {
// Empties the containers a value reaches, so that arrays, hashtables and objects that hold each
// other (a script can make such a cycle) are freed with the runspace.
void Dismantle(Value v, int depth) {
    // Bounds the recursion so that deeply nested values cannot exhaust the stack. Whatever lies
    // deeper is left to ordinary destruction.
    if (depth > 1000) return;
    ValueList inner;
    if (v.IsList()) {
        // The items are taken out before the recursion goes into them. An array that holds itself
        // is therefore already empty when it is reached again, and the walk ends.
        inner.swap(v.MutableItems());
    } else if (const auto h = v.HashPtr()) {
        for (auto& [key, value] : h->Entries) {
            inner.push_back(std::move(key));
            inner.push_back(std::move(value));
        }
        h->Entries.clear();
    } else if (const auto o = v.ObjectPtr()) {
        for (auto& [name, value] : o->Properties) inner.push_back(std::move(value));
        o->Properties.clear();
    }
    for (auto& item : inner) Dismantle(std::move(item), depth + 1);
}
}  // namespace

// Jobs are joined first so that none is still running while the values are taken apart.
Runspace::~Runspace() {
    StopJobs();
    // The scopes of blocks and script files are locals of the calls that made them and are gone by
    // now, so the global scope and $Error are what remains.
    for (auto& v : Global.Vars) Dismantle(std::move(v), 0);
    Dismantle(std::move(Errors), 0);
}

// Asks every job to stop before waiting for the first, so that they wind down side by side.
// Execute and the destructor both call this, so the two job calls must accept a job that has
// already ended.
void Runspace::StopJobs() {
    for (const auto& job : Jobs) job->RequestStop();
    for (const auto& job : Jobs) job->Join();
}

QString Runspace::EnvValue(const QString& name) const {
    const auto it = Env.find(name.toLower());
    return it == Env.end() ? QString() : it->second;
}

// An empty value removes the variable. The key is lowered and the given spelling kept beside the
// value, so setting PATH replaces the entry made as Path.
void Runspace::SetEnv(const QString& name, const QString& value) {
    if (value.isEmpty())
        Env.remove(name.toLower());
    else
        Env.insert(name.toLower(), {name, value});
}

bool Interp::Sleep(qint64 ms) {
    // The constructor puts in a flag that stays false when it is given none, so Stop can be
    // dereferenced here.
    return SleepScaled(ms, *RS.Stop);
}

// Looked up afresh at each use, so a preference set inside a block applies there and ends with its
// scope.
QString Interp::ErrorAction(Scope& scope) {
    return GetVariable(QStringLiteral("ErrorActionPreference"), scope).ToText();
}

void Interp::RecordError(const Value& record) {
    auto& list = RS.Errors.MutableItems();
    // The newest error goes first, so $Error[0] is the latest. Beyond 256 entries the resize drops
    // the oldest.
    list.insert(list.begin(), record);
    if (list.size() > kMaxErrors) list.resize(kMaxErrors);
}

void Interp::ShowError(const Value& record) {
    // A job's errors go to the job object; those of a direct run are collected for the result that
    // RunCommand and RunFile return.
    if (RS.Owner)
        RS.Owner->AddError(record);
    else
        RS.ShownErrors << record.ToText();
}

void Interp::WriteError(const Value& record, const QString& action) {
    const QString a = action.toLower();
    // Ignore leaves no trace: $? and $Error stay as they were. The other actions set $? to false
    // and record the error, and SilentlyContinue merely skips showing it.
    if (a == QLatin1String("ignore")) return;
    RS.LastSuccess = false;
    RecordError(record);
    // The last flag marks the record as already in $Error, so that ReportTerminating and RunTry do
    // not add it again.
    if (a == QLatin1String("stop")) throw PsError{record, true, true};
    if (a == QLatin1String("silentlycontinue")) return;
    ShowError(record);
}

// Shows an error that has ended a statement or the script, and records it unless that was done
// where it was raised.
void Interp::ReportTerminating(PsError& e) {
    if (!e.Recorded) RecordError(e.Record);
    e.Recorded = true;
    ShowError(e.Record);
    RS.LastSuccess = false;
}

// Output goes straight into out, so what a statement wrote before it failed is kept.
void Interp::RunStatements(const StmtList& list, Scope& scope, ValueList& out) {
    for (const auto& s : list) {
        try {
            RunStatement(*s, scope, out);
        } catch (PsError& e) {
            // A statement-terminating error ends only its statement, unless a try block waits for
            // it or the preference says to stop.
            if (e.ScriptTerminating || RS.TryDepth > 0) throw;
            if (ErrorAction(scope).compare(QLatin1String("Stop"), Qt::CaseInsensitive) == 0) {
                // Marks the error so that enclosing statement lists pass it on without asking for
                // their own preference, which may differ in an outer scope.
                e.ScriptTerminating = true;
                throw;
            }
            ReportTerminating(e);
        }
    }
}

// Follows the same error rules as RunStatements, but hands over the output after each statement
// instead of gathering it until the end.
void Interp::RunTopLevel(const ScriptBlock& script, Scope& scope,
                         const std::function<void(const ValueList&)>& flush) {
    for (const auto& s : script.Body) {
        ValueList out;
        try {
            RunStatement(*s, scope, out);
        } catch (PsError& e) {
            // Shows what the statement wrote before its error is reported or passed on.
            flush(out);
            if (e.ScriptTerminating || RS.TryDepth > 0) throw;
            if (ErrorAction(scope).compare(QLatin1String("Stop"), Qt::CaseInsensitive) == 0) {
                e.ScriptTerminating = true;
                throw;
            }
            ReportTerminating(e);
            // The output is already flushed; going on to the flush below would show it twice.
            continue;
        } catch (...) {
            // Also reached when exit, return or a stop leaves the statement, so output written
            // before it is not lost.
            flush(out);
            throw;
        }
        flush(out);
    }
}

// Turns an unlabelled break into broke = true and an unlabelled continue into a normal return,
// after which the loop goes on to its next test or step. Return, exit and errors pass through.
void Interp::RunLoopBody(const StmtList& body, Scope& scope, ValueList& out, bool& broke) {
    broke = false;
    try {
        RunStatements(body, scope, out);
    } catch (const BreakSignal& b) {
        if (!b.Label.isEmpty()) throw;
        broke = true;
    } catch (const ContinueSignal& c) {
        if (!c.Label.isEmpty()) throw;
    }
}

// A raised TryDepth makes RunStatements rethrow errors that it would otherwise report and step
// over. The count is on the runspace, so it also reaches into blocks and script files called from
// the try body.
void Interp::RunTry(const Stmt& s, Scope& scope, ValueList& out) {
    const int depth = RS.TryDepth;
    try {
        RS.TryDepth = depth + 1;
        try {
            RunStatements(s.Blocks[0], scope, out);
            RS.TryDepth = depth;
        } catch (PsError& e) {
            // Lowered before the catch body runs, so errors raised there follow the rules that
            // hold outside this try.
            RS.TryDepth = depth;
            const CatchClause* clause = nullptr;
            for (const auto& c : s.Catches)
                if (CatchMatches(c, e.Record)) {
                    clause = &c;
                    break;
                }
            // Goes to the outer handler below, which runs finally before passing the error on.
            if (!clause) throw;
            // An error raised by the Stop action is already in $Error and must not appear twice.
            if (!e.Recorded) RecordError(e.Record);
            const Value record = e.Record;
            // Makes $_ the error record inside the catch body and restores the former $_
            // afterwards, even if the body throws.
            CurrentObject current(scope, &record);
            RunStatements(clause->Body, scope, out);
        }
    } catch (...) {
        // Break, continue, return and exit leave the body as exceptions and skip the reset above,
        // so the depth is put back here.
        RS.TryDepth = depth;
        if (s.HasFinally) RunStatements(s.Finally, scope, out);
        throw;
    }
    // Reached when the body or a catch clause ended normally. The handler above rethrows, so
    // finally runs once on either path.
    if (s.HasFinally) RunStatements(s.Finally, scope, out);
}

// Carries out one statement and appends its output to out. Break, continue, return and exit are
// thrown as signals, which the nearest loop, block or script run catches.
void Interp::RunStatement(const Stmt& s, Scope& scope, ValueList& out) {
    CheckStop();
    switch (s.Kind) {
        case StmtKind::Pipeline: {
            const auto& elements = s.Pipe->Elements;
            if (elements.size() == 1 && elements[0].Expression &&
                elements[0].Expression->Kind == ExprKind::Unary) {
                const Op op = elements[0].Expression->Oper;
                // An increment as a statement of its own writes nothing.
                if (op == Op::PreInc || op == Op::PreDec || op == Op::PostInc || op == Op::PostDec) {
                    EvalIncrement(*elements[0].Expression, scope);
                    return;
                }
            }
            RunPipeline(*s.Pipe, scope, out);
            return;
        }
        case StmtKind::Assign:
            Assign(s, scope);
            return;
        case StmtKind::If:
            // Blocks[i] belongs to Conditions[i], and the first true condition ends the search.
            // Two conditions with three blocks mean that the last block is the else.
            for (size_t i = 0; i < s.Conditions.size(); ++i)
                if (StatementValue(*s.Conditions[i], scope).ToBool()) {
                    RunStatements(s.Blocks[i], scope, out);
                    return;
                }
            if (s.Blocks.size() > s.Conditions.size()) RunStatements(s.Blocks.back(), scope, out);
            return;
        case StmtKind::While:
            for (;;) {
                // With an empty body, as in while ($true) {}, no statement runs that would check
                // for a stop, so the loop has to check on each pass.
                CheckStop();
                if (!StatementValue(*s.Conditions[0], scope).ToBool()) return;
                bool broke = false;
                RunLoopBody(s.Blocks[0], scope, out, broke);
                if (broke) return;
            }
        case StmtKind::DoWhile:
        case StmtKind::DoUntil:
            for (;;) {
                CheckStop();
                bool broke = false;
                RunLoopBody(s.Blocks[0], scope, out, broke);
                if (broke) return;
                const bool cond = StatementValue(*s.Conditions[0], scope).ToBool();
                // A true condition repeats do-while and ends do-until. The body has run once
                // before the first test.
                if (cond != (s.Kind == StmtKind::DoWhile)) return;
            }
        case StmtKind::For: {
            // Takes the output of the start and step parts, which is dropped.
            ValueList scratch;
            if (s.Conditions[0]) RunStatement(*s.Conditions[0], scope, scratch);
            for (;;) {
                CheckStop();
                // A missing condition counts as true, so for (;;) runs until something leaves it.
                if (s.Conditions[1] && !StatementValue(*s.Conditions[1], scope).ToBool()) return;
                bool broke = false;
                RunLoopBody(s.Blocks[0], scope, out, broke);
                if (broke) return;
                // Continue in the body still gets here, because RunLoopBody returns normally for
                // it.
                if (s.Conditions[2]) RunStatement(*s.Conditions[2], scope, scratch);
            }
        }
        case StmtKind::Foreach: {
            const Value collection = StatementValue(*s.Conditions[0], scope);
            // A list of its own, so adding to or removing from the collection in the body does not
            // change the passes.
            const ValueList items = collection.Enumerate();
            for (const auto& item : items) {
                CheckStop();
                // Set in the current scope, so after the loop the variable still holds the last
                // item reached.
                SetVariable(s.Variable, item, scope);
                bool broke = false;
                RunLoopBody(s.Blocks[0], scope, out, broke);
                if (broke) return;
            }
            return;
        }
        case StmtKind::Try:
            RunTry(s, scope, out);
            return;
        case StmtKind::Throw: {
            const Value v = s.Value ? StatementValue(*s.Value, scope) : Value();
            // Throwing an existing record, as in throw $_ inside a catch, keeps its message and id
            // instead of wrapping it.
            if (IsErrorRecord(v)) throw PsError{v, true, false};
            // A bare throw gets a fixed message; other values give their text, which also serves
            // as the error id.
            const QString message = v.IsNull() ? QStringLiteral("ScriptHalted") : v.ToText();
            throw PsError{MakeErrorRecord(message, message, QStringLiteral("OperationStopped"), v), true,
                          false};
        }
        case StmtKind::Return:
            // The value goes into out before the signal is thrown. InvokeBlock and RunScriptFile
            // keep that list when they catch the signal, so the value becomes part of their
            // result.
            if (s.Value) RunStatement(*s.Value, scope, out);
            throw ReturnSignal{};
        case StmtKind::Exit: {
            int code = 0;
            if (s.Value) {
                const Value v = StatementValue(*s.Value, scope);
                Value n;
                // A value that is not a number exits with 0: exit 3 gives 3 and exit abc gives 0.
                code = TryNumber(v, n) ? ToInt32(n) : 0;
            }
            throw ExitSignal{code};
        }
        case StmtKind::Break:
            // Variable holds the loop label here, and an empty one means the nearest loop.
            throw BreakSignal{s.Variable};
        case StmtKind::Continue:
            throw ContinueSignal{s.Variable};
    }
}

// Runs a block under its caller's scope, so free names are looked up in the code that calls it,
// not where it was written. Without newScope the body works directly in the caller's scope, and
// args and input are not used.
ValueList Interp::InvokeBlock(const ScriptBlock& block, Scope& caller, bool newScope, const Value* current,
                              const ValueList& args, const ValueList* input) {
    CallDepth depth(RS);
    Scope local(&caller);
    Scope& scope = newScope ? local : caller;
    // Set before the parameters are bound, so their default expressions can use $_. It is declared
    // after the scope and so restored first.
    CurrentObject under(scope, current);
    if (newScope) {
        ValueList rest;
        for (size_t i = 0; i < args.size(); ++i)
            if (i >= static_cast<size_t>(block.Params.size())) rest.push_back(args[i]);
        // Bound from left to right into the new scope, so a default can use earlier parameters:
        // param($a, $b = $a + 1) called with 5 gives 5 and 6.
        for (int i = 0; i < block.Params.size(); ++i) {
            Value v;
            if (static_cast<size_t>(i) < args.size())
                v = args[static_cast<size_t>(i)];
            else if (block.ParamDefaults[static_cast<size_t>(i)])
                v = Eval(*block.ParamDefaults[static_cast<size_t>(i)], local);
            local.Vars.insert(block.Params[i].toLower(), v);
        }
        local.Vars.insert(QStringLiteral("args"), Value::Array(std::move(rest)));
        if (input) local.Vars.insert(QStringLiteral("input"), Value::Array(*input));
    }
    ValueList out;
    try {
        RunStatements(block.Body, scope, out);
    } catch (const ReturnSignal&) {
    }
    return out;
}

ValueList Interp::RunScriptFile(const QString& path, const ValueList& args, const ValueList& input,
                                Scope& caller) {
    const auto bytes = RS.Host->Files().ReadFile(path);
    // A missing file is reported like an unknown command.
    if (!bytes)
        Throw(
            QStringLiteral(
                "The term '%1' is not recognized as the name of a cmdlet, function, script file, or operable "
                "program. Check the spelling of the name, or if a path was included, verify that the path "
                "is correct and try again.")
                .arg(path),
            QStringLiteral("CommandNotFoundException"), QStringLiteral("ObjectNotFound"));
    std::shared_ptr<const ScriptBlock> script;
    try {
        script = ParseScript(DecodeScript(*bytes));
    } catch (const ParseError& e) {
        // Rethrown as a script error, so the calling script can catch it like other errors.
        Throw(QStringLiteral("At %1:%2 char:%3\r\n%4").arg(path).arg(e.Line).arg(e.Column).arg(e.Message),
              QStringLiteral("ParseException"), QStringLiteral("ParserError"));
    }
    CallDepth depth(RS);
    // The second argument marks a script scope, where the climb for $script: ends. The parent link
    // remains, so the file can still read its caller's variables.
    Scope scope(&caller, true);
    ValueList rest;
    // Extra arguments go to $args, and missing parameters take their default or null, as in
    // InvokeBlock.
    for (size_t i = 0; i < args.size(); ++i)
        if (i >= static_cast<size_t>(script->Params.size())) rest.push_back(args[i]);
    for (int i = 0; i < script->Params.size(); ++i) {
        Value v;
        if (static_cast<size_t>(i) < args.size())
            v = args[static_cast<size_t>(i)];
        else if (script->ParamDefaults[static_cast<size_t>(i)])
            v = Eval(*script->ParamDefaults[static_cast<size_t>(i)], scope);
        scope.Vars.insert(script->Params[i].toLower(), v);
    }
    scope.Vars.insert(QStringLiteral("args"), Value::Array(std::move(rest)));
    scope.Vars.insert(QStringLiteral("input"), Value::Array(input));
    ValueList out;
    try {
        RunStatements(script->Body, scope, out);
    } catch (const ReturnSignal&) {
    } catch (const ExitSignal& e) {
        // exit ends this script only; its caller sees the code.
        RS.Global.Vars.insert(QStringLiteral("lastexitcode"), e.Code);
        // exit 0 leaves $? true, and exit 3 leaves it false. The output written before the exit is
        // still returned.
        RS.LastSuccess = e.Code == 0;
    }
    return out;
}

}  // namespace hostsim::ps
