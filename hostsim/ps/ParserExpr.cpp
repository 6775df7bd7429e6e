// The parser's expressions, by PowerShell's precedence from loosest to tightest: -and -or -xor,
// -band -bor -bxor, comparisons (-eq ... -replace -split -join -is -as), + -, * / %, -f, .., the
// comma, unary operators and casts, then member access, calls and indexes on a primary.
#include "hostsim/ps/ParserDetail.h"

namespace hostsim::ps {

namespace {

// Turns the text at P into an expression tree by recursive descent: Expression enters at the
// loosest level, each binary level reads its operands from the next tighter one, and the chain
// ends in Unary, Postfix and Primary. P is the shared cursor, left behind what was read; errors
// throw through Fail. NoComma is the other shared state: it is set while a method argument or a
// parameter default is read, and brackets that open a new context save, clear and restore it.
// Parentheses, blocks and hash values hand over to the statement parser and take its result into
// the tree.
ExprPtr MakeBinary(Op op, bool caseSensitive, ExprPtr left, ExprPtr right) {
    auto e = std::make_unique<Expr>();
    e->Kind = ExprKind::Binary;
    e->Oper = op;
    e->CaseSensitive = caseSensitive;
    // The line has to be read before left is moved away below. A chain such as '$a + $b + $c'
    // carries the line of its first operand.
    e->Line = left->Line;
    e->Kids.push_back(std::move(left));
    e->Kids.push_back(std::move(right));
    return e;
}

ExprPtr MakeUnary(Op op, ExprPtr operand) {
    auto e = std::make_unique<Expr>();
    e->Kind = ExprKind::Unary;
    e->Oper = op;
    e->Kids.push_back(std::move(operand));
    return e;
}

struct OpName {
    const char* Name;
    Op Oper;
};

// Names stand here in lower case, without dash or case prefix, because DashOperator compares them
// in that form. Whole words are compared, so the order of the entries does not matter and 'not'
// cannot match the front of 'notlike'.
const OpName kOperators[] = {
    {"eq", Op::Eq},
    {"ne", Op::Ne},
    {"gt", Op::Gt},
    {"ge", Op::Ge},
    {"lt", Op::Lt},
    {"le", Op::Le},
    {"like", Op::Like},
    {"notlike", Op::NotLike},
    {"match", Op::Match},
    {"notmatch", Op::NotMatch},
    {"replace", Op::Replace},
    {"contains", Op::Contains},
    {"notcontains", Op::NotContains},
    {"in", Op::In},
    {"notin", Op::NotIn},
    {"split", Op::Split},
    {"join", Op::Join},
    {"is", Op::Is},
    {"isnot", Op::IsNot},
    {"as", Op::As},
    {"and", Op::And},
    {"or", Op::Or},
    {"xor", Op::Xor},
    {"band", Op::Band},
    {"bor", Op::Bor},
    {"bxor", Op::Bxor},
    {"not", Op::Not},
    {"bnot", Op::Bnot},
    {"f", Op::Format},
};

// A range test on the enum: it relies on the comparison operators lying together from Eq to Split
// in the declaration of Op. An operator inserted between them becomes a comparison here.
bool IsComparison(Op op) {
    return op >= Op::Eq && op <= Op::Split;
}

// Comparison operators that take a c (case-sensitive) or i (insensitive) prefix.
bool TakesCasePrefix(Op op) {
    return op >= Op::Eq && op <= Op::Split && op != Op::Is && op != Op::IsNot && op != Op::As &&
           op != Op::Join;
}

}  // namespace

// Recognises a dash word at P without moving P; a caller that accepts the operator adds length,
// which counts the dash too. On false, op and length are not set. Leaving P alone lets one level
// turn the word down and a looser one take it.
bool Parser::DashOperator(Op& op, bool& caseSensitive, int& length) const {
    if (!IsDash(At())) return false;
    int e = P + 1;
    while (e < N && S[e].isLetter()) ++e;
    // A dash without letters is no word operator, and neither is a word that runs on into a digit
    // or underscore, such as '-eq2'.
    if (e == P + 1 || (e < N && IsNameChar(S[e]))) return false;
    QString word = S.mid(P + 1, e - P - 1).toLower();
    caseSensitive = false;
    // The full name is tried before a prefix is cut off, so '-contains' and '-in' are found as
    // they stand and not taken for a c or i in front of another name.
    for (const auto& o : kOperators)
        if (word == QLatin1String(o.Name)) {
            op = o.Oper;
            length = e - P;
            return true;
        }
    // '-ceq' leaves 'eq' with caseSensitive true and length 4; '-ieq' gives the same operator with
    // caseSensitive false. '-cis' leaves 'is', which takes no prefix, so it is no operator.
    if (word.size() > 1 && (word[0] == QLatin1Char('c') || word[0] == QLatin1Char('i'))) {
        const QString rest = word.mid(1);
        for (const auto& o : kOperators)
            if (rest == QLatin1String(o.Name) && TakesCasePrefix(o.Oper)) {
                op = o.Oper;
                caseSensitive = word[0] == QLatin1Char('c');
                length = e - P;
                return true;
            }
    }
    return false;
}

// Tells from the characters at P whether an operand can begin here, so that a missing one gets a
// message naming its operator. It is a quick test: a dash passes even if Unary then rejects the
// word behind it.
bool Parser::OperandStart() const {
    const QChar c = At();
    if (c.isNull()) return false;
    if (c == QLatin1Char('$') || IsSingleQuote(c) || IsDoubleQuote(c) || c.isDigit() ||
        c == QLatin1Char('(') || c == QLatin1Char('@') || c == QLatin1Char('[') || c == QLatin1Char('{') ||
        c == QLatin1Char('!') || c == QLatin1Char(',') || c == QLatin1Char('+') || IsDash(c))
        return true;
    return c == QLatin1Char('.') && At(1).isDigit();
}

ExprPtr Parser::Expression() {
    // Arguments and indexes nest through this method, while chains such as '!!!!$a' nest in Unary,
    // which has a guard of its own. One level of nesting can therefore count more than once
    // towards the limit.
    DepthGuard guard(*this);
    return Logical();
}

// Use it after the blanks behind the operator are skipped: it tests the character at P, while
// start and len cut the operator's text out of S for the message. '$a -eq' at the end of the text
// fails with '-eq' in the message.
#define PS_REQUIRE_OPERAND(start, len)                                                              \
    do {                                                                                            \
        if (!OperandStart())                                                                        \
            Fail(QStringLiteral("You must provide a value expression following the '%1' operator.") \
                     .arg(S.mid(start, len)));                                                      \
    } while (false)

// next is the tighter level and accepts picks the operators of this one. In '$a -eq 1 -and $b',
// Comparison takes -eq, turns -and down and returns; Bitwise turns it down too, and Logical finds
// it still at P.
ExprPtr Parser::DashLevel(ExprPtr (Parser::*next)(), bool (*accepts)(Op)) {
    auto left = (this->*next)();
    for (;;) {
        // A line end in front of an operator ends the expression, but behind the operator line
        // ends are skipped, so '$a -and' can go on in the next line.
        SkipSpace();
        Op op;
        bool cs;
        int len;
        // The order of the two tests matters: op has no value until DashOperator returns true.
        if (!DashOperator(op, cs, len) || !accepts(op)) return left;
        const int at = P;
        P += len;
        SkipSpaceAndLines();
        PS_REQUIRE_OPERAND(at, len);
        // The result is the left operand of the next round, so '$a -or $b -and $c' is read as '($a
        // -or $b) -and $c': both operators belong to the same level.
        left = MakeBinary(op, cs, std::move(left), (this->*next)());
    }
}

ExprPtr Parser::Logical() {
    return DashLevel(&Parser::Bitwise, [](Op op) { return op == Op::And || op == Op::Or || op == Op::Xor; });
}

ExprPtr Parser::Bitwise() {
    return DashLevel(&Parser::Comparison,
                     [](Op op) { return op == Op::Band || op == Op::Bor || op == Op::Bxor; });
}

ExprPtr Parser::Comparison() {
    return DashLevel(&Parser::Additive, [](Op op) { return IsComparison(op); });
}

ExprPtr Parser::Additive() {
    auto left = Multiplicative();
    for (;;) {
        SkipSpace();
        const QChar c = At();
        Op op = Op::None;
        // '+=', '-=' and doubled signs are not binary operators here and stay at P. A dash with a
        // letter behind it is left as well, or '$a -eq 1' would start a subtraction.
        if (c == QLatin1Char('+') && At(1) != QLatin1Char('+') && At(1) != QLatin1Char('='))
            op = Op::Add;
        else if (IsDash(c) && !At(1).isLetter() && At(1) != QLatin1Char('=') && !IsDash(At(1)))
            op = Op::Sub;
        if (op == Op::None) return left;
        const int at = P;
        ++P;
        SkipSpaceAndLines();
        PS_REQUIRE_OPERAND(at, 1);
        // In '1 + 2 * 3' this call reads '2 * 3' as the whole right operand, which puts the
        // product below the sum.
        left = MakeBinary(op, false, std::move(left), Multiplicative());
    }
}

ExprPtr Parser::Multiplicative() {
    auto left = FormatLevel();
    for (;;) {
        SkipSpace();
        const QChar c = At();
        Op op = Op::None;
        // '*=', '/=' and '%=' are assignment operators, so the character behind is checked before
        // the operator is taken.
        if (At(1) != QLatin1Char('=')) {
            if (c == QLatin1Char('*'))
                op = Op::Mul;
            else if (c == QLatin1Char('/'))
                op = Op::Div;
            else if (c == QLatin1Char('%'))
                op = Op::Mod;
        }
        if (op == Op::None) return left;
        const int at = P;
        ++P;
        SkipSpaceAndLines();
        PS_REQUIRE_OPERAND(at, 1);
        left = MakeBinary(op, false, std::move(left), FormatLevel());
    }
}

ExprPtr Parser::FormatLevel() {
    auto left = RangeLevel();
    for (;;) {
        SkipSpace();
        Op op;
        bool cs;
        int len;
        // Other dash words stay at P for the looser levels. Since -f binds tighter than '*', '$t
        // -f 2 * 3' formats with 2 and multiplies the result, while '$t -f 1,2' passes the whole
        // list.
        if (!DashOperator(op, cs, len) || op != Op::Format) return left;
        const int at = P;
        P += len;
        SkipSpaceAndLines();
        PS_REQUIRE_OPERAND(at, len);
        left = MakeBinary(Op::Format, false, std::move(left), RangeLevel());
    }
}

ExprPtr Parser::RangeLevel() {
    auto left = ArrayLevel();
    for (;;) {
        SkipSpace();
        // In '1..5' NumberToken stops at the first dot because no digit follows it, so both dots
        // are still here to be found.
        if (!(At() == QLatin1Char('.') && At(1) == QLatin1Char('.'))) return left;
        const int at = P;
        P += 2;
        SkipSpaceAndLines();
        PS_REQUIRE_OPERAND(at, 2);
        left = MakeBinary(Op::Range, false, std::move(left), ArrayLevel());
    }
}

// The comma binds tighter than arithmetic: '1,2 + 3' is the list 1,2 plus 3. Elements are read by
// Unary, so an element with a binary operator needs parentheses.
ExprPtr Parser::ArrayLevel() {
    auto first = Unary();
    SkipSpace();
    // With NoComma set the comma stays at P for the loop that reads the arguments, so a call with
    // (1, 2) gets two arguments and not one array.
    if (NoComma || At() != QLatin1Char(',')) return first;
    auto list = std::make_unique<Expr>();
    list->Kind = ExprKind::ArrayLiteral;
    list->Kids.push_back(std::move(first));
    while (At() == QLatin1Char(',')) {
        ++P;
        SkipSpaceAndLines();
        if (!OperandStart()) Fail(QStringLiteral("Missing expression after ','."));
        // Collecting in a loop makes '1,2,3' one list with three children instead of nested pairs.
        list->Kids.push_back(Unary());
        SkipSpace();
    }
    return list;
}

// A prefix operator calls Unary again for its operand, so prefixes nest from right to left and
// bind tighter than the comma: '-join $a,$b' joins $a alone and the result is the first element of
// a list.
ExprPtr Parser::Unary() {
    DepthGuard guard(*this);
    const QChar c = At();
    if (c == QLatin1Char('!')) {
        ++P;
        SkipSpace();
        if (!OperandStart()) Fail(QStringLiteral("Missing expression after unary operator '!'."));
        return MakeUnary(Op::Not, Unary());
    }
    // A comma that follows an element is taken by ArrayLevel, so one seen here has nothing in
    // front of it and wraps the operand behind it.
    if (c == QLatin1Char(',')) {
        ++P;
        SkipSpaceAndLines();
        if (!OperandStart()) Fail(QStringLiteral("Missing expression after unary operator ','."));
        return MakeUnary(Op::Comma, Unary());
    }
    if (c == QLatin1Char('+')) {
        const bool inc = At(1) == QLatin1Char('+');
        P += inc ? 2 : 1;
        SkipSpace();
        if (!OperandStart()) Fail(QStringLiteral("Missing expression after unary operator '+'."));
        return MakeUnary(inc ? Op::PreInc : Op::Plus, Unary());
    }
    if (IsDash(c)) {
        // Two touching dashes are a decrement; a double minus needs a blank between them, as in '-
        // -5'.
        if (IsDash(At(1))) {
            P += 2;
            SkipSpace();
            return MakeUnary(Op::PreDec, Unary());
        }
        Op op;
        bool cs;
        int len;
        if (DashOperator(op, cs, len)) {
            // These four are the dash words that can stand in front of an operand. A binary one
            // such as '-eq' without a left side ends here.
            if (op != Op::Not && op != Op::Bnot && op != Op::Join && op != Op::Split) Unexpected();
            const QString text = S.mid(P, len);
            P += len;
            SkipSpace();
            if (!OperandStart())
                Fail(QStringLiteral("Missing expression after unary operator '%1'.").arg(text));
            return MakeUnary(op, Unary());
        }
        // A dash word that is not in the table is an error and not a minus sign in front of a
        // name.
        if (At(1).isLetter()) Unexpected();
        ++P;
        SkipSpace();
        if (!OperandStart()) Fail(QStringLiteral("Missing expression after unary operator '-'."));
        auto operand = Unary();
        // The sign is folded into a number constant, which keeps its kind: '-5' becomes the Int
        // constant -5, and '- -5' becomes 5. In '-5.ToString()' the operand is a Method node, so
        // the minus stays a Neg node around the call.
        if (operand->Kind == ExprKind::Constant && operand->Constant.IsNumber()) {
            const Value& v = operand->Constant;
            if (v.GetKind() == Value::Kind::Int)
                operand->Constant = static_cast<int>(-v.Integer());
            else if (v.GetKind() == Value::Kind::Long)
                operand->Constant = -v.Integer();
            else
                operand->Constant = -v.Real();
            return operand;
        }
        return MakeUnary(Op::Neg, std::move(operand));
    }
    if (c == QLatin1Char('[')) return TypeExpression();
    return Postfix(Primary());
}

// At '['. Three readings are tried in this order: '::' makes a static member or call, a following
// operand makes a cast, and otherwise the type stands for itself as a literal.
ExprPtr Parser::TypeExpression() {
    ++P;  // '['
    const QString name = TypeName();
    if (At() == QLatin1Char(':') && At(1) == QLatin1Char(':')) {
        P += 2;
        int s = P;
        while (P < N && IsNameChar(S[P])) ++P;
        if (P == s) Unexpected();
        auto e = std::make_unique<Expr>();
        e->Name = name;
        e->Text = S.mid(s, P - s);
        // The '(' has to touch the name. The children are then the arguments alone, whereas a
        // Method node from Postfix has its target as child 0.
        if (At() == QLatin1Char('(')) {
            e->Kind = ExprKind::StaticMethod;
            ++P;
            SkipSpaceAndLines();
            const bool noComma = NoComma;
            // At the end of the text At gives a null character, which is not ')'. The next
            // Expression call then fails, so the loop cannot run on.
            while (At() != QLatin1Char(')')) {
                NoComma = true;
                e->Kids.push_back(Expression());
                NoComma = noComma;
                SkipSpaceAndLines();
                if (At() == QLatin1Char(',')) {
                    ++P;
                    SkipSpaceAndLines();
                } else if (At() != QLatin1Char(')')) {
                    Fail(QStringLiteral("Missing ')' in method call."));
                }
            }
            NoComma = noComma;
            ++P;
        } else {
            e->Kind = ExprKind::StaticMember;
        }
        return Postfix(std::move(e));
    }
    // The place behind ']' is remembered to give back blanks when no operand follows, and to tell
    // whether a dash touches the bracket.
    const int save = P;
    SkipSpace();
    const QChar c = At();
    // Narrower than OperandStart: '[int],[string]' has to stay a list of two types and '[int] -eq
    // $t' a comparison, so a comma or a dash word starts no cast operand. '[int]-5' is a cast,
    // because the dash touches the bracket and a digit follows.
    const bool operand = c == QLatin1Char('$') || IsSingleQuote(c) || IsDoubleQuote(c) || c.isDigit() ||
                         c == QLatin1Char('(') || c == QLatin1Char('@') || c == QLatin1Char('[') ||
                         c == QLatin1Char('{') || c == QLatin1Char('!') ||
                         (c == QLatin1Char('.') && At(1).isDigit()) ||
                         (P == save && IsDash(c) && At(1).isDigit());
    if (operand) {
        auto e = std::make_unique<Expr>();
        e->Kind = ExprKind::Cast;
        e->Name = name;
        // Reading with Unary keeps the cast tight: '[int]$a + 1' casts $a and then adds 1, and
        // '[string][int]$a' nests one cast in the other.
        e->Kids.push_back(Unary());
        return e;
    }
    P = save;
    auto e = std::make_unique<Expr>();
    e->Kind = ExprKind::TypeLiteral;
    e->Name = name;
    return e;
}

// Wraps e once per suffix, so '$a.b[0].c()' grows from the inside out with the target as child 0
// of each new node. Blanks are not skipped in front of a suffix: a '.' or '[' has to follow
// directly.
ExprPtr Parser::Postfix(ExprPtr e) {
    for (;;) {
        const QChar c = At();
        // The test of the second character keeps the '..' of a range out of member access.
        if (c == QLatin1Char('.') && (At(1).isLetter() || At(1) == QLatin1Char('_'))) {
            ++P;
            const int s = P;
            while (P < N && IsNameChar(S[P])) ++P;
            auto m = std::make_unique<Expr>();
            m->Name = S.mid(s, P - s);
            m->Line = e->Line;
            m->Kids.push_back(std::move(e));
            if (At() == QLatin1Char('(')) {
                m->Kind = ExprKind::Method;
                ++P;
                SkipSpaceAndLines();
                const bool noComma = NoComma;
                while (At() != QLatin1Char(')')) {
                    NoComma = true;
                    // Arguments are added behind the target, so '$s.Replace(1, 2)' has three
                    // children: $s, 1 and 2.
                    m->Kids.push_back(Expression());
                    NoComma = noComma;
                    SkipSpaceAndLines();
                    if (At() == QLatin1Char(',')) {
                        ++P;
                        SkipSpaceAndLines();
                    } else if (At() != QLatin1Char(')')) {
                        Fail(QStringLiteral("Missing ')' in method call."));
                    }
                }
                NoComma = noComma;
                ++P;
            } else {
                m->Kind = ExprKind::Member;
            }
            e = std::move(m);
            continue;
        }
        if (c == QLatin1Char('[')) {
            ++P;
            SkipSpaceAndLines();
            const bool noComma = NoComma;
            // An index is a context of its own: in '$s.F($a[1,2])' the comma makes the list 1,2
            // although the call around it has set NoComma.
            NoComma = false;
            auto index = Expression();
            NoComma = noComma;
            SkipSpaceAndLines();
            if (At() != QLatin1Char(']'))
                Fail(QStringLiteral("Array index expression is missing or not valid."));
            ++P;
            auto x = std::make_unique<Expr>();
            x->Kind = ExprKind::Index;
            x->Kids.push_back(std::move(e));
            x->Kids.push_back(std::move(index));
            e = std::move(x);
            continue;
        }
        // For anything else, such as '5++', the signs stay at P. An increment or decrement returns
        // at once, so no further suffix is read after it.
        const bool lvalue =
            e->Kind == ExprKind::Variable || e->Kind == ExprKind::Member || e->Kind == ExprKind::Index;
        if (lvalue && c == QLatin1Char('+') && At(1) == QLatin1Char('+')) {
            P += 2;
            return MakeUnary(Op::PostInc, std::move(e));
        }
        if (lvalue && IsDash(c) && IsDash(At(1))) {
            P += 2;
            return MakeUnary(Op::PostDec, std::move(e));
        }
        return e;
    }
}

ExprPtr Parser::Primary() {
    const QChar c = At();
    // Taken first, because P has moved on once the node exists. A block or here-string over many
    // lines gets the line on which it begins.
    const int line = LineAt(P);
    ExprPtr e;
    if (c == QLatin1Char('$')) {
        e = Variable();
    } else if (IsSingleQuote(c)) {
        e = SingleQuoted();
    } else if (IsDoubleQuote(c)) {
        e = DoubleQuoted();
    } else if (c == QLatin1Char('@')) {
        if (At(1) == QLatin1Char('(')) {
            P += 2;
            e = std::make_unique<Expr>();
            e->Kind = ExprKind::ArrayExpr;
            const bool noComma = NoComma;
            NoComma = false;
            // The ++P below relies on Statements leaving P at the closer it was given. An empty
            // '@()' is not refused here, while '()' fails in the branch below.
            e->Body = Statements(QLatin1Char(')'));
            NoComma = noComma;
            ++P;
        } else if (At(1) == QLatin1Char('{')) {
            e = HashLiteral();
        } else if (IsSingleQuote(At(1)) || IsDoubleQuote(At(1))) {
            e = HereString();
        } else {
            Unexpected();
        }
    } else if (c == QLatin1Char('(')) {
        ++P;
        SkipSpaceAndLines();
        if (At() == QLatin1Char(')')) Fail(QStringLiteral("An expression was expected after '('."));
        const bool noComma = NoComma;
        NoComma = false;
        e = std::make_unique<Expr>();
        e->Kind = ExprKind::Paren;
        // One pipeline statement is read, so anything left over in front of ')' ends in the error
        // below.
        e->Inner = ParenStatement();
        NoComma = noComma;
        SkipSpaceAndLines();
        if (At() != QLatin1Char(')')) Fail(QStringLiteral("Missing closing ')' in expression."));
        ++P;
    } else if (c.isDigit() || (c == QLatin1Char('.') && At(1).isDigit())) {
        e = NumberToken();
    } else if (c == QLatin1Char('{')) {
        e = Block();
    } else if (c == QLatin1Char('[')) {
        return TypeExpression();
    } else {
        Unexpected();
    }
    e->Line = line;
    return e;
}

StmtPtr Parser::ParenStatement() {
    return PipelineStatement();
}

ExprPtr Parser::Block() {
    const int start = P;
    ++P;
    auto block = std::make_shared<ScriptBlock>();
    const bool noComma = NoComma;
    NoComma = false;
    SkipSpaceAndLines();
    // The word alone is not enough: without '(' behind it, 'param' is read again as part of the
    // body. P goes back in both cases, since ParamBlock steps over the word itself.
    if (IsWordAt("param")) {
        const int save = P;
        P += 5;
        SkipSpace();
        if (At() == QLatin1Char('(')) {
            P = save;
            ParamBlock(*block);
        } else {
            P = save;
        }
    }
    block->Body = Statements(QLatin1Char('}'));
    NoComma = noComma;
    ++P;
    // P is behind '}' by now, so the length leaves out both braces. For '{ 1 }' with start 0, P is
    // 5 and mid(1, 3) gives ' 1 '.
    block->Text = S.mid(start + 1, P - start - 2);
    auto e = std::make_unique<Expr>();
    e->Kind = ExprKind::Block;
    e->Script = block;
    return e;
}

// The caller must have seen both 'param' and '(', which are stepped over unchecked. Params and
// ParamDefaults grow together, index by index; a parameter without a default gets a null entry.
void Parser::ParamBlock(ScriptBlock& block) {
    // param( [type] $name = default, ... ): at "param".
    P += 5;
    SkipSpace();
    ++P;
    for (;;) {
        SkipSpaceAndLines();
        if (At() == QLatin1Char(')')) break;
        // Type names are read for their form and then dropped: '[string]$a' adds just the name a.
        while (At() == QLatin1Char('[')) {
            ++P;
            TypeName();
            SkipSpaceAndLines();
        }
        if (At() != QLatin1Char('$')) Fail(QStringLiteral("Missing variable name in the parameter list."));
        auto v = Variable();
        // Variable returns other kinds for '$true', '$null' and '$(...)', none of which can name a
        // parameter.
        if (v->Kind != ExprKind::Variable)
            Fail(QStringLiteral("Missing variable name in the parameter list."));
        block.Params << v->Name;
        SkipSpaceAndLines();
        ExprPtr defaultValue;
        if (At() == QLatin1Char('=')) {
            ++P;
            SkipSpaceAndLines();
            const bool noComma = NoComma;
            // In '$a = 1, $b' the comma has to end the default instead of making a list of 1 and
            // $b.
            NoComma = true;
            defaultValue = Expression();
            NoComma = noComma;
            SkipSpaceAndLines();
        }
        block.ParamDefaults.push_back(std::move(defaultValue));
        if (At() == QLatin1Char(',')) {
            ++P;
        } else if (At() != QLatin1Char(')')) {
            Fail(QStringLiteral("Missing ')' in function parameter list."));
        }
    }
    ++P;
}

// Kids holds the keys and HashValues the values; the two stay parallel, in the order of the text.
ExprPtr Parser::HashLiteral() {
    P += 2;  // "@{"
    auto e = std::make_unique<Expr>();
    e->Kind = ExprKind::Hash;
    const bool noComma = NoComma;
    NoComma = false;
    for (;;) {
        SkipSpaceAndLines();
        while (At() == QLatin1Char(';')) {
            ++P;
            SkipSpaceAndLines();
        }
        if (At() == QLatin1Char('}')) break;
        if (AtEnd()) Fail(QStringLiteral("Missing closing '}' in hash literal."));
        ExprPtr key;
        // A bare key is plain text and can contain dashes: 'Content-Type = 1' has the string key
        // Content-Type. Other keys go through Unary, so '1 = 2' has a number as its key.
        if (At().isLetter() || At() == QLatin1Char('_')) {
            const int s = P;
            while (P < N && (IsNameChar(S[P]) || IsDash(S[P]))) ++P;
            key = std::make_unique<Expr>();
            key->Constant = S.mid(s, P - s);
        } else {
            key = Unary();
        }
        SkipSpace();
        if (At() != QLatin1Char('=')) Fail(QStringLiteral("Missing '=' operator after key in hash literal."));
        ++P;
        SkipSpaceAndLines();
        e->Kids.push_back(std::move(key));
        // The value is read as a statement, so the next pair needs a line end or ';' in front of
        // it, which the check below enforces.
        e->HashValues.push_back(Statement());
        SkipSpace();
        if (!(AtLineEnd() || At() == QLatin1Char(';') || At() == QLatin1Char('}')))
            Fail(QStringLiteral("Missing statement after '=' in hash literal."));
    }
    NoComma = noComma;
    ++P;
    return e;
}

}  // namespace hostsim::ps
