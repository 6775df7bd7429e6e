// Conversions as PowerShell's language makes them: numbers from texts, casts to the types scripts
// name, type tests, deep copies for other threads, and the host's text of an output object.
#include "hostsim/ps/Jobs.h"
#include "hostsim/ps/Runtime.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace hostsim::ps {

// Builds the record and throws it as a PsError. The conversions below fail through here, which is
// why TryConvertTo has just one type to catch.
void Throw(const QString& message, const QString& errorId, const QString& category, bool scriptTerminating) {
    throw PsError{MakeErrorRecord(message, errorId, category), scriptTerminating, false};
}

void ThrowTyped(const QString& message, const QString& errorId, const QString& category,
                const QString& exceptionType) {
    throw PsError{MakeErrorRecord(message, errorId, category, Value(), exceptionType), false, false};
}

namespace {

// Takes off a sign, then a size suffix, and reads the rest as hexadecimal, integer or floating
// point, in that order. Blank text is 0. The output is written only on success: an Int if the
// result fits 32 bits, else a Long, or a Double from the floating-point route.
bool NumberFromText(QString t, Value& out) {
    t = t.trimmed();
    if (t.isEmpty()) {
        out = 0;
        return true;
    }
    bool negative = false;
    // The sign goes first so that the prefix test further down also sees -0x10, which gives -16.
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t[0] == QLatin1Char('-');
        t = t.mid(1);
    }
    qint64 multiplier = 1;
    const QString lower = t.toLower();
    static const std::pair<const char*, qint64> suffixes[] = {
        {"kb", 1LL << 10}, {"mb", 1LL << 20}, {"gb", 1LL << 30}, {"tb", 1LL << 40}, {"pb", 1LL << 50}};
    // The suffix is a factor on whatever number precedes it: 2kb gives 2 * 1024 = 2048, and 1.5kb
    // the Double 1536. A bare kb leaves no digits and fails further down.
    for (const auto& [s, f] : suffixes)
        if (lower.endsWith(QLatin1String(s))) {
            multiplier = f;
            t.chop(2);
            break;
        }
    bool ok = false;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        // Read as unsigned so that all 64 bits can be used, then taken as signed: sixteen f digits
        // become -1.
        const qint64 v = static_cast<qint64>(t.mid(2).toULongLong(&ok, 16));
        if (!ok) return false;
        const qint64 r = (negative ? -v : v) * multiplier;
        out = (r >= std::numeric_limits<int>::min() && r <= std::numeric_limits<int>::max())
                  ? Value(static_cast<int>(r))
                  : Value(r);
        return true;
    }
    const qint64 i = t.toLongLong(&ok);
    if (ok) {
        // The product decides between Int and Long, not the digits: 1gb is still an Int, while 2gb
        // is 2147483648, one above the largest int, and becomes a Long.
        const qint64 r = (negative ? -i : i) * multiplier;
        out = (r >= std::numeric_limits<int>::min() && r <= std::numeric_limits<int>::max())
                  ? Value(static_cast<int>(r))
                  : Value(r);
        return true;
    }
    for (const QChar c : t)
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('e') || c == QLatin1Char('E') ||
              c == QLatin1Char('+') || c == QLatin1Char('-')))
            return false;
    const double d = t.toDouble(&ok);
    if (!ok) return false;
    out = (negative ? -d : d) * static_cast<double>(multiplier);
    return true;
}

[[noreturn]] void CastFailure(const Value& v, const QString& type, const QString& detail) {
    Throw(QStringLiteral("Cannot convert value \"%1\" to type \"%2\". Error: \"%3\"")
              .arg(v.ToText(), type, detail),
          QStringLiteral("InvalidCastFromStringToInteger"), QStringLiteral("InvalidArgument"));
}

// A double to an integer as .NET does: rounding half to even, failing outside the range.
qint64 RoundToInteger(double d, double low, double high, const Value& v, const QString& type) {
    // NaN compares false with both limits, so it needs a test of its own. mid(7) cuts the leading
    // "System." and leaves, say, Int32 for the message.
    if (std::isnan(d) || d < low - 0.5 || d > high + 0.5)
        CastFailure(v, type,
                    QStringLiteral("Value was either too large or too small for an %1.").arg(type.mid(7)));
    // nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5
    // gives 2 and 3.5 gives 4.
    return static_cast<qint64>(std::nearbyint(d));
}

// The shared path of the integer casts: TryNumber makes a number of the value, then the target's
// range is checked. The result is a 64-bit integer even for narrow types, and the callers cast it
// down.
Value IntegerOf(const Value& v, const QString& type, double low, double high) {
    Value n;
    if (!TryNumber(v, n)) CastFailure(v, type, QStringLiteral("Input string was not in a correct format."));
    if (n.GetKind() == Value::Kind::Double)
        return static_cast<qint64>(RoundToInteger(n.Real(), low, high, v, type));
    if (static_cast<double>(n.Integer()) < low || static_cast<double>(n.Integer()) > high)
        CastFailure(v, type,
                    QStringLiteral("Value was either too large or too small for an %1.").arg(type.mid(7)));
    return n.Integer();
}

}  // namespace

// Never throws for a value that is no number: it returns false and leaves the output as it was. An
// array with exactly one element stands for that element, so a nested single text "5" still gives
// 5; an empty or longer array is no number.
bool TryNumber(const Value& v, Value& number) {
    switch (v.GetKind()) {
        case Value::Kind::Null:
            number = 0;
            return true;
        case Value::Kind::Bool:
        case Value::Kind::Char:
            number = static_cast<int>(v.Integer());
            return true;
        case Value::Kind::Int:
        case Value::Kind::Long:
        case Value::Kind::Double:
            number = v;
            return true;
        case Value::Kind::String:
            return NumberFromText(v.String(), number);
        case Value::Kind::Array:
        case Value::Kind::Collection:
            if (v.Items().size() == 1) return TryNumber(v.Items()[0], number);
            return false;
        default:
            return false;
    }
}

// As TryNumber, but failure throws: a text gets the format error, other kinds a message that names
// their type.
Value ToNumber(const Value& v) {
    Value n;
    if (!TryNumber(v, n)) {
        if (v.IsString())
            CastFailure(v, QStringLiteral("System.Int32"),
                        QStringLiteral("Input string was not in a correct format."));
        Throw(QStringLiteral("Cannot convert the \"%1\" value of type \"%2\" to type \"System.Int32\".")
                  .arg(v.ToText(), v.TypeName()),
              QStringLiteral("ConvertToFinalInvalidCastException"), QStringLiteral("InvalidArgument"));
    }
    return n;
}

// Takes whatever TryNumber accepts, so JobsOf can pass on an id as the script gave it: the text
// "3" gives 3, and a text that is no number throws.
qint64 ToInt64(const Value& v) {
    return IntegerOf(v, QStringLiteral("System.Int64"), -9.2233720368547758e18, 9.2233720368547758e18)
        .Integer();
}

int ToInt32(const Value& v) {
    return static_cast<int>(IntegerOf(v, QStringLiteral("System.Int32"), std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max())
                                .Integer());
}

double ToDouble(const Value& v) {
    const Value n = ToNumber(v);
    return n.GetKind() == Value::Kind::Double ? n.Real() : static_cast<double>(n.Integer());
}

// Reduces the spellings of a type name to the short one that ConvertTo and IsInstanceOf compare
// with: System.Int32 becomes int32 and then int. An unknown name gives an empty string. Entries in
// both tables must be lower case, because the name is lowered before the search.
QString CanonicalType(const QString& name) {
    QString t = name.trimmed().toLower();
    if (t.startsWith(QLatin1String("system."))) t = t.mid(7);
    // Several .NET types share one kind here: single, float and decimal all become double, and
    // uint32 becomes long because its upper half does not fit an int.
    static const std::pair<const char*, const char*> aliases[] = {
        {"int32", "int"},
        {"int64", "long"},
        {"boolean", "bool"},
        {"single", "double"},
        {"float", "double"},
        {"decimal", "double"},
        {"uint32", "long"},
        {"uint16", "int"},
        {"int16", "int"},
        {"uint64", "long"},
        {"object[]", "array"},
        {"collections.hashtable", "hashtable"},
        {"management.automation.pscustomobject", "pscustomobject"},
        {"management.automation.psobject", "psobject"},
        {"management.automation.scriptblock", "scriptblock"},
        {"management.automation.errorrecord", "errorrecord"},
        {"management.automation.switchparameter", "switch"},
        {"byte", "byte"}};
    for (const auto& [from, to] : aliases)
        if (t == QLatin1String(from)) return QString::fromLatin1(to);
    static const char* const known[] = {"int",      "long",        "double", "string",    "char",
                                        "bool",     "object",      "array",  "byte[]",    "string[]",
                                        "int[]",    "long[]",      "char[]", "hashtable", "pscustomobject",
                                        "psobject", "scriptblock", "switch", "void",      "errorrecord",
                                        "byte",     "type"};
    for (const char* k : known)
        if (t == QLatin1String(k)) return t;
    return QString();
}

bool TryConvertTo(const Value& v, const QString& typeName, Value& out) {
    // ConvertTo throws before the assignment, so the output keeps its old value on failure.
    // Exceptions other than PsError pass through.
    try {
        out = ConvertTo(v, typeName);
        return true;
    } catch (const PsError&) {
        return false;
    }
}

Value ConvertTo(const Value& v, const QString& typeName) {
    const QString t = CanonicalType(typeName);
    if (t.isEmpty())
        Throw(QStringLiteral("Unable to find type [%1].").arg(typeName), QStringLiteral("TypeNotFound"));
    if (t == QLatin1String("int"))
        return static_cast<int>(IntegerOf(v, QStringLiteral("System.Int32"), std::numeric_limits<int>::min(),
                                          std::numeric_limits<int>::max())
                                    .Integer());
    if (t == QLatin1String("long")) return ToInt64(v);
    // A byte is stored as an Int held to its range, so 256 fails.
    if (t == QLatin1String("byte"))
        return static_cast<int>(IntegerOf(v, QStringLiteral("System.Byte"), 0, 255).Integer());
    if (t == QLatin1String("double")) return ToDouble(v);
    if (t == QLatin1String("string")) return v.ToText();
    if (t == QLatin1String("bool") || t == QLatin1String("switch")) return v.ToBool();
    // A text must be one character long and becomes that character, so "5" is the digit and not
    // code 5. A number is taken as the code: 65 gives A.
    if (t == QLatin1String("char")) {
        if (v.GetKind() == Value::Kind::Char) return v;
        if (v.IsString()) {
            if (v.String().size() != 1)
                CastFailure(v, QStringLiteral("System.Char"),
                            QStringLiteral("String must be exactly one character long."));
            return Value::Char(v.String()[0]);
        }
        const qint64 code = IntegerOf(v, QStringLiteral("System.Char"), 0, 65535).Integer();
        return Value::Char(QChar(static_cast<char16_t>(code)));
    }
    if (t == QLatin1String("array") || t == QLatin1String("string[]") || t == QLatin1String("int[]") ||
        t == QLatin1String("long[]") || t == QLatin1String("byte[]") || t == QLatin1String("char[]")) {
        ValueList items = v.IsNull() ? ValueList{} : v.Enumerate();
        if (t == QLatin1String("array")) return Value::Array(std::move(items));
        // Cuts the brackets, so int[] converts each item as int: the texts "1" and "2" become 1
        // and 2 under the element type System.Int32. One item that cannot be converted fails the
        // whole cast.
        const QString element = t.left(t.size() - 2);
        for (auto& item : items) item = ConvertTo(item, element);
        static const std::pair<const char*, const char*> names[] = {{"string", "System.String"},
                                                                    {"int", "System.Int32"},
                                                                    {"long", "System.Int64"},
                                                                    {"byte", "System.Byte"},
                                                                    {"char", "System.Char"}};
        for (const auto& [from, to] : names)
            if (element == QLatin1String(from))
                return Value::TypedArray(std::move(items), QString::fromLatin1(to));
        return Value::Array(std::move(items));
    }
    if (t == QLatin1String("object") || t == QLatin1String("psobject")) return v;
    if (t == QLatin1String("void")) return Value();
    if (t == QLatin1String("hashtable")) {
        if (v.GetKind() != Value::Kind::Hashtable)
            Throw(QStringLiteral("Cannot convert the \"%1\" value of type \"%2\" to type "
                                 "\"System.Collections.Hashtable\".")
                      .arg(v.ToText(), v.TypeName()),
                  QStringLiteral("ConvertToFinalInvalidCastException"), QStringLiteral("InvalidArgument"));
        return v;
    }
    if (t == QLatin1String("pscustomobject")) {
        // Entries become properties in their order in the table, each key turned into text, so the
        // key 1 names a property "1". Values that are no hashtable pass unchanged.
        if (const auto h = v.HashPtr()) {
            auto o = std::make_shared<PsObject>();
            for (const auto& [key, value] : h->Entries) o->Set(key.ToText(), value);
            return Value::Object(o);
        }
        return v;
    }
    if (t == QLatin1String("scriptblock")) {
        if (v.GetKind() != Value::Kind::Block)
            Throw(QStringLiteral("Cannot convert the \"%1\" value of type \"%2\" to type "
                                 "\"System.Management.Automation.ScriptBlock\".")
                      .arg(v.ToText(), v.TypeName()),
                  QStringLiteral("ConvertToFinalInvalidCastException"), QStringLiteral("InvalidArgument"));
        return v;
    }
    if (t == QLatin1String("errorrecord")) {
        if (IsErrorRecord(v)) return v;
        return MakeErrorRecord(v.ToText());
    }
    if (t == QLatin1String("type")) return Value::TypeLiteral(v.ToText());
    // Every name CanonicalType can return has a branch above, so only a name newly added there
    // would get this far.
    Throw(QStringLiteral("Unable to find type [%1].").arg(typeName), QStringLiteral("TypeNotFound"));
}

// Tests the kind as stored, without converting: an Int is an int and an object but not a long, and
// the text "5" is no int. Null is an instance of nothing, not even of object.
bool IsInstanceOf(const Value& v, const QString& typeName) {
    const QString t = CanonicalType(typeName);
    switch (v.GetKind()) {
        case Value::Kind::Null:
            return false;
        case Value::Kind::Int:
            return t == QLatin1String("int") || t == QLatin1String("object");
        case Value::Kind::Long:
            return t == QLatin1String("long") || t == QLatin1String("object");
        case Value::Kind::Double:
            return t == QLatin1String("double") || t == QLatin1String("object");
        case Value::Kind::String:
            return t == QLatin1String("string") || t == QLatin1String("object");
        case Value::Kind::Char:
            return t == QLatin1String("char") || t == QLatin1String("object");
        case Value::Kind::Bool:
            return t == QLatin1String("bool") || t == QLatin1String("object");
        case Value::Kind::Array:
            return t == QLatin1String("array") || t == QLatin1String("object");
        case Value::Kind::Hashtable:
            return t == QLatin1String("hashtable") || t == QLatin1String("object");
        case Value::Kind::Block:
            return t == QLatin1String("scriptblock") || t == QLatin1String("object");
        case Value::Kind::Object:
            // Error records are of this kind too, so they are told apart: one counts as
            // errorrecord and not as pscustomobject. The last test uses the name as the caller
            // wrote it, because CanonicalType returns an empty string for names outside its
            // tables.
            if (t == QLatin1String("errorrecord")) return IsErrorRecord(v);
            return t == QLatin1String("object") || t == QLatin1String("psobject") ||
                   (t == QLatin1String("pscustomobject") && !IsErrorRecord(v)) ||
                   v.ObjectPtr()->TypeName.compare(typeName, Qt::CaseInsensitive) == 0;
        default:
            return t == QLatin1String("object");
    }
}

namespace {
// Rebuilds containers level by level. Kinds without a case here, among them numbers, texts, script
// blocks and jobs, are returned as they are.
Value Copy(const Value& v, int depth) {
    // Ends the recursion for a container that holds itself. The outermost value is level 0, so
    // what lies at level 65 is returned uncopied.
    if (depth > 64) return v;
    switch (v.GetKind()) {
        case Value::Kind::Array:
        case Value::Kind::Collection: {
            ValueList items;
            items.reserve(v.Items().size());
            for (const auto& i : v.Items()) items.push_back(Copy(i, depth + 1));
            return v.GetKind() == Value::Kind::Array ? Value::Array(std::move(items))
                                                     : Value::Collection(std::move(items));
        }
        case Value::Kind::Object: {
            // The copy constructor takes over the object's other members, such as its type name;
            // the loop then replaces each property's value with a copy.
            auto o = std::make_shared<PsObject>(*v.ObjectPtr());
            for (auto& [name, value] : o->Properties) value = Copy(value, depth + 1);
            return Value::Object(o);
        }
        case Value::Kind::Hashtable: {
            auto h = std::make_shared<Hashtable>();
            for (const auto& [key, value] : v.HashPtr()->Entries)
                h->Entries.emplace_back(Copy(key, depth + 1), Copy(value, depth + 1));
            return Value::Hash(h);
        }
        default:
            return v;
    }
}
}  // namespace

Value DeepCopy(const Value& v) {
    return Copy(v, 0);
}

// Turns the list of a pipeline's results into one value: no items give null, one item gives the
// item itself rather than an array of one, and more give an array.
Value PipelineValue(ValueList items) {
    if (items.empty()) return Value();
    if (items.size() == 1) return items[0];
    return Value::Array(std::move(items));
}

namespace {
// Pads the names to the longest so that the colons line up: with Id and Name the width is 4, and
// Id gets two extra spaces.
QStringList PropertyLines(const std::vector<std::pair<QString, Value>>& props) {
    int width = 0;
    for (const auto& p : props) width = qMax(width, static_cast<int>(p.first.size()));
    QStringList lines;
    for (const auto& [name, value] : props)
        lines << name.leftJustified(width) + QStringLiteral(" : ") + value.ToText();
    return lines;
}
}  // namespace

// Arrays join the lines of their items, so an empty array gives none, like null. Values inside
// objects and hashtables stay on their property's line through ToText and are not laid out
// further.
QStringList FormatForHost(const Value& v) {
    switch (v.GetKind()) {
        case Value::Kind::Null:
            return {};
        case Value::Kind::Array:
        case Value::Kind::Collection: {
            // Counts the arrays open in the current call, one counter per thread so that jobs
            // formatting at the same time do not disturb each other. With 65 open, the next one
            // gives just its type name, which ends an array that contains itself.
            static thread_local int depth = 0;
            if (depth > 64) return {v.TypeName()};
            ++depth;
            QStringList lines;
            for (const auto& item : v.Items()) lines << FormatForHost(item);
            --depth;
            return lines;
        }
        case Value::Kind::Object: {
            const auto o = v.ObjectPtr();
            // A text set on the object takes the place of its property list.
            if (o->Text) return {*o->Text};
            return PropertyLines(o->Properties);
        }
        case Value::Kind::Hashtable: {
            std::vector<std::pair<QString, Value>> props;
            for (const auto& [key, value] : v.HashPtr()->Entries) props.emplace_back(key.ToText(), value);
            return PropertyLines(props);
        }
        case Value::Kind::Job: {
            const auto j = v.JobPtr();
            // State and HasMoreData are asked for at this moment, so printing the same job again
            // may show other values.
            return PropertyLines({{QStringLiteral("Id"), j->Id},
                                  {QStringLiteral("Name"), j->Name},
                                  {QStringLiteral("PSJobTypeName"), j->TypeName},
                                  {QStringLiteral("State"), Job::StateName(j->GetState())},
                                  {QStringLiteral("HasMoreData"), j->HasMoreData()},
                                  {QStringLiteral("Location"), QStringLiteral("localhost")},
                                  {QStringLiteral("Command"), j->Command}});
        }
        default:
            return {v.ToText()};
    }
}

}  // namespace hostsim::ps
