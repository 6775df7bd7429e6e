// demosettings: the demo's first settings file. Registers the built-in demo world's other hosts
// (the older-generation host and the unreachable one) and its failover cluster for automatic
// connection, as a user would have registered them, through the settings store, with the passwords scrambled
// under the base key the programs use. With --empty the file registers nothing: a world of its own then
// starts from no hosts instead of inheriting another run's.
//
// usage: demosettings [--empty] FILE
// Creates FILE when it does not exist; an existing file is left as it is (exit 0). Exit 1 when it
// cannot be written, 2 on a wrong call.
#include "shell/settings/PasswordScrambling.h"
#include "shell/settings/TJvAppXMLFileStorage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

struct DemoHost {
    const char *Name, *Description, *User, *Password;
};

constexpr DemoHost kDemoHosts[] = {{"HV02", "Legacy host", "ORRIN\\Administrator", "Passw0rd!"},
                                   {"HV03", "Branch office", "ORRIN\\Administrator", "Passw0rd!"}};

struct DemoCluster {
    const char *Name, *Description, *User, *Password;
};

constexpr DemoCluster kDemoClusters[] = {{"HVCL01", "Demo cluster", "ORRIN\\Administrator", "Passw0rd!"}};

void WriteDemo(TJvAppXMLFileStorage& store) {
    const QString key = settings::BaseKey();
    int n = 0;
    for (const DemoHost& h : kDemoHosts) {
        const QString base = QStringLiteral("RegisteredServers\\Server%1\\").arg(n);
        const QString name = QString::fromLatin1(h.Name);
        store.WriteString(base + QStringLiteral("ServerNameOrIP"), name);
        store.WriteString(base + QStringLiteral("UserName"), QString::fromLatin1(h.User));
        store.WriteString(base + QStringLiteral("Password"),
                          settings::ScramblePassword(key, name, QString::fromLatin1(h.Password)));
        store.WriteString(base + QStringLiteral("Description"), QString::fromLatin1(h.Description));
        store.WriteString(base + QStringLiteral("AutoConnect"), QStringLiteral("1"));
        store.WriteInteger(QStringLiteral("RegisteredServers\\Count"), ++n);
    }
    n = 0;
    for (const DemoCluster& c : kDemoClusters) {
        const QString base = QStringLiteral("RegisteredClusters\\Cluster%1\\").arg(n);
        const QString name = QString::fromLatin1(c.Name);
        store.WriteString(base + QStringLiteral("ClusterNameOrIP"), name);
        store.WriteString(base + QStringLiteral("UserName"), QString::fromLatin1(c.User));
        store.WriteString(base + QStringLiteral("Password"),
                          settings::ScramblePassword(key, name, QString::fromLatin1(c.Password)));
        store.WriteString(base + QStringLiteral("Description"), QString::fromLatin1(c.Description));
        store.WriteString(base + QStringLiteral("AutoConnect"), QStringLiteral("1"));
        store.WriteInteger(QStringLiteral("RegisteredClusters\\Count"), ++n);
    }
    // A window that fits the demo's screen.
    store.WriteInteger(QStringLiteral("Settings\\WindowWidth"), 1180);
    store.WriteInteger(QStringLiteral("Settings\\WindowHeight"), 640);
    store.WriteInteger(QStringLiteral("Settings\\WindowLeft"), 40);
    store.WriteInteger(QStringLiteral("Settings\\WindowTop"), 40);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool empty = args.removeAll(QStringLiteral("--empty")) > 0;
    if (args.size() != 1 || args.front().startsWith(u'-')) {
        std::fputs("usage: demosettings [--empty] FILE\n", stderr);
        return 2;
    }
    const QString file = QFileInfo(args.front()).absoluteFilePath();
    if (QFileInfo::exists(file)) return 0;
    try {
        TJvAppXMLFileStorage store;
        store.SetFileName(file);
        if (!empty) WriteDemo(store);
        store.Flush();
    } catch (const settings::StoreError& e) {
        std::fprintf(stderr, "demosettings: %s\n", qPrintable(e.Text()));
        return 1;
    }
    std::printf("demosettings: wrote %s\n", qPrintable(file));
    return 0;
}
