// The parser's statements (if, while, do, for, foreach, try, throw, return, exit, break,
// continue, assignments, pipelines) and commands in argument mode: parameters, values,
// redirections.
#include "hostsim/ps/ParserDetail.h"

namespace hostsim::ps {

// Turns script text into a tree of statements with a recursive-descent parser. Script takes an
// optional param block and hands the rest to Statements, which calls Statement until the text or
// the enclosing bracket ends. Statement picks a keyword's method or falls through to
// PipelineStatement, which reads a command, an expression or an assignment. The methods share the
// cursor P over the text S, and the keyword methods expect P on their keyword and step over it
// themselves. Blocks and assignment values lead back into Statements and Statement, so nesting in
// the script becomes nesting of calls.
std::shared_ptr<const ScriptBlock> ParseScript(const QString& text) {
    Parser parser(text);
    return parser.Script();
}

// Returns the whole text as one block, with a null closer telling Statements that the end of the
// text is the proper end.
std::shared_ptr<ScriptBlock> Parser::Script() {
    auto block = std::make_shared<ScriptBlock>();
    SkipSpaceAndLines();
    if (IsWordAt("param")) {
        // Looks ahead for the bracket after the word and then puts P back, because ParamBlock is
        // entered with P on the word itself. Without a bracket the word stays in the body, where
        // Statement rejects it as unexpected.
        const int save = P;
        P += 5;
        SkipSpace();
        const bool paren = At() == QLatin1Char('(');
        P = save;
        if (paren) ParamBlock(*block);
    }
    block->Body = Statements(QChar());
    block->Text = S;
    return block;
}

// Reads statements up to closer and leaves P on it, so the caller has to step over it. A null
// closer means the top level, where running out of text is normal; inside a bracket the same thing
// is an error.
StmtList Parser::Statements(QChar closer) {
    StmtList list;
    for (;;) {
        SkipSpaceAndLines();
        // Swallows empty statements, so "a;;b" gives two entries in the list and ";" alone gives
        // none.
        while (At() == QLatin1Char(';')) {
            ++P;
            SkipSpaceAndLines();
        }
        if (AtEnd()) {
            if (closer.isNull()) break;
            Fail(closer == QLatin1Char('}')
                     ? QStringLiteral("Missing closing '}' in statement block or type definition.")
                     : QStringLiteral("Missing closing ')' in subexpression."));
        }
        if (!closer.isNull() && At() == closer) break;
        // The expected closer was handled just above, so a closing bracket found here belongs to
        // no open one, for example a ')' inside a '{' block.
        if (At() == QLatin1Char(')') || At() == QLatin1Char('}')) Unexpected();
        list.push_back(Statement());
        SkipSpace();
        // Two statements need a line end or ';' between them. The closer is accepted as well, so
        // "{ a }" needs no separator before its brace.
        if (!AtEnd() && !AtLineEnd() && At() != QLatin1Char(';') && (closer.isNull() || At() != closer))
            Unexpected();
    }
    return list;
}

// On success P stands at the start of the word, not behind it. On failure P goes back to where it
// was: the skipped line end may be what separates this statement from the next, and Statements
// would otherwise report the next one as unexpected.
bool Parser::PeekKeywordAfterLines(const char* word) {
    const int save = P;
    SkipSpaceAndLines();
    if (IsWordAt(word)) return true;
    P = save;
    return false;
}

StmtPtr Parser::Statement() {
    DepthGuard guard(*this);
    // The line is taken before parsing, since P may be several lines further on when the statement
    // ends.
    const int line = LineAt(P);
    StmtPtr s;
    // The lower-cased word picks the branch, so keywords match in whatever case they are written.
    // The last keyword branch refuses words that cannot start a statement here, such as a "catch"
    // with no try before it. It relies on Unexpected not returning, because s is still null there.
    const QString word = PeekWord().toLower();
    if (word == QLatin1String("if") && IsWordAt("if"))
        s = If();
    else if (word == QLatin1String("while") && IsWordAt("while"))
        s = Loop(StmtKind::While);
    else if (word == QLatin1String("do") && IsWordAt("do"))
        s = Loop(StmtKind::DoWhile);
    else if (word == QLatin1String("for") && IsWordAt("for"))
        s = For();
    else if (word == QLatin1String("foreach") && IsWordAt("foreach"))
        s = Foreach();
    else if (word == QLatin1String("try") && IsWordAt("try"))
        s = Try();
    else if (word == QLatin1String("throw") && IsWordAt("throw"))
        s = Flow(StmtKind::Throw);
    else if (word == QLatin1String("return") && IsWordAt("return"))
        s = Flow(StmtKind::Return);
    else if (word == QLatin1String("exit") && IsWordAt("exit"))
        s = Flow(StmtKind::Exit);
    else if (word == QLatin1String("break") && IsWordAt("break"))
        s = Flow(StmtKind::Break);
    else if (word == QLatin1String("continue") && IsWordAt("continue"))
        s = Flow(StmtKind::Continue);
    else if ((word == QLatin1String("switch") || word == QLatin1String("function") ||
              word == QLatin1String("filter") || word == QLatin1String("trap") ||
              word == QLatin1String("class") || word == QLatin1String("until") ||
              word == QLatin1String("param") || word == QLatin1String("catch") ||
              word == QLatin1String("finally") || word == QLatin1String("else") ||
              word == QLatin1String("elseif")) &&
             IsWordAt(word.toLatin1().constData()))
        Unexpected();
    else
        s = PipelineStatement();
    s->Line = line;
    return s;
}

// Decides between a command and an expression from the next one or two characters, without moving
// P. A digit, a quote or '$' is not a command start, so "5 + 3" goes to Expression.
bool Parser::CommandStart() const {
    const QChar c = At();
    if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('&') || c == QLatin1Char('%') ||
        c == QLatin1Char('?') || c == QLatin1Char('\\'))
        return true;
    // A dot starts a command when a space, a path, a quote or a variable follows. In ".5" a digit
    // follows, so the text is left to the expression parser.
    if (c == QLatin1Char('.')) {
        const QChar n = At(1);
        return n.isSpace() || n == QLatin1Char('\\') || n == QLatin1Char('/') || n == QLatin1Char('.') ||
               IsSingleQuote(n) || IsDoubleQuote(n) || n == QLatin1Char('$');
    }
    return false;
}

// Looks at the operator without moving P; the caller steps over length characters. "=" gives
// Op::None and length 1, "+=" gives Op::Add and length 2. When the result is false, op may be
// unset and must not be read.
bool Parser::AssignOperator(Op& op, int& length) const {
    const QChar c = At();
    const QChar n = At(1);
    length = 2;
    if (c == QLatin1Char('=')) {
        op = Op::None;
        length = 1;
        return true;
    }
    if (n != QLatin1Char('=')) return false;
    if (c == QLatin1Char('+'))
        op = Op::Add;
    else if (IsDash(c))
        op = Op::Sub;
    else if (c == QLatin1Char('*'))
        op = Op::Mul;
    else if (c == QLatin1Char('/'))
        op = Op::Div;
    else if (c == QLatin1Char('%'))
        op = Op::Mod;
    else
        return false;
    return true;
}

// Returns either a Pipeline or an Assign statement. Conditions call this directly instead of
// Statement, so they accept an assignment such as "($x = Get-Item a)" but not an "if" or a loop.
StmtPtr Parser::PipelineStatement() {
    auto s = std::make_unique<Stmt>();
    s->Kind = StmtKind::Pipeline;
    if (CommandStart()) {
        CommandElement first;
        Command(first);
        s->Pipe = std::make_unique<Pipeline>();
        s->Pipe->Elements.push_back(std::move(first));
        // The null argument asks for just the "| ..." tail, and its elements are appended behind
        // the command already read. With no pipe following, the tail is empty and the pipeline has
        // one element.
        auto rest = PipelineAfter(nullptr);
        for (auto& el : rest->Elements) s->Pipe->Elements.push_back(std::move(el));
        return s;
    }
    if (!OperandStart()) Unexpected();
    auto e = Expression();
    SkipSpace();
    Op op;
    int len;
    if (AssignOperator(op, len)) {
        // Assignable are $x, $x.Name, $x[0] and a cast placed directly on a variable, such as
        // [int]$x. The check runs before P moves past the operator, and other expressions end in
        // the error below.
        const bool target = e->Kind == ExprKind::Variable || e->Kind == ExprKind::Member ||
                            e->Kind == ExprKind::Index ||
                            (e->Kind == ExprKind::Cast && e->Kids[0]->Kind == ExprKind::Variable);
        if (!target)
            Fail(QStringLiteral(
                "The assignment expression is not valid. The input to an assignment operator must be an "
                "object that is able to accept assignments, such as a variable or a property."));
        P += len;
        SkipSpaceAndLines();
        if (AtEnd() || At() == QLatin1Char(';') || At() == QLatin1Char(')') || At() == QLatin1Char('}'))
            Fail(QStringLiteral(
                "You must provide a value expression on the right-hand side of the '=' operator."));
        s->Kind = StmtKind::Assign;
        s->Target = std::move(e);
        s->AssignOp = op;
        // The right side is a full statement, so "$a = $b = 3" becomes an Assign whose Value is
        // another Assign, and "$x = if (...) {...}" works too.
        s->Value = Statement();
        return s;
    }
    s->Pipe = PipelineAfter(std::move(e));
    return s;
}

// Reads the "| command" parts that follow P. A given expression becomes the first element; a null
// one means the caller adds the first element itself.
std::unique_ptr<Pipeline> Parser::PipelineAfter(ExprPtr first) {
    auto pipe = std::make_unique<Pipeline>();
    if (first) {
        CommandElement el;
        el.Expression = std::move(first);
        pipe->Elements.push_back(std::move(el));
    }
    for (;;) {
        SkipSpace();
        // "||" is not a pipe: the loop ends in front of it and leaves it to the caller.
        if (At() != QLatin1Char('|') || At(1) == QLatin1Char('|')) break;
        ++P;
        // Line ends are skipped after the pipe sign, so a pipeline may go on in the next line when
        // the sign ends the current one.
        SkipSpaceAndLines();
        if (AtEnd() || At() == QLatin1Char(';') || At() == QLatin1Char(')') || At() == QLatin1Char('}') ||
            At() == QLatin1Char('|'))
            Fail(QStringLiteral("An empty pipe element is not allowed."));
        if (!CommandStart())
            Fail(QStringLiteral("Expressions are only allowed as the first element of a pipeline."));
        CommandElement el;
        Command(el);
        pipe->Elements.push_back(std::move(el));
    }
    return pipe;
}

// Fills the element with either a fixed Name or a NameValue that is evaluated at run time, then
// reads its arguments. P must be at a place that CommandStart accepts.
void Parser::Command(CommandElement& element) {
    // A dot counts as the dot-source operator when a space follows. In ".\run.ps1" it is part of
    // the name and goes to Bareword.
    if (At() == QLatin1Char('&') || (At() == QLatin1Char('.') && At(1).isSpace())) {
        element.DotSource = At() == QLatin1Char('.');
        ++P;
        SkipSpace();
        if (AtStatementEnd() || At() == QLatin1Char('|'))
            Fail(QStringLiteral("Missing expression after '&' in pipeline element."));
        element.NameValue = ArgumentElement();
        // A quoted constant such as & 'Get-Item' is stored as a plain name, so the interpreter
        // looks it up like an unquoted one. A variable or a script block stays in NameValue.
        if (element.NameValue->Kind == ExprKind::Constant && element.NameValue->Constant.IsString()) {
            element.Name = element.NameValue->Constant.String();
            element.NameValue.reset();
        }
    } else {
        auto name = Bareword(true);
        element.Name = name->Constant.ToText();
    }
    CommandArguments(element);
}

// Collects arguments and redirections in their written order. It stops in front of the character
// that ends the command, which PipelineAfter or Statements then examines.
void Parser::CommandArguments(CommandElement& element) {
    for (;;) {
        SkipSpace();
        if (AtEnd() || AtLineEnd() || At() == QLatin1Char(';') || At() == QLatin1Char('|') ||
            At() == QLatin1Char(')') || At() == QLatin1Char('}'))
            return;
        if (At() == QLatin1Char('&'))
            Fail(QStringLiteral(
                "The ampersand (&) character is not allowed. The & operator is reserved for future use; "
                "wrap an ampersand in double quotation marks (\"&\") to pass it as part of a string."));
        // Redirections are tried before arguments, as "2>" starts with a digit that would
        // otherwise be read as a value.
        if (Redirect(element)) continue;
        const int start = P;
        // A dash makes a parameter when a letter, '_' or '?' follows, so "-5" stays a value.
        if (IsDash(At()) && (At(1).isLetter() || At(1) == QLatin1Char('_') || At(1) == QLatin1Char('?'))) {
            ++P;
            while (P < N && !IsArgTerminator(S[P]) && S[P] != QLatin1Char(':')) ++P;
            Argument a;
            a.IsParameter = true;
            // For "-Path:x" starting at 0, P stops on the colon at 5 and mid(1, 4) gives "Path".
            // The colon ties the value to the name during parsing; for "-Path x" the two become
            // separate arguments and are paired when the command is bound.
            a.Name = S.mid(start + 1, P - start - 1);
            if (At() == QLatin1Char(':')) {
                ++P;
                SkipSpace();
                if (AtStatementEnd() || At() == QLatin1Char('|'))
                    Fail(QStringLiteral("Missing an argument for parameter '%1'.").arg(a.Name));
                a.Value = ArgumentValue();
            }
            a.Raw = QLatin1Char('-') + S.mid(start + 1, P - start - 1);
            element.Args.push_back(std::move(a));
            continue;
        }
        Argument a;
        a.Value = ArgumentValue();
        a.Raw = S.mid(start, P - start).trimmed();
        element.Args.push_back(std::move(a));
    }
}

// Reads one argument without looking for commas, which ArgumentValue handles. A '$' that no
// variable or subexpression can follow is treated as ordinary text by Bareword.
ExprPtr Parser::ArgumentElement() {
    const QChar c = At();
    ExprPtr e;
    if (c == QLatin1Char('$') &&
        (IsNameChar(At(1)) || At(1) == QLatin1Char('(') || At(1) == QLatin1Char('{') ||
         At(1) == QLatin1Char('?') || At(1) == QLatin1Char('$') || At(1) == QLatin1Char('^'))) {
        e = Postfix(Variable());
    } else if (IsSingleQuote(c)) {
        e = SingleQuoted();
    } else if (IsDoubleQuote(c)) {
        e = DoubleQuoted();
    } else if (c == QLatin1Char('(') ||
               (c == QLatin1Char('@') && (At(1) == QLatin1Char('(') || At(1) == QLatin1Char('{'))) ||
               c == QLatin1Char('{')) {
        e = Postfix(Primary());
    } else {
        return Bareword(false);
    }
    // Text right after a variable continues it as one argument ($dir\file); after a quoted
    // string or a parenthesis it is an argument of its own, as in PowerShell.
    // ($x.Length$y is two arguments: text continues a bare variable or subexpression only.)
    if (c != QLatin1Char('$') || (e->Kind != ExprKind::Variable && e->Kind != ExprKind::SubExpr) || AtEnd() ||
        IsArgTerminator(At()))
        return e;
    auto rest = Bareword(false);
    // For $dir\file the Expandable holds two kids, the variable and the text "\file", in the order
    // in which they are joined.
    auto cat = std::make_unique<Expr>();
    cat->Kind = ExprKind::Expandable;
    cat->Kids.push_back(std::move(e));
    cat->Kids.push_back(std::move(rest));
    return cat;
}

// Reads one argument or a comma list. "a, b ,c" gives one ArrayLiteral with three kids, while a
// lone "a" is returned as it is and not wrapped in an array.
ExprPtr Parser::ArgumentValue() {
    auto first = ArgumentElement();
    const int save = P;
    SkipSpace();
    if (At() != QLatin1Char(',')) {
        P = save;
        return first;
    }
    auto list = std::make_unique<Expr>();
    list->Kind = ExprKind::ArrayLiteral;
    list->Kids.push_back(std::move(first));
    while (At() == QLatin1Char(',')) {
        ++P;
        // A line end may follow a comma, so a long list can run over several lines.
        SkipSpaceAndLines();
        if (AtStatementEnd() || At() == QLatin1Char('|'))
            Fail(QStringLiteral("Missing argument in parameter list."));
        list->Kids.push_back(ArgumentElement());
        const int s2 = P;
        SkipSpace();
        if (At() != QLatin1Char(',')) {
            P = s2;
            break;
        }
    }
    return list;
}

// Reads one redirection, or returns false with P unmoved so that the text is parsed as an
// argument.
bool Parser::Redirect(CommandElement& element) {
    const int start = P;
    Redirection r;
    if (At() == QLatin1Char('*') && At(1) == QLatin1Char('>')) {
        r.Stream = 0;
        ++P;
    } else if (At().isDigit() && At(1) == QLatin1Char('>')) {
        r.Stream = At().digitValue();
        ++P;
    }
    if (At() != QLatin1Char('>')) {
        P = start;
        return false;
    }
    ++P;
    if (At() == QLatin1Char('>')) {
        r.Append = true;
        ++P;
    }
    if (At() == QLatin1Char('&')) {
        // Output is the one stream that others can be merged into, so "2>&1" passes and "2>&3"
        // fails. The two extra characters in mid() put the '&' and the character after it into the
        // message.
        if (At(1) != QLatin1Char('1'))
            Fail(QStringLiteral("The '%1' operator is reserved for future use.")
                     .arg(S.mid(start, P - start + 2)));
        P += 2;
        r.ToOutput = true;
    } else {
        SkipSpace();
        if (AtStatementEnd() || At() == QLatin1Char('|'))
            // A redirection that names no file is a parse error: nothing of the script runs.
            Fail(QStringLiteral("Missing file name after redirection operator."));
        // ArgumentElement is used here instead of ArgumentValue, so a comma after the file name
        // does not turn the target into a list.
        r.Target = ArgumentElement();
    }
    element.Redirections.push_back(std::move(r));
    return true;
}

// The brace may stand on a later line than the keyword. The second step of P goes over the '}'
// that Statements stopped at.
StmtList Parser::BlockBody(const char* missing) {
    SkipSpaceAndLines();
    if (At() != QLatin1Char('{')) Fail(QString::fromUtf8(missing));
    ++P;
    auto body = Statements(QLatin1Char('}'));
    ++P;
    return body;
}

// Reads "( condition )" and leaves P behind the ')'. The keyword serves the messages alone, where
// one arg() call fills each %1.
StmtPtr Parser::ConditionIn(const char* keyword) {
    SkipSpace();
    if (At() != QLatin1Char('('))
        Fail(QStringLiteral("Missing '(' after '%1' in %1 statement.").arg(QLatin1String(keyword)));
    ++P;
    SkipSpaceAndLines();
    if (At() == QLatin1Char(')'))
        Fail(QStringLiteral("Missing condition in %1 statement after '%1 ('.").arg(QLatin1String(keyword)));
    auto cond = PipelineStatement();
    SkipSpaceAndLines();
    if (At() != QLatin1Char(')'))
        Fail(QStringLiteral("Missing closing ')' after expression in '%1' statement.")
                 .arg(QLatin1String(keyword)));
    ++P;
    return cond;
}

// Condition i belongs to block i. An else block has no condition, so a final else shows as one
// more block than conditions: if, elseif and else give two conditions and three blocks.
StmtPtr Parser::If() {
    auto s = std::make_unique<Stmt>();
    s->Kind = StmtKind::If;
    P += 2;
    s->Conditions.push_back(ConditionIn("if"));
    s->Blocks.push_back(BlockBody("Missing statement block after if ( condition )."));
    for (;;) {
        if (PeekKeywordAfterLines("elseif")) {
            P += 6;
            s->Conditions.push_back(ConditionIn("elseif"));
            s->Blocks.push_back(BlockBody("Missing statement block after elseif ( condition )."));
        } else if (PeekKeywordAfterLines("else")) {
            P += 4;
            s->Blocks.push_back(BlockBody("Missing statement block after 'else' keyword."));
            break;
        } else {
            break;
        }
    }
    return s;
}

// Statement passes DoWhile for every "do" loop. The word after the body decides whether the kind
// becomes DoWhile or DoUntil, so Kind is set late in that branch.
StmtPtr Parser::Loop(StmtKind kind) {
    auto s = std::make_unique<Stmt>();
    if (kind == StmtKind::While) {
        s->Kind = StmtKind::While;
        P += 5;
        s->Conditions.push_back(ConditionIn("while"));
        s->Blocks.push_back(BlockBody("Missing open brace in while loop."));
        return s;
    }
    P += 2;
    s->Blocks.push_back(BlockBody("Missing statement body in do loop."));
    if (PeekKeywordAfterLines("while")) {
        s->Kind = StmtKind::DoWhile;
        P += 5;
        s->Conditions.push_back(ConditionIn("while"));
    } else if (PeekKeywordAfterLines("until")) {
        s->Kind = StmtKind::DoUntil;
        P += 5;
        s->Conditions.push_back(ConditionIn("until"));
    } else {
        Fail(QStringLiteral("Missing while or until keyword in do loop."));
    }
    return s;
}

// Conditions gets three entries, for start, test and step. An omitted part is stored as a null
// pointer to keep the places fixed: "for (;$i -lt 3;)" gives null, the test, null. Code that reads
// them has to check for null.
StmtPtr Parser::For() {
    auto s = std::make_unique<Stmt>();
    s->Kind = StmtKind::For;
    P += 3;
    SkipSpace();
    if (At() != QLatin1Char('(')) Fail(QStringLiteral("Missing opening '(' after keyword 'for'."));
    ++P;
    for (int part = 0; part < 3; ++part) {
        SkipSpaceAndLines();
        // The first two parts end at ';' and the third at ')', so the check below also catches a
        // missing or surplus part.
        const QChar end = part < 2 ? QLatin1Char(';') : QLatin1Char(')');
        if (At() == end) {
            s->Conditions.push_back(nullptr);
        } else {
            s->Conditions.push_back(PipelineStatement());
            SkipSpaceAndLines();
        }
        if (At() != end) {
            if (part < 2) Fail(QStringLiteral("Missing ';' in the for statement."));
            Fail(QStringLiteral("Missing closing ')' after expression in 'for' statement."));
        }
        ++P;
    }
    s->Blocks.push_back(BlockBody("Missing open brace in for loop."));
    return s;
}

StmtPtr Parser::Foreach() {
    auto s = std::make_unique<Stmt>();
    s->Kind = StmtKind::Foreach;
    P += 7;
    SkipSpace();
    if (At() != QLatin1Char('(')) Fail(QStringLiteral("Missing opening '(' after keyword 'foreach'."));
    ++P;
    SkipSpaceAndLines();
    if (At() != QLatin1Char('$')) Fail(QStringLiteral("Missing variable name after foreach."));
    auto v = Variable();
    // Text that starts with '$' can also be something else, such as a $( ) subexpression, so the
    // kind is checked before the name is taken.
    if (v->Kind != ExprKind::Variable) Fail(QStringLiteral("Missing variable name after foreach."));
    s->Variable = v->Name;
    SkipSpaceAndLines();
    if (!IsWordAt("in")) Fail(QStringLiteral("Missing 'in' after variable in foreach loop."));
    P += 2;
    SkipSpaceAndLines();
    if (At() == QLatin1Char(')')) Fail(QStringLiteral("Missing foreach loop pipeline."));
    // The pipeline that supplies the items is kept as the first condition, and the loop variable
    // is stored by name alone.
    s->Conditions.push_back(PipelineStatement());
    SkipSpaceAndLines();
    if (At() != QLatin1Char(')'))
        Fail(QStringLiteral("Missing closing ')' after expression in 'foreach' statement."));
    ++P;
    s->Blocks.push_back(BlockBody("Missing statement body in foreach loop."));
    return s;
}

// Accepts a number of catch clauses and then at most one finally, in that order. At least one of
// the two must be present.
StmtPtr Parser::Try() {
    auto s = std::make_unique<Stmt>();
    s->Kind = StmtKind::Try;
    P += 3;
    s->Blocks.push_back(BlockBody("Missing statement block after 'try'."));
    while (PeekKeywordAfterLines("catch")) {
        P += 5;
        CatchClause c;
        SkipSpace();
        // Reads type filters such as "[A], [B]" into one clause. A catch without brackets leaves
        // Types empty. TypeName has to move P past the closing bracket, because a comma or the
        // next '[' is looked for right after it.
        while (At() == QLatin1Char('[')) {
            ++P;
            c.Types << TypeName();
            SkipSpace();
            if (At() == QLatin1Char(',')) {
                ++P;
                SkipSpaceAndLines();
            }
        }
        c.Body = BlockBody("Missing statement block in the catch block.");
        s->Catches.push_back(std::move(c));
    }
    if (PeekKeywordAfterLines("finally")) {
        P += 7;
        // The flag is needed because "finally {}" gives an empty list, which must still count as a
        // finally block in the check below.
        s->HasFinally = true;
        s->Finally = BlockBody("Missing statement block after 'finally'.");
    }
    if (s->Catches.empty() && !s->HasFinally)
        Fail(QStringLiteral("The Try statement is missing its Catch or Finally block."));
    return s;
}

// Handles the statements made of a keyword and an optional operand. With no operand, Value stays
// null and Variable stays empty.
StmtPtr Parser::Flow(StmtKind kind) {
    auto s = std::make_unique<Stmt>();
    s->Kind = kind;
    static const char* const words[] = {"throw", "return", "exit", "break", "continue"};
    // The index serves to find the keyword's length for stepping over it, so the order of words
    // must match the numbers here.
    const int index = kind == StmtKind::Throw    ? 0
                      : kind == StmtKind::Return ? 1
                      : kind == StmtKind::Exit   ? 2
                      : kind == StmtKind::Break  ? 3
                                                 : 4;
    P += static_cast<int>(qstrlen(words[index]));
    SkipSpace();
    if (AtStatementEnd() || At() == QLatin1Char('|')) return s;
    // After break and continue comes a loop label and not an expression. Its name is stored in
    // Variable, the field Foreach uses for its loop variable.
    if (kind == StmtKind::Break || kind == StmtKind::Continue) {
        const int st = P;
        while (P < N && IsNameChar(S[P])) ++P;
        s->Variable = S.mid(st, P - st);
        if (s->Variable.isEmpty()) Unexpected();
        return s;
    }
    s->Value = PipelineStatement();
    return s;
}

}  // namespace hostsim::ps
