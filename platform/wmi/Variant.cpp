// Automation values: the conversions between kinds and the form each CIM type is delivered in.
#include "platform/wmi/Variant.h"

#include "platform/wmi/CimXml.h"
#include "platform/wmi/Error.h"
#include "platform/wmi/ObjectData.h"

#include <QLocale>
#include <cfloat>
#include <cmath>
#include <limits>

namespace wmi {

namespace {

[[noreturn]] void Mismatch() {
    throw Error(codes::TypeMismatch);
}

// Rounds half to even, as automation does when a real becomes an integer (2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double d) {
    double f = std::floor(d);
    const double diff = d - f;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
    return f;
}

qint64 RealToInt64(double d) {
    if (!std::isfinite(d)) Mismatch();
    const double r = RoundHalfEven(d);
    // 2^63 is exact in a double; anything at or beyond it does not fit.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) Mismatch();
    return static_cast<qint64>(r);
}

enum class NumberKind { None, Integer, Real };

// A text as a number: integers exactly over the whole 64-bit range, anything else as a real.
// Blanks around the number are allowed, as automation allows them.
NumberKind ParseNumber(const QString& text, qint64& integer, double& real) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return NumberKind::None;
    bool ok = false;
    integer = t.toLongLong(&ok, 10);
    if (ok) return NumberKind::Integer;
    real = QLocale::c().toDouble(t, &ok);
    if (ok && std::isfinite(real)) return NumberKind::Real;
    return NumberKind::None;
}

QString Real64Text(double d) {
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// The shortest text that reads back as the same float (not as the same double: 0.1f is "0.1").
QString Real32Text(float f) {
    if (!std::isfinite(f)) return Real64Text(static_cast<double>(f));
    for (int precision = 1; precision <= 9; ++precision) {
        const double rounded = QString::number(static_cast<double>(f), 'g', precision).toDouble();
        if (static_cast<float>(rounded) == f) return Real64Text(rounded);  // lets Qt pick "100" over "1e+02"
    }
    return Real64Text(static_cast<double>(f));
}

qint64 IntegerInRange(const Variant& v, qint64 low, qint64 high) {
    const qint64 x = v.ToInt64();
    if (x < low || x > high) Mismatch();
    return x;
}

quint64 ToUInt64(const Variant& v) {
    if (v.Type() == VarType::String) {
        const QString t = v.ToString().trimmed();
        if (!t.startsWith(QLatin1Char('-'))) {
            bool ok = false;
            const quint64 u = t.toULongLong(&ok, 10);
            if (ok) return u;
        }
        qint64 i = 0;
        double d = 0;
        switch (ParseNumber(t, i, d)) {
            case NumberKind::Integer:
                if (i < 0) Mismatch();
                return static_cast<quint64>(i);
            case NumberKind::Real: {
                const double r = RoundHalfEven(d);
                if (r < 0 || r >= 18446744073709551616.0) Mismatch();
                return static_cast<quint64>(r);
            }
            case NumberKind::None:
                Mismatch();
        }
    }
    if (v.Type() == VarType::Real32 || v.Type() == VarType::Real64) {
        const double d = v.ToDouble();
        if (!std::isfinite(d)) Mismatch();
        const double r = RoundHalfEven(d);
        if (r < 0 || r >= 18446744073709551616.0) Mismatch();
        return static_cast<quint64>(r);
    }
    const qint64 x = v.ToInt64();
    if (x < 0) Mismatch();
    return static_cast<quint64>(x);
}

Variant CoerceScalar(const Variant& v, CimType type) {
    if (v.IsEmptyOrNull()) return Variant::Null();
    if (v.IsArray()) Mismatch();
    switch (type) {
        case CimType::UInt8:
            return Variant::UInt8(static_cast<quint8>(IntegerInRange(v, 0, 255)));
        case CimType::SInt8:
            return Variant::Int16(static_cast<qint16>(IntegerInRange(v, -128, 127)));
        case CimType::SInt16:
            return Variant::Int16(static_cast<qint16>(IntegerInRange(v, -32768, 32767)));
        case CimType::Char16: {
            // A character arrives as its 16 bits in a signed 16-bit integer; a one-character text that
            // is not a digit is taken as that character.
            if (v.Type() == VarType::String) {
                const QString s = v.ToString();
                qint64 i = 0;
                double d = 0;
                if (s.size() == 1 && ParseNumber(s, i, d) == NumberKind::None)
                    return Variant::Int16(static_cast<qint16>(s.at(0).unicode()));
            }
            const auto bits = static_cast<quint16>(IntegerInRange(v, -32768, 65535));
            return Variant::Int16(static_cast<qint16>(bits));
        }
        case CimType::UInt16:
            return Variant(static_cast<int>(IntegerInRange(v, 0, 65535)));
        case CimType::SInt32:
            return Variant(static_cast<int>(
                IntegerInRange(v, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max())));
        case CimType::UInt32: {
            // The same 32 bits, read as signed: 4294967295 arrives as -1. Signed input is accepted so
            // that a value already in that form converts to itself.
            const auto bits = static_cast<quint32>(
                IntegerInRange(v, std::numeric_limits<qint32>::min(), std::numeric_limits<quint32>::max()));
            return Variant(static_cast<int>(static_cast<qint32>(bits)));
        }
        case CimType::SInt64: {
            if (v.Type() == VarType::String) {
                qint64 i = 0;
                double d = 0;
                switch (ParseNumber(v.ToString(), i, d)) {
                    case NumberKind::Integer:
                        return Variant(QString::number(i));
                    case NumberKind::Real:
                        return Variant(QString::number(RealToInt64(d)));
                    case NumberKind::None:
                        Mismatch();
                }
            }
            return Variant(QString::number(v.ToInt64()));
        }
        case CimType::UInt64:
            return Variant(QString::number(ToUInt64(v)));
        case CimType::Real32: {
            const double d = v.ToDouble();
            if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) Mismatch();
            return Variant::Real32(static_cast<float>(d));
        }
        case CimType::Real64:
            return Variant(v.ToDouble());
        case CimType::Boolean:
            return Variant(v.ToBool());
        case CimType::String:
        case CimType::DateTime:
        case CimType::Reference:
            if (v.IsObject()) return Variant(cimxml::WriteInstance(*v.ToObjectData()));
            return Variant(v.ToString());
        case CimType::Object:
            if (v.IsObject()) return v;
            Mismatch();
    }
    Mismatch();
}

struct TypeName {
    CimType Type;
    const char* Name;
};
constexpr TypeName TypeNames[] = {
    {CimType::SInt8, "sint8"},       {CimType::UInt8, "uint8"},         {CimType::SInt16, "sint16"},
    {CimType::UInt16, "uint16"},     {CimType::SInt32, "sint32"},       {CimType::UInt32, "uint32"},
    {CimType::SInt64, "sint64"},     {CimType::UInt64, "uint64"},       {CimType::Real32, "real32"},
    {CimType::Real64, "real64"},     {CimType::Boolean, "boolean"},     {CimType::String, "string"},
    {CimType::DateTime, "datetime"}, {CimType::Reference, "reference"}, {CimType::Char16, "char16"},
    {CimType::Object, "object"},
};

}  // namespace

QString CimTypeName(CimType t) {
    for (const auto& n : TypeNames)
        if (n.Type == t) return QLatin1String(n.Name);
    return QString();
}

bool CimTypeFromName(const QString& name, CimType& t) {
    for (const auto& n : TypeNames) {
        if (name.compare(QLatin1String(n.Name), Qt::CaseInsensitive) == 0) {
            t = n.Type;
            return true;
        }
    }
    if (name.compare(QLatin1String("ref"), Qt::CaseInsensitive) == 0) {
        t = CimType::Reference;
        return true;
    }
    return false;
}

Variant Variant::Null() {
    Variant v;
    v.FValue = NullTag{};
    return v;
}

Variant::Variant(bool v) : FValue(v) {}
Variant::Variant(int v) : FValue(static_cast<qint32>(v)) {}
Variant::Variant(qint64 v) : FValue(v) {}
Variant::Variant(double v) : FValue(v) {}
Variant::Variant(const QString& v) : FValue(v) {}
Variant::Variant(const char* v) : FValue(QString::fromUtf8(v)) {}
Variant::Variant(const QList<Variant>& elements) : FValue(std::make_shared<const QList<Variant>>(elements)) {}
Variant::Variant(std::shared_ptr<const ObjectData> object) {
    if (object)
        FValue = std::move(object);
    else
        FValue = NullTag{};
}

Variant Variant::UInt8(quint8 v) {
    Variant r;
    r.FValue = v;
    return r;
}

Variant Variant::Int16(qint16 v) {
    Variant r;
    r.FValue = v;
    return r;
}

Variant Variant::Real32(float v) {
    Variant r;
    r.FValue = v;
    return r;
}

Variant Variant::Bytes(const QByteArray& bytes) {
    QList<Variant> elements;
    elements.reserve(bytes.size());
    for (char c : bytes) elements.append(UInt8(static_cast<quint8>(c)));
    return Variant(elements);
}

Variant Variant::Strings(const QStringList& items) {
    QList<Variant> elements;
    elements.reserve(items.size());
    for (const QString& s : items) elements.append(Variant(s));
    return Variant(elements);
}

// The storage's alternatives are declared in the order of VarType.
VarType Variant::Type() const {
    return static_cast<VarType>(FValue.index());
}

bool Variant::IsNumber() const {
    switch (Type()) {
        case VarType::UInt8:
        case VarType::Int16:
        case VarType::Int32:
        case VarType::Int64:
        case VarType::Real32:
        case VarType::Real64:
            return true;
        default:
            return false;
    }
}

bool Variant::ToBool() const {
    switch (Type()) {
        case VarType::Empty:
            return false;
        case VarType::Bool:
            return std::get<bool>(FValue);
        case VarType::Real32:
            return std::get<float>(FValue) != 0.0f;
        case VarType::Real64:
            return std::get<double>(FValue) != 0.0;
        case VarType::UInt8:
        case VarType::Int16:
        case VarType::Int32:
        case VarType::Int64:
            return ToInt64() != 0;
        case VarType::String: {
            const QString t = std::get<QString>(FValue).trimmed();
            if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
            if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
            qint64 i = 0;
            double d = 0;
            switch (ParseNumber(t, i, d)) {
                case NumberKind::Integer:
                    return i != 0;
                case NumberKind::Real:
                    return d != 0.0;
                case NumberKind::None:
                    Mismatch();
            }
            Mismatch();
        }
        default:
            Mismatch();
    }
}

qint64 Variant::ToInt64() const {
    switch (Type()) {
        case VarType::Empty:
            return 0;
        case VarType::Bool:
            return std::get<bool>(FValue) ? -1 : 0;
        case VarType::UInt8:
            return std::get<quint8>(FValue);
        case VarType::Int16:
            return std::get<qint16>(FValue);
        case VarType::Int32:
            return std::get<qint32>(FValue);
        case VarType::Int64:
            return std::get<qint64>(FValue);
        case VarType::Real32:
            return RealToInt64(static_cast<double>(std::get<float>(FValue)));
        case VarType::Real64:
            return RealToInt64(std::get<double>(FValue));
        case VarType::String: {
            qint64 i = 0;
            double d = 0;
            switch (ParseNumber(std::get<QString>(FValue), i, d)) {
                case NumberKind::Integer:
                    return i;
                case NumberKind::Real:
                    return RealToInt64(d);
                case NumberKind::None:
                    Mismatch();
            }
            Mismatch();
        }
        default:
            Mismatch();
    }
}

qint32 Variant::ToInt() const {
    const qint64 v = ToInt64();
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max()) Mismatch();
    return static_cast<qint32>(v);
}

double Variant::ToDouble() const {
    switch (Type()) {
        case VarType::Empty:
            return 0.0;
        case VarType::Real32:
            return static_cast<double>(std::get<float>(FValue));
        case VarType::Real64:
            return std::get<double>(FValue);
        case VarType::Bool:
        case VarType::UInt8:
        case VarType::Int16:
        case VarType::Int32:
        case VarType::Int64:
            return static_cast<double>(ToInt64());
        case VarType::String: {
            qint64 i = 0;
            double d = 0;
            switch (ParseNumber(std::get<QString>(FValue), i, d)) {
                case NumberKind::Integer:
                    return static_cast<double>(i);
                case NumberKind::Real:
                    return d;
                case NumberKind::None:
                    Mismatch();
            }
            Mismatch();
        }
        default:
            Mismatch();
    }
}

QString Variant::ToString() const {
    switch (Type()) {
        case VarType::Bool:
            return std::get<bool>(FValue) ? QStringLiteral("True") : QStringLiteral("False");
        case VarType::UInt8:
        case VarType::Int16:
        case VarType::Int32:
        case VarType::Int64:
            return QString::number(ToInt64());
        case VarType::Real32:
            return Real32Text(std::get<float>(FValue));
        case VarType::Real64:
            return Real64Text(std::get<double>(FValue));
        case VarType::String:
            return std::get<QString>(FValue);
        default:
            return QString();  // empty, null, arrays and objects
    }
}

QList<Variant> Variant::ToArray() const {
    if (const Array* a = std::get_if<Array>(&FValue)) return **a;
    return {};
}

QByteArray Variant::ToBytes() const {
    QByteArray bytes;
    if (const Array* a = std::get_if<Array>(&FValue)) {
        bytes.reserve((*a)->size());
        for (const Variant& e : **a) bytes.append(static_cast<char>(static_cast<quint8>(e.ToInt64() & 0xFF)));
    }
    return bytes;
}

QStringList Variant::ToStringList() const {
    QStringList items;
    if (const Array* a = std::get_if<Array>(&FValue)) {
        items.reserve((*a)->size());
        for (const Variant& e : **a) items.append(e.ToString());
    }
    return items;
}

std::shared_ptr<const ObjectData> Variant::ToObjectData() const {
    if (const auto* o = std::get_if<std::shared_ptr<const ObjectData>>(&FValue)) return *o;
    return nullptr;
}

bool Variant::operator==(const Variant& other) const {
    if (FValue.index() != other.FValue.index()) return false;
    if (const Array* a = std::get_if<Array>(&FValue)) {
        const Array& b = std::get<Array>(other.FValue);
        return a->get() == b.get() || **a == *b;
    }
    if (const auto* o = std::get_if<std::shared_ptr<const ObjectData>>(&FValue)) {
        const auto& p = std::get<std::shared_ptr<const ObjectData>>(other.FValue);
        return o->get() == p.get() || **o == *p;
    }
    return FValue == other.FValue;
}

Variant CoerceToCim(const Variant& value, CimType type, bool isArray) {
    if (value.IsEmptyOrNull()) return Variant::Null();
    if (!isArray) return CoerceScalar(value, type);
    const QList<Variant> elements = value.IsArray() ? value.ToArray() : QList<Variant>{value};
    QList<Variant> coerced;
    coerced.reserve(elements.size());
    for (const Variant& e : elements) coerced.append(CoerceScalar(e, type));
    return Variant(coerced);
}

}  // namespace wmi
