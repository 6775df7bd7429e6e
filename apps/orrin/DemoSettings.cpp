#include "apps/orrin/DemoSettings.h"

#include "shell/settings/PasswordScrambling.h"
#include "shell/settings/SettingsFileChoice.h"
#include "shell/settings/TJvAppXMLFileStorage.h"


#include <QDir>
#include <QFileInfo>

namespace orrinapp {

void SeedDemoSettings(const QStringList& Arguments) {
    if (!qEnvironmentVariable("ORRIN_SIM_WORLD").isEmpty()) return;
    QString raw;
    for (const QString& a : Arguments)
        if (a.section(u'=', 0, 0).compare(QLatin1String("SettingsFile"), Qt::CaseInsensitive) == 0 && a.contains(u'='))
            raw = a.section(u'=', 1);
    if (QFileInfo::exists(settings::UserSettingsFile(raw))) return;
    const QString file = QDir(settings::ProgramFolder()).filePath(QLatin1String(settings::ProgramSettingsName));
    try {
        TJvAppXMLFileStorage store;
        store.SetFileName(file);
        const QString key = settings::BaseKey();
        struct Entry {
            const char *Name, *Description, *User, *Password;
        };
        const Entry entries[] = {{"HV02", "Legacy host", "ORRIN\\Administrator", "Passw0rd!"},
                                 {"HV03", "Branch office", "ORRIN\\Administrator", "Passw0rd!"}};
        int n = 0;
        for (const Entry& e : entries) {
            const QString base = QStringLiteral("RegisteredServers\\Server%1\\").arg(n);
            const QString name = QString::fromLatin1(e.Name);
            store.WriteString(base + QStringLiteral("ServerNameOrIP"), name);
            store.WriteString(base + QStringLiteral("UserName"), QString::fromLatin1(e.User));
            store.WriteString(base + QStringLiteral("Password"), settings::ScramblePassword(key, name, QString::fromLatin1(e.Password)));
            store.WriteString(base + QStringLiteral("Description"), QString::fromLatin1(e.Description));
            store.WriteString(base + QStringLiteral("AutoConnect"), QStringLiteral("1"));
            store.WriteInteger(QStringLiteral("RegisteredServers\\Count"), ++n);
        }
        store.WriteInteger(QStringLiteral("Settings\\WindowWidth"), 1180);
        store.WriteInteger(QStringLiteral("Settings\\WindowHeight"), 640);
        store.WriteInteger(QStringLiteral("Settings\\WindowLeft"), 40);
        store.WriteInteger(QStringLiteral("Settings\\WindowTop"), 40);
        store.Flush();
    } catch (const std::exception&) {
    }
}

}  // namespace orrinapp
