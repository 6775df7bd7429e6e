// The main view's window options in the settings file: the outer window's place, size and state,
// its panels and console choices, restored at the first show and saved at the close.
#include "shell/main/TorrinMainF.h"

#include "shell/main/TOrrinForm.h"
#include "shell/main/WindowPlacement.h"
#include "shell/settings/SettingsFileChoice.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

using namespace shell;

void TorrinMainF::SaveSettings() {
    Guard("SaveSettings", [&] {
        if (SettingsXML.ReloadFailed()) {  // left as it is for the whole run, as in SaveServers
            LogError(QStringLiteral("SaveSettings"),
                     QStringLiteral("The settings file %1 is not written: it could not be read")
                         .arg(SettingsXML.FullFileName()));
            return;
        }
        SettingsXML.Reload();
        QWidget* outer = FOuter ? static_cast<QWidget*>(FOuter.data()) : window();
        const bool startPanel = FOuter && !FOuter->StartPanel->isHidden();
        const bool useVexel = FOuter && FOuter->UseVexel1->isChecked();
        const bool docked = FOuter && FOuter->StartVexelinTAB1->isChecked();
        SettingsXML.WriteInteger(QStringLiteral("Settings\\StartPanel"), startPanel ? 1 : 0);
        SettingsXML.WriteInteger(QStringLiteral("Settings\\usevexel"), useVexel ? 1 : 0);
        SettingsXML.WriteInteger(QStringLiteral("Settings\\startvexeldocked"), docked ? 1 : 0);
        SettingsXML.WriteInteger(QStringLiteral("Settings\\SearchPanel"), SearchPanel->isHidden() ? 0 : 1);
        if (!outer->isMinimized())
            SettingsXML.WriteInteger(QStringLiteral("Settings\\WindowState"), outer->isMaximized() ? 2 : 0);
        if (!outer->isMaximized()) {
            SettingsXML.WriteInteger(QStringLiteral("Settings\\WindowTop"), outer->y());
            SettingsXML.WriteInteger(QStringLiteral("Settings\\WindowLeft"), outer->x());
            SettingsXML.WriteInteger(QStringLiteral("Settings\\WindowWidth"), outer->width());
            SettingsXML.WriteInteger(QStringLiteral("Settings\\WindowHeight"), outer->height());
        }
        SettingsXML.Flush();
    });
}

namespace {

// The console library the in-process console needs; without it consoles open in Vexel.
bool RemoteDesktopLibraryMissing() {
    const QString beside = QDir(settings::ProgramFolder()).filePath(QStringLiteral("mstscax.dll"));
    const QString windir = qEnvironmentVariable("WINDIR");
    const bool inSystem =
        !windir.isEmpty() && QFileInfo::exists(windir + QStringLiteral("/System32/mstscax.dll"));
    return !QFileInfo::exists(beside) && !inSystem;
}

}  // namespace

void TorrinMainF::LoadSettings() {
    // A file that could not be read at the start is not read again: a reload that succeeded now
    // would let the close overwrite a file the user was told is left alone.
    if (!SettingsXML.ReloadFailed()) Guard(nullptr, [&] { SettingsXML.Reload(); });
    QWidget* outer = FOuter ? static_cast<QWidget*>(FOuter.data()) : window();
    const bool reloaded = !SettingsXML.ReloadFailed();
    Guard(nullptr, [&] {
        if (reloaded && SettingsXML.ValueStored(QStringLiteral("Settings\\WindowTop"))) {
            const QRect stored(SettingsXML.ReadInteger(QStringLiteral("Settings\\WindowLeft"), 0),
                               SettingsXML.ReadInteger(QStringLiteral("Settings\\WindowTop"), 0),
                               SettingsXML.ReadInteger(QStringLiteral("Settings\\WindowWidth"), 0),
                               SettingsXML.ReadInteger(QStringLiteral("Settings\\WindowHeight"), 0));
            QList<QRect> screens;
            if (QScreen* primary = QGuiApplication::primaryScreen()) screens << primary->availableGeometry();
            for (QScreen* s : QGuiApplication::screens())
                if (s != QGuiApplication::primaryScreen()) screens << s->availableGeometry();
            const QRect r = UsableWindowGeometry(stored, screens);
            outer->move(r.topLeft());
            outer->resize(r.size());
        }
    });
    Guard(nullptr, [&] {
        if (SettingsXML.ValueStored(QStringLiteral("Settings\\WindowState"))) {
            // A stored minimised state opens normally: a window nobody can see is no start.
            const int state = SettingsXML.ReadInteger(QStringLiteral("Settings\\WindowState"), 0);
            outer->setWindowState(state == 2 ? Qt::WindowMaximized : Qt::WindowNoState);
        }
    });
    if (!FOuter) return;
    Guard(nullptr, [&] {
        if (SettingsXML.ValueStored(QStringLiteral("Settings\\StartPanel")))
            FOuter->StartPanel->setVisible(
                (SettingsXML.ReadInteger(QStringLiteral("Settings\\StartPanel"), 0) & 0xFF) != 0);
    });
    Guard(nullptr, [&] {
        if (SettingsXML.ValueStored(QStringLiteral("Settings\\usevexel")))
            FOuter->UseVexel1->setChecked(
                (SettingsXML.ReadInteger(QStringLiteral("Settings\\usevexel"), 0) & 0xFF) != 0);
        else
            FOuter->UseVexel1->setChecked(RemoteDesktopLibraryMissing());
    });
    Guard(nullptr, [&] {
        if (SettingsXML.ValueStored(QStringLiteral("Settings\\startvexeldocked")))
            FOuter->StartVexelinTAB1->setChecked(
                (SettingsXML.ReadInteger(QStringLiteral("Settings\\startvexeldocked"), 0) & 0xFF) != 0);
        else
            FOuter->StartVexelinTAB1->setChecked(true);
    });
    Guard(nullptr, [&] {
        SearchPanel->setVisible(SettingsXML.ValueStored(QStringLiteral("Settings\\SearchPanel")) &&
                                SettingsXML.ReadInteger(QStringLiteral("Settings\\SearchPanel"), 0) != 0);
    });
}

void TorrinMainF::FirstShow() {
    if (FShown) return;
    FShown = true;
    LoadSettings();
    delete MainMenu1;
    MainMenu1 = nullptr;
    Application1 = nullptr;
}
