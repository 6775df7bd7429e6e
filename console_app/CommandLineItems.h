// Vexel's command line as values: name=value items found by name without regard to case (the
// first one counts), values without one pair of enclosing quotes, and what each item asks of the
// connection dialog. Plain functions of copied text, no windows. Any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vexel {

struct TItemValue {
    bool Present = false;  // an item of that name exists
    QString Value;         // the text after its first "=", one pair of enclosing quotes removed
};

// The first item name=value of that name (compared without regard to case). Items without "="
// are no items of any name.
TItemValue ItemValue(const QStringList& Items, const QString& Name);

// One pair of matching enclosing quotes (double or single) removed.
QString WithoutEnclosingQuotes(const QString& Value);

// "." or, in any case, "LOCALHOST".
bool IsLocalAlias(const QString& Host);

// The port a text names: a whole number 1-65535; none otherwise.
std::optional<int> PortNumber(const QString& Text);

// Whether the program's password is to be read from its standard input: PasswordFromStdin="1".
bool WantsPasswordFromInput(const QStringList& Arguments);

// What the command line asks for.
struct TCommandLine {
    QStringList Items;  // every argument trimmed, the program path first
    bool ShowSplash = true;
    QString Host;  // "." and localhost already the local full computer name
    QString Username, Password, VMName, FormCaption, ElementName;
    bool StartVM = false, FullScreen = false;
    bool PinConnectionBar = true, ShowConnectionBar = true;
    std::optional<int> Port;  // none: the port box keeps its own number
};

// Arguments: the program's command line, item 0 its path. InputPassword: the line read from
// standard input for PasswordFromStdin="1" (none when nothing was read); when there is one it is
// the command line's password, otherwise the Password item is.
TCommandLine ReadCommandLineItems(const QStringList& Arguments, const std::optional<QString>& InputPassword,
                                  const QString& LocalHostName);

}  // namespace vexel
