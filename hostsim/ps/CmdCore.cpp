// The core cmdlets: output and the host (Write-Output, Write-Host, Write-Error, Write-Warning,
// Write-Progress, Out-Null), the pipeline's own (ForEach-Object, Where-Object, Select-Object),
// Start-Sleep, Import-Module, Get-Date and Read-Host.
#include "hostsim/ps/Jobs.h"
#include "hostsim/ps/Runtime.h"
#include "platform/ui/Clock.h"

namespace hostsim::ps {

// Builds the object that stands for one progress update. The same values are kept twice, as one
// line of text for display and as named properties for scripts that read them one at a time.
// Write-Progress passes -1 for a percentage, parent or remaining time that was not given.
Value MakeProgressRecord(const QString& activity, const QString& status, int percent, bool completed, int id,
                         int parentId, const QString& current, int seconds) {
    auto o = std::make_shared<PsObject>();
    o->TypeName = QStringLiteral("System.Management.Automation.ProgressRecord");
    // The record type follows from the completed flag alone and is separate from the status text,
    // which may also read "Processing".
    const QString type = completed ? QStringLiteral("Completed") : QStringLiteral("Processing");
    // Each arg call fills the lowest number still open, so the calls must keep the order parent,
    // id, the three texts, percent, seconds, type. Activity "Copy", status "Half", no current
    // operation, 40 percent, id 0 and no parent or time give "parent = -1 id = 0 act = Copy stat =
    // Half cur =  pct = 40 sec = -1 type = Processing".
    o->Text = QStringLiteral("parent = %1 id = %2 act = %3 stat = %4 cur = %5 pct = %6 sec = %7 type = %8")
                  .arg(parentId)
                  .arg(id)
                  .arg(activity, status, current)
                  .arg(percent)
                  .arg(seconds)
                  .arg(type);
    o->Set(QStringLiteral("ActivityId"), id);
    o->Set(QStringLiteral("ParentActivityId"), parentId);
    o->Set(QStringLiteral("Activity"), activity);
    o->Set(QStringLiteral("StatusDescription"), status);
    o->Set(QStringLiteral("CurrentOperation"), current);
    o->Set(QStringLiteral("PercentComplete"), percent);
    o->Set(QStringLiteral("SecondsRemaining"), seconds);
    o->Set(QStringLiteral("RecordType"), type);
    return Value::Object(o);
}

namespace {

// Shorthand for one row of the parameter tables in AddCoreCommands. Left at its defaults, a
// parameter takes a value of any type, has position -1, is not fed from the pipeline and may be
// omitted.
ParamSpec P(const char* name, ParamType type = ParamType::Any, int position = -1, bool pipeline = false,
            QStringList aliases = {}, bool mandatory = false) {
    ParamSpec p;
    p.Name = QString::fromLatin1(name);
    p.Type = type;
    p.Position = position;
    p.FromPipeline = pipeline;
    p.Aliases = std::move(aliases);
    p.Mandatory = mandatory;
    return p;
}

// Unrolls a list by one level only: for (1, (2, 3)) it makes two writes, 1 and then the inner list
// in one piece. With NoEnumerate the outer list itself goes out in a single write.
void WriteOutput(Invocation& call) {
    const Value v = call.Get(QStringLiteral("InputObject"));
    if (call.Switch(QStringLiteral("NoEnumerate")) || !v.IsList()) {
        call.Write(v);
        return;
    }
    for (const auto& item : v.Items()) call.Write(item);
}

// Sends its text to the host as a line and writes nothing to the pipeline, so a following command
// receives no objects from it.
void WriteHost(Invocation& call) {
    const Value v = call.Has(QStringLiteral("Object")) ? call.Get(QStringLiteral("Object")) : Value();
    const QString sep =
        call.Has(QStringLiteral("Separator")) ? call.Text(QStringLiteral("Separator")) : QStringLiteral(" ");
    QStringList parts;
    // Flattens lists to any depth, unlike Write-Output: (1, (2, 3)) with the separator "-" prints
    // 1-2-3. It is a std::function because the lambda has to call itself by name.
    std::function<void(const Value&)> add = [&](const Value& x) {
        if (x.IsList()) {
            for (const auto& e : x.Items()) add(e);
        } else {
            parts << x.ToText();
        }
    };
    add(v);
    call.Sink->HostLine(parts.join(sep));
}

void WriteErrorCmd(Invocation& call) {
    QString message = call.Text(QStringLiteral("Message"));
    // A message given outright wins. The error record is consulted only without one, and then just
    // its text is taken; the id, category and target still come from this command's own
    // parameters.
    if (!call.Has(QStringLiteral("Message")) && call.Has(QStringLiteral("ErrorRecord")))
        message = call.Get(QStringLiteral("ErrorRecord")).ToText();
    const QString id = call.Has(QStringLiteral("ErrorId"))
                           ? call.Text(QStringLiteral("ErrorId"))
                           : QStringLiteral("Microsoft.PowerShell.Commands.WriteErrorException");
    const QString category = call.Has(QStringLiteral("Category")) ? call.Text(QStringLiteral("Category"))
                                                                  : QStringLiteral("NotSpecified");
    call.Sink->Error(MakeErrorRecord(message, id, category, call.Get(QStringLiteral("TargetObject")),
                                     QStringLiteral("Microsoft.PowerShell.Commands.WriteErrorException")));
}

void WriteProgressCmd(Invocation& call) {
    // Tells a number that was given from one left out, so an explicit 0 percent stays 0 while a
    // missing percentage becomes -1.
    const auto num = [&](const char* name, int fallback) {
        return call.Has(QString::fromLatin1(name)) ? call.Get(QString::fromLatin1(name)).Integer() : fallback;
    };
    const QString status = call.Has(QStringLiteral("Status")) ? call.Text(QStringLiteral("Status"))
                                                              : QStringLiteral("Processing");
    call.Sink->Progress(MakeProgressRecord(
        call.Text(QStringLiteral("Activity")), status, static_cast<int>(num("PercentComplete", -1)),
        call.Switch(QStringLiteral("Completed")), static_cast<int>(num("Id", 0)),
        static_cast<int>(num("ParentId", -1)), call.Text(QStringLiteral("CurrentOperation")),
        static_cast<int>(num("SecondsRemaining", -1))));
}

// Runs Begin once, then Process for each item, then End once. A block's results are collected by
// InvokeBlock and written after that call returns, so the output keeps the order of the items.
void ForEachObject(Invocation& call) {
    auto& st = StateOf(call);
    const Value process = call.Get(QStringLiteral("Process"));
    // Without pipeline input there is still one null item, so the Process block runs exactly once.
    // Pipeline input that is present but holds no items runs it zero times, though Begin and End
    // run even then.
    const ValueList items = call.HasInput ? call.Input.Items() : ValueList{Value()};
    // A parameter that holds no script block is passed over, which makes Begin and End optional.
    const auto runBlock = [&](const char* which) {
        if (const auto b = call.Get(QString::fromLatin1(which)).BlockPtr())
            for (const auto& v : st.In->InvokeBlock(*b, *st.At, false, nullptr, {})) call.Write(v);
    };
    runBlock("Begin");
    for (const auto& item : items) {
        // Checked before each item so that a stop request ends a long input between two items,
        // even when Process is a member name and no block runs.
        st.In->CheckStop();
        if (const auto block = process.BlockPtr()) {
            for (const auto& v : st.In->InvokeBlock(*block, *st.At, false, &item, {})) call.Write(v);
        } else if (!process.IsNull()) {
            // % Name: the member of each object (a method when arguments follow).
            const Value v = call.Args.empty() ? GetMember(item, process.ToText())
                                              : CallMethod(item, process.ToText(), call.Args);
            // A member that holds a list is unrolled into its elements, and a null member writes
            // nothing, so the output can have more or fewer objects than the input.
            if (v.IsList()) {
                for (const auto& e : v.Items()) call.Write(e);
            } else if (!v.IsNull()) {
                call.Write(v);
            }
        }
    }
    runBlock("End");
}

// Filters by a script block or by comparing one member. Objects that pass are written unchanged;
// the tested member or the block's result only decides.
void WhereObject(Invocation& call) {
    auto& st = StateOf(call);
    const Value filter = call.Get(QStringLiteral("FilterScript"));
    // No input means no items here, whereas ForEach-Object makes up a null one; a filter has
    // nothing to pass on in that case.
    const ValueList items = call.HasInput ? call.Input.Items() : ValueList{};
    // Pairs each operator switch with the operator that BinaryOp evaluates. The loop below does
    // not stop at a match, so if several switches are set the one furthest down the table decides:
    // EQ with Like compares by Like.
    static const std::pair<const char*, Op> ops[] = {{"EQ", Op::Eq},
                                                     {"NE", Op::Ne},
                                                     {"GT", Op::Gt},
                                                     {"GE", Op::Ge},
                                                     {"LT", Op::Lt},
                                                     {"LE", Op::Le},
                                                     {"Like", Op::Like},
                                                     {"NotLike", Op::NotLike},
                                                     {"Match", Op::Match},
                                                     {"NotMatch", Op::NotMatch},
                                                     {"Contains", Op::Contains},
                                                     {"NotContains", Op::NotContains},
                                                     {"In", Op::In},
                                                     {"NotIn", Op::NotIn}};
    Op op = Op::None;
    for (const auto& [name, o] : ops)
        if (call.Switch(QString::fromLatin1(name))) op = o;
    // In the short form the member's name arrives in FilterScript, as that parameter has position
    // 0. For "? State -EQ Running" the filter's text is State and Value, at position 1, is
    // Running, so each item's State is compared with Running.
    const QString property =
        call.Has(QStringLiteral("Property")) ? call.Text(QStringLiteral("Property")) : filter.ToText();
    for (const auto& item : items) {
        st.In->CheckStop();
        bool keep = false;
        if (const auto block = filter.BlockPtr()) {
            // A block may yield several values or none, so its output is first reduced to one
            // value and that is tested for truth.
            keep = PipelineValue(st.In->InvokeBlock(*block, *st.At, false, &item, {})).ToBool();
        } else {
            const Value member = GetMember(item, property);
            // With a member name and no operator, the truth of the member itself decides: "?
            // Enabled" keeps the items whose Enabled counts as true.
            keep = op == Op::None
                       ? member.ToBool()
                       : BinaryOp(op, false, member, call.Get(QStringLiteral("Value")), nullptr).ToBool();
        }
        if (keep) call.Write(item);
    }
}

// Narrows the items first and shapes them afterwards. The cuts apply in the order Skip, First,
// Last, each to what the one before left: of 1 to 10, Skip 2 leaves 3 to 10, First 5 leaves 3 to 7
// and Last 2 leaves 6 and 7.
void SelectObject(Invocation& call) {
    ValueList items = call.HasInput ? call.Input.Items() : ValueList{};
    // A value passed by name counts as one item even if it is a list; only pipeline input is taken
    // apart.
    if (!call.HasInput && call.Has(QStringLiteral("InputObject")))
        items = {call.Get(QStringLiteral("InputObject"))};
    if (call.Has(QStringLiteral("Skip"))) {
        // A negative count is raised to 0 before the cast, since as a size_t it would become
        // enormous. The qMin below keeps the erase within the list when more are skipped than
        // exist.
        const auto skip = static_cast<size_t>(qMax<qint64>(0, call.Get(QStringLiteral("Skip")).Integer()));
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(qMin(skip, items.size())));
    }
    if (call.Has(QStringLiteral("First"))) {
        const auto n = static_cast<size_t>(qMax<qint64>(0, call.Get(QStringLiteral("First")).Integer()));
        // The size test matters because resize would otherwise pad a short list with empty values
        // up to n.
        if (items.size() > n) items.resize(n);
    }
    if (call.Has(QStringLiteral("Last"))) {
        const auto n = static_cast<size_t>(qMax<qint64>(0, call.Get(QStringLiteral("Last")).Integer()));
        // Without the size test, stepping back n places from the end of a shorter list would leave
        // its bounds.
        if (items.size() > n) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(n));
    }
    const QString expand = call.Text(QStringLiteral("ExpandProperty"));
    const Value props = call.Get(QStringLiteral("Property"));
    for (const auto& item : items) {
        if (!expand.isEmpty()) {
            const Value v = GetMember(item, expand);
            // A null result alone does not show that a property is missing, so the object is also
            // searched for the name. A property that exists with a null value writes nothing and
            // is no error.
            const bool has = !v.IsNull() || (item.ObjectPtr() && item.ObjectPtr()->Find(expand));
            if (!has) {
                call.WriteError(QStringLiteral("Property \"%1\" cannot be found.").arg(expand),
                                QStringLiteral("ExpandPropertyNotFound"), QStringLiteral("InvalidArgument"),
                                item);
                // A missing property costs only this item; the remaining ones are still expanded.
                continue;
            }
            if (v.IsList()) {
                for (const auto& e : v.Items()) call.Write(e);
            } else if (!v.IsNull()) {
                call.Write(v);
            }
        } else if (!props.IsNull()) {
            // The chosen properties go into a new object, so the input object is not changed. Its
            // type name gets the prefix "Selected.", as in Selected.System.DateTime for a date
            // from Get-Date.
            auto o = std::make_shared<PsObject>();
            o->TypeName = QStringLiteral("Selected.") + item.TypeName();
            for (const auto& p : props.Enumerate()) {
                const QString name = p.ToText();
                if (name == QLatin1String("*")) {
                    // A star copies the properties an object carries itself. An item that is not
                    // an object has none to copy and adds nothing here.
                    if (const auto src = item.ObjectPtr())
                        for (const auto& [n, v] : src->Properties) o->Set(n, v);
                    continue;
                }
                o->Set(name, GetMember(item, name));
            }
            call.Write(Value::Object(o));
        } else {
            call.Write(item);
        }
    }
}

// Seconds may be fractional, and both parameters add up: 1.5 seconds with 250 milliseconds waits
// 1750 ms. Any fraction of a millisecond is cut off.
void StartSleep(Invocation& call) {
    qint64 ms = 0;
    if (call.Has(QStringLiteral("Seconds")))
        ms += static_cast<qint64>(call.Get(QStringLiteral("Seconds")).Real() * 1000.0);
    if (call.Has(QStringLiteral("Milliseconds"))) ms += call.Get(QStringLiteral("Milliseconds")).Integer();
    if (!call.Has(QStringLiteral("Seconds")) && !call.Has(QStringLiteral("Milliseconds")))
        call.Fail(QStringLiteral(
                      "Cannot process command because of one or more missing mandatory parameters: Seconds."),
                  QStringLiteral("MissingMandatoryParameter"), QStringLiteral("InvalidArgument"));
    // A false result means the wait was cut short by a stop, so the signal is thrown on to unwind
    // the script instead of running its next statement.
    if (!call.Sleep(ms)) throw StopSignal{};
}

// Checks names against a fixed list and loads nothing itself. A known name passes silently, in any
// letter case; every unknown name gets its own error and the names after it are still checked.
void ImportModule(Invocation& call) {
    static const char* const known[] = {"Hyper-V",
                                        "FailoverClusters",
                                        "Storage",
                                        "NetAdapter",
                                        "NetTCPIP",
                                        "NetSecurity",
                                        "SmbShare",
                                        "DnsClient",
                                        "ScheduledTasks",
                                        "BitsTransfer",
                                        "ServerManager",
                                        "Dism",
                                        "CimCmdlets",
                                        "PSScheduledJob",
                                        "PSWorkflow",
                                        "Microsoft.PowerShell.Management",
                                        "Microsoft.PowerShell.Utility",
                                        "Microsoft.PowerShell.Security",
                                        "Microsoft.PowerShell.Diagnostics",
                                        "International"};
    for (const auto& v : call.Get(QStringLiteral("Name")).Enumerate()) {
        const QString name = v.ToText();
        bool ok = false;
        for (const char* k : known)
            if (name.compare(QLatin1String(k), Qt::CaseInsensitive) == 0) ok = true;
        if (!ok)
            call.WriteError(
                QStringLiteral(
                    "The specified module '%1' was not loaded because no valid module file was found "
                    "in any module directory.")
                    .arg(name),
                QStringLiteral("Modules_ModuleNotFound"), QStringLiteral("ResourceUnavailable"), name);
    }
}

void GetDate(Invocation& call) {
    // The clock is read once, so the text and all the parts below describe the same moment even if
    // a second or a day turns over meanwhile.
    const QDateTime now = ui::Now();
    if (call.Has(QStringLiteral("Format"))) {
        QString f = call.Text(QStringLiteral("Format"));
        // Scripts write the AM/PM marker as tt, while Qt's formats call it AP: "h:mm tt" becomes
        // "h:mm AP" and shows 15:05 as 3:05 PM. The rest of the format goes to Qt as written.
        f.replace(QStringLiteral("tt"), QStringLiteral("AP"));
        call.Write(now.toString(f));
        return;
    }
    auto o = std::make_shared<PsObject>();
    o->TypeName = QStringLiteral("System.DateTime");
    o->Text = now.toString(QStringLiteral("M/d/yyyy h:mm:ss AP"));
    o->Set(QStringLiteral("Year"), now.date().year());
    o->Set(QStringLiteral("Month"), now.date().month());
    o->Set(QStringLiteral("Day"), now.date().day());
    o->Set(QStringLiteral("Hour"), now.time().hour());
    o->Set(QStringLiteral("Minute"), now.time().minute());
    o->Set(QStringLiteral("Second"), now.time().second());
    call.Write(Value::Object(o));
}

void ReadHost(Invocation& call) {
    // Nobody answers a hidden process: the read waits until the run (or job) is stopped.
    auto& st = StateOf(call);
    // Only a run that belongs to a job has an owner; its state is set before the wait begins, so
    // that others can see the job is held up by a prompt.
    if (st.In->RS.Owner) st.In->RS.Owner->SetState(Job::State::Blocked);
    // Each round sleeps for an hour and the loop starts another, so the wait has no time limit. It
    // ends only when Sleep returns false, and no value is ever written.
    while (call.Sleep(3600LL * 1000)) {
    }
    throw StopSignal{};
}

}  // namespace

// Appends the core commands to the caller's list. Names, aliases and positions in these tables
// have to agree with the strings the handlers above look up; a parameter renamed in one place only
// would no longer be found by its handler.
void AddCoreCommands(std::vector<CommandSpec>& out) {
    auto echo = MakeCommand("Write-Output", {QStringLiteral("echo"), QStringLiteral("write")},
                            {P("InputObject", ParamType::Any, 0, true), P("NoEnumerate", ParamType::Switch)},
                            WriteOutput);
    // The flag is set by index, so InputObject must stay first in the table. It has to be set
    // before push_back, which stores a copy that later changes to the local variable would not
    // reach.
    echo.Params[0].Remaining = true;
    out.push_back(echo);
    auto host =
        MakeCommand("Write-Host", {},
                    {P("Object", ParamType::Any, 0, true), P("NoNewline", ParamType::Switch), P("Separator"),
                     P("ForegroundColor", ParamType::String), P("BackgroundColor", ParamType::String)},
                    WriteHost);
    host.Params[0].Remaining = true;
    out.push_back(host);
    out.push_back(
        MakeCommand("Write-Error", {},
                    {P("Message", ParamType::String, 0, true, {QStringLiteral("Msg")}),
                     P("ErrorId", ParamType::String), P("Category", ParamType::String), P("TargetObject"),
                     P("ErrorRecord"), P("Exception"), P("RecommendedAction", ParamType::String),
                     P("CategoryActivity", ParamType::String), P("CategoryReason", ParamType::String),
                     P("CategoryTargetName", ParamType::String), P("CategoryTargetType", ParamType::String)},
                    WriteErrorCmd));
    out.push_back(MakeCommand(
        "Write-Warning", {}, {P("Message", ParamType::String, 0, true, {QStringLiteral("Msg")}, true)},
        [](Invocation& call) {
            // A warning is a prefixed host line, not pipeline output, so it does not mix with the
            // objects a script returns.
            call.Sink->HostLine(QStringLiteral("WARNING: ") + call.Text(QStringLiteral("Message")));
        }));
    // Verbose and, below, debug messages are accepted and dropped: the handlers are empty, so
    // scripts that use them run on without extra output.
    out.push_back(MakeCommand("Write-Verbose", {},
                              {P("Message", ParamType::String, 0, true, {QStringLiteral("Msg")}, true)},
                              [](Invocation&) {}));
    out.push_back(MakeCommand("Write-Debug", {},
                              {P("Message", ParamType::String, 0, true, {QStringLiteral("Msg")}, true)},
                              [](Invocation&) {}));
    out.push_back(MakeCommand(
        "Write-Progress", {},
        {P("Activity", ParamType::String, 0, false, {}, true), P("Status", ParamType::String, 1),
         P("Id", ParamType::Int, 2), P("PercentComplete", ParamType::Int),
         P("SecondsRemaining", ParamType::Int), P("CurrentOperation", ParamType::String),
         P("ParentId", ParamType::Int), P("Completed", ParamType::Switch), P("SourceId", ParamType::Int)},
        WriteProgressCmd));
    // Process takes any type rather than just a script block, because the short form "% Name"
    // passes a member's name in the same place.
    auto foreachObject =
        MakeCommand("ForEach-Object", {QStringLiteral("%"), QStringLiteral("foreach")},
                    {P("Process", ParamType::Any, 0), P("Begin", ParamType::ScriptBlock),
                     P("End", ParamType::ScriptBlock), P("InputObject", ParamType::Any, -1, true),
                     P("MemberName", ParamType::String)},
                    ForEachObject);
    // The handler loops over the whole input itself. Called once per object instead, it would
    // repeat Begin and End around every one of them.
    foreachObject.WholeInput = true;
    out.push_back(foreachObject);
    auto where = MakeCommand(
        "Where-Object", {QStringLiteral("?"), QStringLiteral("where")},
        {P("FilterScript", ParamType::Any, 0), P("Value", ParamType::Any, 1),
         P("Property", ParamType::String), P("InputObject", ParamType::Any, -1, true),
         P("EQ", ParamType::Switch), P("NE", ParamType::Switch), P("GT", ParamType::Switch),
         P("GE", ParamType::Switch), P("LT", ParamType::Switch), P("LE", ParamType::Switch),
         P("Like", ParamType::Switch), P("NotLike", ParamType::Switch), P("Match", ParamType::Switch),
         P("NotMatch", ParamType::Switch), P("Contains", ParamType::Switch),
         P("NotContains", ParamType::Switch), P("In", ParamType::Switch), P("NotIn", ParamType::Switch)},
        WhereObject);
    where.WholeInput = true;
    out.push_back(where);
    auto select =
        MakeCommand("Select-Object", {QStringLiteral("select")},
                    {P("Property", ParamType::Any, 0), P("ExpandProperty", ParamType::String),
                     P("First", ParamType::Int), P("Last", ParamType::Int), P("Skip", ParamType::Int),
                     P("Unique", ParamType::Switch), P("InputObject", ParamType::Any, -1, true)},
                    SelectObject);
    // Skip and Last count over the complete sequence, so the handler needs all the items in one
    // call.
    select.WholeInput = true;
    out.push_back(select);
    out.push_back(MakeCommand("Start-Sleep", {QStringLiteral("sleep")},
                              {P("Seconds", ParamType::Double, 0), P("Milliseconds", ParamType::Int)},
                              StartSleep));
    out.push_back(MakeCommand(
        "Import-Module", {QStringLiteral("ipmo")},
        {P("Name", ParamType::StringArray, 0, true, {}, true), P("Force", ParamType::Switch),
         P("Global", ParamType::Switch), P("PassThru", ParamType::Switch), P("Prefix", ParamType::String)},
        ImportModule));
    auto outNull =
        MakeCommand("Out-Null", {}, {P("InputObject", ParamType::Any, -1, true)}, [](Invocation&) {});
    outNull.WholeInput = true;
    out.push_back(outNull);
    out.push_back(MakeCommand("Get-Date", {}, {P("Format", ParamType::String)}, GetDate));
    out.push_back(MakeCommand(
        "Read-Host", {}, {P("Prompt", ParamType::Any, 0), P("AsSecureString", ParamType::Switch)}, ReadHost));
}

// Fills in only what every command has. The special flags, Remaining on a parameter and WholeInput
// on the command, keep their defaults and are set by the caller on the returned spec.
CommandSpec MakeCommand(const char* name, QStringList aliases, std::vector<ParamSpec> params,
                        CommandHandler handler) {
    CommandSpec s;
    s.Name = QString::fromLatin1(name);
    s.Aliases = std::move(aliases);
    s.Params = std::move(params);
    s.Handler = std::move(handler);
    return s;
}

}  // namespace hostsim::ps
