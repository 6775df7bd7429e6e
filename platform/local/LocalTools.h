// The Windows tools of the console's tool panel and settings menu, and the programs of the Linux
// desktop that stand in for them: a terminal for the command prompt and PowerShell, the text
// editor, the system monitor, the desktop's date/time and regional settings, its log-out. A tool
// with no equivalent, or whose programs are all missing, is not offered. Any thread.
#pragma once

#include "platform/local/Launcher.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace local {

enum class Tool {
    PowerShell,
    Regedit,
    Notepad,
    Cmd,
    Logoff,
    MsInfo,
    TaskManager,
    RegionalSettings,
    DateTime,
    Iscsi
};

// The program the tool is on Windows, with its arguments there ("control.exe intl.cpl"): for the
// log and for readers of the table.
QString WindowsCommand(Tool ATool);
// The desktop programs that stand in for it, in order of preference; empty: no equivalent here.
std::vector<LaunchCall> Equivalents(Tool ATool);
// The first equivalent whose program exists (ProgramExists); nullopt when there is none.
std::optional<LaunchCall> Resolve(Tool ATool);
// Whether the tool can be offered.
inline bool Available(Tool ATool) {
    return Resolve(ATool).has_value();
}
// Starts the tool's equivalent through the installed launcher; false when there is none or it
// could not be started.
bool StartTool(Tool ATool);

}  // namespace local
