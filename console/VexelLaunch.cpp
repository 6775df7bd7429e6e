// Starting Vexel from Orrin.
#include "console/VexelLaunch.h"

#include "platform/local/Launcher.h"
#include "platform/rtl/Text.h"
#include "platform/ui/UiService.h"
#include "shell/settings/SettingsFileChoice.h"

#include <QDir>

namespace console {

// Splits a list of items into plain arguments and a separate password, then passes both to the
// installed launcher. StartVexel has VexelArguments take the password out, refuses one that does
// not fit a line, and chooses the launcher call by whether a password is left.
QString VexelPath() {
    return QDir(settings::ProgramFolder()).filePath(QStringLiteral("Vexel"));
}

QStringList VexelArguments(const QList<TVexelItem>& Items, QString* Password) {
    QStringList out;
    if (Password) Password->clear();
    for (const TVexelItem& item : Items) {
        // An empty Password item does not enter this branch and goes out like any other item, so
        // the flag appears only when a line will really be written.
        if (rtl::SameText(item.Name, QStringLiteral("Password")) && !item.Value.isEmpty()) {
            if (Password) *Password = item.Value;
            out << QStringLiteral("PasswordFromStdin=\"1\"");
            continue;
        }
        out << (item.Quoted ? item.Name + QStringLiteral("=\"") + item.Value + u'"'
                            : item.Name + u'=' + item.Value);
    }
    return out;
}

bool PasswordFitsOneLine(const QString& Password) {
    // The limit counts UTF-8 bytes, not characters: 300 letters of two bytes each make 600 and are
    // refused.
    return !Password.contains(u'\r') && !Password.contains(u'\n') &&
           Password.toUtf8().size() <= MaxPasswordBytes;
}

QString PasswordRefusedText() {
    return QStringLiteral(
               "The password can not be handed to the console: it holds a line break or is "
               "longer than %1 bytes.")
        .arg(MaxPasswordBytes);
}

bool StartVexel(const QList<TVexelItem>& Items, bool CheckExists) {
    QString password;
    const QStringList arguments = VexelArguments(Items, &password);
    if (!PasswordFitsOneLine(password)) {
        ui::MessageDlg(PasswordRefusedText(), ui::mtError, ui::MsgDlgButtons::OK);
        return false;
    }
    const QString path = VexelPath();
    if (CheckExists && !local::ProgramExists(path))
        ui::MessageDlg(QStringLiteral("Error, Failed to find \"") + path +
                           QStringLiteral("\"! You may have to reinstall."),
                       ui::mtError, ui::MsgDlgButtons::OK);
    if (password.isEmpty()) return local::CurrentLauncher()->Start(path, arguments);
    // The added line break lets the reader finish at once instead of waiting for the end of the
    // input.
    return local::CurrentLauncher()->StartWithInput(path, arguments, password.toUtf8() + '\n');
}

}  // namespace console
