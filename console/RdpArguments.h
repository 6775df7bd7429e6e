// The console client's command line and what its end means: the argument list of one connection
// (a password never goes into it: the client reads it from its standard input), the port and
// address forms, the desktop size asked for, the exit codes of a failed logon, the sign of a
// changed server certificate, and the text shown for a list. Pure functions; any thread.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace console {

// The port a machine console uses when none is given.
inline constexpr int DefaultMachinePort = 2179;
// The port of a host's own desktop (only named in texts: the client uses it by itself).
inline constexpr int DefaultDesktopPort = 3389;

// Text as a port 1-65535; Default for anything else (blank, not a number, out of range).
int PortNumber(const QString& Text, int Default = DefaultMachinePort);

// The address as the client's /v: takes it: an IPv6 literal in brackets, anything else as given.
QString ClientAddress(const QString& Host);

// What one connection asks of the client.
struct TClientRequest {
    QString Title;  // the window title to look for
    QString Host;
    int Width = 0, Height = 0;
    QString User;
    bool HasPassword = false;  // one line on standard input
    bool IsVirtualMachine = false;
    QString VMName;
    QString Port;  // machine consoles only
    bool IgnoreCertificate = false;
    std::uint64_t ParentWindow = 0;  // 0: none
};

// The argument list, in order: +clipboard /t: /v: /w: /h: [/u:] /from-stdin[:force]
// [/vmconnect: /port: -nego] /cert:tofu|ignore [/parent-window:].
QStringList ClientArguments(const TClientRequest& Request);

// The list as shown to the user: joined by blanks, any value after "/p:" shown as "<<YOURPASS>>".
QString ShownArguments(const QStringList& Arguments);

// The desktop size asked for. Full screen: the screen as it is. Otherwise a width below 800
// asks for 800 x 600.
QSize RequestedDesktopSize(const QSize& Available, bool FullScreen);

// Half of Difference, rounded to the nearest whole number with halves to even.
int HalfRoundedToEven(int Difference);
// Where an embedded window of size Inner starts in Outer's extent: centred (half the difference,
// halves to even, minus 1) when it is smaller, else -1.
int CentredStart(int Outer, int Inner);

// The client ended at the logon (wrong or missing credentials) before showing a window.
bool IsLogonExitCode(int ExitCode);

// The client refused a server whose certificate differs from the one pinned for it, judged by
// what it wrote to its standard error.
bool CertificateChanged(const QByteArray& StandardError);

// The caption after a refused changed certificate.
QString CertificateChangedCaption(const QString& Host, int Port);
// The box after it: the pin file and the setting that lets the change through.
QString CertificateChangedText(const QString& Host, int Port, const QString& PinFile,
                               const QString& SettingPath);
// The client's file of pinned certificates: known_hosts2 in $XDG_CONFIG_HOME/freerdp, else in
// ~/.config/freerdp.
QString PinFile();

}  // namespace console
