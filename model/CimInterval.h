// The WMI interval text conversions: a count of seconds to and from the CIM interval form.
#pragma once

#include <QString>

// 90 -> "00000000000090.000000:000" (the number right-aligned in the 14 digits, not split up).
QString ToCimInterval(const QString& AText);
// The digits before the first "." read as one integer; raises std::invalid_argument when they are not one.
QString FromCimInterval(const QString& AText);
