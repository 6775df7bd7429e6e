// The values of the simulated hosts' PowerShell: what variables hold and pipelines carry. Scalars
// (null, Boolean, 32- and 64-bit integers, doubles, characters, strings), arrays (Object[]), the
// live data collections of jobs, hashtables, objects with named properties (registry items, error
// records, progress records ...), script blocks, jobs and type literals. A Value is cheap to copy;
// arrays, hashtables and objects are shared by reference, as in PowerShell. A value is used by one
// runspace (thread) at a time, except what a job hands over, which it copies.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace hostsim::ps {

class Value;
struct PsObject;
struct Hashtable;
struct ScriptBlock;
class Job;
using ValueList = std::vector<Value>;

class Value {
public:
    enum class Kind : quint8 {
        Null,
        Bool,
        Int,         // System.Int32
        Long,        // System.Int64
        Double,      // System.Double
        Char,        // System.Char
        String,      // System.String
        Array,       // System.Object[]
        Collection,  // a job's data collection: a list that is not an array
        Hashtable,
        Object,
        Block,  // a script block
        Job,
        Type,  // a type literal ([int]): its name
    };

    Value() = default;
    Value(bool v) : FKind(Kind::Bool), FInt(v ? 1 : 0) {}
    Value(int v) : FKind(Kind::Int), FInt(v) {}
    Value(qint64 v) : FKind(Kind::Long), FInt(v) {}
    Value(double v) : FKind(Kind::Double), FReal(v) {}
    Value(const QString& v) : FKind(Kind::String), FText(v) {}
    Value(const char* v) : FKind(Kind::String), FText(QString::fromUtf8(v)) {}
    static Value Char(QChar c);
    static Value Array(ValueList items);
    static Value Collection(ValueList items);
    static Value Strings(const QStringList& items);  // a String[]
    // An array whose elements are all of one .NET type ("System.String" → String[], "System.Byte").
    static Value TypedArray(ValueList items, const QString& elementType);
    QString ElementType() const { return FKind == Kind::Array ? FText : QString(); }  // "" for Object[]
    static Value Object(std::shared_ptr<PsObject> object);
    static Value Hash(std::shared_ptr<Hashtable> table);
    static Value Block(std::shared_ptr<const ScriptBlock> block);
    static Value JobRef(std::shared_ptr<Job> job);
    static Value TypeLiteral(const QString& name);

    Kind GetKind() const { return FKind; }
    bool IsNull() const { return FKind == Kind::Null; }
    bool IsList() const { return FKind == Kind::Array || FKind == Kind::Collection; }
    bool IsInteger() const { return FKind == Kind::Int || FKind == Kind::Long; }
    bool IsNumber() const { return IsInteger() || FKind == Kind::Double; }
    bool IsString() const { return FKind == Kind::String; }

    qint64 Integer() const { return FInt; }  // Bool, Int, Long, Char
    double Real() const { return FReal; }    // Double
    QChar Character() const { return QChar(static_cast<char16_t>(FInt)); }
    const QString& String() const { return FText; }  // String, Type
    const ValueList& Items() const;                  // Array, Collection (else empty)
    ValueList& MutableItems();                       // Array, Collection
    std::shared_ptr<PsObject> ObjectPtr() const;
    std::shared_ptr<Hashtable> HashPtr() const;
    std::shared_ptr<const ScriptBlock> BlockPtr() const;
    std::shared_ptr<Job> JobPtr() const;

    // The text PowerShell makes of the value ("$x"): a list's elements joined with one blank, null
    // "", a Boolean "True"/"False", a double as .NET writes it, an object its ToString text.
    QString ToText() const;
    // PowerShell's truth: null, 0, "", an empty list are false; a one-element list is its element's
    // truth; any other list, object or block is true.
    bool ToBool() const;
    // The elements a pipeline sends: a list's elements, nothing for null, else the value itself.
    ValueList Enumerate() const;
    // The .NET type name ("System.String", "System.Object[]" ...).
    QString TypeName() const;

private:
    Kind FKind = Kind::Null;
    qint64 FInt = 0;
    double FReal = 0;
    QString FText;
    std::shared_ptr<void> FRef;
};

// An object with named properties (names ignoring case, kept in order).
struct PsObject {
    QString TypeName = QStringLiteral("System.Management.Automation.PSCustomObject");
    std::vector<std::pair<QString, Value>> Properties;
    std::optional<QString> Text;  // ToString(); the type name when unset

    const Value* Find(const QString& name) const;
    void Set(const QString& name, const Value& value);
};

// @{...}: keys ignoring case when they are texts, in insertion order.
struct Hashtable {
    std::vector<std::pair<Value, Value>> Entries;
    Value* Find(const Value& key);
    void Set(const Value& key, const Value& value);
};

// An error record as $Error and catch blocks see it: its text is the message.
Value MakeErrorRecord(
    const QString& message, const QString& errorId = QString(),
    const QString& category = QStringLiteral("NotSpecified"), const Value& target = Value(),
    const QString& exceptionType = QStringLiteral("System.Management.Automation.RuntimeException"));
bool IsErrorRecord(const Value& v);

// A double as .NET's ToString() writes it: up to 15 significant digits, "1E+20", "NaN", "Infinity".
QString DoubleText(double d);

}  // namespace hostsim::ps
