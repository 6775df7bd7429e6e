// Values: their text, truth and enumeration as PowerShell defines them.
#include "hostsim/ps/Value.h"

#include "hostsim/ps/Ast.h"
#include "hostsim/ps/Jobs.h"

#include <cmath>

namespace hostsim::ps {

namespace {
// Items() returns a reference, so a value that is no list needs an empty list that outlives the
// call. One static list serves every such value, and C++ initialises it once even when several
// threads arrive together.
const ValueList& EmptyList() {
    static const ValueList empty;
    return empty;
}
}  // namespace

// The UTF-16 code unit goes into FInt, so ToBool can test a character like an integer: '0' is 48
// and therefore true, and only U+0000 is false.
Value Value::Char(QChar c) {
    Value v;
    v.FKind = Kind::Char;
    v.FInt = c.unicode();
    return v;
}

Value Value::Array(ValueList items) {
    Value v;
    v.FKind = Kind::Array;
    v.FRef = std::make_shared<ValueList>(std::move(items));
    return v;
}

// Storage is the same as an array's, so Items() reads both alike; the kind alone changes the type
// name reported.
Value Value::Collection(ValueList items) {
    Value v = Array(std::move(items));
    v.FKind = Kind::Collection;
    return v;
}

Value Value::Strings(const QStringList& items) {
    ValueList list;
    list.reserve(items.size());
    for (const auto& s : items) list.emplace_back(s);
    return TypedArray(std::move(list), QStringLiteral("System.String"));
}

// For an array FText holds the element type's name, and TypeName() appends "[]" to it. The items
// are neither checked nor converted, so the caller must pass ones that fit.
Value Value::TypedArray(ValueList items, const QString& elementType) {
    Value v = Array(std::move(items));
    v.FText = elementType;
    return v;
}

// The value shares the caller's object instead of copying it, so a later change through either is
// seen by both. The pointer must not be null: ToText() and TypeName() dereference it unchecked.
Value Value::Object(std::shared_ptr<PsObject> object) {
    Value v;
    v.FKind = Kind::Object;
    v.FRef = std::move(object);
    return v;
}

Value Value::Hash(std::shared_ptr<Hashtable> table) {
    Value v;
    v.FKind = Kind::Hashtable;
    v.FRef = std::move(table);
    return v;
}

// The const is cast away only to fit FRef; BlockPtr() puts it back, so readers still get a
// read-only block.
Value Value::Block(std::shared_ptr<const ScriptBlock> block) {
    Value v;
    v.FKind = Kind::Block;
    v.FRef = std::const_pointer_cast<ScriptBlock>(std::move(block));
    return v;
}

Value Value::JobRef(std::shared_ptr<Job> job) {
    Value v;
    v.FKind = Kind::Job;
    v.FRef = std::move(job);
    return v;
}

Value Value::TypeLiteral(const QString& name) {
    Value v;
    v.FKind = Kind::Type;
    v.FText = name;
    return v;
}

const ValueList& Value::Items() const {
    return IsList() ? *std::static_pointer_cast<ValueList>(FRef) : EmptyList();
}

// Call this on a list only: unlike Items() it does not check the kind, and FRef would be read as
// the wrong type. The write lands in the storage itself, so any value sharing that storage sees
// it.
ValueList& Value::MutableItems() {
    return *std::static_pointer_cast<ValueList>(FRef);
}

// Any other kind gives null, so callers can test the pointer instead of the kind, as IsErrorRecord
// does.
std::shared_ptr<PsObject> Value::ObjectPtr() const {
    return FKind == Kind::Object ? std::static_pointer_cast<PsObject>(FRef) : nullptr;
}

std::shared_ptr<Hashtable> Value::HashPtr() const {
    return FKind == Kind::Hashtable ? std::static_pointer_cast<Hashtable>(FRef) : nullptr;
}

std::shared_ptr<const ScriptBlock> Value::BlockPtr() const {
    return FKind == Kind::Block ? std::static_pointer_cast<const ScriptBlock>(FRef) : nullptr;
}

std::shared_ptr<Job> Value::JobPtr() const {
    return FKind == Kind::Job ? std::static_pointer_cast<Job>(FRef) : nullptr;
}

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 reads 0.3. NaN and the infinities are
// handled first because Qt spells them differently from .NET.
QString DoubleText(double d) {
    if (std::isnan(d)) return QStringLiteral("NaN");
    if (std::isinf(d)) return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    QString t = QString::number(d, 'g', 15);
    const int e = t.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        // .NET writes the exponent with a sign and at least two digits: 1E+20, 1E-05.
        QString mantissa = t.left(e);
        QString exp = t.mid(e + 1);
        QChar sign = QLatin1Char('+');
        // The sign comes off before the padding, which counts characters: "-5" already has two and
        // would miss its zero.
        if (exp.startsWith(QLatin1Char('-')) || exp.startsWith(QLatin1Char('+'))) {
            sign = exp[0];
            exp = exp.mid(1);
        }
        while (exp.size() < 2) exp.prepend(QLatin1Char('0'));
        t = mantissa + QLatin1Char('E') + sign + exp;
    }
    return t;
}

QString Value::ToText() const {
    switch (FKind) {
        case Kind::Null:
            return QString();
        case Kind::Bool:
            return FInt ? QStringLiteral("True") : QStringLiteral("False");
        case Kind::Int:
        case Kind::Long:
            return QString::number(FInt);
        case Kind::Double:
            return DoubleText(FReal);
        case Kind::Char:
            return QString(Character());
        case Kind::String:
            return FText;
        case Kind::Array:
        case Kind::Collection: {
            // Nested lists join their texts too; past a sane depth a list stands for its type.
            static thread_local int depth = 0;
            // The counter is 0 in the outermost call, so 65 nested levels are joined and the next
            // gives its type name. This ends the recursion for a list that contains itself. Each
            // thread counts its own nesting.
            if (depth > 64) return TypeName();
            ++depth;
            QStringList parts;
            for (const auto& v : Items()) parts << v.ToText();
            --depth;
            // A null item contributes empty text but keeps its separator, so 1, null, 2 gives "1
            // 2" with two spaces.
            return parts.join(QLatin1Char(' '));
        }
        case Kind::Hashtable:
            return QStringLiteral("System.Collections.Hashtable");
        case Kind::Object: {
            const auto o = ObjectPtr();
            // An object's own text wins over its type name; that is how an error record reads as
            // its message.
            return o->Text ? *o->Text : o->TypeName;
        }
        case Kind::Block:
            return BlockPtr()->Text;
        case Kind::Job:
            return QStringLiteral("System.Management.Automation.PSRemotingJob");
        case Kind::Type:
            return FText;
    }
    return QString();
}

bool Value::ToBool() const {
    switch (FKind) {
        case Kind::Null:
            return false;
        case Kind::Bool:
        case Kind::Int:
        case Kind::Long:
        case Kind::Char:
            return FInt != 0;
        case Kind::Double:
            return FReal != 0;
        case Kind::String:
            // Only the length counts, so "0" and "False" are both true.
            return !FText.isEmpty();
        case Kind::Array:
        case Kind::Collection: {
            const auto& items = Items();
            if (items.empty()) return false;
            // A single item decides for its list, so a list of just 0 is false. If that item is
            // itself a list, only its emptiness matters: a list holding the list (0) is true.
            if (items.size() == 1) return items[0].IsList() ? !items[0].Items().empty() : items[0].ToBool();
            // Two or more items are true whatever they hold, even 0, 0.
            return true;
        }
        // Objects, blocks, jobs, types and hashtables are true by existing, an empty hashtable
        // included.
        default:
            return true;
    }
}

// Unrolls one level only: inner lists stay whole as items, a hashtable goes as one item, and null
// yields nothing.
ValueList Value::Enumerate() const {
    if (IsList()) return Items();
    if (IsNull()) return {};
    return {*this};
}

QString Value::TypeName() const {
    switch (FKind) {
        case Kind::Null:
            return QString();
        case Kind::Bool:
            return QStringLiteral("System.Boolean");
        case Kind::Int:
            return QStringLiteral("System.Int32");
        case Kind::Long:
            return QStringLiteral("System.Int64");
        case Kind::Double:
            return QStringLiteral("System.Double");
        case Kind::Char:
            return QStringLiteral("System.Char");
        case Kind::String:
            return QStringLiteral("System.String");
        case Kind::Array:
            return (FText.isEmpty() ? QStringLiteral("System.Object") : FText) + QStringLiteral("[]");
        case Kind::Collection:
            return QStringLiteral(
                "System.Management.Automation.PSDataCollection`1[System.Management.Automation.PSObject]");
        case Kind::Hashtable:
            return QStringLiteral("System.Collections.Hashtable");
        case Kind::Object:
            return ObjectPtr()->TypeName;
        case Kind::Block:
            return QStringLiteral("System.Management.Automation.ScriptBlock");
        case Kind::Job:
            return QStringLiteral("System.Management.Automation.PSRemotingJob");
        case Kind::Type:
            return QStringLiteral("System.RuntimeType");
    }
    return QString();
}

// The result points into Properties, so don't keep it across a Set that may add a property.
const Value* PsObject::Find(const QString& name) const {
    for (const auto& [n, v] : Properties)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return &v;
    return nullptr;
}

// Replacing a value keeps the property's position and the spelling of its name from when it was
// first added.
void PsObject::Set(const QString& name, const Value& value) {
    for (auto& [n, v] : Properties)
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            v = value;
            return;
        }
    Properties.emplace_back(name, value);
}

namespace {
// Numbers match by text across kinds, so an Int 1 and a Double 1.0, both "1", are one key.
// Otherwise the kinds must agree: the string "1" is a different key from the number 1, while
// "Name" and "NAME" are the same.
bool SameKey(const Value& a, const Value& b) {
    if (a.IsNumber() && b.IsNumber()) return a.ToText() == b.ToText();
    return a.GetKind() == b.GetKind() && a.ToText().compare(b.ToText(), Qt::CaseInsensitive) == 0;
}
}  // namespace

Value* Hashtable::Find(const Value& key) {
    for (auto& [k, v] : Entries)
        if (SameKey(k, key)) return &v;
    return nullptr;
}

// An existing entry keeps its place and its original key; a new key goes to the end, so entries
// stay in insertion order.
void Hashtable::Set(const Value& key, const Value& value) {
    if (Value* v = Find(key))
        *v = value;
    else
        Entries.emplace_back(key, value);
}

// Builds two objects: an exception carrying exceptionType and the message, and a record wrapping
// it. The record's own type name is fixed, since IsErrorRecord recognises it by that. Both carry
// the message as their text.
Value MakeErrorRecord(const QString& message, const QString& errorId, const QString& category,
                      const Value& target, const QString& exceptionType) {
    auto exception = std::make_shared<PsObject>();
    exception->TypeName = exceptionType;
    exception->Text = message;
    exception->Set(QStringLiteral("Message"), message);
    auto record = std::make_shared<PsObject>();
    record->TypeName = QStringLiteral("System.Management.Automation.ErrorRecord");
    record->Text = message;
    record->Set(QStringLiteral("Exception"), Value::Object(exception));
    // Without an id the message stands in, so this property is empty only when both are.
    record->Set(QStringLiteral("FullyQualifiedErrorId"), errorId.isEmpty() ? message : errorId);
    record->Set(QStringLiteral("CategoryInfo"), category);
    record->Set(QStringLiteral("TargetObject"), target);
    return Value::Object(record);
}

bool IsErrorRecord(const Value& v) {
    const auto o = v.ObjectPtr();
    return o && o->TypeName == QLatin1String("System.Management.Automation.ErrorRecord");
}

}  // namespace hostsim::ps
