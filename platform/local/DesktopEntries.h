// The desktop's application menu, which stands in for the Windows start menu: the applications
// that the desktop entries (*.desktop in the XDG data folders' "applications") describe, grouped by
// their main category, and the command line that starts one. Any thread.
#pragma once

#include "platform/local/Launcher.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace local {

struct DesktopEntry {
    QString Id;        // the file name, e.g. "org.gnome.gedit.desktop"
    QString Name;      // the entry's Name
    QString Category;  // its first main category ("Office", "System" ...), "Other" without one
    QString Exec;      // its Exec line as written
};

// The "applications" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, user folder first.
QStringList ApplicationFolders();
// The shown applications of those folders (an entry of an earlier folder hides one of the same
// file name in a later one; Hidden, NoDisplay and non-Application entries are left out), sorted by
// category and name.
std::vector<DesktopEntry> ReadApplications(const QStringList& Folders = ApplicationFolders());
// One entry's text (the [Desktop Entry] group); an entry that is not shown gives an empty Name.
DesktopEntry ParseDesktopEntry(const QString& Id, const QString& Text);
// The program and arguments of an Exec line: quoted arguments joined, field codes (%f %U ...)
// dropped, "%%" kept as "%". An empty Program when the line holds none.
LaunchCall ExecCommand(const QString& Exec);

}  // namespace local
