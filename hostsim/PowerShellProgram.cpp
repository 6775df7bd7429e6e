// powershell.exe: its command line split as Windows splits one, its own switches (any unique
// abbreviation, either case, after '-' or '/'), then the engine (PowerShell.h) runs the -File
// script or the -Command text; the process exits with the run's exit code. A script's native
// commands are the process table's programs, run as children of this process.
#include "hostsim/PowerShell.h"
#include "hostsim/ProgramsDetail.h"

#include <mutex>

namespace hostsim::programs {

namespace {

enum class Kind { Flag, Value, File, Command, Encoded };

struct Switch {
    const char* Name;
    int Shortest;  // the shortest abbreviation that names it
    Kind kind;
};

// In the order in which a short abbreviation is resolved: -c is -Command, -e -EncodedCommand.
const Switch kSwitches[] = {
    {"command", 1, Kind::Command},
    {"configurationname", 6, Kind::Value},
    {"encodedcommand", 1, Kind::Encoded},
    {"executionpolicy", 2, Kind::Value},
    {"file", 1, Kind::File},
    {"inputformat", 1, Kind::Value},
    {"mta", 1, Kind::Flag},
    {"noexit", 3, Kind::Flag},
    {"nologo", 3, Kind::Flag},
    {"noninteractive", 4, Kind::Flag},
    {"noprofile", 3, Kind::Flag},
    {"outputformat", 1, Kind::Value},
    {"psconsolefile", 3, Kind::Value},
    {"sta", 1, Kind::Flag},
    {"version", 1, Kind::Value},
    {"windowstyle", 1, Kind::Value},
};

const Switch* SwitchNamed(const QString& arg) {
    if (arg.size() < 2 || (arg[0] != QLatin1Char('-') && arg[0] != QLatin1Char('/'))) return nullptr;
    const QString name = arg.mid(1).toLower();
    if (name == QLatin1String("ep")) return &kSwitches[3];
    if (name == QLatin1String("ec")) return &kSwitches[2];
    for (const Switch& s : kSwitches)
        if (name.size() >= s.Shortest && QLatin1String(s.Name).startsWith(name)) return &s;
    return nullptr;
}

bool OneOf(const QString& value, std::initializer_list<const char*> allowed) {
    for (const char* a : allowed)
        if (value.compare(QLatin1String(a), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The value of a -Value switch, checked against what the switch accepts; an error text otherwise.
QString Store(PowerShellInvocation& inv, const QString& name, const QString& value) {
    if (name == QLatin1String("executionpolicy")) {
        if (!OneOf(value, {"Restricted", "AllSigned", "RemoteSigned", "Unrestricted", "Bypass", "Undefined",
                           "Default"}))
            return QStringLiteral("Invalid argument '%1' to the -ExecutionPolicy parameter.").arg(value);
        inv.ExecutionPolicy = value;
    } else if (name == QLatin1String("windowstyle")) {
        if (!OneOf(value, {"Normal", "Minimized", "Maximized", "Hidden"}))
            return QStringLiteral("Invalid argument '%1' to the -WindowStyle parameter.").arg(value);
        inv.WindowStyle = value;
    } else if (name == QLatin1String("inputformat") || name == QLatin1String("outputformat")) {
        if (!OneOf(value, {"Text", "XML"}))
            return QStringLiteral("Invalid argument '%1' to the -%2 parameter.")
                .arg(value, name == QLatin1String("inputformat") ? QStringLiteral("InputFormat")
                                                                 : QStringLiteral("OutputFormat"));
        (name == QLatin1String("inputformat") ? inv.InputFormat : inv.OutputFormat) = value;
    }
    return {};
}

std::optional<QString> DecodeCommand(const QString& base64) {
    const auto result =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& bytes = result.decoded;
    if (!result || bytes.isEmpty() || bytes.size() % 2 != 0) return std::nullopt;
    // UTF-16LE, as the platform encodes it, byte by byte so that no alignment is assumed.
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(static_cast<char16_t>(static_cast<quint8>(bytes.at(i)) |
                                            (static_cast<quint8>(bytes.at(i + 1)) << 8)));
    return text;
}

}  // namespace

PowerShellInvocation ReadPowerShellArguments(const QStringList& args, const QString& workingDirectory) {
    PowerShellInvocation inv;
    inv.Arguments = args;
    for (int i = 0; i < args.size(); ++i) {
        const Switch* s = SwitchNamed(args[i]);
        if (!s) {  // the first argument that is no switch begins the command
            inv.HasCommand = true;
            inv.Command = args.mid(i).join(QLatin1Char(' '));
            return inv;
        }
        const QString name = QLatin1String(s->Name);
        switch (s->kind) {
            case Kind::Flag:
                if (name == QLatin1String("noprofile")) inv.NoProfile = true;
                if (name == QLatin1String("noninteractive")) inv.NonInteractive = true;
                if (name == QLatin1String("nologo")) inv.NoLogo = true;
                if (name == QLatin1String("noexit")) inv.NoExit = true;
                break;
            case Kind::Value:
            case Kind::Encoded:
                if (i + 1 >= args.size()) {
                    inv.Error = QStringLiteral("Cannot process the command because -%1 requires an argument.")
                                    .arg(args[i].mid(1));
                    return inv;
                }
                ++i;
                if (s->kind == Kind::Encoded) {
                    const auto text = DecodeCommand(args[i]);
                    if (!text) {
                        inv.Error = QStringLiteral(
                            "Cannot process the command because the value specified with -EncodedCommand is "
                            "not properly encoded. The value must be Base64 encoded.");
                        return inv;
                    }
                    inv.HasCommand = true;
                    inv.Command = *text;
                } else {
                    inv.Error = Store(inv, name, args[i]);
                    if (!inv.Error.isEmpty()) return inv;
                }
                break;
            case Kind::File: {
                if (i + 1 >= args.size()) {
                    inv.Error = QStringLiteral(
                        "Cannot process the command because of a missing parameter. A file name must follow "
                        "-File.");
                    return inv;
                }
                const QString full = ResolvePath(workingDirectory, args[i + 1]);
                inv.HasFile = true;
                inv.File = full.isEmpty() ? args[i + 1] : full;
                inv.FileArguments = args.mid(i + 2);
                return inv;
            }
            case Kind::Command:
                if (i + 1 >= args.size()) {
                    inv.Error = QStringLiteral(
                        "Cannot process the command because of a missing parameter. A command must follow "
                        "-Command.");
                    return inv;
                }
                inv.HasCommand = true;
                inv.Command = args.mid(i + 1).join(QLatin1Char(' '));
                return inv;
        }
    }
    return inv;
}

int PowerShellMain(Run& run) {
    PowerShellInvocation inv =
        ReadPowerShellArguments(SplitArguments(run.CommandLine).mid(1), run.WorkingDirectory);
    inv.ProcessId = run.ProcessId;
    if (!inv.Error.isEmpty()) {
        run.Errors << inv.Error;
        return 1;
    }
    if (run.Observer) run.Observer(inv);
    if (!inv.HasFile && !inv.HasCommand) {  // an interactive prompt that no one types into
        WaitForStop(run);
        return 0;
    }

    // Background jobs of the script may start native programs too, on threads of their own.
    std::mutex nativeLock;
    ps::RunContext context;
    context.Host = &run.Host;
    context.Stop = run.Stop;
    context.WorkingDirectory = run.WorkingDirectory;
    context.RunNative = [&run, &nativeLock](const QString& program, const QStringList& args,
                                            QStringList& output) -> int {
        QStringList out, errors;
        const auto rc = run.RunNested(JoinArguments(program, args), out, errors);
        output << out;
        // A native program's standard error goes to the console, not into the script's pipeline.
        std::scoped_lock lock(nativeLock);
        run.Errors << errors;
        return rc ? *rc : -1;
    };
    const ps::RunResult result = inv.HasFile ? ps::RunFile(context, inv.File, inv.FileArguments)
                                             : ps::RunCommand(context, inv.Command);
    {
        std::scoped_lock lock(nativeLock);
        run.Output << result.Output;
        run.Errors << result.Errors;
    }
    if (inv.NoExit) WaitForStop(run);
    return result.ExitCode;
}

}  // namespace hostsim::programs
