// The evaluation of a parsed WHERE condition against one object with the platform's comparison
// rules: system properties, the reading of delivered values by CIM type, LIKE patterns, and the
// texts a condition requires of every object it admits.
#include "hostsim/WqlDetail.h"

namespace hostsim::wql {

// Turns the pattern into one item per element in a single pass, so 'a%[b-d]' becomes a Char, a Run
// and a Set with the range b to d. Literal characters and set members are stored folded, because
// MatchLike folds only the text.
LikePattern CompileLike(const QString& pattern) {
    LikePattern items;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        LikeItem item;
        if (c == u'%') {
            // Adjacent '%' signs collapse into one Run, since a second one could match nothing the
            // first does not.
            if (!items.empty() && items.back().Kind == LikeItem::Shape::Run) continue;
            item.Kind = LikeItem::Shape::Run;
        } else if (c == u'_') {
            item.Kind = LikeItem::Shape::One;
        } else if (c == u'[') {
            item.Kind = LikeItem::Shape::Set;
            qsizetype j = i + 1;
            if (j < n && pattern[j] == u'^') {
                item.Negated = true;
                ++j;
            }
            if (j >= n) Invalid();
            // The search starts one past the first member, so that member can itself be ']'. In
            // '[]]' j is 1 and close is 2, which leaves ']' as the member; '[]' alone finds no
            // close and is invalid.
            const qsizetype close = pattern.indexOf(u']', j + 1);
            if (close < 0) Invalid();
            for (qsizetype k = j; k < close; ++k) {
                // A '-' makes a range only when a right end stands before the closing bracket. In
                // '[a-f]' k + 2 is 3 and close is 4, giving a to f; in '[a-]' both are 3, so 'a'
                // and '-' become separate members.
                if (k + 2 < close && pattern[k + 1] == u'-') {
                    item.Ranges.emplace_back(Fold(pattern[k]), Fold(pattern[k + 2]));
                    k += 2;
                } else {
                    item.Ranges.emplace_back(Fold(pattern[k]), Fold(pattern[k]));
                }
            }
            // The loop's own increment then steps past the ']'.
            i = close;
        } else {
            item.Char = Fold(c);
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Every item but '%' takes exactly one character, so backtracking to the last '%' seen is enough.
bool MatchLike(const LikePattern& pattern, const QString& text) {
    const size_t m = pattern.size();
    const qsizetype n = text.size();
    size_t p = 0;
    qsizetype t = 0;
    // Index of the last '%' passed; runText is the text position from which the items after it
    // were last tried.
    std::optional<size_t> run;
    qsizetype runText = 0;
    while (t < n) {
        // Run has to be tested before Matches, which also returns true for a Run and would make it
        // consume exactly one character.
        if (p < m && pattern[p].Kind == LikeItem::Shape::Run) {
            run = p++;
            runText = t;
        } else if (p < m && pattern[p].Matches(Fold(text[t]))) {
            ++p;
            ++t;
        } else if (run) {
            // On a mismatch, or when the pattern ends before the text, the last '%' swallows one
            // more character and the items after it start over. For '%ab' against 'aab', 'b' fails
            // at text position 1, runText becomes 1 and the retry matches.
            p = *run + 1;
            t = ++runText;
        } else {
            return false;
        }
    }
    while (p < m && pattern[p].Kind == LikeItem::Shape::Run) ++p;
    // The text is used up here. Trailing '%' items can match nothing, but every other item still
    // needs a character, so leftovers mean no match.
    return p == m;
}

namespace {

// Only the sign of order counts: negative when the property's value sorts before the literal,
// positive when after.
bool Holds(CompareOp op, int order) {
    switch (op) {
        case CompareOp::Eq:
            return order == 0;
        case CompareOp::Ne:
            return order != 0;
        case CompareOp::Lt:
            return order < 0;
        case CompareOp::Le:
            return order <= 0;
        case CompareOp::Gt:
            return order > 0;
        case CompareOp::Ge:
            return order >= 0;
    }
    return false;
}

// __this names the object as a whole and has no value to resolve, so Check and Eval test for it
// before they call Resolve.
bool IsThis(const QString& name) {
    return Same(name, u"__this");
}

// A property as a condition sees it: its declared type and its delivered value. System properties
// are computed from the object, since ObjectData keeps none.
struct Resolved {
    wmi::CimType Type = wmi::CimType::String;
    bool IsArray = false;
    wmi::Variant Value = wmi::Variant::Null();
};

// An empty text counts as null, so for a class without a superclass "__SUPERCLASS IS NULL" holds
// and every comparison on __SUPERCLASS is false.
wmi::Variant TextOrNull(const QString& text) {
    return text.isEmpty() ? wmi::Variant::Null() : wmi::Variant(text);
}

// Returning nullopt means the name is not a system property, which differs from a Resolved whose
// value is null. IsSystemName depends on that difference.
std::optional<Resolved> ResolveSystem(const wmi::ObjectData& object, const QString& name) {
    using wmi::CimType;
    if (Same(name, u"__CLASS")) return Resolved{CimType::String, false, TextOrNull(object.ClassName)};
    if (Same(name, u"__SUPERCLASS"))
        return Resolved{CimType::String, false, TextOrNull(object.Derivation.value(0))};
    // Derivation runs from the direct superclass up to the root, so its last entry is the dynasty;
    // a class without superclasses is its own.
    if (Same(name, u"__DYNASTY"))
        return Resolved{
            CimType::String, false,
            TextOrNull(object.Derivation.isEmpty() ? object.ClassName : object.Derivation.last())};
    if (Same(name, u"__GENUS")) return Resolved{CimType::SInt32, false, wmi::Variant(object.IsClass ? 1 : 2)};
    if (Same(name, u"__SERVER")) return Resolved{CimType::String, false, TextOrNull(object.Server)};
    if (Same(name, u"__NAMESPACE")) return Resolved{CimType::String, false, TextOrNull(object.Namespace)};
    if (Same(name, u"__RELPATH")) return Resolved{CimType::String, false, TextOrNull(object.RelPath())};
    if (Same(name, u"__PATH"))
        return Resolved{CimType::String, false,
                        object.Server.isEmpty() ? wmi::Variant::Null() : wmi::Variant(object.Path())};
    // Marked as an array, so Check refuses comparisons and LIKE on it and lets only the null tests
    // through.
    if (Same(name, u"__DERIVATION"))
        return Resolved{CimType::String, true, wmi::Variant::Strings(object.Derivation)};
    if (Same(name, u"__PROPERTY_COUNT"))
        return Resolved{CimType::SInt32, false, wmi::Variant(int(object.Properties.size()))};
    return std::nullopt;
}

// Recognition depends on the name alone, so an empty object serves as the probe and the list of
// names lives only in ResolveSystem.
bool IsSystemName(const QString& name) {
    // Never destroyed: a query left behind by its caller may still be parsed at exit.
    static const wmi::ObjectData& probe = *new wmi::ObjectData;
    return IsThis(name) || ResolveSystem(probe, name).has_value();
}

Resolved Resolve(const wmi::ObjectData& object, const QString& name) {
    // The object's own properties come first; the system names are tried only when Find has no
    // match.
    if (const wmi::PropertyData* p = object.Find(name)) return Resolved{p->Type, p->IsArray, p->Value};
    if (auto system = ResolveSystem(object, name)) return *system;
    Invalid();  // the platform refuses a condition on a property the class lacks
}

// A value sorted into the few kinds that Order distinguishes. Kind tells which of the other
// members is meaningful.
struct Value {
    enum class Type { Null, Number, Bool, Text, Object };
    Type Kind = Type::Null;
    Number Num;
    bool Bool = false;
    QString Text;
    std::shared_ptr<const wmi::ObjectData> Object;
};

// Text that does not parse as a number becomes a Null value, so comparisons on it are false
// instead of raising an error.
Value NumberValue(std::optional<Number> n) {
    Value v;
    if (n) {
        v.Kind = Value::Type::Number;
        v.Num = *n;
    }
    return v;
}

// Reads the delivered value back as its CIM type means it: a uint32 arrives as a signed 32-bit
// value and 64-bit integers arrive as decimal text.
Value Classify(const Resolved& r) {
    using wmi::CimType;
    using wmi::VarType;
    const wmi::Variant& x = r.Value;
    Value v;
    // Tested before the declared type, so a null of any CIM type ends up as Null.
    if (x.IsEmptyOrNull()) return v;
    switch (r.Type) {
        case CimType::SInt8:
        case CimType::UInt8:
        case CimType::SInt16:
        case CimType::UInt16:
        case CimType::SInt32:
        case CimType::UInt32:
        case CimType::SInt64:
        case CimType::UInt64:
        case CimType::Char16:
        case CimType::Real32:
        case CimType::Real64:
            if (x.Type() == VarType::String) return NumberValue(ParseNumber(x.ToString()));
            if (x.Type() == VarType::Real32 || x.Type() == VarType::Real64)
                return NumberValue(Number::FromReal(x.ToDouble()));
            // 4294967295 arrives as the Int32 -1; the cast to quint32 restores it. Read as signed,
            // it would sort below zero.
            if (r.Type == CimType::UInt32 && x.Type() == VarType::Int32)
                return NumberValue(Number::Unsigned(quint32(x.ToInt())));
            return NumberValue(Number::Signed(x.ToInt64()));
        case CimType::Boolean:
            v.Kind = Value::Type::Bool;
            v.Bool = x.ToBool();
            return v;
        case CimType::Object:
            v.Kind = Value::Type::Object;
            v.Object = x.ToObjectData();
            return v;
        case CimType::String:
        case CimType::DateTime:
        case CimType::Reference:
            break;
    }
    // Strings, datetimes and references all compare as plain text.
    v.Kind = Value::Type::Text;
    v.Text = x.ToString();
    return v;
}

// Reads a literal for a numeric property: TRUE counts as 1, a quoted '5' as 5, while 'abc' and
// NULL give nothing to compare with.
std::optional<Number> LiteralNumber(const Literal& l) {
    switch (l.Kind) {
        case Literal::Type::Number:
            return l.Num;
        case Literal::Type::Bool:
            return Number::Unsigned(l.Bool ? 1 : 0);
        case Literal::Type::String:
            return ParseNumber(l.Text);
        case Literal::Type::Null:
            break;
    }
    return std::nullopt;
}

std::optional<bool> LiteralBool(const Literal& l) {
    switch (l.Kind) {
        case Literal::Type::Bool:
            return l.Bool;
        case Literal::Type::Number:
            return !l.Num.IsZero();
        case Literal::Type::String:
            return ParseBool(l.Text);
        case Literal::Type::Null:
            break;
    }
    return std::nullopt;
}

// The order of a property's value against a literal; nullopt when they do not compare (a null,
// a text that is no number against a number ...), which makes every operator false.
std::optional<int> Order(const Value& v, const Literal& l) {
    switch (v.Kind) {
        case Value::Type::Null:
        case Value::Type::Object:
            return std::nullopt;
        case Value::Type::Number:
            // The property's type decides how the literal is read. A numeric 10 is greater than
            // the quoted '9', whereas a string property holding '10' sorts before '9' as text.
            if (const auto n = LiteralNumber(l)) return Compare(v.Num, *n);
            return std::nullopt;
        case Value::Type::Bool:
            // FALSE sorts before TRUE: false against TRUE gives -1.
            if (const auto b = LiteralBool(l)) return int(v.Bool) - int(*b);
            return std::nullopt;
        case Value::Type::Text:
            break;
    }
    // For a text property the literal's type decides instead: '010' equals the unquoted number 10
    // but differs from the quoted '10'.
    switch (l.Kind) {
        case Literal::Type::String: {
            const int c = v.Text.compare(l.Text, Qt::CaseInsensitive);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case Literal::Type::Number:
            if (const auto n = ParseNumber(v.Text)) return Compare(*n, l.Num);
            return std::nullopt;
        case Literal::Type::Bool:
            if (const auto b = ParseBool(v.Text)) return int(*b) - int(l.Bool);
            return std::nullopt;
        case Literal::Type::Null:
            break;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Evaluation. The checks run over the whole condition first, so that a fault in a branch that
// AND/OR would skip still fails the query, as it does for every object of the class.
void Check(const Expression& e, const wmi::ObjectData& object) {
    using Node = Expression::Node;
    switch (e.Kind) {
        case Node::And:
        case Node::Or:
        case Node::Not:
            for (const ExprPtr& child : e.Children) Check(*child, object);
            return;
        case Node::IsNull:
        case Node::IsNotNull:
            // Resolve is called only for the error it raises on an unknown property. Arrays and
            // embedded objects pass, since both can be tested for null.
            if (!IsThis(e.Property)) Resolve(object, e.Property);
            return;
        case Node::Isa:
            // ISA applies to __this or to a property declared as an embedded object; other types
            // are refused.
            if (!IsThis(e.Property) && Resolve(object, e.Property).Type != wmi::CimType::Object) Invalid();
            return;
        case Node::Compare:
        case Node::Like:
            break;
    }
    if (IsThis(e.Property)) Invalid();
    const Resolved r = Resolve(object, e.Property);
    if (r.IsArray || r.Value.IsArray() || r.Type == wmi::CimType::Object) Invalid();
}

// Expects Check to have passed on the same condition and object. AND and OR stop at the first
// deciding child, so this walk alone would miss errors in the branches it skips.
bool Eval(const Expression& e, const wmi::ObjectData& object) {
    using Node = Expression::Node;
    switch (e.Kind) {
        case Node::And:
            for (const ExprPtr& child : e.Children)
                if (!Eval(*child, object)) return false;
            return true;
        case Node::Or:
            for (const ExprPtr& child : e.Children)
                if (Eval(*child, object)) return true;
            return false;
        case Node::Not:
            // Logic is two-valued: with Size null, "Size > 5" is false and so "NOT Size > 5" is
            // true.
            return !Eval(*e.Children.front(), object);
        case Node::IsNull:
        case Node::IsNotNull: {
            // __this is never null, so IS NULL on it is false and IS NOT NULL is true.
            const bool null = !IsThis(e.Property) && Resolve(object, e.Property).Value.IsEmptyOrNull();
            return null == (e.Kind == Node::IsNull);
        }
        case Node::Isa: {
            if (IsThis(e.Property)) return object.IsA(e.ClassName);
            const auto embedded = Resolve(object, e.Property).Value.ToObjectData();
            // A property without an embedded object is an instance of no class, so the result is
            // false.
            return embedded && embedded->IsA(e.ClassName);
        }
        case Node::Like: {
            const Value v = Classify(Resolve(object, e.Property));
            // LIKE matches text values only; on a null, numeric or Boolean property it is false,
            // not an error.
            return v.Kind == Value::Type::Text && MatchLike(e.Pattern, v.Text);
        }
        case Node::Compare:
            break;
    }
    const auto order = Order(Classify(Resolve(object, e.Property)), e.Constant);
    // Without an order even <> is false, so "Name <> 'x'" does not admit an object whose Name is
    // null.
    return order && Holds(e.Op, *order);
}

// Visits children left to right, so names come out in the order of the tree, and a repeat in
// different case keeps the first spelling.
void Collect(const Expression& e, QStringList& names) {
    for (const ExprPtr& child : e.Children) Collect(*child, names);
    if (e.Property.isEmpty() || IsSystemName(e.Property)) return;
    for (const QString& known : names)
        if (Same(known, e.Property)) return;
    names << e.Property;
}

}  // namespace

QStringList ReferencedProperties(const Expression& where) {
    QStringList names;
    Collect(where, names);
    return names;
}

bool Evaluate(const Expression& where, const wmi::ObjectData& object) {
    // Has to precede Eval: "Name = 'a' OR Missing = 1" must fail even for an object whose Name is
    // 'a'.
    Check(where, object);
    return Eval(where, object);
}

std::vector<std::pair<QString, QString>> RequiredTexts(const Expression& where,
                                                       const wmi::ObjectData& prototype) {
    std::vector<std::pair<QString, QString>> required;
    // Objects of one class differ only in their values: a scalar property never holds an array, so
    // the checks that pass for the prototype pass for every object.
    try {
        // Run only to see whether it throws. If it does, the empty result excludes no object, and
        // the error is left for Evaluate to raise.
        Check(where, prototype);
    } catch (const wmi::Error&) {
        return required;
    }
    // Adds the comparison only if it is an equality with a quoted text on a string property.
    // Passing over any other condition merely leaves the filter looser.
    const auto add = [&](const Expression& e) {
        if (e.Kind != Expression::Node::Compare || e.Op != CompareOp::Eq ||
            e.Constant.Kind != Literal::Type::String)
            return;
        const wmi::PropertyData* p = prototype.Find(e.Property);
        if (p && p->Type == wmi::CimType::String && !p->IsArray)
            required.emplace_back(p->Name, e.Constant.Text);
    };
    // Only direct children of a top-level AND must hold for every match. "A = 'x' AND (B = 'y' OR
    // C = 'z')" yields just A with 'x', given that A is a string property; an AND nested deeper is
    // not searched.
    if (where.Kind == Expression::Node::And)
        for (const ExprPtr& child : where.Children) add(*child);
    else
        add(where);
    return required;
}

// Compiles the pattern on each call, and before looking at the text, so an unclosed '[' raises
// whatever the text is. Parsed conditions carry their pattern already compiled.
bool Like(const QString& text, const QString& pattern) {
    return MatchLike(CompileLike(pattern), text);
}

}  // namespace hostsim::wql
