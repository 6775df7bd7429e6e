// The WQL lexer: names, quoted strings, numbers, operators and punctuation, with free white space;
// and the number forms a query may write, which the comparisons read the same way.
#include "hostsim/WqlDetail.h"

namespace hostsim::wql {

// Splits query text into tokens and gives a number the same value wherever it is written. Lex
// skips white space and chooses the token by its first character; LexNumber finds where a number
// ends and leaves its value to ParseNumber, which ParseBool also uses for text. Lex and ReadBraced
// share the cursor FPos, and ReadBraced must start just behind the '{'. Compare is exact for two
// integers and goes through double otherwise.
int Compare(const Number& a, const Number& b) {
    if (a.IsInteger && b.IsInteger) {
        if (a.Negative != b.Negative) return a.Negative ? -1 : 1;
        const int byMagnitude = a.Magnitude < b.Magnitude ? -1 : (a.Magnitude > b.Magnitude ? 1 : 0);
        // For -5 and -3 the magnitudes give 1, and the negation turns it into -1.
        return a.Negative ? -byMagnitude : byMagnitude;
    }
    const double x = a.AsDouble(), y = b.AsDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The number forms a query may write, also inside quotes: [+-] then 0x<hex>, or decimal digits
// with an optional fraction and exponent. Anything else (blanks inside, "inf", "5abc") is no number.
std::optional<Number> ParseNumber(QStringView text) {
    text = text.trimmed();
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        i += 2;
        if (i == n) return std::nullopt;
        quint64 value = 0;
        for (; i < n; ++i) {
            // The test comes before the shift, which would push the top four bits out. Leading
            // zeros are free, but a 17th significant digit is refused: hex has no fallback to a
            // real.
            if (!IsHexDigit(text[i]) || value > (~quint64(0) >> 4)) return std::nullopt;
            value = (value << 4) | HexValue(text[i]);
        }
        Number result = Number::Unsigned(value);
        // Zero never carries a sign, so "-0" equals "0" in Compare, which looks at the signs
        // first.
        result.Negative = negative && value != 0;
        return result;
    }
    const qsizetype start = i;
    // Counts the digits on both sides of the point, so "5." and ".5" are numbers and "." alone is
    // not.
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
        if (i == n || !IsDigit(text[i])) return std::nullopt;
        while (i < n && IsDigit(text[i])) ++i;
    }
    if (i != n) return std::nullopt;
    if (integer) {
        quint64 value = 0;
        bool overflow = false;
        for (qsizetype k = start; k < n && !overflow; ++k) {
            const quint64 digit = quint64(text[k].unicode() - u'0');
            // The limit is rearranged so that the test itself cannot overflow. At
            // 1844674407370955161 a next digit 5 still fits, giving the largest quint64, and a 6
            // does not.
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
    // Reached by fractions, exponents and integers too large for 64 bits. The text still has its
    // sign, so negative is not applied again.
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
    if (const auto n = ParseNumber(text)) return !n->IsZero();
    return std::nullopt;
}

// Returns the raw text up to the first '}' outside quotes and leaves FPos behind that brace.
// Quotes and backslashes stay in the result, unlike in Lex: A.Name="x}y" comes back whole.
QString Lexer::ReadBraced() {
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
            for (++FPos; FPos < n && FText[FPos] != c; ++FPos)
                if (FText[FPos] == u'\\') ++FPos;
            // A backslash as the last character moves FPos one past n, so the test must be >= and
            // not ==.
            if (FPos >= n) Invalid();
        }
        ++FPos;
    }
    Invalid();
}

Token Lexer::Lex() {
    const qsizetype n = FText.size();
    while (FPos < n && FText[FPos].isSpace()) ++FPos;
    Token t;
    // At the end of the text the untouched default token is returned; the parser sees it as End.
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
    // A sign belongs to the number only when a digit, or a point and a digit, follows. Any other
    // sign reaches the switch and is invalid.
    const bool signedNumber = (c == u'-' || c == u'+') &&
                              (IsDigit(At(FPos + 1)) || (At(FPos + 1) == u'.' && IsDigit(At(FPos + 2))));
    if (IsDigit(c) || (c == u'.' && IsDigit(At(FPos + 1))) || signedNumber) return LexNumber();
    t.Kind = Token::Type::Op;
    switch (c.unicode()) {
        case u'=':
            t.Text = QStringLiteral("=");
            break;
        case u'<':
            // For a two-character operator FPos++ steps over the first character and the shared
            // ++FPos below over the second.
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

// Only finds the extent of the number. Lex has checked that a digit, or a point and a digit,
// follows any sign, so the reads after the sign stay inside the text.
Token Lexer::LexNumber() {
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
        const QChar sign = At(FPos + 1);
        // The exponent is taken only when it has a digit. In "5e" the 'e' is left over and refused
        // below as a name character.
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
    // Catches what the scan lets through: "0x" without digits, or a hex value beyond 64 bits.
    if (!number) Invalid();
    t.Num = *number;
    return t;
}

}  // namespace hostsim::wql
