// The one exception of the WMI layer: the platform's error code and message text.
#pragma once

#include <QString>
#include <stdexcept>

namespace wmi {

namespace codes {
constexpr quint32 Failed = 0x80041001;            // "Generic failure"
constexpr quint32 NotFound = 0x80041002;          // "Not found"
constexpr quint32 AccessDeniedWbem = 0x80041003;  // "Access denied"
constexpr quint32 TypeMismatch = 0x80041005;      // "Type mismatch"
constexpr quint32 InvalidParameter = 0x80041008;  // "Invalid parameter"
constexpr quint32 NotSupported = 0x8004100C;      // "Not supported"
constexpr quint32 InvalidNamespace = 0x8004100E;  // "Invalid namespace"
constexpr quint32 InvalidClass = 0x80041010;      // "Invalid class"
constexpr quint32 InvalidOperation = 0x80041016;  // "Invalid operation" (e.g. SpawnInstance_ of an instance)
constexpr quint32 InvalidQuery = 0x80041017;      // "Invalid query"
constexpr quint32 InvalidMethod = 0x8004102E;     // "Invalid method"
constexpr quint32 InvalidMethodParameters = 0x8004102F;  // "Invalid method Parameter(s)"
constexpr quint32 InvalidObjectPath = 0x8004103A;        // "Invalid object path"
constexpr quint32 AccessDenied = 0x80070005;             // "Access is denied."
constexpr quint32 RpcUnavailable = 0x800706BA;           // "The RPC server is unavailable."
constexpr quint32 TimedOut = 0x80043001;                 // "Timed out"
}  // namespace codes

// The platform's message text for a code ("Invalid namespace" ...); "Unknown error" for others.
QString MessageForCode(quint32 code);

class Error : public std::runtime_error {
public:
    explicit Error(quint32 code);  // with the platform's text for the code
    Error(quint32 code, const QString& message);
    quint32 Code() const { return FCode; }
    const QString& Message() const { return FMessage; }  // the platform's text, as a user sees it
    QString Text() const { return FMessage; }
    QString CodeText() const;  // "0x8004100E"
private:
    quint32 FCode;
    QString FMessage;
};

}  // namespace wmi
