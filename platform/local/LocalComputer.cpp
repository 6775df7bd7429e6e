// The local computer's names from the operating system, or from a source a test installed.
#include "platform/local/LocalComputer.h"

#include <QFile>
#include <QSysInfo>
#include <mutex>

namespace localcomputer {
namespace {

// One lock covers both sources. Lock and sources are function-local statics, so each is built on
// first use, even when that comes during static initialisation.
std::mutex& SourceMutex() {
    static std::mutex m;
    return m;
}
std::function<QString()>& NameSource() {
    static std::function<QString()> f;
    return f;
}
std::function<QString()>& DomainSource() {
    static std::function<QString()> f;
    return f;
}

// Keeps the part before the first dot, at most 256 characters: "pc7.lab.example" gives "pc7", and
// a name without a dot is taken whole.
QString SystemComputerName() {
    const QString host = QSysInfo::machineHostName();
    const qsizetype dot = host.indexOf(u'.');
    return (dot < 0 ? host : host.left(dot)).left(256);
}

QString SystemDomainName() {
    const QString host = QSysInfo::machineHostName();
    const qsizetype dot = host.indexOf(u'.');
    // A dotted host name settles it without reading the file: "pc7.lab.example" gives
    // "lab.example".
    if (dot >= 0) return host.mid(dot + 1);
    QFile resolv(QStringLiteral("/etc/resolv.conf"));
    if (!resolv.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QString search;
    while (!resolv.atEnd()) {
        const QStringList words =
            QString::fromLatin1(resolv.readLine()).simplified().split(u' ', Qt::SkipEmptyParts);
        // A keyword without a value is skipped, which also keeps words[1] in range below.
        if (words.size() < 2) continue;
        // A "domain" line wins even after a "search" line, because the search entry is only
        // remembered until the file ends.
        if (words[0] == QLatin1String("domain")) return words[1];
        if (words[0] == QLatin1String("search") && search.isEmpty()) search = words[1];
    }
    return search;
}

}  // namespace

QString ComputerName() {
    std::function<QString()> f;
    {
        // The source is copied under the lock and called after its release, so a source may call
        // the setters without deadlock.
        std::scoped_lock lock(SourceMutex());
        f = NameSource();
    }
    return f ? f() : SystemComputerName();
}

QString DomainName() {
    std::function<QString()> f;
    {
        std::scoped_lock lock(SourceMutex());
        f = DomainSource();
    }
    return f ? f() : SystemDomainName();
}

void SetComputerNameSource(std::function<QString()> source) {
    std::scoped_lock lock(SourceMutex());
    NameSource() = std::move(source);
}

void SetDomainNameSource(std::function<QString()> source) {
    std::scoped_lock lock(SourceMutex());
    DomainSource() = std::move(source);
}

}  // namespace localcomputer
