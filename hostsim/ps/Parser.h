// Parsing script text into statements (Ast.h). A parse error anywhere fails the whole text, so
// that nothing of a script with an error runs, as in PowerShell.
#pragma once

#include "hostsim/ps/Ast.h"

#include <QString>
#include <memory>

namespace hostsim::ps {

struct ParseError {
    QString Message;  // PowerShell's text: "Missing closing '}' in statement block or type definition."
    int Line = 0;
    int Column = 0;
};

// The whole text as a script: its statements and its param(...) names. Throws ParseError.
std::shared_ptr<const ScriptBlock> ParseScript(const QString& text);

// The quote and dash families PowerShell treats alike.
bool IsSingleQuote(QChar c);  // ' ‘ ’ ‚ ‛
bool IsDoubleQuote(QChar c);  // " “ ” „
bool IsDash(QChar c);         // - – — ―

}  // namespace hostsim::ps
