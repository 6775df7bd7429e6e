// The interpreter's pipelines and commands: finding the command (cmdlet, script file, native
// program), binding its arguments as PowerShell does (names, unique prefixes, aliases, positions,
// switches, the common parameters), running it once or once per pipeline object, and the error
// action and redirections of its error stream.
#include "hostsim/Computer.h"
#include "hostsim/ps/Jobs.h"
#include "hostsim/ps/Runtime.h"

#include <algorithm>

namespace hostsim::ps {

namespace {

// Runs parsed pipelines one stage at a time, with the output list of a stage as the input of the
// next. For each command RunCommand evaluates the arguments, then looks for a script block, a
// known command, a script file or a native program. Known commands get an Invocation: Bind fills
// its Bound map under lower-case full names, CheckMandatory tests it, and CallHandler starts the
// handler, whose results come back through PipeSink. Success is tracked in RS.LastSuccess, which a
// pipeline sets to true at its start and a reported error sets to false.
struct EvaluatedArg {
    bool IsParameter = false;
    QString Name;
    // Tells "-Name:value" from a bare "-Name". For a bare one, Bind may take the next argument as
    // its value.
    bool HasValue = false;
    Value V;
    // The argument as written in the script, used where a parameter is handed on as text instead
    // of being bound.
    QString Raw;
};

// Gives the type name shown when a parameter has no argument. A type without a case of its own,
// such as Any, is reported as System.Object.
const char* TypeText(ParamType t) {
    switch (t) {
        case ParamType::String:
            return "System.String";
        case ParamType::StringArray:
            return "System.String[]";
        case ParamType::Int:
            return "System.Int32";
        case ParamType::Long:
            return "System.Int64";
        case ParamType::Double:
            return "System.Double";
        case ParamType::Bool:
            return "System.Boolean";
        case ParamType::Switch:
            return "System.Management.Automation.SwitchParameter";
        case ParamType::ScriptBlock:
            return "System.Management.Automation.ScriptBlock";
        default:
            return "System.Object";
    }
}

// Because it is marked noreturn, callers can use it as the last step of a branch without returning
// a value afterwards.
[[noreturn]] void BindFailure(const QString& message, const QString& id) {
    ThrowTyped(message, id, QStringLiteral("InvalidArgument"),
               QStringLiteral("System.Management.Automation.ParameterBindingException"));
}

// Converts a value to the declared type of the parameter or ends in a binding error that names the
// parameter. It serves named, positional and piped values alike, so the three follow the same
// rules.
Value ConvertParam(const ParamSpec& p, const Value& v) {
    try {
        switch (p.Type) {
            case ParamType::Any:
                return v;
            case ParamType::String:
                // A list of one element is unwrapped to its text and an empty list becomes an
                // empty string. Two or more elements are refused instead of being joined.
                if (v.IsList() && v.Items().size() > 1)
                    BindFailure(
                        QStringLiteral(
                            "Cannot convert '%1' to the type 'System.String' required by parameter '%2'. "
                            "Specified method is not supported.")
                            .arg(v.TypeName(), p.Name),
                        QStringLiteral("CannotConvertArgument"));
                return v.IsList() ? (v.Items().empty() ? Value(QString()) : Value(v.Items()[0].ToText()))
                                  : Value(v.ToText());
            case ParamType::StringArray: {
                QStringList texts;
                for (const auto& e : v.Enumerate()) texts << e.ToText();
                return Value::Strings(texts);
            }
            case ParamType::Int:
                return ToInt32(v);
            case ParamType::Long:
                return ToInt64(v);
            case ParamType::Double:
                return ToDouble(v);
            case ParamType::Bool:
            case ParamType::Switch:
                // Gives a switch a real boolean, so that "-Force:$false" is bound as false and not
                // merely as present.
                return v.ToBool();
            case ParamType::ScriptBlock:
                if (v.GetKind() != Value::Kind::Block)
                    BindFailure(QStringLiteral("Cannot bind parameter '%1'. Cannot convert the \"%2\" value "
                                               "of type \"%3\" to type "
                                               "\"System.Management.Automation.ScriptBlock\".")
                                    .arg(p.Name, v.ToText(), v.TypeName()),
                                QStringLiteral("CannotConvertArgumentNoMessage"));
                return v;
        }
    } catch (PsError& e) {
        const QString text = e.Record.ToText();
        // A message that already begins this way is passed on unchanged, as wrapping it would
        // repeat the prefix. Other conversion errors know nothing of the parameter, so its name is
        // put in front of their text.
        if (text.startsWith(QLatin1String("Cannot bind parameter"))) throw;
        BindFailure(QStringLiteral("Cannot bind parameter '%1'. %2").arg(p.Name, text),
                    QStringLiteral("CannotConvertArgumentNoMessage"));
    }
    return v;
}

// The list is built once and lives until the program ends, so Bind can keep pointers into it. Bind
// uses these entries for matching names; positions are taken from the command's own parameters.
const std::vector<ParamSpec>& CommonParams() {
    static const std::vector<ParamSpec> common = {
        {QStringLiteral("Verbose"), ParamType::Switch, false, -1, false, {QStringLiteral("vb")}},
        {QStringLiteral("Debug"), ParamType::Switch, false, -1, false, {QStringLiteral("db")}},
        {QStringLiteral("ErrorAction"), ParamType::String, false, -1, false, {QStringLiteral("ea")}},
        {QStringLiteral("WarningAction"), ParamType::String, false, -1, false, {QStringLiteral("wa")}},
        {QStringLiteral("InformationAction"), ParamType::String, false, -1, false, {QStringLiteral("infa")}},
        {QStringLiteral("ErrorVariable"), ParamType::String, false, -1, false, {QStringLiteral("ev")}},
        {QStringLiteral("WarningVariable"), ParamType::String, false, -1, false, {QStringLiteral("wv")}},
        {QStringLiteral("InformationVariable"), ParamType::String, false, -1, false, {QStringLiteral("iv")}},
        {QStringLiteral("OutVariable"), ParamType::String, false, -1, false, {QStringLiteral("ov")}},
        {QStringLiteral("OutBuffer"), ParamType::Int, false, -1, false, {QStringLiteral("ob")}},
        {QStringLiteral("PipelineVariable"), ParamType::String, false, -1, false, {QStringLiteral("pv")}},
    };
    return common;
}

// Kept apart from the common list because Bind offers it just for commands that support running as
// a job.
const ParamSpec kAsJob{QStringLiteral("AsJob"), ParamType::Switch, false, -1, false, {}};

// The parameter a name given on the command line means: exact names and aliases first, then a
// unique prefix of a name.
const ParamSpec* MatchParam(const std::vector<const ParamSpec*>& all, const QString& given,
                            bool anyParameters) {
    // Full matches are looked for before prefixes, so a parameter called Name can still be given
    // when another one is called Namespace. Aliases must be written in full.
    for (const ParamSpec* p : all) {
        if (p->Name.compare(given, Qt::CaseInsensitive) == 0) return p;
        for (const auto& a : p->Aliases)
            if (a.compare(given, Qt::CaseInsensitive) == 0) return p;
    }
    // With the common parameters alone, "-ErrorA" finds ErrorAction, while "-Error" fits both
    // ErrorAction and ErrorVariable and is refused.
    std::vector<const ParamSpec*> matches;
    for (const ParamSpec* p : all)
        if (p->Name.startsWith(given, Qt::CaseInsensitive)) matches.push_back(p);
    if (matches.size() == 1) return matches[0];
    if (matches.size() > 1) {
        QStringList names;
        for (const ParamSpec* p : matches) names << QLatin1Char('-') + p->Name;
        BindFailure(
            QStringLiteral(
                "Parameter cannot be processed because the parameter name '%1' is ambiguous. Possible "
                "matches include: %2.")
                .arg(given, names.join(QLatin1Char(' '))),
            QStringLiteral("AmbiguousParameter"));
    }
    // Null tells Bind to store the parameter under the name as given. An ambiguous prefix has
    // already failed above, even for commands that accept unknown parameters.
    if (anyParameters) return nullptr;
    BindFailure(QStringLiteral("A parameter cannot be found that matches parameter name '%1'.").arg(given),
                QStringLiteral("NamedParameterNotFound"));
}

// Works in order: named parameters, then positions, then left-over values, then the error action.
// Names must come first, because a parameter bound by name no longer takes a positional value.
// errorAction keeps the caller's value unless the command line gives another.
void Bind(const CommandSpec& spec, std::vector<EvaluatedArg>& args, Invocation& call, QString& errorAction) {
    // These are pointers into spec and the shared lists, so spec must stay unchanged while binding
    // runs.
    std::vector<const ParamSpec*> all;
    for (const auto& p : spec.Params) all.push_back(&p);
    for (const auto& p : CommonParams()) all.push_back(&p);
    if (spec.SupportsAsJob) all.push_back(&kAsJob);
    ValueList positional;
    for (size_t i = 0; i < args.size(); ++i) {
        EvaluatedArg& a = args[i];
        if (!a.IsParameter) {
            positional.push_back(a.V);
            continue;
        }
        const ParamSpec* p = MatchParam(all, a.Name, spec.AnyParameters);
        if (!p) {
            // With no declared type to go by, a following value is taken as the argument: "-Foo
            // bar" binds foo to bar, and "-Foo -Bar" binds both to true.
            Value v = true;
            if (a.HasValue)
                v = a.V;
            else if (i + 1 < args.size() && !args[i + 1].IsParameter)
                v = args[++i].V;
            call.Bound[a.Name.toLower()] = v;
            continue;
        }
        // The key comes from the full name and not from what was typed, so "-ea" and
        // "-ErrorAction" share the key "erroraction" and giving both is caught as a duplicate.
        const QString key = p->Name.toLower();
        if (call.Bound.count(key))
            BindFailure(
                QStringLiteral(
                    "Cannot bind parameter because parameter '%1' is specified more than once. To provide "
                    "multiple values to parameters that can accept multiple values, use the array "
                    "syntax. For example, \"-parameter value1,value2,value3\".")
                    .arg(p->Name),
                QStringLiteral("ParameterAlreadyBound"));
        Value v;
        // A switch does not use up the next argument. In "-Recurse C:\x" the path stays a
        // positional value; a switch gets an explicit value with a colon.
        if (p->Type == ParamType::Switch) {
            v = a.HasValue ? a.V.ToBool() : true;
        } else if (a.HasValue) {
            v = a.V;
        } else if (i + 1 < args.size() && !args[i + 1].IsParameter) {
            // Moving i here consumes the value, so the loop does not also count it as positional.
            // If the next argument is a parameter, as in "-Path -Force", Path is reported as
            // missing its argument.
            v = args[++i].V;
        } else {
            BindFailure(
                QStringLiteral(
                    "Missing an argument for parameter '%1'. Specify a parameter of type '%2' and try again.")
                    .arg(p->Name, QLatin1String(TypeText(p->Type))),
                QStringLiteral("MissingArgument"));
        }
        call.Bound[key] = ConvertParam(*p, v);
    }
    std::vector<const ParamSpec*> positions;
    for (const auto& p : spec.Params)
        if (p.Position >= 0) positions.push_back(&p);
    // The stable sort keeps the declared order for parameters with the same position.
    std::stable_sort(positions.begin(), positions.end(),
                     [](const ParamSpec* a, const ParamSpec* b) { return a->Position < b->Position; });
    size_t next = 0;
    for (const ParamSpec* p : positions) {
        if (next >= positional.size()) break;
        // A parameter bound by name is passed over without using up a value. With Path at position
        // 0 and Filter at 1, "-Path a b" gives b to Filter.
        if (call.Bound.count(p->Name.toLower())) continue;
        call.Bound[p->Name.toLower()] = ConvertParam(*p, positional[next++]);
    }
    // More values were given than there were free positions. They go to a parameter marked
    // Remaining, else to call.Args if the command accepts unknown parameters, else they are an
    // error.
    if (next < positional.size()) {
        const ParamSpec* rest = nullptr;
        for (const auto& p : spec.Params)
            if (p.Remaining) rest = &p;
        if (rest) {
            ValueList items;
            const QString key = rest->Name.toLower();
            // A value the parameter already holds becomes the first item. If it also has position
            // 0, "a b c" binds a there first and the array ends up as a, b, c.
            if (call.Bound.count(key)) items.push_back(call.Bound[key]);
            items.insert(items.end(), positional.begin() + static_cast<std::ptrdiff_t>(next),
                         positional.end());
            call.Bound[key] = Value::Array(std::move(items));
        } else if (spec.AnyParameters) {
            call.Args.assign(positional.begin() + static_cast<std::ptrdiff_t>(next), positional.end());
        } else {
            BindFailure(QStringLiteral("A positional parameter cannot be found that accepts argument '%1'.")
                            .arg(positional[next].ToText()),
                        QStringLiteral("PositionalParameterNotFound"));
        }
    }
    // The text is checked here because the parameter is declared as a plain string, which would
    // accept a misspelled action. It is stored as typed, so later comparisons have to ignore case,
    // as PipeSink does.
    if (const auto it = call.Bound.find(QStringLiteral("erroraction")); it != call.Bound.end()) {
        static const char* const actions[] = {"SilentlyContinue", "Stop",   "Continue",
                                              "Inquire",          "Ignore", "Suspend"};
        bool ok = false;
        for (const char* a : actions)
            if (it->second.ToText().compare(QLatin1String(a), Qt::CaseInsensitive) == 0) ok = true;
        if (!ok)
            BindFailure(QStringLiteral(
                            "Cannot bind parameter 'ErrorAction'. Cannot convert value \"%1\" to type "
                            "\"System.Management.Automation.ActionPreference\". Error: \"Unable to match the "
                            "identifier name %1 to a valid enumerator name. Specify one of the following "
                            "enumerator names and try again:\r\nSilentlyContinue, Stop, Continue, Inquire, "
                            "Ignore, Suspend\"")
                            .arg(it->second.ToText()),
                        QStringLiteral("CannotConvertArgumentNoMessage"));
        errorAction = it->second.ToText();
    }
}

// Kept out of Bind because a mandatory parameter may get its value from the pipeline, which is
// known later. Missing names are gathered first, so one error lists them together.
void CheckMandatory(const CommandSpec& spec, const Invocation& call) {
    QStringList missing;
    for (const auto& p : spec.Params)
        if (p.Mandatory && !call.Bound.count(p.Name.toLower())) missing << p.Name;
    if (!missing.isEmpty())
        BindFailure(
            QStringLiteral("Cannot process command because of one or more missing mandatory parameters: %1.")
                .arg(missing.join(QLatin1Char(' '))),
            QStringLiteral("MissingMandatoryParameter"));
}

// Receives what a handler writes and sorts it into the output list, the error stream, the progress
// list or the host lines. It holds references to the interpreter and to the caller's list, so both
// must outlive it.
class PipeSink : public InvocationSink {
public:
    PipeSink(Interp& in, ValueList& out, const QString& action) : In(in), Out(out), Action(action) {}
    void Output(const Value& v) override { Out.push_back(v); }
    // An error clears LastSuccess whichever branch follows. When merged or discarded, the record
    // is still kept through RecordError unless the action is Ignore; otherwise WriteError decides
    // with the action. Merge is tested first and so wins when both flags are set.
    void Error(const Value& record) override {
        In.RS.LastSuccess = false;
        if (Merge) {
            if (Action.compare(QLatin1String("Ignore"), Qt::CaseInsensitive) != 0) In.RecordError(record);
            Out.push_back(record);
            return;
        }
        if (Discard) {
            if (Action.compare(QLatin1String("Ignore"), Qt::CaseInsensitive) != 0) In.RecordError(record);
            return;
        }
        In.WriteError(record, Action);
    }
    // Progress goes to the owner of the runspace and is dropped when there is none.
    void Progress(const Value& record) override {
        if (In.RS.Owner) In.RS.Owner->AddProgress(record);
    }
    // Unlike progress, host lines are kept without an owner, in a list of the runspace.
    void HostLine(const QString& line) override {
        if (In.RS.Owner)
            In.RS.Owner->AddHostLine(line);
        else
            In.RS.HostLines << line;
    }
    Interp& In;
    ValueList& Out;
    QString Action;
    // Puts error records into the output list, in the order in which they arrive among the normal
    // output.
    bool Merge = false;
    bool Discard = false;
};

QString NotRecognized(const QString& name) {
    return QStringLiteral(
               "The term '%1' is not recognized as the name of a cmdlet, function, script file, or operable "
               "program. Check the spelling of the name, or if a path was included, verify that the path is "
               "correct and try again.")
        .arg(name);
}

}  // namespace

// Turns C++ exceptions from a handler into errors the script can see. The bad_alloc clause must
// stay first, since that type derives from std::exception and the general clause would otherwise
// take it.
void CallHandler(const CommandSpec& spec, Invocation& call) {
    try {
        spec.Handler(call);
    } catch (const std::bad_alloc&) {
        Throw(QStringLiteral("Exception of type 'System.OutOfMemoryException' was thrown."),
              QStringLiteral("OutOfMemoryException"));
    } catch (const std::exception& e) {
        // A handler's own failure (a WMI error of the simulator ...) ends the statement as a .NET
        // exception would.
        Throw(QString::fromUtf8(e.what()), QStringLiteral("System.Exception"),
              QStringLiteral("NotSpecified"));
    }
}

// Makes a full path from what a script wrote, using the runspace's working directory where needed.
// It works on text and does not check that the path exists.
QString ResolvePath(const Runspace& rs, const QString& path) {
    QString p = path;
    // The prefix is 12 characters long, which is the number cut off here.
    if (p.startsWith(QLatin1String("FileSystem::"), Qt::CaseInsensitive)) p = p.mid(12);
    // Slashes are turned before the tests below, so these need to look for backslashes alone.
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (p.size() >= 2 && p[1] == QLatin1Char(':')) return FileSystem::Normalize(p);
    // Network paths are returned as they are. The test must come before the one for a single
    // leading backslash, which would match them too and put a drive in front.
    if (p.startsWith(QLatin1String("\\\\"))) return p;
    QString base = rs.Context.WorkingDirectory;
    // A path from the root takes the drive from the first two characters of the working directory:
    // in C:\Users, "\Temp" becomes C:\Temp.
    if (p.startsWith(QLatin1Char('\\'))) return FileSystem::Normalize(base.left(2) + p);
    QStringList parts = base.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const auto& seg : p.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (seg == QLatin1String(".")) continue;
        if (seg == QLatin1String("..")) {
            // The first part is the drive and is not removed, so surplus ".." steps stop at the
            // root. From C:\Users\a, "..\b" drops a, adds b and gives C:\Users\b.
            if (parts.size() > 1) parts.removeLast();
            continue;
        }
        parts << seg;
    }
    return FileSystem::Normalize(parts.join(QLatin1Char('\\')));
}

// Each stage runs to its end before the next one starts, so a later stage sees the complete input
// and not a stream. Results are appended to out, which may already hold the output of earlier
// statements.
void Interp::RunPipeline(const Pipeline& p, Scope& scope, ValueList& out) {
    RS.LastSuccess = true;
    ValueList data;
    for (size_t i = 0; i < p.Elements.size(); ++i) {
        CheckStop();
        const CommandElement& el = p.Elements[i];
        const bool last = i + 1 == p.Elements.size();
        ValueList next;
        // The last stage writes straight into out, so what it produced before an error is already
        // with the caller. Earlier stages fill a temporary list that becomes the next input.
        ValueList& target = last ? out : next;
        if (el.Expression) {
            ValueList items = EvalItems(*el.Expression, scope);
            target.insert(target.end(), std::make_move_iterator(items.begin()),
                          std::make_move_iterator(items.end()));
        } else {
            RunCommand(el, scope, data, i == 0, target);
        }
        if (!last) data = std::move(next);
    }
}

// Runs one command of a pipeline. The first flag says that nothing stands before it, which differs
// from a previous stage that produced no objects.
void Interp::RunCommand(const CommandElement& c, Scope& scope, const ValueList& input, bool first,
                        ValueList& out) {
    std::vector<EvaluatedArg> args;
    // Arguments are evaluated once and before the command is looked up, so their side effects
    // happen even if the name turns out to be unknown.
    for (const auto& a : c.Args) {
        EvaluatedArg e;
        e.IsParameter = a.IsParameter;
        e.Name = a.Name;
        e.Raw = a.Raw;
        if (a.Value) {
            e.V = Eval(*a.Value, scope);
            e.HasValue = true;
        }
        args.push_back(std::move(e));
    }
    QString name = c.Name;
    if (c.NameValue) {
        const Value target = Eval(*c.NameValue, scope);
        // A script block is run right here, without lookup or binding. Another value is turned
        // into text and used as the command name below.
        if (const auto block = target.BlockPtr()) {
            ValueList values;
            for (const auto& a : args) {
                if (a.IsParameter) values.emplace_back(a.Raw);
                if (a.HasValue) values.push_back(a.V);
            }
            // The third argument is true for the call operator and false for a dot.
            for (auto& v : InvokeBlock(*block, scope, !c.DotSource, nullptr, values, &input))
                out.push_back(std::move(v));
            return;
        }
        name = target.ToText();
    }
    auto spec = FindCommand(name);
    if (!spec) {
        // A name with a separator is meant as a path, so it also skips the attempt with "Get-" in
        // front further down.
        const bool path = name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char('/'));
        if (name.endsWith(QLatin1String(".ps1"), Qt::CaseInsensitive) || path) {
            const QString full = ResolvePath(RS, name);
            const auto entry = RS.Host->Files().Entry(full);
            // Runs the file as a script if it exists, is not a directory and ends in .ps1. A path
            // to something else goes on to the native programs.
            if (entry && !entry->IsDirectory && full.endsWith(QLatin1String(".ps1"), Qt::CaseInsensitive)) {
                ValueList values;
                for (const auto& a : args) {
                    if (a.IsParameter) values.emplace_back(a.Raw);
                    if (a.HasValue) values.push_back(a.V);
                }
                for (auto& v : RunScriptFile(full, values, input, scope)) out.push_back(std::move(v));
                return;
            }
            // A .ps1 name with no such file ends here and is not tried as a native program.
            if (name.endsWith(QLatin1String(".ps1"), Qt::CaseInsensitive))
                ThrowTyped(NotRecognized(name), QStringLiteral("CommandNotFoundException"),
                           QStringLiteral("ObjectNotFound"),
                           QStringLiteral("System.Management.Automation.CommandNotFoundException"));
        }
        QStringList nativeArgs;
        for (const auto& a : args) {
            if (a.IsParameter) {
                nativeArgs << (a.HasValue ? a.Raw + QLatin1Char(':') + a.V.ToText() : a.Raw);
                continue;
            }
            // A list given as one argument is spread out, so (1,2) reaches the program as two
            // arguments, "1" and "2".
            for (const auto& v : a.V.Enumerate()) nativeArgs << v.ToText();
        }
        QStringList lines;
        // The code -1 stands for "no such program", and a runspace without a RunNative function
        // gives the same result. It leads to the "Get-" attempt and, if that fails too, to the
        // error below.
        const int code = RS.Context.RunNative ? RS.Context.RunNative(name, nativeArgs, lines) : -1;
        // A name that is neither a command nor a program may be a Get- command without its verb.
        if (code == -1 && !path) spec = FindCommand(QStringLiteral("Get-") + name);
        if (code == -1 && !spec)
            ThrowTyped(NotRecognized(name), QStringLiteral("CommandNotFoundException"),
                       QStringLiteral("ObjectNotFound"),
                       QStringLiteral("System.Management.Automation.CommandNotFoundException"));
        // An empty spec means that the native program ran: its exit code goes into lastexitcode, a
        // code of 0 counts as success, and its lines become the output. If the "Get-" attempt
        // found a command, control goes on to the binding below instead.
        if (!spec) {
            RS.Global.Vars.insert(QStringLiteral("lastexitcode"), code);
            RS.LastSuccess = code == 0;
            for (const auto& l : lines) out.emplace_back(l);
            return;
        }
    }

    // Remembers where this command's output starts, as out may hold earlier results that a
    // redirection must not touch.
    const size_t mark = out.size();
    EngineState state{this, &scope};
    Invocation call;
    call.Host = RS.Host;
    call.Name = spec->Name;
    call.Stop = RS.Stop.get();
    call.Engine = &state;
    // The preference of the scope is the starting value and Bind may replace it. The sink copies
    // the text, so it has to be created after Bind.
    QString action = ErrorAction(scope);
    Bind(*spec, args, call, action);
    PipeSink sink(*this, out, action);
    for (const auto& r : c.Redirections) {
        // Stream 2 is the error stream and 0 is what the parser stores for "*", so both affect
        // errors. The flags are set before the handler runs, because the sink looks at them as
        // each error arrives.
        if ((r.Stream == 2 || r.Stream == 0) && r.ToOutput) sink.Merge = true;
        if ((r.Stream == 2 || r.Stream == 0) && !r.ToOutput) sink.Discard = true;
    }
    call.Sink = &sink;
    if (spec->SupportsAsJob && call.Switch(QStringLiteral("AsJob"))) {
        // The switch has done its work and is removed, so the command inside the job does not see
        // it.
        call.Bound.erase(QStringLiteral("asjob"));
        if (!first) {
            call.Input = Value::Array(input);
            call.HasInput = true;
        }
        CheckMandatory(*spec, call);
        out.push_back(Value::JobRef(StartCommandJob(*this, spec, call)));
    } else if (first || spec->WholeInput) {
        // HasInput is set just for a command behind a pipe, so a handler can tell an empty input
        // from none.
        if (!first) {
            call.Input = Value::Array(input);
            call.HasInput = true;
        }
        CheckMandatory(*spec, call);
        CallHandler(*spec, call);
    } else {
        // Looks for a pipeline parameter that the command line has not filled already; if several
        // qualify, the last one declared is used.
        const ParamSpec* piped = nullptr;
        for (const auto& p : spec->Params)
            if (p.FromPipeline && !call.Bound.count(p.Name.toLower())) piped = &p;
        // The handler is called once per object, so an empty input means no call and no check of
        // mandatory parameters.
        for (const auto& item : input) {
            CheckStop();
            // Each object gets its own copy of the call, so that a value bound from one object
            // does not stay bound for the next.
            Invocation one = call;
            one.Input = item;
            one.HasInput = true;
            if (piped) one.Bound[piped->Name.toLower()] = ConvertParam(*piped, item);
            // The check has to follow the binding above, as the piped object may be what fills a
            // mandatory parameter.
            CheckMandatory(*spec, one);
            CallHandler(*spec, one);
        }
    }
    // Output is redirected after the command has finished, so a handler that throws leaves the
    // target file unwritten.
    for (const auto& r : c.Redirections) {
        if (r.Stream != 1 && r.Stream != 0) continue;
        if (r.ToOutput) continue;
        const Value target = Eval(*r.Target, scope);
        // Moves this command's results out of the list and cuts it back: with mark 2 and five
        // entries, three are moved and two stay. The cut comes before the null test, so
        // redirecting to $null drops the output.
        ValueList redirected(std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(mark)),
                             std::make_move_iterator(out.end()));
        out.resize(mark);
        if (target.IsNull()) continue;
        WriteTextFile(*this, ResolvePath(RS, target.ToText()), redirected, QStringLiteral("unicode"),
                      r.Append);
    }
}

}  // namespace hostsim::ps
