// The tool table.
#include "platform/local/LocalTools.h"

namespace local {

namespace {

// Builds one table row with Input left empty. The texts are read as Latin-1, so a row must not
// hold UTF-8 beyond ASCII.
LaunchCall Call(const char* program, std::initializer_list<const char*> args = {}) {
    LaunchCall c{QString::fromLatin1(program), {}, {}};
    for (const char* a : args) c.Arguments << QString::fromLatin1(a);
    return c;
}

// Order is preference, since Resolve takes the first one present. The generic x-terminal-emulator
// name comes ahead of the particular terminals.
std::vector<LaunchCall> Terminals() {
    return {Call("x-terminal-emulator"), Call("gnome-terminal"), Call("konsole"), Call("xfce4-terminal"),
            Call("lxterminal"),          Call("mate-terminal"),  Call("xterm")};
}

}  // namespace

// The switch has no default, so a compiler can warn when a new Tool lacks its case; the return
// after it serves values outside the enumeration.
QString WindowsCommand(Tool ATool) {
    switch (ATool) {
        case Tool::PowerShell:
            return QStringLiteral("Powershell.exe");
        case Tool::Regedit:
            return QStringLiteral("Regedit.exe");
        case Tool::Notepad:
            return QStringLiteral("Notepad.exe");
        case Tool::Cmd:
            return QStringLiteral("cmd.exe");
        case Tool::Logoff:
            return QStringLiteral("logoff.exe");
        case Tool::MsInfo:
            return QStringLiteral("MSinfo32.exe");
        case Tool::TaskManager:
            return QStringLiteral("Taskmgr.exe");
        case Tool::RegionalSettings:
            return QStringLiteral("control.exe intl.cpl");
        case Tool::DateTime:
            return QStringLiteral("control.exe timedate.cpl");
        case Tool::Iscsi:
            return QStringLiteral("iscsicpl.exe");
    }
    return {};
}

std::vector<LaunchCall> Equivalents(Tool ATool) {
    switch (ATool) {
        case Tool::PowerShell: {
            // PowerShell itself when it is installed, in a terminal; else a plain terminal.
            std::vector<LaunchCall> out;
            // pwsh is checked here because Resolve looks only at a call's Program, which is the
            // terminal: without this check a missing pwsh would still be chosen wherever
            // x-terminal-emulator exists.
            if (ProgramExists(QStringLiteral("pwsh")))
                out.push_back(Call("x-terminal-emulator", {"-e", "pwsh"}));
            // With pwsh but no x-terminal-emulator, Resolve passes over the first entry and lands
            // on a plain terminal from this list.
            for (LaunchCall& t : Terminals()) out.push_back(t);
            return out;
        }
        case Tool::Cmd:
            return Terminals();
        case Tool::Notepad:
            return {Call("gnome-text-editor"), Call("gedit"), Call("kate"),  Call("kwrite"),
                    Call("mousepad"),          Call("xed"),   Call("pluma"), Call("featherpad")};
        case Tool::TaskManager:
            return {Call("gnome-system-monitor"), Call("plasma-systemmonitor"), Call("ksysguard"),
                    Call("xfce4-taskmanager"),    Call("mate-system-monitor"),  Call("lxtask")};
        case Tool::MsInfo:
            return {Call("hardinfo"), Call("hardinfo2")};
        case Tool::RegionalSettings:
            return {Call("gnome-control-center", {"region"}), Call("systemsettings", {"kcm_regionandlang"}),
                    Call("mate-display-properties")};
        case Tool::DateTime:
            return {Call("gnome-control-center", {"datetime"}), Call("systemsettings", {"kcm_clock"}),
                    Call("time-admin")};
        // These calls end the session; --no-prompt makes the GNOME one do so without asking the
        // user, so any confirmation has to come before StartTool.
        case Tool::Logoff:
            return {Call("gnome-session-quit", {"--logout", "--no-prompt"}),
                    Call("xfce4-session-logout", {"--logout"}), Call("mate-session-save", {"--logout"}),
                    Call("lxqt-leave", {"--logout"}),
                    Call("qdbus", {"org.kde.ksmserver", "/KSMServer", "logout", "0", "0", "0"})};
        // An empty list makes Resolve answer nullopt, so Available is false for these two.
        case Tool::Regedit:
        case Tool::Iscsi:
            return {};
    }
    return {};
}

// Nothing is cached: each call searches again, so a program installed meanwhile is found. With
// only kate and xed present, Notepad resolves to kate, the earlier entry.
std::optional<LaunchCall> Resolve(Tool ATool) {
    for (const LaunchCall& c : Equivalents(ATool))
        if (ProgramExists(c.Program)) return c;
    return std::nullopt;
}

// Resolves afresh instead of relying on an earlier Available. Only the first program found is
// tried: when its start fails, the answer is false and later equivalents are not started.
bool StartTool(Tool ATool) {
    const std::optional<LaunchCall> c = Resolve(ATool);
    return c && CurrentLauncher()->Start(c->Program, c->Arguments);
}

}  // namespace local
