// simquery: runs one WQL query, one object-path Get or one method call through the WMI layer
// against a simulated world (the built-in demo world, or the JSON file ORRIN_SIM_WORLD names) and
// prints each object as a block of Name=value lines, a blank line between objects. With --script
// it runs a file of such requests, one a line, in order against the same world.
#include "hostsim/World.h"
#include "platform/ui/Clock.h"
#include "platform/wmi/ValueText.h"
#include "platform/wmi/Wmi.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <optional>

namespace {

const char* const Usage =
    "usage: simquery [--host NAME] [--namespace NS] [--user U] [--password P] [--level N]\n"
    "                (QUERY | --get PATH | --call PATH METHOD [Name=value ...])\n"
    "       simquery --script FILE\n"
    "  --host       the computer to ask (default \".\", the local computer)\n"
    "  --namespace  the namespace (default root\\CIMV2)\n"
    "  --level      the connection's authentication level, from 0 (the platform's default) to\n"
    "               6 (packet privacy, which root\\MSCluster requires); 6 unless given\n"
    "  QUERY        a WQL query: SELECT, ASSOCIATORS OF or REFERENCES OF\n"
    "  --get        prints the object or class at PATH\n"
    "  --call       runs METHOD on the object (or class) at PATH with the given in-parameters;\n"
    "               a value [a,b,c] is an array\n"
    "  --script     runs FILE's lines in order against one world. Each line is split into words\n"
    "               as a POSIX shell splits them ('...' and \"...\" quoting, backslashes; nothing\n"
    "               is expanded) and read as the arguments above; \"sleep N\" moves the simulated\n"
    "               clock on by N milliseconds at once; blank lines and lines starting with #\n"
    "               are skipped. Each line's result, or its error line, is printed on standard\n"
    "               output under a line \"> \" and the script line; a failing line does not stop\n"
    "               the script. The exit status is 1 when any line failed, else 0.\n"
    "The world is the built-in demo world, or the JSON file that ORRIN_SIM_WORLD names.\n";

QTextStream& Out() {
    static QTextStream s(stdout);
    return s;
}

void PrintObject(const wmi::Object& object) {
    const auto data = object.Data();
    const QString path = data->Path();
    if (!path.isEmpty()) Out() << "__PATH=" << path << '\n';
    for (const auto& p : data->Properties) Out() << p.Name << '=' << wmi::CimValueAsText(p.Value) << '\n';
}

// "Name=value" in-parameters; "[a,b]" makes an array. The layer coerces each text to the
// parameter's CIM type.
wmi::Variant ParseValue(const QString& text) {
    if (text.size() >= 2 && text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
        QList<wmi::Variant> items;
        const QString inner = text.mid(1, text.size() - 2);
        if (!inner.isEmpty())
            for (const QString& part : inner.split(QLatin1Char(','))) items.append(wmi::Variant(part));
        return wmi::Variant(items);
    }
    return wmi::Variant(text);
}

// One request: where to connect and what to ask.
struct Request {
    QString Host = QStringLiteral(".");
    QString Namespace = QStringLiteral("root\\CIMV2");
    QString User, Password;
    int Level = 6;  // packet privacy, which every namespace accepts
    QString Query, GetPath, CallPath, CallMethod;
    QStringList CallParams;
    bool Call = false;
    bool Help = false;
    QString Script;
};

// Reads the arguments into a request; the error's text when they are not a request.
std::optional<QString> ParseArgs(const QStringList& args, Request& r) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto next = [&](QString& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            r.Help = true;
            return std::nullopt;
        } else if (a == QLatin1String("--host")) {
            if (!next(r.Host)) return QStringLiteral("--host needs a name");
        } else if (a == QLatin1String("--namespace")) {
            if (!next(r.Namespace)) return QStringLiteral("--namespace needs a namespace");
        } else if (a == QLatin1String("--user")) {
            if (!next(r.User)) return QStringLiteral("--user needs a name");
        } else if (a == QLatin1String("--password")) {
            if (!next(r.Password)) return QStringLiteral("--password needs a value");
        } else if (a == QLatin1String("--level")) {
            QString level;
            bool ok = false;
            if (!next(level)) return QStringLiteral("--level needs a number");
            r.Level = level.toInt(&ok);
            if (!ok || r.Level < 0 || r.Level > 6)
                return QStringLiteral("--level needs a number from 0 to 6");
        } else if (a == QLatin1String("--get")) {
            if (!next(r.GetPath)) return QStringLiteral("--get needs an object path");
        } else if (a == QLatin1String("--script")) {
            if (!next(r.Script)) return QStringLiteral("--script needs a file");
        } else if (a == QLatin1String("--call")) {
            if (!next(r.CallPath) || !next(r.CallMethod))
                return QStringLiteral("--call needs PATH and METHOD");
            r.Call = true;
            r.CallParams = args.mid(i + 1);
            break;
        } else if (a.startsWith(QLatin1String("--"))) {
            return QStringLiteral("unknown option %1").arg(a);
        } else if (r.Query.isEmpty()) {
            r.Query = a;
        } else {
            r.Query += QLatin1Char(' ') + a;
        }
    }
    return std::nullopt;
}

// Runs one request and prints its objects; the error's text for a request that is not one.
// Raises wmi::Error for what the world answers with an error.
std::optional<QString> Run(const Request& r) {
    if (int given = !r.Query.isEmpty() + !r.GetPath.isEmpty() + r.Call; given != 1)
        return QStringLiteral("give one of QUERY, --get PATH or --call PATH METHOD");
    wmi::Locator locator;
    locator.Security_().ImpersonationLevel = 3;
    locator.Security_().AuthenticationLevel = r.Level;
    wmi::Services services = locator.ConnectServer(r.Host, r.Namespace, r.User, r.Password);
    if (!r.Query.isEmpty()) {
        bool first = true;
        for (const wmi::Object& o : services.ExecQuery(r.Query)) {
            if (!first) Out() << '\n';
            first = false;
            PrintObject(o);
        }
        return std::nullopt;
    }
    if (!r.GetPath.isEmpty()) {
        PrintObject(services.Get(r.GetPath));
        return std::nullopt;
    }
    wmi::Object target = services.Get(r.CallPath);
    wmi::Object in;
    if (!r.CallParams.isEmpty()) {
        in = target.Methods_(r.CallMethod).InParameters();
        if (in.IsNull()) return QStringLiteral("%1 takes no in-parameters").arg(r.CallMethod);
        in = in.SpawnInstance_();
        for (const QString& p : r.CallParams) {
            const int eq = p.indexOf(QLatin1Char('='));
            if (eq <= 0) return QStringLiteral("in-parameter %1 is not Name=value").arg(p);
            in.SetValue(p.left(eq), ParseValue(p.mid(eq + 1)));
        }
    }
    PrintObject(target.ExecMethod_(r.CallMethod, in));
    return std::nullopt;
}

QString ErrorLine(const wmi::Error& e) {
    return QStringLiteral("Error %1: %2").arg(e.CodeText(), e.Message());
}

// A line split into words as a POSIX shell splits it, without any expansion: blanks separate
// words; '...' keeps everything up to the next '; "..." keeps everything but a backslash before
// $ ` " \, which stands for that character; a backslash elsewhere keeps the next character; a #
// that starts a word begins a comment. The error's text for an unclosed quote.
std::optional<QString> SplitWords(const QString& line, QStringList& words) {
    QString word;
    bool inWord = false;
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line[i];
        if (c == u' ' || c == u'\t') {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else if (c == u'#' && !inWord) {
            break;
        } else if (c == u'\\') {
            inWord = true;
            if (i + 1 < n) word += line[++i];
        } else if (c == u'\'') {
            inWord = true;
            const qsizetype close = line.indexOf(u'\'', i + 1);
            if (close < 0) return QStringLiteral("unclosed ' quote");
            word += line.mid(i + 1, close - i - 1);
            i = close;
        } else if (c == u'"') {
            inWord = true;
            bool closed = false;
            for (++i; i < n; ++i) {
                const QChar d = line[i];
                if (d == u'"') {
                    closed = true;
                    break;
                }
                if (d == u'\\' && i + 1 < n &&
                    (line[i + 1] == u'$' || line[i + 1] == u'`' || line[i + 1] == u'"' ||
                     line[i + 1] == u'\\'))
                    word += line[++i];
                else
                    word += d;
            }
            if (!closed) return QStringLiteral("unclosed \" quote");
        } else {
            inWord = true;
            word += c;
        }
    }
    if (inWord) words << word;
    return std::nullopt;
}

// One script line: a request or "sleep N". Prints what it gives; false when it failed.
bool RunScriptLine(const QString& line) {
    QStringList words;
    const auto fail = [](const QString& text) {
        Out() << text << '\n';
        return false;
    };
    if (auto error = SplitWords(line, words)) return fail(*error);
    if (words.isEmpty()) return true;
    if (words.front() == QLatin1String("sleep")) {
        bool ok = words.size() == 2;
        const qint64 ms = ok ? words[1].toLongLong(&ok) : 0;
        if (!ok || ms < 0) return fail(QStringLiteral("sleep needs a number of milliseconds"));
        // Simulated time moves on at once: the script never waits for real.
        ui::AdvanceClock(ms);
        return true;
    }
    Request r;
    if (auto error = ParseArgs(words, r)) return fail(*error);
    if (r.Help || !r.Script.isEmpty())
        return fail(QStringLiteral("--help and --script are not script lines"));
    try {
        if (auto error = Run(r)) return fail(*error);
    } catch (const wmi::Error& e) {
        return fail(ErrorLine(e));
    }
    return true;
}

int RunScript(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream(stderr) << "Cannot read the script " << file << ": " << f.errorString() << '\n';
        return 2;
    }
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    bool failed = false;
    for (const QString& raw : lines) {
        const QString line = raw.endsWith(QLatin1Char('\r')) ? raw.chopped(1) : raw;
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) continue;
        Out() << "> " << line << '\n';
        if (!RunScriptLine(line)) failed = true;
        Out().flush();
    }
    return failed ? 1 : 0;
}

int Fail(const QString& message) {
    QTextStream(stderr) << message << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Request request;
    if (auto error = ParseArgs(app.arguments().mid(1), request))
        return Fail(*error + QLatin1Char('\n') + QString::fromLatin1(Usage));
    if (request.Help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    const bool script = !request.Script.isEmpty();
    if (script && (!request.Query.isEmpty() || !request.GetPath.isEmpty() || request.Call))
        return Fail(QStringLiteral("--script takes no request of its own\n") + QString::fromLatin1(Usage));
    if (!script && (!request.Query.isEmpty() + !request.GetPath.isEmpty() + request.Call) != 1)
        return Fail(QString::fromLatin1(Usage));

    try {
        hostsim::InstallWorld(hostsim::World::FromEnvironment());
    } catch (const hostsim::WorldError& e) {
        return Fail(QStringLiteral("Cannot load the simulated world: %1").arg(e.Message()));
    }

    int status = 0;
    if (script) {
        status = RunScript(request.Script);
    } else {
        try {
            if (auto error = Run(request)) {
                Out().flush();
                status = Fail(*error);
            }
        } catch (const wmi::Error& e) {
            Out().flush();
            QTextStream(stderr) << ErrorLine(e) << '\n';
            status = 1;
        }
    }
    Out().flush();
    hostsim::UninstallWorld();
    return status;
}
