// Private to the WQL files of hostsim (Wql*.cpp): the pieces the lexer, the parser and the
// evaluation share, and the parsed form of a WHERE condition. The public interface is Wql.h.
#pragma once

#include "hostsim/Wql.h"

#include "platform/wmi/Error.h"

#include <optional>
#include <utility>
#include <vector>

namespace hostsim::wql {

[[noreturn]] inline void Invalid() {
    throw wmi::Error(wmi::codes::InvalidQuery);
}

inline bool Same(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

inline bool IsNameStart(QChar c) {
    return c.isLetter() || c == u'_';
}
inline bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}
inline bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
inline bool IsHexDigit(QChar c) {
    return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
inline quint64 HexValue(QChar c) {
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
    double AsDouble() const {
        if (!IsInteger) return Real;
        return Negative ? -double(Magnitude) : double(Magnitude);
    }
    bool IsZero() const { return IsInteger ? Magnitude == 0 : Real == 0; }
};

int Compare(const Number& a, const Number& b);

// The number forms a query may write, also inside quotes: [+-] then 0x<hex>, or decimal digits
// with an optional fraction and exponent. Anything else (blanks inside, "inf", "5abc") is no number.
std::optional<Number> ParseNumber(QStringView text);

// A Boolean written as text: TRUE/FALSE in any case, or a number (zero is false).
std::optional<bool> ParseBool(QStringView text);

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
        return member != Negated;
    }
};
using LikePattern = std::vector<LikeItem>;

inline QChar Fold(QChar c) {
    return c.toCaseFolded();
}

// Raises wmi::Error(codes::InvalidQuery) for an unclosed '['.
LikePattern CompileLike(const QString& pattern);
bool MatchLike(const LikePattern& pattern, const QString& text);

// ---------------------------------------------------------------------------------------------
// Literals as the comparisons see them, and the comparison operators.
struct Literal {
    enum class Type { String, Number, Bool, Null };
    Type Kind = Type::Null;
    QString Text;
    Number Num;
    bool Bool = false;
};

enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };

// ---------------------------------------------------------------------------------------------
// A parsed WHERE condition: the parser builds it, the evaluation walks it.
struct Expression {
    enum class Node { And, Or, Not, Compare, IsNull, IsNotNull, Like, Isa } Kind = Node::Compare;
    std::vector<std::shared_ptr<const Expression>> Children;  // And, Or (two or more), Not (one)
    QString Property;                                         // leaves
    CompareOp Op = CompareOp::Eq;
    Literal Constant;     // Compare
    LikePattern Pattern;  // Like
    QString ClassName;    // Isa
};

using ExprPtr = std::shared_ptr<const Expression>;

// ---------------------------------------------------------------------------------------------
// The lexer: names, quoted strings, numbers, operators and punctuation, with free white space.
struct Token {
    enum class Type { End, Name, String, Number, Op, LParen, RParen, Comma, Star, LBrace };
    Type Kind = Type::End;
    QString Text;  // a name as written, a string's value, an operator
    Number Num;
};

class Lexer {
public:
    explicit Lexer(const QString& text) : FText(text) {}

    const Token& Peek() {
        if (!FPeeked) {
            FNext = Lex();
            FPeeked = true;
        }
        return FNext;
    }
    Token Next() {
        Peek();
        FPeeked = false;
        return std::move(FNext);
    }

    // The text up to the brace that closes the one just read, skipping braces inside quoted key
    // values; trimmed, never empty.
    QString ReadBraced();

private:
    QChar At(qsizetype i) const { return i < FText.size() ? FText[i] : QChar(); }

    Token Lex();
    Token LexNumber();

    const QString& FText;
    qsizetype FPos = 0;
    Token FNext;
    bool FPeeked = false;
};

}  // namespace hostsim::wql
