// Values placed into PowerShell text that runs on a host, so that no value can end its quotes or
// change what runs. Two routes: the job route (lines stored in the job key and run by the job
// wrapper, whose every double quote becomes a single quote) and the direct route (one PowerShell
// command inside the double quotes of a powershell command line). Pure functions; any thread.
#pragma once

#include <QString>
#include <optional>

namespace pstext {

// The job route: a value free of ", CR and LF as one single-quoted literal with each of ' ‘ ’ ‚ ‛
// doubled; a value holding any of them as one parenthesised expression on one line, whose
// single-quoted pieces are joined by +[char]34+, +[char]13+, +[char]10+ and whose first term is
// always a single-quoted string (''+[char]13 is text, [char]13+[char]10 would add numbers).
// nullopt for a value holding NUL, which would end the registry string or the command line.
std::optional<QString> JobLiteral(const QString& AValue);

// The direct route: one single-quoted literal with each of ' ‘ ’ ‚ ‛ doubled and each " written as
// \" with the backslashes right before it doubled (the command line's own quoting). nullopt for
// a value holding NUL.
std::optional<QString> DirectLiteral(const QString& AValue);

// The echoed copy of a caller line: a backtick before every backtick, dollar sign and “ ” „, so
// that the double-quoted echo prints the line as it stands and runs nothing of it.
QString EchoEscaped(const QString& ALine);

// Whether the text is a GUID as bare text: 8-4-4-4-12 hex digits, no braces (in PowerShell a brace
// opens a script block), nothing around it. Such a value may stand in a command unquoted.
bool IsGuidText(const QString& AValue);

// Whether a single-quoted PowerShell literal must double this character.
bool IsSingleQuote(QChar c);

}  // namespace pstext
