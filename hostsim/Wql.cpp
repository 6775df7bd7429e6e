// The WQL language of the simulated hosts: a small lexer and a recursive-descent parser for SELECT,
// ASSOCIATORS OF and REFERENCES OF, and the evaluation of a parsed WHERE condition against one
// object with the platform's comparison rules.
#include "hostsim/Wql.h"

#include "platform/wmi/Error.h"

#include <optional>
#include <utility>
#include <vector>

namespace hostsim::wql {

namespace {

// Syntax errors and refused conditions both end here, as one wmi::Error with InvalidQuery. Because
// it is [[noreturn]], functions such as Resolve and ReadBraced can finish with a call to it
// instead of a return.
[[noreturn]] void Invalid() {
    throw wmi::Error(wmi::codes::InvalidQuery);
}

// Keywords, property names and the words TRUE and FALSE are compared through this, so "select" and
// "SELECT" are one word to the parser.
bool Same(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool IsNameStart(QChar c) {
    return c.isLetter() || c == u'_';
}
bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}
// ASCII digits only, on purpose narrower than QChar's own digit test: ParseNumber subtracts u'0'
// from what passes here, which would give nonsense for the digits of other scripts.
bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
bool IsHexDigit(QChar c) {
    return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// The caller must have checked IsHexDigit first. Setting bit 0x20 lowers a letter: 'F' (0x46)
// becomes 'f' (0x66), and 'f' - 'a' + 10 gives 15.
quint64 HexValue(QChar c) {
    if (IsDigit(c)) return c.unicode() - u'0';
    return (c.unicode() | 0x20) - u'a' + 10;
}

// ---------------------------------------------------------------------------------------------
// Numbers. Integers keep sign and magnitude apart so that the whole range of both sint64 and uint64
// (the latter delivered as decimal text) compares exactly; reals compare as doubles.
struct Number {
    bool IsInteger = true;
    bool Negative = false;  // integers only; never set for zero
    quint64 Magnitude = 0;  // integers only
    double Real = 0;        // reals only

    static Number Signed(qint64 v) {
        Number n;
        n.Negative = v < 0;
        // The negation is done in unsigned arithmetic because -v would overflow for the smallest
        // sint64. There quint64(v) is 2^63, and 0 - 2^63 wraps to 2^63, the right magnitude.
        n.Magnitude = v < 0 ? quint64(0) - quint64(v) : quint64(v);
        return n;
    }
    static Number Unsigned(quint64 v) {
        Number n;
        n.Magnitude = v;
        return n;
    }
    static Number FromReal(double v) {
        Number n;
        n.IsInteger = false;
        n.Real = v;
        return n;
    }
    // Magnitudes above 2^53 may be rounded here, which is why Compare comes this way only when at
    // least one side is a real.
    double AsDouble() const {
        if (!IsInteger) return Real;
        return Negative ? -double(Magnitude) : double(Magnitude);
    }
    bool IsZero() const { return IsInteger ? Magnitude == 0 : Real == 0; }
};

int Compare(const Number& a, const Number& b) {
    if (a.IsInteger && b.IsInteger) {
        // With different signs the negative side is the smaller one. This relies on zero never
        // being marked negative; a "-0" with the flag set would sort below 0.
        if (a.Negative != b.Negative) return a.Negative ? -1 : 1;
        const int byMagnitude = a.Magnitude < b.Magnitude ? -1 : (a.Magnitude > b.Magnitude ? 1 : 0);
        // Between two negatives the larger magnitude is the smaller number: for -5 against -3
        // byMagnitude is 1, so the result is -1.
        return a.Negative ? -byMagnitude : byMagnitude;
    }
    const double x = a.AsDouble(), y = b.AsDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The number forms a query may write, also inside quotes: [+-] then 0x<hex>, or decimal digits
// with an optional fraction and exponent. Anything else (blanks inside, "inf", "5abc") is no number.
std::optional<Number> ParseNumber(QStringView text) {
    // Outer blanks are dropped, so a text value such as " 5 " still counts as a number; a blank
    // further in stops the scan and is refused at the end.
    text = text.trimmed();
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        i += 2;
        // "0x" with no digit after it is no number.
        if (i == n) return std::nullopt;
        quint64 value = 0;
        for (; i < n; ++i) {
            // The next shift needs the top four bits free, so at most 16 significant hex digits
            // fit. A 17th gives no number at all, unlike a decimal overflow, which continues as a
            // real.
            if (!IsHexDigit(text[i]) || value > (~quint64(0) >> 4)) return std::nullopt;
            value = (value << 4) | HexValue(text[i]);
        }
        Number result = Number::Unsigned(value);
        // "-0x0" loses its sign here, keeping the rule that zero is never negative.
        result.Negative = negative && value != 0;
        return result;
    }
    const qsizetype start = i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass the check
    // below while a lone "." or a lone sign does not.
    qsizetype digits = 0;
    while (i < n && IsDigit(text[i])) ++i, ++digits;
    bool integer = true;
    if (i < n && text[i] == u'.') {
        integer = false;
        ++i;
        while (i < n && IsDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        integer = false;
        ++i;
        if (i < n && (text[i] == u'-' || text[i] == u'+')) ++i;
        // An exponent must have at least one digit: "1e" and "1e+" are no numbers.
        if (i == n || !IsDigit(text[i])) return std::nullopt;
        while (i < n && IsDigit(text[i])) ++i;
    }
    if (i != n) return std::nullopt;
    if (integer) {
        quint64 value = 0;
        bool overflow = false;
        for (qsizetype k = start; k < n && !overflow; ++k) {
            const quint64 digit = quint64(text[k].unicode() - u'0');
            // Tests value * 10 + digit against the 64-bit limit without computing it. At value
            // 1844674407370955161 the digit 5 passes, giving 18446744073709551615, while for 6 the
            // limit drops to 1844674407370955160 and overflow is set.
            if (value > (~quint64(0) - digit) / 10)
                overflow = true;
            else
                value = value * 10 + digit;
        }
        if (!overflow) {
            Number result = Number::Unsigned(value);
            result.Negative = negative && value != 0;
            return result;
        }
    }
    // Reached by fractions, by exponents and by integers too large for 64 bits, which go on as
    // rounded doubles. A text beyond the range of a double, such as "1e999", fails the conversion
    // and is no number.
    bool ok = false;
    const double real = text.toDouble(&ok);
    if (!ok) return std::nullopt;
    return Number::FromReal(real);
}

// A Boolean written as text: TRUE/FALSE in any case, or a number (zero is false).
std::optional<bool> ParseBool(QStringView text) {
    text = text.trimmed();
    if (Same(text, u"TRUE")) return true;
    if (Same(text, u"FALSE")) return false;
    // Any number form will do: "0x0" and "0.0" are false, "-3" is true. Other text, such as "yes",
    // has no Boolean meaning.
    if (const auto n = ParseNumber(text)) return !n->IsZero();
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// LIKE patterns, compiled once: '%' any run, '_' any one character, '[...]' a set of characters and
// ranges ('^' first negates; a ']' right after the opening '[' or '[^' is a member), everything
// else itself. Characters are case-folded on both sides.
struct LikeItem {
    enum class Shape { Run, One, Char, Set };
    Shape Kind = Shape::Char;
    QChar Char;
    bool Negated = false;
    std::vector<std::pair<QChar, QChar>> Ranges;  // inclusive, folded

    // Says whether this item accepts one character. Run answers true for completeness, but
    // MatchLike handles '%' itself before it asks.
    bool Matches(QChar c) const {  // c folded
        switch (Kind) {
            case Shape::Run:
            case Shape::One:
                return true;
            case Shape::Char:
                return c == Char;
            case Shape::Set:
                break;
        }
        bool member = false;
        for (const auto& [low, high] : Ranges) member = member || (c >= low && c <= high);
        // The comparison applies the '^': for [^a-c] the character 'b' is a member, so true !=
        // true refuses it, while 'x' gives false != true and is accepted.
        return member != Negated;
    }
};
using LikePattern = std::vector<LikeItem>;

// Pattern and text must both pass through this, since Matches compares folded characters directly.
QChar Fold(QChar c) {
    return c.toCaseFolded();
}

// Turns a pattern into items once, so that matching many objects doesn't parse it again. Raises
// InvalidQuery for a '[' that is never closed.
LikePattern CompileLike(const QString& pattern) {
    LikePattern items;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        LikeItem item;
        if (c == u'%') {
            // Adjacent '%' signs mean the same as one, so "a%%b" is stored like "a%b" and the
            // matcher has fewer items to step over.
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
            // The search starts one past the first member, so a ']' in that place is taken as a
            // member: in "[]a]" j is 1 and close is 3, giving the set of ']' and 'a'. It also
            // means that a set has at least one member, and that "[]" alone is refused as
            // unclosed.
            const qsizetype close = pattern.indexOf(u']', j + 1);
            if (close < 0) Invalid();
            for (qsizetype k = j; k < close; ++k) {
                // A range needs both ends before the closing bracket. In "[a-c]" close is 4 and k
                // + 2 is 3, so a to c is one range; in "[a-]" close is 3, so 'a' and '-' are two
                // single members. A reversed range such as "[c-a]" is accepted but matches
                // nothing.
                if (k + 2 < close && pattern[k + 1] == u'-') {
                    item.Ranges.emplace_back(Fold(pattern[k]), Fold(pattern[k + 2]));
                    k += 2;
                } else {
                    item.Ranges.emplace_back(Fold(pattern[k]), Fold(pattern[k]));
                }
            }
            // Leaves i on the bracket; the loop's own increment then steps past it.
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
    // The index of the last '%' passed, if any. runText is the text position from which the items
    // after that '%' are being tried.
    std::optional<size_t> run;
    qsizetype runText = 0;
    while (t < n) {
        if (p < m && pattern[p].Kind == LikeItem::Shape::Run) {
            run = p++;
            runText = t;
        } else if (p < m && pattern[p].Matches(Fold(text[t]))) {
            ++p;
            ++t;
        } else if (run) {
            // On a mismatch the last '%' swallows one more character and the items after it start
            // over. With "%ab" on "aab", 'b' fails against the second 'a', so the try restarts at
            // text position 1 and succeeds.
            p = *run + 1;
            t = ++runText;
        } else {
            // Without an earlier '%' nothing can be stretched, so the first mismatch decides.
            return false;
        }
    }
    while (p < m && pattern[p].Kind == LikeItem::Shape::Run) ++p;
    // The text is used up, so apart from '%' items, which may stand for nothing, no item may be
    // left. Empty text therefore matches the empty pattern and "%", but not "_".
    return p == m;
}

// ---------------------------------------------------------------------------------------------
// Literals and the values of properties, as the comparisons see them.
struct Literal {
    // Kind tells which of the fields below counts. A default Literal is NULL.
    enum class Type { String, Number, Bool, Null };
    Type Kind = Type::Null;
    QString Text;
    Number Num;
    bool Bool = false;
};

enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };

CompareOp Flipped(CompareOp op) {  // "5 < P" is "P > 5"
    switch (op) {
        case CompareOp::Lt:
            return CompareOp::Gt;
        case CompareOp::Le:
            return CompareOp::Ge;
        case CompareOp::Gt:
            return CompareOp::Lt;
        case CompareOp::Ge:
            return CompareOp::Le;
        // Equality and inequality read the same from both sides.
        default:
            return op;
    }
}

// Takes a three-way result as Compare and Order give it: negative, zero or positive for the
// property's value below, equal to or above the constant.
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

// "__this" stands for the object itself and has no value. Check therefore lets it be used with ISA
// and IS [NOT] NULL but not in comparisons or LIKE.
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

// An attribute the object does not have shows as null and not as empty text, so that __SERVER IS
// NULL holds for an object without a server.
wmi::Variant TextOrNull(const QString& text) {
    return text.isEmpty() ? wmi::Variant::Null() : wmi::Variant(text);
}

// Whether a result comes back depends on the name alone, never on the object's contents.
// IsSystemName counts on this when it probes with an empty object, so a new entry must return a
// Resolved holding null instead of nullopt when its value is missing.
std::optional<Resolved> ResolveSystem(const wmi::ObjectData& object, const QString& name) {
    using wmi::CimType;
    if (Same(name, u"__CLASS")) return Resolved{CimType::String, false, TextOrNull(object.ClassName)};
    // Derivation starts with the direct superclass. For a class without one value(0) gives an
    // empty string, which becomes null.
    if (Same(name, u"__SUPERCLASS"))
        return Resolved{CimType::String, false, TextOrNull(object.Derivation.value(0))};
    if (Same(name, u"__DYNASTY"))
        return Resolved{
            // The last entry of Derivation is the topmost class; a class with no superclass is its
            // own dynasty.
            CimType::String, false,
            TextOrNull(object.Derivation.isEmpty() ? object.ClassName : object.Derivation.last())};
    // 1 marks a class and 2 an instance.
    if (Same(name, u"__GENUS")) return Resolved{CimType::SInt32, false, wmi::Variant(object.IsClass ? 1 : 2)};
    if (Same(name, u"__SERVER")) return Resolved{CimType::String, false, TextOrNull(object.Server)};
    if (Same(name, u"__NAMESPACE")) return Resolved{CimType::String, false, TextOrNull(object.Namespace)};
    if (Same(name, u"__RELPATH")) return Resolved{CimType::String, false, TextOrNull(object.RelPath())};
    if (Same(name, u"__PATH"))
        return Resolved{CimType::String, false,
                        object.Server.isEmpty() ? wmi::Variant::Null() : wmi::Variant(object.Path())};
    if (Same(name, u"__DERIVATION"))
        return Resolved{CimType::String, true, wmi::Variant::Strings(object.Derivation)};
    if (Same(name, u"__PROPERTY_COUNT"))
        return Resolved{CimType::SInt32, false, wmi::Variant(int(object.Properties.size()))};
    return std::nullopt;
}

bool IsSystemName(const QString& name) {
    // Never destroyed: a query left behind by its caller may still be parsed at exit.
    static const wmi::ObjectData& probe = *new wmi::ObjectData;
    // The probe is an empty object, which is enough because only the presence of a result is asked
    // for.
    return IsThis(name) || ResolveSystem(probe, name).has_value();
}

// Raises InvalidQuery for an unknown name. Callers can therefore use it purely as a check, as
// Check does for IS NULL.
Resolved Resolve(const wmi::ObjectData& object, const QString& name) {
    // The object's own properties are looked up first, so one stored under a system name would win
    // over the computed one.
    if (const wmi::PropertyData* p = object.Find(name)) return Resolved{p->Type, p->IsArray, p->Value};
    if (auto system = ResolveSystem(object, name)) return *system;
    Invalid();  // the platform refuses a condition on a property the class lacks
}

struct Value {
    enum class Type { Null, Number, Bool, Text, Object };
    Type Kind = Type::Null;
    Number Num;
    bool Bool = false;
    QString Text;
    std::shared_ptr<const wmi::ObjectData> Object;
};

// A text that is no number ends up as Null, so a numeric property with unreadable text compares
// like a null one instead of raising an error.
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
    // Nulls leave before the switch, so the conversions below see only real values. Arrays are not
    // handled here: for conditions, Check has already refused them.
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
            // The declared type decides, not the delivered one: a uint64 that arrives as the text
            // "10" becomes the number 10 and sorts above 9, which a comparison as text would get
            // the other way round.
            if (x.Type() == VarType::String) return NumberValue(ParseNumber(x.ToString()));
            if (x.Type() == VarType::Real32 || x.Type() == VarType::Real64)
                return NumberValue(Number::FromReal(x.ToDouble()));
            // A uint32 of 4294967295 arrives as the Int32 -1; the cast to quint32 restores it.
            // Without this step a condition such as P > 0 would be false for values from 2^31 up.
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
        // Dates and references stay as delivered and are compared as text.
        case CimType::String:
        case CimType::DateTime:
        case CimType::Reference:
            break;
    }
    v.Kind = Value::Type::Text;
    v.Text = x.ToString();
    return v;
}

// The constant as a numeric property sees it: TRUE counts as 1, and a quoted '0x10' as 16. NULL
// and text such as 'abc' give nothing, so the comparison is false.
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
            // Against a Boolean property any non-zero number means true, so both P = 1 and P = 5
            // match a true value.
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
        // With no order even <> is false, so P <> 5 does not hold for an object whose P is null.
        case Value::Type::Null:
        case Value::Type::Object:
            return std::nullopt;
        case Value::Type::Number:
            if (const auto n = LiteralNumber(l)) return Compare(v.Num, *n);
            return std::nullopt;
        case Value::Type::Bool:
            // The difference of the two is already -1, 0 or 1, with false below true.
            if (const auto b = LiteralBool(l)) return int(v.Bool) - int(*b);
            return std::nullopt;
        case Value::Type::Text:
            break;
    }
    // For text the kind of the constant decides how both sides are read. The value "2" is above
    // the string '10', compared as text, but below the bare number 10, compared as numbers.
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

}  // namespace

// ---------------------------------------------------------------------------------------------
struct Expression {
    // A node of a parsed condition. Kind decides which of the fields mean anything; And, Or and
    // Not use just Children and leave Property empty, which Collect relies on. Parents hold their
    // children as const, so a tree can be shared and evaluated repeatedly without being changed.
    enum class Node { And, Or, Not, Compare, IsNull, IsNotNull, Like, Isa } Kind = Node::Compare;
    // Chains are flattened by Combine: a AND b AND c is one And with three children, kept in
    // written order.
    std::vector<std::shared_ptr<const Expression>> Children;  // And, Or (two or more), Not (one)
    QString Property;                                         // leaves
    CompareOp Op = CompareOp::Eq;
    Literal Constant;     // Compare
    LikePattern Pattern;  // Like
    QString ClassName;    // Isa
};

namespace {

using ExprPtr = std::shared_ptr<const Expression>;

// ---------------------------------------------------------------------------------------------
// The lexer: names, quoted strings, numbers, operators and punctuation, with free white space.
struct Token {
    // Keywords have no type of their own. They arrive as Name, and the parser tells them apart
    // with IsWord, so a word like Role can still be a property name.
    enum class Type { End, Name, String, Number, Op, LParen, RParen, Comma, Star, LBrace };
    Type Kind = Type::End;
    QString Text;  // a name as written, a string's value, an operator
    Number Num;
};

// Hands out tokens with one token of look-ahead. FPos is the position after the last token lexed,
// peeked or not, and ReadBraced reads the raw text from there, so the two ways of reading must not
// be mixed while a token is peeked.
class Lexer {
public:
    // Keeps a reference to the text, not a copy: the string has to outlive the lexer.
    explicit Lexer(const QString& text) : FText(text) {}

    // The reference points at the lexer's one stored token. It is good until Next moves that token
    // out, so callers finish looking at it before they take it.
    const Token& Peek() {
        if (!FPeeked) {
            FNext = Lex();
            FPeeked = true;
        }
        return FNext;
    }
    // At the end of the text this returns End however often it is called, because Lex does not
    // advance there.
    Token Next() {
        Peek();
        FPeeked = false;
        return std::move(FNext);
    }

    // The text up to the brace that closes the one just read, skipping braces inside quoted key
    // values; trimmed, never empty.
    QString ReadBraced() {
        // Must be called right after Next has returned the '{' and before any Peek, as a peek
        // would already have moved FPos into the path.
        const qsizetype start = FPos;
        const qsizetype n = FText.size();
        while (FPos < n) {
            const QChar c = FText[FPos];
            if (c == u'}') {
                const QString inside = FText.mid(start, FPos - start).trimmed();
                ++FPos;
                if (inside.isEmpty()) Invalid();
                return inside;
            }
            if (c == u'"' || c == u'\'') {
                // A quoted key value runs to the same kind of quote, and a backslash takes the
                // character after it along. So the '}' in {C.Name="a}b"} does not end the path.
                // The quotes and backslashes stay in the returned text.
                for (++FPos; FPos < n && FText[FPos] != c; ++FPos)
                    if (FText[FPos] == u'\\') ++FPos;
                if (FPos >= n) Invalid();
            }
            ++FPos;
        }
        Invalid();
    }

private:
    // Past the end it gives the null character, which equals none of the characters looked for, so
    // looking one or two places ahead needs no bounds check.
    QChar At(qsizetype i) const { return i < FText.size() ? FText[i] : QChar(); }

    Token Lex() {
        const qsizetype n = FText.size();
        while (FPos < n && FText[FPos].isSpace()) ++FPos;
        Token t;
        // A default Token is End, so text that runs out, or holds only blanks, needs no special
        // case.
        if (FPos >= n) return t;
        const QChar c = FText[FPos];
        if (IsNameStart(c)) {
            const qsizetype start = FPos;
            while (FPos < n && IsNameChar(FText[FPos])) ++FPos;
            t.Kind = Token::Type::Name;
            t.Text = FText.mid(start, FPos - start);
            return t;
        }
        if (c == u'"' || c == u'\'') {
            t.Kind = Token::Type::String;
            // Only the quote that opened the string closes it; the other kind is an ordinary
            // character, so "it's" needs no backslash. The quotes themselves are not part of Text.
            for (++FPos;; ++FPos) {
                if (FPos >= n) Invalid();  // unterminated
                QChar d = FText[FPos];
                if (d == c) break;
                if (d == u'\\') {
                    if (++FPos >= n) Invalid();
                    d = FText[FPos];  // \" \' \\ and any other escaped character stand for themselves
                }
                t.Text += d;
            }
            ++FPos;
            return t;
        }
        // A sign belongs to a number only when a digit, or a point and a digit, comes directly
        // after it. The language has no arithmetic, so any other '+' or '-' falls through to the
        // default case and is refused.
        const bool signedNumber = (c == u'-' || c == u'+') &&
                                  (IsDigit(At(FPos + 1)) || (At(FPos + 1) == u'.' && IsDigit(At(FPos + 2))));
        if (IsDigit(c) || (c == u'.' && IsDigit(At(FPos + 1))) || signedNumber) return LexNumber();
        t.Kind = Token::Type::Op;
        switch (c.unicode()) {
            case u'=':
                t.Text = QStringLiteral("=");
                break;
            case u'<':
                // For a two-character operator FPos++ passes the first character and the shared
                // ++FPos below the switch passes the second.
                if (At(FPos + 1) == u'=' || At(FPos + 1) == u'>')
                    t.Text = FText.mid(FPos++, 2);
                else
                    t.Text = QStringLiteral("<");
                break;
            case u'>':
                if (At(FPos + 1) == u'=')
                    t.Text = FText.mid(FPos++, 2);
                else
                    t.Text = QStringLiteral(">");
                break;
            case u'!':
                // '!' has a meaning only as part of "!=".
                if (At(FPos + 1) != u'=') Invalid();
                t.Text = FText.mid(FPos++, 2);
                break;
            case u'(':
                t.Kind = Token::Type::LParen;
                break;
            case u')':
                t.Kind = Token::Type::RParen;
                break;
            case u',':
                t.Kind = Token::Type::Comma;
                break;
            case u'*':
                t.Kind = Token::Type::Star;
                break;
            case u'{':
                t.Kind = Token::Type::LBrace;
                break;
            default:
                Invalid();
        }
        ++FPos;
        return t;
    }

    // Finds where the number ends and leaves its value to ParseNumber, so bare and quoted numbers
    // are read by the same rules.
    Token LexNumber() {
        const qsizetype n = FText.size();
        const qsizetype start = FPos;
        if (FText[FPos] == u'-' || FText[FPos] == u'+') ++FPos;
        if (FText[FPos] == u'0' && (At(FPos + 1) == u'x' || At(FPos + 1) == u'X')) {
            FPos += 2;
            while (FPos < n && IsHexDigit(FText[FPos])) ++FPos;
        } else {
            while (FPos < n && IsDigit(FText[FPos])) ++FPos;
            if (At(FPos) == u'.') {
                ++FPos;
                while (FPos < n && IsDigit(FText[FPos])) ++FPos;
            }
            // The character after a possible 'e': a digit, or a sign with a digit behind it, makes
            // an exponent. Otherwise the 'e' is left unread and the name-character check below
            // refuses texts like "5e".
            const QChar sign = At(FPos + 1);
            if ((At(FPos) == u'e' || At(FPos) == u'E') &&
                (IsDigit(sign) || ((sign == u'-' || sign == u'+') && IsDigit(At(FPos + 2))))) {
                FPos += 2;
                while (FPos < n && IsDigit(FText[FPos])) ++FPos;
            }
        }
        if (FPos < n && IsNameChar(FText[FPos])) Invalid();  // "5abc", "0xZ"
        Token t;
        t.Kind = Token::Type::Number;
        t.Text = FText.mid(start, FPos - start);
        const auto number = ParseNumber(t.Text);
        // Catches what has the shape of a number but no value, such as a bare "0x", a hex number
        // of more than 64 bits, or "1e999".
        if (!number) Invalid();
        t.Num = *number;
        return t;
    }

    const QString& FText;
    qsizetype FPos = 0;
    Token FNext;
    bool FPeeked = false;
};

// ---------------------------------------------------------------------------------------------
// The parser.
bool IsWord(const Token& t, QStringView word) {
    // A quoted word is a String token and so is never a keyword: 'AND' in quotes is plain text.
    return t.Kind == Token::Type::Name && Same(t.Text, word);
}

// The words that cannot name a property or class unquoted. ASSOCIATORS, REFERENCES, OF and the
// association keywords are not among them, so properties may carry those names.
bool IsReserved(const Token& t) {
    static constexpr QStringView words[] = {u"SELECT", u"FROM", u"WHERE", u"AND",  u"OR",   u"NOT",
                                            u"IS",     u"ISA",  u"LIKE",  u"NULL", u"TRUE", u"FALSE"};
    for (QStringView w : words)
        if (IsWord(t, w)) return true;
    return false;
}

// A recursive-descent parser with one method per precedence level: ParseOr calls ParseAnd, which
// calls ParseNot, which reaches ParseCondition or, through a parenthesis, ParseOr again. Each
// method takes exactly the tokens of its part and leaves the next one for its caller; anything
// unexpected raises InvalidQuery, so no partial Query is returned.
class Parser {
public:
    explicit Parser(const QString& text) : FLex(text) {}

    Query ParseQuery() {
        const Token first = FLex.Next();
        Query q;
        if (IsWord(first, u"SELECT")) {
            ParseSelect(q);
        } else if (IsWord(first, u"ASSOCIATORS")) {
            q.kind = Query::Kind::Associators;
            ParseAssociation(q);
        } else if (IsWord(first, u"REFERENCES")) {
            q.kind = Query::Kind::References;
            ParseAssociation(q);
        } else {
            Invalid();
        }
        if (FLex.Peek().Kind != Token::Type::End) Invalid();  // trailing text
        return q;
    }

private:
    QString ExpectName() {
        Token t = FLex.Next();
        if (t.Kind != Token::Type::Name || IsReserved(t)) Invalid();
        return t.Text;
    }
    void ExpectWord(QStringView word) {
        if (!IsWord(FLex.Next(), word)) Invalid();
    }
    // Takes the token only when it is the word asked for, so a caller can try one keyword after
    // another.
    bool TakeWord(QStringView word) {
        if (!IsWord(FLex.Peek(), word)) return false;
        FLex.Next();
        return true;
    }

    void ParseSelect(Query& q) {
        // A '*' leaves Properties empty, which Project reads as a request for the whole object.
        if (FLex.Peek().Kind == Token::Type::Star) {
            FLex.Next();
        } else {
            q.Properties << ExpectName();
            while (FLex.Peek().Kind == Token::Type::Comma) {
                FLex.Next();
                q.Properties << ExpectName();
            }
        }
        ExpectWord(u"FROM");
        q.ClassName = ExpectName();
        if (TakeWord(u"WHERE")) q.Where = ParseOr();
    }

    // ASSOCIATORS OF {path} / REFERENCES OF {path}, then WHERE and blank-separated keywords.
    void ParseAssociation(Query& q) {
        ExpectWord(u"OF");
        if (FLex.Next().Kind != Token::Type::LBrace) Invalid();
        // The path is kept as written text and is not checked for its own syntax here.
        q.ObjectPath = FLex.ReadBraced();
        if (!TakeWord(u"WHERE")) return;
        const bool references = q.kind == Query::Kind::References;
        // Each entry fills either Text or Flag and leaves the other null. The pointers lead into
        // q, so the table is of use only during this call.
        struct Keyword {
            QStringView Name;
            QString* Text;
            bool* Flag;
            bool ForReferences;
        };
        const Keyword keywords[] = {
            {u"AssocClass", &q.AssocClass, nullptr, false},
            {u"ResultClass", &q.ResultClass, nullptr, true},
            {u"ResultRole", &q.ResultRole, nullptr, false},
            {u"Role", &q.Role, nullptr, true},
            {u"RequiredQualifier", &q.RequiredQualifier, nullptr, true},
            {u"RequiredAssocQualifier", &q.RequiredAssocQualifier, nullptr, false},
            {u"ClassDefsOnly", nullptr, &q.ClassDefsOnly, true},
            {u"SchemaOnly", nullptr, &q.SchemaOnly, true},
            {u"KeysOnly", nullptr, &q.KeysOnly, true},
        };
        // Holds the table's own spelling and not the query's, so the exact comparison below also
        // finds a repeat written in another case, such as "role" after "Role".
        std::vector<QStringView> seen;
        // The body runs before the end is tested because WHERE needs at least one keyword; with
        // none, Next gives End and the name check refuses it.
        do {
            const Token name = FLex.Next();
            if (name.Kind != Token::Type::Name) Invalid();
            const Keyword* k = nullptr;
            for (const Keyword& candidate : keywords)
                if (Same(name.Text, candidate.Name)) k = &candidate;
            // After REFERENCES OF, the keywords AssocClass, ResultRole and RequiredAssocQualifier
            // are refused just like unknown ones.
            if (!k || (references && !k->ForReferences)) Invalid();
            for (QStringView s : seen)
                if (s == k->Name) Invalid();  // each keyword at most once
            seen.push_back(k->Name);
            if (k->Flag) {
                *k->Flag = true;
                // A flag takes no "= value". In a do-while loop continue goes to the condition, so
                // a flag at the very end of the text still finishes the loop.
                continue;
            }
            const Token eq = FLex.Next();
            if (eq.Kind != Token::Type::Op || eq.Text != u"=") Invalid();
            Token value = FLex.Next();
            // A bare word or a quoted string will do, and reserved words are not refused here; an
            // empty string is.
            if ((value.Kind != Token::Type::Name && value.Kind != Token::Type::String) ||
                value.Text.isEmpty())
                Invalid();
            *k->Text = value.Text;
        } while (FLex.Peek().Kind != Token::Type::End);
        if (q.ClassDefsOnly && q.SchemaOnly) Invalid();  // the two exclude each other
    }

    // Joins two conditions, merging a side that is already of the same kind: (a AND b) AND c gives
    // And{a, b, c}. A long chain thus does not deepen the recursion of Check and Eval, and
    // RequiredTexts finds all the terms of a top-level AND among its direct children.
    static ExprPtr Combine(Expression::Node kind, ExprPtr left, ExprPtr right) {
        auto e = std::make_shared<Expression>();
        e->Kind = kind;
        for (ExprPtr* side : {&left, &right}) {
            if ((*side)->Kind == kind)
                e->Children.insert(e->Children.end(), (*side)->Children.begin(), (*side)->Children.end());
            else
                e->Children.push_back(std::move(*side));
        }
        return e;
    }

    // OR binds loosest: a OR b AND c becomes Or{a, And{b, c}}.
    ExprPtr ParseOr() {
        ExprPtr e = ParseAnd();
        while (TakeWord(u"OR")) e = Combine(Expression::Node::Or, e, ParseAnd());
        return e;
    }
    // NOT binds tighter than AND: NOT a AND b becomes And{Not{a}, b}.
    ExprPtr ParseAnd() {
        ExprPtr e = ParseNot();
        while (TakeWord(u"AND")) e = Combine(Expression::Node::And, e, ParseNot());
        return e;
    }
    static ExprPtr Negate(ExprPtr child) {
        auto e = std::make_shared<Expression>();
        e->Kind = Expression::Node::Not;
        e->Children.push_back(std::move(child));
        return e;
    }
    // Each parenthesis and NOT is one level of recursion here and in evaluation; the platform
    // refuses a condition nested deeper than a fixed bound, and so a hostile text cannot exhaust
    // the stack.
    static constexpr int kMaxNesting = 256;
    // Counts one level for as long as it is in scope. The destructor takes the level off again on
    // every way out, including an error thrown further in.
    struct Nest {
        explicit Nest(int& depth) : Depth(depth) {
            // The test comes before the increment because a constructor that throws has no
            // destructor run, and the count would stay one too high. 256 open levels are accepted
            // and the next one is refused.
            if (Depth == kMaxNesting) Invalid();
            ++Depth;
        }
        ~Nest() { --Depth; }
        int& Depth;
    };
    ExprPtr ParseNot() {
        if (TakeWord(u"NOT")) {
            // Has to be a named object: it must live through the recursive ParseNot, or a run of
            // NOTs would not add up.
            const Nest level(FDepth);
            return Negate(ParseNot());
        }
        if (FLex.Peek().Kind == Token::Type::LParen) {
            FLex.Next();
            const Nest level(FDepth);
            ExprPtr e = ParseOr();
            if (FLex.Next().Kind != Token::Type::RParen) Invalid();
            return e;
        }
        return ParseCondition();
    }

    struct Operand {
        bool IsProperty = false;
        QString Property;
        Literal Constant;
    };

    Operand ParseOperand() {
        Token t = FLex.Next();
        Operand o;
        switch (t.Kind) {
            case Token::Type::Name:
                // TRUE, FALSE and NULL are reserved words too, so they must be recognized before
                // the IsReserved check that refuses the rest.
                if (IsWord(t, u"TRUE") || IsWord(t, u"FALSE")) {
                    o.Constant.Kind = Literal::Type::Bool;
                    o.Constant.Bool = IsWord(t, u"TRUE");
                } else if (IsWord(t, u"NULL")) {
                    o.Constant.Kind = Literal::Type::Null;
                } else if (IsReserved(t)) {
                    Invalid();
                } else {
                    o.IsProperty = true;
                    o.Property = t.Text;
                }
                return o;
            case Token::Type::String:
                o.Constant.Kind = Literal::Type::String;
                o.Constant.Text = std::move(t.Text);
                return o;
            case Token::Type::Number:
                o.Constant.Kind = Literal::Type::Number;
                o.Constant.Text = std::move(t.Text);
                o.Constant.Num = t.Num;
                return o;
            // A parenthesis, comma, operator, star or brace, or the end of the text, where an
            // operand should stand.
            default:
                Invalid();
        }
    }

    // Returned non-const so that ParseCondition can fill in the remaining fields; it becomes const
    // once it is handed on as an ExprPtr.
    static std::shared_ptr<Expression> Leaf(Expression::Node kind, const QString& property) {
        auto e = std::make_shared<Expression>();
        e->Kind = kind;
        e->Property = property;
        return e;
    }

    // One comparison: property op literal, literal op property, property IS [NOT] NULL,
    // property [NOT] LIKE 'pattern', property [NOT] ISA class.
    ExprPtr ParseCondition() {
        const Operand left = ParseOperand();
        // Only a reference to the lexer's stored token, so it is read before the first Next or
        // TakeWord of each branch and not after.
        const Token& next = FLex.Peek();
        if (IsWord(next, u"IS")) {
            if (!left.IsProperty) Invalid();
            FLex.Next();
            const bool negated = TakeWord(u"NOT");
            ExpectWord(u"NULL");
            return Leaf(negated ? Expression::Node::IsNotNull : Expression::Node::IsNull, left.Property);
        }
        // NOT in this place stands between the property and LIKE or ISA, as in P NOT LIKE 'a%'. A
        // NOT in front of a condition is taken by ParseNot.
        if (IsWord(next, u"LIKE") || IsWord(next, u"ISA") || IsWord(next, u"NOT")) {
            if (!left.IsProperty) Invalid();
            const bool negated = TakeWord(u"NOT");
            if (TakeWord(u"LIKE")) {
                Token pattern = FLex.Next();
                if (pattern.Kind != Token::Type::String) Invalid();
                auto e = Leaf(Expression::Node::Like, left.Property);
                e->Pattern = CompileLike(pattern.Text);  // an unclosed '[' fails here, before any object
                // NOT LIKE is stored as a Not around Like. Since Like is false for a null value, P
                // NOT LIKE 'a%' is true for an object whose P is null.
                return negated ? Negate(e) : e;
            }
            ExpectWord(u"ISA");
            Token cls = FLex.Next();
            // The class may be quoted or bare; only a bare one can clash with a reserved word.
            if ((cls.Kind != Token::Type::Name && cls.Kind != Token::Type::String) || cls.Text.isEmpty() ||
                (cls.Kind == Token::Type::Name && IsReserved(cls)))
                Invalid();
            auto e = Leaf(Expression::Node::Isa, left.Property);
            e->ClassName = cls.Text;
            return negated ? Negate(e) : e;
        }
        if (next.Kind != Token::Type::Op) Invalid();
        const QString op = FLex.Next().Text;
        CompareOp cmp = CompareOp::Eq;
        if (op == u"=")
            cmp = CompareOp::Eq;
        else if (op == u"<>" || op == u"!=")
            cmp = CompareOp::Ne;
        else if (op == u"<")
            cmp = CompareOp::Lt;
        else if (op == u"<=")
            cmp = CompareOp::Le;
        else if (op == u">")
            cmp = CompareOp::Gt;
        else
            cmp = CompareOp::Ge;
        const Operand right = ParseOperand();
        if (left.IsProperty == right.IsProperty) Invalid();  // a property against a constant only
        const Operand& property = left.IsProperty ? left : right;
        const Literal& value = left.IsProperty ? right.Constant : left.Constant;
        // Compare nodes keep the property on the left, so an operator written the other way round
        // is turned: 5 < P is stored as P > 5.
        if (!left.IsProperty) cmp = Flipped(cmp);
        // Order never finds an order against NULL, so "= NULL" and "<> NULL" would both be false
        // as comparisons. They become null tests instead; P < NULL stays a comparison and holds
        // for no object.
        if (value.Kind == Literal::Type::Null && cmp == CompareOp::Eq)
            return Leaf(Expression::Node::IsNull, property.Property);
        if (value.Kind == Literal::Type::Null && cmp == CompareOp::Ne)
            return Leaf(Expression::Node::IsNotNull, property.Property);
        auto e = Leaf(Expression::Node::Compare, property.Property);
        e->Op = cmp;
        e->Constant = value;
        return e;
    }

    Lexer FLex;
    int FDepth = 0;   // parentheses and NOTs open around the current token
};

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
            // Called for its error alone: the property has to exist. Arrays and embedded objects
            // may be tested for null.
            if (!IsThis(e.Property)) Resolve(object, e.Property);
            return;
        case Node::Isa:
            // Apart from "__this", ISA needs a property declared as an embedded object; its value
            // may still be null, which Eval handles.
            if (!IsThis(e.Property) && Resolve(object, e.Property).Type != wmi::CimType::Object) Invalid();
            return;
        case Node::Compare:
        case Node::Like:
            break;
    }
    if (IsThis(e.Property)) Invalid();
    const Resolved r = Resolve(object, e.Property);
    // The declared type and the delivered value are both tested for an array. An embedded object
    // has no order and no text to match, so it is refused as well.
    if (r.IsArray || r.Value.IsArray() || r.Type == wmi::CimType::Object) Invalid();
}

// Expects that Check has passed for the same condition and object; stopping early in AND and OR
// therefore hides no error.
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
        // Plain two-valued negation: a comparison with a null is false, so NOT (P = 5) is true for
        // a null P although P <> 5 is false.
        case Node::Not:
            return !Eval(*e.Children.front(), object);
        case Node::IsNull:
        case Node::IsNotNull: {
            // "__this" is the object itself and so is never null.
            const bool null = !IsThis(e.Property) && Resolve(object, e.Property).Value.IsEmptyOrNull();
            // One comparison serves both nodes: for IS NOT NULL the right side is false, so the
            // result is true exactly when the value is not null.
            return null == (e.Kind == Node::IsNull);
        }
        case Node::Isa: {
            if (IsThis(e.Property)) return object.IsA(e.ClassName);
            const auto embedded = Resolve(object, e.Property).Value.ToObjectData();
            // A null embedded object belongs to no class.
            return embedded && embedded->IsA(e.ClassName);
        }
        case Node::Like: {
            const Value v = Classify(Resolve(object, e.Property));
            // LIKE matches text values alone. A uint64 delivered as decimal text has been
            // classified as a number, so it matches no pattern, not even '%'.
            return v.Kind == Value::Type::Text && MatchLike(e.Pattern, v.Text);
        }
        case Node::Compare:
            break;
    }
    const auto order = Order(Classify(Resolve(object, e.Property)), e.Constant);
    return order && Holds(e.Op, *order);
}

// Walks the tree in written order and keeps the first spelling of each name. System names are left
// out because they are computed from the object and are not among its properties.
void Collect(const Expression& e, QStringList& names) {
    for (const ExprPtr& child : e.Children) Collect(*child, names);
    if (e.Property.isEmpty() || IsSystemName(e.Property)) return;
    for (const QString& known : names)
        if (Same(known, e.Property)) return;
    names << e.Property;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
Query Parse(const QString& text) {
    // The parser refers to text only during this call; what the Query keeps are strings and nodes
    // of its own.
    Parser parser(text);
    return parser.ParseQuery();
}

QStringList ReferencedProperties(const Expression& where) {
    QStringList names;
    Collect(where, names);
    return names;
}

// Raises InvalidQuery when the condition does not fit the object, so false means that the
// condition was valid and did not hold.
bool Evaluate(const Expression& where, const wmi::ObjectData& object) {
    Check(where, object);
    return Eval(where, object);
}

// Lists pairs of property name and text that an object must have for the condition to hold, which
// lets a caller narrow its candidates before Evaluate. For Name = 'a' AND State = 2 the result is
// just (Name, 'a'). The texts are compared without regard to case in Evaluate, so a lookup by them
// has to do the same.
std::vector<std::pair<QString, QString>> RequiredTexts(const Expression& where, const wmi::ObjectData& prototype) {
    std::vector<std::pair<QString, QString>> required;
    // Objects of one class differ only in their values: a scalar property never holds an array, so
    // the checks that pass for the prototype pass for every object.
    try {
        Check(where, prototype);
    } catch (const wmi::Error&) {
        // An empty list promises nothing, so the caller goes on to Evaluate, which raises the
        // error itself.
        return required;
    }
    const auto add = [&](const Expression& e) {
        if (e.Kind != Expression::Node::Compare || e.Op != CompareOp::Eq || e.Constant.Kind != Literal::Type::String) return;
        const wmi::PropertyData* p = prototype.Find(e.Property);
        // Restricted to scalar strings, because there equality means equal text. A numeric
        // property equal to '5' may also be asked for as '0x5', so its text proves nothing. System
        // names are not found in the prototype and drop out here.
        if (p && p->Type == wmi::CimType::String && !p->IsArray) required.emplace_back(p->Name, e.Constant.Text);
    };
    // Each term of an AND must hold, so each can add a requirement. Under OR or NOT no single term
    // is required, and add passes over such nodes.
    if (where.Kind == Expression::Node::And)
        for (const ExprPtr& child : where.Children) add(*child);
    else
        add(where);
    return required;
}

// Compiles the pattern on every call and raises InvalidQuery for an unclosed '['. A parsed query
// keeps its compiled pattern instead.
bool Like(const QString& text, const QString& pattern) {
    return MatchLike(CompileLike(pattern), text);
}

// Makes the row that a SELECT with a property list returns. Properties keep the object's order and
// spelling, and a listed name the object lacks is simply absent.
wmi::ObjectData Project(const wmi::ObjectData& object, const QStringList& properties) {
    if (properties.isEmpty()) return object;
    const auto listed = [&](const QString& name) {
        for (const QString& p : properties)
            if (Same(p, name)) return true;
        return false;
    };
    // A path needs every key: the row has one only when they are all listed, or the path itself is.
    bool pathAsked = listed(QStringLiteral("__PATH")) || listed(QStringLiteral("__RELPATH"));
    // Stays true for an object without any key, so keepPath is then true as well; there is no key
    // flag to clear.
    bool allKeys = true;
    for (const wmi::PropertyData& p : object.Properties)
        if (p.IsKey && !listed(p.Name)) allKeys = false;
    const bool keepPath = pathAsked || allKeys;
    wmi::ObjectData result;   // everything but the properties, which are picked below
    result.IsClass = object.IsClass;
    result.ClassName = object.ClassName;
    result.Derivation = object.Derivation;
    result.Server = object.Server;
    result.Namespace = object.Namespace;
    result.Methods = object.Methods;
    result.Singleton = object.Singleton;
    for (const wmi::PropertyData& p : object.Properties) {
        // When a path is asked for, the keys come along even if unlisted. With keys A and B,
        // SELECT __PATH gives both, still marked as keys, while SELECT A gives A alone with its
        // key mark removed.
        if (!(listed(p.Name) || (p.IsKey && pathAsked))) continue;
        result.Properties.push_back(p);
        // A key listed without the others is an ordinary value of the row: it names no instance.
        if (!keepPath) result.Properties.back().IsKey = false;
    }
    return result;
}

}  // namespace hostsim::wql
