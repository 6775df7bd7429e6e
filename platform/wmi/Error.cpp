// The WMI layer's exception: code, platform text and the code as the platform prints it.
#include "platform/wmi/Error.h"

namespace wmi {

QString MessageForCode(quint32 code) {
    switch (code) {
        case codes::Failed:
            return QStringLiteral("Generic failure");
        case codes::NotFound:
            return QStringLiteral("Not found");
        case codes::AccessDeniedWbem:
            return QStringLiteral("Access denied");
        case codes::TypeMismatch:
            return QStringLiteral("Type mismatch");
        case codes::InvalidParameter:
            return QStringLiteral("Invalid parameter");
        case codes::NotSupported:
            return QStringLiteral("Not supported");
        case codes::InvalidNamespace:
            return QStringLiteral("Invalid namespace");
        case codes::InvalidClass:
            return QStringLiteral("Invalid class");
        case codes::InvalidOperation:
            return QStringLiteral("Invalid operation");
        case codes::InvalidQuery:
            return QStringLiteral("Invalid query");
        case codes::InvalidMethod:
            return QStringLiteral("Invalid method");
        case codes::InvalidMethodParameters:
            return QStringLiteral("Invalid method Parameter(s)");
        case codes::InvalidObjectPath:
            return QStringLiteral("Invalid object path");
        case codes::AccessDenied:
            return QStringLiteral("Access is denied.");
        case codes::RpcUnavailable:
            return QStringLiteral("The RPC server is unavailable.");
        case codes::TimedOut:
            return QStringLiteral("Timed out");
        default:
            return QStringLiteral("Unknown error");
    }
}

Error::Error(quint32 code) : Error(code, MessageForCode(code)) {}

Error::Error(quint32 code, const QString& message)
    : std::runtime_error(message.toUtf8().toStdString()), FCode(code), FMessage(message) {}

QString Error::CodeText() const {
    return QStringLiteral("0x") + QStringLiteral("%1").arg(FCode, 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace wmi
