// The saved console credentials of a host.
#include "console/RdpCredentials.h"

#include "shell/settings/PasswordScrambling.h"
#include "shell/settings/SettingsXml.h"
#include "shell/settings/TJvAppXMLFileStorage.h"

#include <QCryptographicHash>

namespace console {

namespace {

// Finds, reads and writes the entry that holds one host's login in the settings store. Reading and
// writing both start at FindRdpEntry, which settles the entry's path and the name that keys its
// password. That shared lookup is what makes a password come back under the same name it was
// scrambled under. A host with no entry gets a path all the same, so a save knows where to create
// one.
const QString Section = QStringLiteral("RDPSettings\\");

// Empty text counts as all dots too, which is why HostElementName tests for empty first.
bool AllDots(const QString& Text) {
    for (QChar c : Text)
        if (c != u'.') return false;
    return true;
}

QString EntryHostName(const TJvAppXMLFileStorage& Store, const QString& Path) {
    return Store.ReadString(Path + QStringLiteral("\\HostName"));
}

}  // namespace

QString HostElementName(const QString& Host) {
    QString step = Host;
    // A backslash would split the name into two path steps: "HV\ONE" becomes "HV_ONE", and ".."
    // ends up as "__" before the store's own mapping.
    step.replace(u'\\', u'_');
    if (step.isEmpty())
        step = QStringLiteral("_");
    else if (AllDots(step))
        step.fill(u'_');
    return settings::MapElementName(step, QStringLiteral("_"), QStringLiteral("_"));
}

QString CollisionElementName(const QString& Host) {
    // Lower-casing before hashing gives "HOST1" and "host1" the same eight digits, in line with
    // the case-blind owner comparison in FindRdpEntry.
    const QByteArray digest =
        QCryptographicHash::hash(Host.toLower().toUtf8(), QCryptographicHash::Sha1).toHex();
    return HostElementName(Host) + u'_' + QString::fromLatin1(digest.left(8));
}

TRdpEntry FindRdpEntry(const TJvAppXMLFileStorage& Store, const QString& Host) {
    TRdpEntry entry;
    entry.Path = Section + HostElementName(Host);
    entry.KeyName = Host;
    if (!Store.PathExists(entry.Path)) return entry;
    const QString owner = EntryHostName(Store, entry.Path);
    if (owner.isEmpty()) {
        entry.Exists = true;  // written before names were recorded: it serves this host
        return entry;
    }
    if (owner.compare(Host, Qt::CaseInsensitive) == 0) {
        entry.Exists = entry.HasHostName = true;
        entry.KeyName = owner;
        return entry;
    }
    // Another host's entry holds the element.
    entry.Path = Section + CollisionElementName(Host);
    if (!Store.PathExists(entry.Path)) return entry;
    const QString second = EntryHostName(Store, entry.Path);
    // With a third host as owner, Exists stays false though the path is set, so a read returns
    // empty values instead of that host's login.
    if (second.compare(Host, Qt::CaseInsensitive) == 0) {
        entry.Exists = entry.HasHostName = true;
        entry.KeyName = second;
    }
    return entry;
}

TSavedCredentials ReadRdpCredentials(const TJvAppXMLFileStorage& Store, const QString& BaseKey,
                                     const QString& Host) {
    TSavedCredentials saved;
    const TRdpEntry entry = FindRdpEntry(Store, Host);
    if (!entry.Exists) return saved;
    saved.User = Store.ReadString(entry.Path + QStringLiteral("\\RDPUser"));
    const QString stored = Store.ReadString(entry.Path + QStringLiteral("\\RDPPassword"));
    // The key is the recorded spelling: a password saved for "Host1" and looked up as "HOST1"
    // still needs "Host1" here.
    if (!stored.isEmpty()) saved.Password = settings::UnscramblePassword(BaseKey, entry.KeyName, stored);
    saved.IgnoreCertificate = Store.ReadInteger(entry.Path + QStringLiteral("\\IgnoreCertificate"), 0) == 1;
    return saved;
}

void WriteRdpCredentials(TJvAppXMLFileStorage& Store, const QString& BaseKey, const QString& Host,
                         const QString& User, const QString& Password) {
    const TRdpEntry entry = FindRdpEntry(Store, Host);
    // A second entry beside a colliding one that belongs to a third host is taken over.
    const QString keyName = entry.HasHostName ? entry.KeyName : Host;
    Store.WriteString(entry.Path + QStringLiteral("\\HostName"), keyName);
    Store.WriteString(entry.Path + QStringLiteral("\\RDPUser"), User);
    Store.WriteString(entry.Path + QStringLiteral("\\RDPPassword"),
                      settings::ScramblePassword(BaseKey, keyName, Password));
}

}  // namespace console
