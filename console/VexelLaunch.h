// Starting the console program Vexel from Orrin: its path beside Orrin, and a start with
// name="value" items, one argument each. A password never travels as an argument: the item
// Password is replaced in its place by PasswordFromStdin="1", and the password reaches Vexel as
// one line on its standard input. UI thread only (the missing-program box).
#pragma once

#include <QList>
#include <QString>

namespace console {

// The program folder's "Vexel".
QString VexelPath();

struct TVexelItem {
    QString Name, Value;
    bool Quoted = true;  // Name="Value" (the reader removes exactly these quotes); else Name=Value
};

// One argument per item, in order: Name="Value" or Name=Value. A non-empty Password item becomes
// PasswordFromStdin="1"; its value is returned in Password (empty when there is none).
QStringList VexelArguments(const QList<TVexelItem>& Items, QString* Password = nullptr);

// Starts Vexel with the items through the installed launcher (the password on its standard
// input) and does not wait. CheckExists: when the program is missing, the error box "Error, Failed
// to find "<path>"! You may have to reinstall." first; the start is tried all the same. A password
// that cannot go as one line (a line break in it, or longer than 511 bytes as UTF-8) is refused
// with a message box, and nothing starts. True when the launcher started it.
bool StartVexel(const QList<TVexelItem>& Items, bool CheckExists);

// The password line's limit and check, shared with the console client's input.
inline constexpr int MaxPasswordBytes = 511;
bool PasswordFitsOneLine(const QString& Password);
// The message of a refused password.
QString PasswordRefusedText();

}  // namespace console
