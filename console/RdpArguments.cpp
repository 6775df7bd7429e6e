// The console client's command line and what its end means.
#include "console/RdpArguments.h"

#include <QDir>

#include <arpa/inet.h>

#include <cmath>

namespace console {

int PortNumber(const QString& Text, int Default) {
    bool ok = false;
    const int port = Text.trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : Default;
}

QString ClientAddress(const QString& Host) {
    // An IPv6 literal, with or without a zone after "%".
    const QByteArray address = Host.section(u'%', 0, 0).toLatin1();
    in6_addr parsed{};
    if (Host.contains(u':') && inet_pton(AF_INET6, address.constData(), &parsed) == 1)
        return u'[' + Host + u']';
    return Host;
}

QStringList ClientArguments(const TClientRequest& Request) {
    QStringList list{QStringLiteral("+clipboard"), QStringLiteral("/t:") + Request.Title,
                     QStringLiteral("/v:") + ClientAddress(Request.Host),
                     QStringLiteral("/w:") + QString::number(Request.Width),
                     QStringLiteral("/h:") + QString::number(Request.Height)};
    if (!Request.User.isEmpty()) list << QStringLiteral("/u:") + Request.User;
    // Without a password the client still reads its input, so a request for credentials meets
    // end-of-file instead of a terminal that nobody watches.
    list << (Request.HasPassword ? QStringLiteral("/from-stdin:force") : QStringLiteral("/from-stdin"));
    if (Request.IsVirtualMachine)
        list << QStringLiteral("/vmconnect:") + Request.VMName
             << QStringLiteral("/port:") + QString::number(PortNumber(Request.Port))
             << QStringLiteral("-nego");
    // A certificate is pinned at first sight and a changed one refused; accepting any certificate
    // would hand the logon to whoever sits in between.
    list << (Request.IgnoreCertificate ? QStringLiteral("/cert:ignore") : QStringLiteral("/cert:tofu"));
    if (Request.ParentWindow != 0)
        list << QStringLiteral("/parent-window:") + QString::number(Request.ParentWindow);
    return list;
}

QString ShownArguments(const QStringList& Arguments) {
    QStringList shown;
    for (const QString& a : Arguments)
        shown << (a.startsWith(QStringLiteral("/p:"), Qt::CaseInsensitive) ? QStringLiteral("/p:<<YOURPASS>>")
                                                                           : a);
    return shown.join(u' ');
}

QSize RequestedDesktopSize(const QSize& Available, bool FullScreen) {
    if (FullScreen || Available.width() >= 800) return Available;
    return QSize(800, 600);
}

int HalfRoundedToEven(int Difference) {
    return static_cast<int>(std::nearbyint(Difference / 2.0));  // the default rounding: halves to even
}

int CentredStart(int Outer, int Inner) {
    return Inner < Outer ? HalfRoundedToEven(Outer - Inner) - 1 : -1;
}

bool IsLogonExitCode(int ExitCode) {
    switch (ExitCode) {
        case 132:
        case 134:
        case 148:
        case 149:
        case 154:
        case 155:
        case 159:  // no credentials: its request for them read end-of-file
            return true;
        default:
            return false;
    }
}

bool CertificateChanged(const QByteArray& StandardError) {
    // "The host key for <host>:<port> has changed", then the refused connection.
    const qsizetype at = StandardError.indexOf("The host key for ");
    return at >= 0 && StandardError.indexOf(" has changed", at) > at;
}

QString CertificateChangedCaption(const QString& Host, int Port) {
    return QStringLiteral("Disconnected! Error: the certificate of %1:%2 changed").arg(Host).arg(Port);
}

QString CertificateChangedText(const QString& Host, int Port, const QString& PinFile,
                               const QString& SettingPath) {
    return QStringLiteral(
               "The certificate of %1:%2 is not the one pinned for it in \"%3\", so the console "
               "refused the connection: someone may be sitting between this computer and the "
               "host. When the change is expected, remove the host's line from the pin file, or "
               "set %4 to 1 in the settings file to accept any certificate of this host.")
        .arg(Host)
        .arg(Port)
        .arg(PinFile, SettingPath);
}

QString PinFile() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return QDir(base).filePath(QStringLiteral("freerdp/known_hosts2"));
}

}  // namespace console
