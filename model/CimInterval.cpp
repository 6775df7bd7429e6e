// The WMI interval text conversions.
#include "model/CimInterval.h"

#include "platform/rtl/Text.h"

#include <stdexcept>

// Padding never cuts: text longer than 14 characters keeps its full length.
QString ToCimInterval(const QString& AText) {
    return AText.rightJustified(14, u'0') + QStringLiteral(".000000:000");
}

QString FromCimInterval(const QString& AText) {
    const qsizetype dot = AText.indexOf(u'.');
    const QString digits = dot < 0 ? AText : AText.left(dot);
    int value = 0;
    if (!rtl::TryStrToInt(digits, value))
        throw std::invalid_argument(("'" + digits + "' is not a valid integer value").toStdString());
    // Going through an int drops the padding: "00000000000090.000000:000" comes back as "90".
    return QString::number(value);
}
