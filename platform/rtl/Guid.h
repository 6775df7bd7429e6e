// GUID texts in the platform's form: "{8-4-4-4-12}" in upper-case hexadecimal. Any thread.
#pragma once

#include <QString>
#include <QUuid>

namespace rtl {

// A new random GUID, "{0A1B2C3D-...}".
QString CreateGuid();
// The same without the braces, "0A1B2C3D-...".
QString CreateGuidNoBraces();
// An existing GUID in the braced upper-case form.
QString GUIDToString(const QUuid& guid);

}  // namespace rtl
