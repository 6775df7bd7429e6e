// The WQL parser: a recursive descent over the lexer's tokens for SELECT, ASSOCIATORS OF and
// REFERENCES OF, building the WHERE condition as an Expression tree.
#include "hostsim/WqlDetail.h"

namespace hostsim::wql {

namespace {

// Turns one query text into a Query, or ends in Invalid at the first token that does not fit.
// ParseQuery picks the statement by its first word; a SELECT's condition then goes down through
// ParseOr, ParseAnd, ParseNot and ParseCondition, so the depth of the call gives the precedence.
// The methods share the lexer FLex, looking ahead with Peek and consuming with Next, and the
// nesting count FDepth. Leaves hold one property with its test, and Combine and Negate join them
// into the tree.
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
        default:
            return op;
    }
}

// ---------------------------------------------------------------------------------------------
// The parser.
bool IsWord(const Token& t, QStringView word) {
    // The kind is tested too, so a quoted 'NULL' or 'TRUE' is never taken for the keyword.
    return t.Kind == Token::Type::Name && Same(t.Text, word);
}

// Words that cannot stand as a bare property or class name in a SELECT. ASSOCIATORS, OF and the
// association keywords are not among them, so a property may be called Role.
bool IsReserved(const Token& t) {
    static constexpr QStringView words[] = {u"SELECT", u"FROM", u"WHERE", u"AND",  u"OR",   u"NOT",
                                            u"IS",     u"ISA",  u"LIKE",  u"NULL", u"TRUE", u"FALSE"};
    for (QStringView w : words)
        if (IsWord(t, w)) return true;
    return false;
}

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
    // Consumes the token only when it matches; otherwise it stays for the next rule to read.
    bool TakeWord(QStringView word) {
        if (!IsWord(FLex.Peek(), word)) return false;
        FLex.Next();
        return true;
    }

    // A star leaves Properties empty, which Project takes as every property. "SELECT A, FROM C"
    // fails because ExpectName refuses the reserved FROM.
    void ParseSelect(Query& q) {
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
        // ReadBraced works on raw characters from the lexer's cursor, so it must directly follow
        // the Next that took the '{'.
        q.ObjectPath = FLex.ReadBraced();
        if (!TakeWord(u"WHERE")) return;
        const bool references = q.kind == Query::Kind::References;
        // Exactly one of Text and Flag is set: Text for a keyword written as name = value, Flag
        // for one that stands alone. ForReferences marks those that REFERENCES OF accepts too.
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
        // Holds the table's spelling and not the query's, so "role" and "ROLE" count as the same
        // keyword.
        std::vector<QStringView> seen;
        // The body runs before the test for End, so a WHERE with nothing behind it is refused.
        do {
            const Token name = FLex.Next();
            if (name.Kind != Token::Type::Name) Invalid();
            const Keyword* k = nullptr;
            for (const Keyword& candidate : keywords)
                if (Same(name.Text, candidate.Name)) k = &candidate;
            if (!k || (references && !k->ForReferences)) Invalid();
            for (QStringView s : seen)
                if (s == k->Name) Invalid();  // each keyword at most once
            seen.push_back(k->Name);
            if (k->Flag) {
                *k->Flag = true;
                // In a do-while this jumps to the condition, so a flag may be the last keyword.
                continue;
            }
            const Token eq = FLex.Next();
            if (eq.Kind != Token::Type::Op || eq.Text != u"=") Invalid();
            Token value = FLex.Next();
            // Reserved words are not excluded here, but an empty quoted string is.
            if ((value.Kind != Token::Type::Name && value.Kind != Token::Type::String) ||
                value.Text.isEmpty())
                Invalid();
            *k->Text = value.Text;
        } while (FLex.Peek().Kind != Token::Type::End);
        // Tested after the loop because the keywords may come in any order.
        if (q.ClassDefsOnly && q.SchemaOnly) Invalid();  // the two exclude each other
    }

    // Joins two sides and lifts the children of a side of the same kind into the new node. A OR B
    // OR C becomes one Or with three children, in the order written, so a long chain does not
    // deepen the tree.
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

    // AND binds tighter because each side of an OR is a full ParseAnd: A OR B AND C gives Or(A,
    // And(B, C)).
    ExprPtr ParseOr() {
        ExprPtr e = ParseAnd();
        while (TakeWord(u"OR")) e = Combine(Expression::Node::Or, e, ParseAnd());
        return e;
    }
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
    // Counts one level for as long as it is in scope, so every way out of ParseNot gives the level
    // back.
    struct Nest {
        explicit Nest(int& depth) : Depth(depth) {
            // Checked before the increment: if the constructor is left here, the destructor does
            // not run and nothing has to be undone. 256 open levels pass and the next is refused.
            if (Depth == kMaxNesting) Invalid();
            ++Depth;
        }
        ~Nest() { --Depth; }
        int& Depth;
    };
    // NOT covers only the next NOT, parenthesis or condition: NOT A AND B gives And(Not(A), B).
    ExprPtr ParseNot() {
        if (TakeWord(u"NOT")) {
            const Nest level(FDepth);
            return Negate(ParseNot());
        }
        if (FLex.Peek().Kind == Token::Type::LParen) {
            FLex.Next();
            const Nest level(FDepth);
            // Starts again at the lowest precedence, so any condition may stand inside the
            // parentheses.
            ExprPtr e = ParseOr();
            if (FLex.Next().Kind != Token::Type::RParen) Invalid();
            return e;
        }
        return ParseCondition();
    }

    // One side of a comparison: IsProperty tells whether Property or Constant holds it.
    struct Operand {
        bool IsProperty = false;
        QString Property;
        Literal Constant;
    };

    // A bare word other than TRUE, FALSE and NULL is a property; a constant text must be quoted.
    Operand ParseOperand() {
        Token t = FLex.Next();
        Operand o;
        switch (t.Kind) {
            case Token::Type::Name:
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
            default:
                Invalid();
        }
    }

    // Returns the node as a modifiable Expression, so the caller can add the pattern, class or
    // constant before it joins the tree.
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
        // Peek may return the lexer's own token, so next is read only before another token is
        // taken.
        const Token& next = FLex.Peek();
        if (IsWord(next, u"IS")) {
            if (!left.IsProperty) Invalid();
            FLex.Next();
            const bool negated = TakeWord(u"NOT");
            ExpectWord(u"NULL");
            return Leaf(negated ? Expression::Node::IsNotNull : Expression::Node::IsNull, left.Property);
        }
        if (IsWord(next, u"LIKE") || IsWord(next, u"ISA") || IsWord(next, u"NOT")) {
            if (!left.IsProperty) Invalid();
            // A NOT here must lead to LIKE or ISA; "P NOT = 5" ends in the ExpectWord below.
            const bool negated = TakeWord(u"NOT");
            if (TakeWord(u"LIKE")) {
                Token pattern = FLex.Next();
                if (pattern.Kind != Token::Type::String) Invalid();
                auto e = Leaf(Expression::Node::Like, left.Property);
                e->Pattern = CompileLike(pattern.Text);  // an unclosed '[' fails here, before any object
                return negated ? Negate(e) : e;
            }
            ExpectWord(u"ISA");
            Token cls = FLex.Next();
            // A quoted class name may be a reserved word, a bare one may not.
            if ((cls.Kind != Token::Type::Name && cls.Kind != Token::Type::String) || cls.Text.isEmpty() ||
                (cls.Kind == Token::Type::Name && IsReserved(cls)))
                Invalid();
            auto e = Leaf(Expression::Node::Isa, left.Property);
            e->ClassName = cls.Text;
            return negated ? Negate(e) : e;
        }
        if (next.Kind != Token::Type::Op) Invalid();
        const QString op = FLex.Next().Text;
        // The lexer yields only =, <>, !=, <, <=, > and >= as operators, so the last else can only
        // be >=.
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
        // Equal flags mean two properties or two constants, and both are refused.
        if (left.IsProperty == right.IsProperty) Invalid();  // a property against a constant only
        const Operand& property = left.IsProperty ? left : right;
        const Literal& value = left.IsProperty ? right.Constant : left.Constant;
        // The tree stores the property on the left, so an operator written the other way round is
        // turned.
        if (!left.IsProperty) cmp = Flipped(cmp);
        // "P = NULL" and "NULL = P" give the same node as IS NULL, since Flipped leaves Eq and Ne
        // alone. An ordering against NULL stays a Compare.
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
    int FDepth = 0;  // parentheses and NOTs open around the current token
};

}  // namespace

Query Parse(const QString& text) {
    Parser parser(text);
    return parser.ParseQuery();
}

}  // namespace hostsim::wql
