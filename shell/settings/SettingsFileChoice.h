// Which settings file the main view and the console form work on: the user's file is the first
// existing of the SettingsFile command-line value, "Stellwick-settings.xml" in the program
// folder and "orrin-setttings.xml" in the application-data folder, else "Stellwick-settings.xml"
// in the application-data folder; the main view first reads a CentralSettings file, which it
// never writes. The program folder is the executable's folder, the application-data folder the
// user's XDG config folder. Any thread, except SetProgramFolder (set it before use).
#pragma once

#include <QString>

namespace settings {

inline constexpr char ProgramSettingsName[] = "Stellwick-settings.xml";
inline constexpr char UserSettingsName[] = "orrin-setttings.xml";

// The text without one pair of matching enclosing quotes (" or '), when it has them.
QString StripEnclosingQuotes(const QString& value);

// The executable's folder (empty without an application object), unless SetProgramFolder named
// another; an empty folder there restores the executable's.
QString ProgramFolder();
void SetProgramFolder(const QString& folder);
// The user's XDG config folder ($XDG_CONFIG_HOME, else ~/.config); empty when it has none.
QString AppDataFolder();

struct TSettingsFolders {
    QString ProgramFolder;
    QString AppDataFolder;
    // ProgramFolder() and AppDataFolder() as they are now.
    static TSettingsFolders Current();
};

// The user's settings file at its full path. SettingsFileValue is the raw command-line value
// (quotes are removed here); it counts when that file exists as given. A folder that could not be
// obtained is empty, and a name in it then stands relative to the working folder.
QString UserSettingsFile(const QString& SettingsFileValue,
                         const TSettingsFolders& Folders = TSettingsFolders::Current());
// The central list's file from the raw CentralSettings value: quotes removed; empty for none.
// Its existence is not tested.
QString CentralSettingsFile(const QString& CentralSettingsValue);

}  // namespace settings
