// The scale world's fixture and settings file.
#include "apps/scaleworld/ScaleWorld.h"

#include "shell/settings/PasswordScrambling.h"
#include "shell/settings/StoreError.h"
#include "shell/settings/TJvAppXMLFileStorage.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <vector>

namespace scaleworld {

namespace {

const char* const kGuests[] = {"Windows Server 2016 Standard", "Windows Server 2012 R2 Datacenter",
                               "Windows 10 Enterprise", "Ubuntu 22.04 LTS"};

// Six of ten running, two off, one saved, one paused.
const char* StateOf(int machine) {
    switch (machine % 10) {
        case 6:
        case 7:
            return "off";
        case 8:
            return "saved";
        case 9:
            return "paused";
        default:
            return "running";
    }
}

QJsonObject Machine(const QString& hostName, int host, int machine) {
    const QString name = MachineName(hostName, machine);
    // An older host serves first-generation machines only; on a newer one every fourth is one.
    const int generation = IsOlderHost(host) || machine % 4 == 0 ? 1 : 2;
    QJsonObject m{
        {QStringLiteral("name"), name},
        {QStringLiteral("state"), QLatin1String(StateOf(machine))},
        {QStringLiteral("generation"), generation},
        {QStringLiteral("memoryMB"), 1024 << (machine % 3)},
        {QStringLiteral("processors"), 1 + machine % 4},
        {QStringLiteral("guestOS"), QLatin1String(kGuests[machine % 4])},
        {QStringLiteral("uptimeSeconds"), 3600 + 97 * machine},
        {QStringLiteral("disks"),
         QJsonArray{QJsonObject{{QStringLiteral("path"), QStringLiteral("C:\\VMs\\%1\\%1.vhdx").arg(name)}}}},
        {QStringLiteral("adapters"),
         QJsonArray{QJsonObject{{QStringLiteral("switch"), QStringLiteral("External")}}}}};
    if (machine % 10 == 3)
        m.insert(QStringLiteral("snapshots"),
                 QJsonArray{
                     QJsonObject{{QStringLiteral("name"), QStringLiteral("Installed")},
                                 {QStringLiteral("children"),
                                  QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Patched")},
                                                         {QStringLiteral("current"), true}}}}}});
    return m;
}

// The big snapshot tree as nested fixture entries: parent[i] is the parent of snapshot i, -1 for a
// root. Built from the leaves up, so that each entry holds its children when it is written.
QJsonArray SnapshotTree(int count) {
    std::vector<int> parent(static_cast<std::size_t>(count));
    const int half = (count + 1) / 2;
    for (int i = 0; i < count; ++i)
        parent[static_cast<std::size_t>(i)] = i == 0 || i == half ? -1 : i % 5 == 0 ? i - 3 : i - 1;
    std::vector<QJsonArray> children(static_cast<std::size_t>(count));
    QJsonArray roots;
    for (int i = count - 1; i >= 0; --i) {
        QJsonObject entry{
            {QStringLiteral("name"), QStringLiteral("Checkpoint %1").arg(i + 1, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("created"),
             QDateTime(QDate(2026, 11, 1), QTime(6, 0)).addSecs(3600 * i).toString(Qt::ISODate)}};
        if (i == count - 1) entry.insert(QStringLiteral("current"), true);
        // Children were added last first: put them back in the order they were taken.
        QJsonArray mine;
        for (qsizetype c = children[static_cast<std::size_t>(i)].size() - 1; c >= 0; --c)
            mine.append(children[static_cast<std::size_t>(i)][c]);
        if (!mine.isEmpty()) entry.insert(QStringLiteral("children"), mine);
        const int p = parent[static_cast<std::size_t>(i)];
        if (p < 0)
            roots.prepend(entry);
        else
            children[static_cast<std::size_t>(p)].append(entry);
    }
    return roots;
}

QJsonObject Host(int host, int hosts, int machines, int treeSnapshots) {
    const QString name = HostName(host, hosts);
    const bool older = IsOlderHost(host);
    QJsonArray list;
    for (int m = 0; m < machines; ++m) {
        QJsonObject machine = Machine(name, host, m);
        if (host == 0 && m == 0 && treeSnapshots > 0)
            machine.insert(QStringLiteral("snapshots"), SnapshotTree(treeSnapshots));
        list.append(machine);
    }
    const QString address = QStringLiteral("10.1.%1.%2").arg(host / 200).arg(host % 200 + 10);
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("domain"), QStringLiteral("scale.test")},
        {QStringLiteral("accounts"),
         QJsonArray{QJsonObject{{QStringLiteral("user"), QLatin1String(User)},
                                {QStringLiteral("password"), QLatin1String(Password)}}}},
        {QStringLiteral("os"),
         QJsonObject{
             {QStringLiteral("caption"), older ? QStringLiteral("Microsoft Windows Server 2008 R2 Datacenter")
                                               : QStringLiteral("Microsoft Windows Server 2016 Datacenter")},
             {QStringLiteral("version"), older ? QStringLiteral("6.1.7601") : QStringLiteral("10.0.14393")},
             {QStringLiteral("bootTime"), QStringLiteral("2026-12-01T06:30:00")}}},
        {QStringLiteral("hardware"), QJsonObject{{QStringLiteral("memoryMB"), 262144},
                                                 {QStringLiteral("processors"), 2},
                                                 {QStringLiteral("coresPerProcessor"), 16},
                                                 {QStringLiteral("threadsPerCore"), 2},
                                                 {QStringLiteral("loadPercent"), 10 + host % 50}}},
        {QStringLiteral("adapters"),
         QJsonArray{
             QJsonObject{{QStringLiteral("description"), QStringLiteral("Contoso 10GbE Server Adapter")},
                         {QStringLiteral("mac"), QStringLiteral("00:15:5D:1%1:%2:01")
                                                     .arg(host / 256)
                                                     .arg(host % 256, 2, 16, QLatin1Char('0'))
                                                     .toUpper()},
                         {QStringLiteral("ip"), QJsonArray{address}},
                         {QStringLiteral("subnet"), QJsonArray{QStringLiteral("255.255.0.0")}},
                         {QStringLiteral("dnsDomain"), QStringLiteral("scale.test")}}}},
        {QStringLiteral("virtualization"),
         QJsonObject{{QStringLiteral("switches"),
                      QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("External")},
                                             {QStringLiteral("type"), QStringLiteral("external")}}}},
                     {QStringLiteral("machines"), list}}}};
}

}  // namespace

QString HostName(int host, int hosts) {
    return QStringLiteral("HV%1").arg(host, hosts > 100 ? 3 : 2, 10, QLatin1Char('0'));
}

QString MachineName(const QString& hostName, int machine) {
    return QStringLiteral("%1-vm%2").arg(hostName).arg(machine, 3, 10, QLatin1Char('0'));
}

bool IsOlderHost(int host) {
    return host % 5 == 4;
}

QString TreeMachineName(int hosts) {
    return MachineName(HostName(0, hosts), 0);
}

QJsonObject Fixture(int hosts, int machines, int treeSnapshots) {
    QJsonArray computers{QJsonObject{{QStringLiteral("name"), QLatin1String(ConsoleName)},
                                     {QStringLiteral("domain"), QStringLiteral("scale.test")},
                                     {QStringLiteral("local"), true}}};
    for (int h = 0; h < hosts; ++h) computers.append(Host(h, hosts, machines, treeSnapshots));
    return QJsonObject{{QStringLiteral("computers"), computers}};
}

bool WriteFixture(const QString& file, int hosts, int machines, QString* error) {
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(QJsonDocument(Fixture(hosts, machines)).toJson(QJsonDocument::Compact)) < 0 ||
        !out.commit()) {
        if (error) *error = out.errorString();
        return false;
    }
    return true;
}

bool WriteSettings(const QString& file, int hosts, QString* error) {
    try {
        // A new file every time: no earlier run's hosts or window placement stay in it.
        QFile::remove(file);
        TJvAppXMLFileStorage store;
        store.SetFileName(file);
        const QString key = settings::BaseKey();
        for (int h = 0; h < hosts; ++h) {
            const QString base = QStringLiteral("RegisteredServers\\Server%1\\").arg(h);
            const QString name = HostName(h, hosts);
            store.WriteString(base + QStringLiteral("ServerNameOrIP"), name);
            store.WriteString(base + QStringLiteral("UserName"), QLatin1String(User));
            store.WriteString(base + QStringLiteral("Password"),
                              settings::ScramblePassword(key, name, QLatin1String(Password)));
            store.WriteString(base + QStringLiteral("Description"),
                              IsOlderHost(h) ? QStringLiteral("Older host") : QStringLiteral("Host"));
            store.WriteString(base + QStringLiteral("AutoConnect"), QStringLiteral("1"));
        }
        store.WriteInteger(QStringLiteral("RegisteredServers\\Count"), hosts);
        store.WriteInteger(QStringLiteral("Settings\\WindowWidth"), 1180);
        store.WriteInteger(QStringLiteral("Settings\\WindowHeight"), 740);
        store.WriteInteger(QStringLiteral("Settings\\WindowLeft"), 40);
        store.WriteInteger(QStringLiteral("Settings\\WindowTop"), 20);
        store.Flush();
    } catch (const settings::StoreError& e) {
        if (error) *error = e.Text();
        return false;
    }
    return true;
}

}  // namespace scaleworld
