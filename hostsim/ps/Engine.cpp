// The engine's entry points: runs of a command text or a script file, the decoding of script
// files, and the table of commands (the built-ins and those other parts register).
#include "hostsim/Computer.h"
#include "hostsim/PowerShell.h"
#include "hostsim/ps/Jobs.h"
#include "hostsim/ps/Parser.h"
#include "hostsim/ps/Runtime.h"
#include "platform/ui/Clock.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace hostsim::ps {

namespace {

// Read by every command lookup of every run; written only by registrations.
struct CommandTable {
    // Lookups share this lock and registrations take it alone. Add does not lock for itself, so
    // its caller must already hold it.
    std::shared_mutex Mutex;
    // A spec with two aliases fills three entries that share one object. Shared ownership lets a
    // command that is running keep its spec while a registration replaces the entry.
    std::map<QString, std::shared_ptr<const CommandSpec>> ByName;  // names and aliases, lower case

    // Needs Mutex held exclusively. A later spec takes over the names it claims; entries it does
    // not mention keep pointing to the earlier spec.
    void Add(const CommandSpec& spec) {
        auto p = std::make_shared<const CommandSpec>(spec);
        ByName[p->Name.toLower()] = p;
        for (const auto& a : p->Aliases) ByName[a.toLower()] = p;
    }
};

// The built-ins go in before the first caller gets the table, so a later registration under the
// same name replaces a built-in. The Add functions run inside call_once and must not look up or
// register commands themselves, because re-entering the same flag would hang.
CommandTable& Table() {
    static CommandTable table;
    static std::once_flag builtins;
    std::call_once(builtins, [] {
        std::vector<CommandSpec> specs;
        AddCoreCommands(specs);
        AddItemCommands(specs);
        AddFileCommands(specs);
        AddJobCommands(specs);
        std::unique_lock lock(table.Mutex);
        for (const auto& s : specs) table.Add(s);
    });
    return table;
}

QString ParseErrorText(const ParseError& e) {
    return QStringLiteral("At line:%1 char:%2\r\n%3").arg(e.Line).arg(e.Column).arg(e.Message);
}

// Runs a parsed script at the top of a runspace; returns the exit code.
int Execute(Interp& in, const ScriptBlock& script, const ValueList& args, bool commandMode) {
    Runspace& rs = in.RS;
    Scope& scope = rs.Global;
    for (int i = 0; i < script.Params.size(); ++i)
        scope.Vars.insert(script.Params[i].toLower(),
                          static_cast<size_t>(i) < args.size() ? args[static_cast<size_t>(i)] : Value());
    // Arguments beyond the declared parameters go to $args: with two parameters and the arguments
    // 1, 2, 3, $args holds just 3.
    ValueList rest;
    for (size_t i = static_cast<size_t>(script.Params.size()); i < args.size(); ++i) rest.push_back(args[i]);
    scope.Vars.insert(QStringLiteral("args"), Value::Array(std::move(rest)));
    // Called after each top-level statement, so output written before a later failure is kept.
    const auto flush = [&rs](const ValueList& out) {
        for (const auto& v : out) rs.HostLines << FormatForHost(v);
    };
    int code = 0;
    try {
        in.RunTopLevel(script, scope, flush);
        // A command text that runs to its end exits with 1 if $? is false at that point; a script
        // file that runs to its end exits with 0 whatever $? says.
        code = commandMode && !rs.LastSuccess ? 1 : 0;
    } catch (const ExitSignal& e) {
        code = e.Code;
    } catch (const StopSignal&) {
        code = 1;
    } catch (PsError& e) {
        in.ReportTerminating(e);
        code = 1;
    } catch (const BreakSignal&) {
    } catch (const ContinueSignal&) {
    } catch (const ReturnSignal&) {
    } catch (const std::exception& e) {
        // A C++ exception is turned into an error record so that it reaches $Error and the shown
        // errors like a script error. The flags mean that it ends the script and is not yet
        // recorded.
        PsError error{MakeErrorRecord(QString::fromUtf8(e.what())), true, false};
        in.ReportTerminating(error);
        code = 1;
    }
    // A stop request outranks the script's own code: exit 0 after a stop still gives 1.
    if (rs.Stopped()) code = 1;
    // Jobs are stopped and joined here, before the caller reads the runspace's output and errors.
    rs.StopJobs();
    return code;
}

// Both entry points return this before they build a runspace, since a run reads files through the
// host pointer.
RunResult NoHost() {
    RunResult r;
    r.ExitCode = 1;
    r.Errors << QStringLiteral("The script has no computer to run on.");
    return r;
}

}  // namespace

// Returns false when the wait was cut short. 150000 ms is waited as 60000, 60000 and 30000; zero
// or a negative time waits for nothing and just reports the flag.
bool SleepScaled(qint64 ms, const std::atomic<bool>& stop) {
    // In steps of a minute at most: the clock's real-time wait for one long step can overflow
    // when tests hold the clock almost still.
    constexpr qint64 kStep = 60000;
    while (ms > 0) {
        const qint64 step = qMin(ms, kStep);
        if (!ui::SleepUnless(step, stop)) return false;
        ms -= step;
    }
    // Catches a stop that was raised as the last step ended.
    return !stop.load();
}

// Ignores case and returns null for an unknown name. The pointer stays valid after the lock is
// released, even if the entry is replaced meanwhile.
std::shared_ptr<const CommandSpec> FindCommand(const QString& name) {
    auto& table = Table();
    std::shared_lock lock(table.Mutex);
    const auto it = table.ByName.find(name.toLower());
    return it == table.ByName.end() ? nullptr : it->second;
}

void RegisterCommand(const CommandSpec& spec) {
    auto& table = Table();
    std::unique_lock lock(table.Mutex);
    table.Add(spec);
}

// Wraps a bare handler in a spec without aliases that accepts whatever parameters it is given.
void RegisterCommand(const QString& name, CommandHandler handler) {
    CommandSpec spec;
    spec.Name = name;
    spec.AnyParameters = true;
    spec.Handler = std::move(handler);
    RegisterCommand(spec);
}

// The text is parsed before a runspace exists, so a syntax error anywhere in it means that nothing
// runs.
RunResult RunCommand(const RunContext& context, const QString& commandText) {
    if (!context.Host) return NoHost();
    RunResult r;
    std::shared_ptr<const ScriptBlock> script;
    try {
        script = ParseScript(commandText);
    } catch (const ParseError& e) {
        r.ExitCode = 1;
        r.Errors << ParseErrorText(e);
        return r;
    }
    // Without an owning job, errors are collected in ShownErrors, which is copied into the result
    // below.
    Runspace rs(context, context.Stop, nullptr);
    Interp in(rs);
    r.ExitCode = Execute(in, *script, {}, true);
    r.Output = rs.HostLines;
    r.Errors = rs.ShownErrors;
    return r;
}

RunResult RunFile(const RunContext& context, const QString& path, const QStringList& args) {
    if (!context.Host) return NoHost();
    RunResult r;
    // The early returns below rely on this failure code; Execute's result replaces it.
    r.ExitCode = 1;
    // Made before the file is read because ResolvePath needs the runspace.
    Runspace rs(context, context.Stop, nullptr);
    const QString full = ResolvePath(rs, path);
    const auto bytes = context.Host->Files().ReadFile(full);
    if (!bytes) {
        r.Errors << QStringLiteral(
                        "The argument '%1' to the -File parameter does not exist. Provide the path to an "
                        "existing '.ps1' file as an argument to the -File parameter.")
                        .arg(path);
        return r;
    }
    // Tested after existence, so a missing file with another extension is reported as missing.
    if (!full.endsWith(QLatin1String(".ps1"), Qt::CaseInsensitive)) {
        r.Errors << QStringLiteral(
                        "Processing -File '%1' failed because the file does not have a '.ps1' extension. "
                        "Specify a valid Windows PowerShell script file name, and then try again.")
                        .arg(path);
        return r;
    }
    std::shared_ptr<const ScriptBlock> script;
    try {
        script = ParseScript(DecodeScript(*bytes));
    } catch (const ParseError& e) {
        r.Errors
            << QStringLiteral("At %1:%2 char:%3\r\n%4").arg(full).arg(e.Line).arg(e.Column).arg(e.Message);
        return r;
    }
    Interp in(rs);
    ValueList values;
    for (const auto& a : args) values.emplace_back(a);
    r.ExitCode = Execute(in, *script, values, false);
    r.Output = rs.HostLines;
    r.Errors = rs.ShownErrors;
    return r;
}

// Picks the encoding by the byte order mark alone. UTF-8 without a mark is not detected and goes
// to the Windows-1252 decoder.
QString DecodeScript(const QByteArray& bytes) {
    // Plain char may be signed, and a negative value would never equal 0xEF or 0xFF.
    const auto b = [&](int i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) {
        const QByteArray body = bytes.mid(2);
        // The halved size drops an odd trailing byte: a body of 5 bytes gives 2 characters.
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), body.size() / 2);
    }
    if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) {
        QString out;
        out.reserve(static_cast<qsizetype>((bytes.size() - 2) / 2));
        // Big-endian pairs are put together by hand: 0x00 0x41 becomes 0x0041, "A". A lone last
        // byte is skipped.
        for (int i = 2; i + 1 < bytes.size(); i += 2)
            out += QChar(static_cast<char16_t>((b(i) << 8) | b(i + 1)));
        return out;
    }
    return DecodeWindows1252(bytes);
}

bool Invocation::Has(const QString& param) const {
    return Bound.count(param.toLower()) > 0;
}

// Null means either not bound or bound to null; Has tells the two apart.
Value Invocation::Get(const QString& param) const {
    const auto it = Bound.find(param.toLower());
    return it == Bound.end() ? Value() : it->second;
}

QString Invocation::Text(const QString& param) const {
    return Get(param).ToText();
}

// Goes by the value, not by presence, so a switch bound to $false is off although Has returns
// true.
bool Invocation::Switch(const QString& param) const {
    return Get(param).ToBool();
}

// Reports to the sink and returns, so the command goes on; Fail throws instead. The id gets the
// command's name added, as in "NotFound,Get-Thing", and an empty id falls back to the message.
void Invocation::WriteError(const QString& message, const QString& errorId, const QString& category,
                            const Value& target) const {
    Sink->Error(MakeErrorRecord(message, errorId.isEmpty() ? message : errorId + QLatin1Char(',') + Name,
                                category, target, QStringLiteral("System.Exception")));
}

void Invocation::WriteProgress(const QString& activity, const QString& status, int percent, bool completed,
                               int id) const {
    Sink->Progress(MakeProgressRecord(activity, status, percent, completed, id));
}

void Invocation::Fail(const QString& message, const QString& errorId, const QString& category) const {
    // The flags say that the error ends just the statement and is not yet in $Error, so
    // RunStatements may report it and go on.
    throw PsError{MakeErrorRecord(message, errorId.isEmpty() ? message : errorId + QLatin1Char(',') + Name,
                                  category, Value(), QStringLiteral("System.Exception")),
                  false, false};
}

void Invocation::FailBinding(const QString& message, const QString& errorId) const {
    ThrowTyped(message, errorId + QLatin1Char(',') + Name, QStringLiteral("InvalidArgument"),
               QStringLiteral("System.Management.Automation.ParameterBindingException"));
}

bool Invocation::Sleep(qint64 ms) const {
    // Stands in when the invocation has no stop flag, so the wait runs its full length.
    static const std::atomic<bool> never{false};
    return SleepScaled(ms, Stop ? *Stop : never);
}

}  // namespace hostsim::ps
