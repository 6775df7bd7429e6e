// GUID texts.
#include "platform/rtl/Guid.h"

namespace rtl {

QString GUIDToString(const QUuid& guid) {
    return guid.toString(QUuid::WithBraces).toUpper();
}

QString CreateGuid() {
    return GUIDToString(QUuid::createUuid());
}

QString CreateGuidNoBraces() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace rtl
