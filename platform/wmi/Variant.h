// Automation values as the WMI scripting API delivers them: empty, null, Boolean, the integer kinds
// (8-bit unsigned, 16- and 32-bit signed; a CIM uint32 arrives as a signed 32-bit value and 64-bit
// integers arrive as strings), floating point, strings (date-times are strings too), arrays and
// embedded objects. A Variant is a value: copies are independent and safe to pass between threads.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <variant>

namespace wmi {

struct ObjectData;

// The CIM types of properties and parameters (the platform's own numbering).
enum class CimType : int {
    SInt8 = 16,
    UInt8 = 17,
    SInt16 = 2,
    UInt16 = 18,
    SInt32 = 3,
    UInt32 = 19,
    SInt64 = 20,
    UInt64 = 21,
    Real32 = 4,
    Real64 = 5,
    Boolean = 11,
    String = 8,
    DateTime = 101,
    Reference = 102,
    Char16 = 103,
    Object = 13,
};
QString CimTypeName(CimType t);  // "uint32", "string", "datetime", "reference", "object" ...
bool CimTypeFromName(const QString& name, CimType& t);  // the inverse, ignoring case ("ref" accepted too)

enum class VarType { Empty, Null, Bool, UInt8, Int16, Int32, Int64, Real32, Real64, String, Object, Array };

class Variant {
public:
    Variant() = default;  // empty
    static Variant Null();
    Variant(bool v);
    Variant(int v);     // Int32
    Variant(qint64 v);  // Int64 (our own callers; the scripting API never delivers one)
    Variant(double v);
    Variant(const QString& v);
    Variant(const char* v);
    Variant(const QList<Variant>& elements);            // array
    Variant(std::shared_ptr<const ObjectData> object);  // embedded object (a snapshot)
    static Variant UInt8(quint8 v);
    static Variant Int16(qint16 v);
    static Variant Real32(float v);
    static Variant Bytes(const QByteArray& bytes);     // array of UInt8
    static Variant Strings(const QStringList& items);  // array of String

    VarType Type() const;
    bool IsEmpty() const { return Type() == VarType::Empty; }
    bool IsNull() const { return Type() == VarType::Null; }
    bool IsEmptyOrNull() const { return IsEmpty() || IsNull(); }
    bool IsArray() const { return Type() == VarType::Array; }
    bool IsObject() const { return Type() == VarType::Object; }
    bool IsNumber() const;  // any integer or floating kind

    // Conversions follow the automation rules: a string converts when it is a number ("12", "-3",
    // "1.5"), Booleans are -1/0 as numbers and "True"/"False" as text, empty is 0/"", null
    // raises wmi::Error (type mismatch) where a number is asked for and gives "" as text.
    // A real becomes an integer rounded half to even (2.5 -> 2); a value out of the asked range
    // raises type mismatch too. ToString of a real is its shortest round-trip text ("1.5", "100");
    // of an array or object it is "" (CimValueAsText gives those a text).
    bool ToBool() const;
    qint32 ToInt() const;
    qint64 ToInt64() const;
    double ToDouble() const;
    QString ToString() const;
    QList<Variant> ToArray() const;    // elements of an array; a non-array gives an empty list
    QByteArray ToBytes() const;        // an array of integers as bytes
    QStringList ToStringList() const;  // each element's ToString()
    std::shared_ptr<const ObjectData> ToObjectData() const;  // null unless an object

    // Same kind and same value: arrays element-wise, embedded objects by content (ObjectData's ==),
    // so a value read back from CIM-XML equals the one written.
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }

private:
    struct NullTag {
        bool operator==(const NullTag&) const { return true; }
    };
    using Array = std::shared_ptr<const QList<Variant>>;
    using Storage = std::variant<std::monostate, NullTag, bool, quint8, qint16, qint32, qint64, float, double,
                                 QString, std::shared_ptr<const ObjectData>, Array>;
    Storage FValue;
};

// Converts a value to the form the scripting API delivers for a property of that CIM type (uint32 as
// signed 32-bit, 64-bit as decimal text, uint16 as Int32, sint8 as Int16, char16 as Int16 ...;
// an array property element-wise). Raises wmi::Error (type mismatch) when it cannot convert.
Variant CoerceToCim(const Variant& value, CimType type, bool isArray);

}  // namespace wmi
