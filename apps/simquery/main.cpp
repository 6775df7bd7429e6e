// simquery: runs one WQL query, one object-path Get or one method call through the WMI layer
// against a simulated world (the built-in demo world, or the JSON file ORRIN_SIM_WORLD names) and
// prints each object as a block of Name=value lines, a blank line between objects.
#include "hostsim/World.h"
#include "platform/wmi/ValueText.h"
#include "platform/wmi/Wmi.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>
#include <cstdio>

namespace {

const char* const Usage =
    "usage: simquery [--host NAME] [--namespace NS] [--user U] [--password P]\n"
    "                (QUERY | --get PATH | --call PATH METHOD [Name=value ...])\n"
    "  --host       the computer to ask (default \".\", the local computer)\n"
    "  --namespace  the namespace (default root\\CIMV2)\n"
    "  QUERY        a WQL query: SELECT, ASSOCIATORS OF or REFERENCES OF\n"
    "  --get        prints the object or class at PATH\n"
    "  --call       runs METHOD on the object (or class) at PATH with the given in-parameters;\n"
    "               a value [a,b,c] is an array\n"
    "The world is the built-in demo world, or the JSON file that ORRIN_SIM_WORLD names.\n";

QTextStream& Out() { static QTextStream s(stdout); return s; }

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

int Fail(const QString& message) {
    QTextStream(stderr) << message << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString host = QStringLiteral("."), nameSpace = QStringLiteral("root\\CIMV2"), user, password;
    QString query, getPath, callPath, callMethod;
    QStringList callParams;
    bool call = false;

    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto next = [&](QString& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(Usage, stdout);
            return 0;
        } else if (a == QLatin1String("--host")) {
            if (!next(host)) return Fail(QStringLiteral("--host needs a name"));
        } else if (a == QLatin1String("--namespace")) {
            if (!next(nameSpace)) return Fail(QStringLiteral("--namespace needs a namespace"));
        } else if (a == QLatin1String("--user")) {
            if (!next(user)) return Fail(QStringLiteral("--user needs a name"));
        } else if (a == QLatin1String("--password")) {
            if (!next(password)) return Fail(QStringLiteral("--password needs a value"));
        } else if (a == QLatin1String("--get")) {
            if (!next(getPath)) return Fail(QStringLiteral("--get needs an object path"));
        } else if (a == QLatin1String("--call")) {
            if (!next(callPath) || !next(callMethod)) return Fail(QStringLiteral("--call needs PATH and METHOD"));
            call = true;
            callParams = args.mid(i + 1);
            break;
        } else if (a.startsWith(QLatin1String("--"))) {
            return Fail(QStringLiteral("unknown option %1\n%2").arg(a, QString::fromLatin1(Usage)));
        } else if (query.isEmpty()) {
            query = a;
        } else {
            query += QLatin1Char(' ') + a;
        }
    }
    if (int given = !query.isEmpty() + !getPath.isEmpty() + call; given != 1)
        return Fail(QString::fromLatin1(Usage));

    try {
        hostsim::InstallWorld(hostsim::World::FromEnvironment());
    } catch (const hostsim::WorldError& e) {
        return Fail(QStringLiteral("Cannot load the simulated world: %1").arg(e.Message()));
    }

    try {
        wmi::Locator locator;
        locator.Security_().ImpersonationLevel = 3;
        wmi::Services services = locator.ConnectServer(host, nameSpace, user, password);
        if (!query.isEmpty()) {
            bool first = true;
            for (const wmi::Object& o : services.ExecQuery(query)) {
                if (!first) Out() << '\n';
                first = false;
                PrintObject(o);
            }
        } else if (!getPath.isEmpty()) {
            PrintObject(services.Get(getPath));
        } else {
            wmi::Object target = services.Get(callPath);
            wmi::Object in;
            if (!callParams.isEmpty()) {
                in = target.Methods_(callMethod).InParameters();
                if (in.IsNull()) return Fail(QStringLiteral("%1 takes no in-parameters").arg(callMethod));
                in = in.SpawnInstance_();
                for (const QString& p : callParams) {
                    const int eq = p.indexOf(QLatin1Char('='));
                    if (eq <= 0) return Fail(QStringLiteral("in-parameter %1 is not Name=value").arg(p));
                    in.SetValue(p.left(eq), ParseValue(p.mid(eq + 1)));
                }
            }
            PrintObject(target.ExecMethod_(callMethod, in));
        }
    } catch (const wmi::Error& e) {
        Out().flush();
        QTextStream(stderr) << "Error " << e.CodeText() << ": " << e.Message() << '\n';
        hostsim::UninstallWorld();
        return 1;
    }
    Out().flush();
    hostsim::UninstallWorld();
    return 0;
}
