// The parser's private class, shared by its three files: characters and tokens (ParserLex.cpp),
// expressions (ParserExpr.cpp), statements and commands (ParserStmt.cpp). It reads the text
// directly, because PowerShell reads a token differently in expression and in argument mode.
#pragma once

#include "hostsim/ps/Parser.h"

namespace hostsim::ps {

class Parser {
public:
    explicit Parser(const QString& text) : S(text), N(static_cast<int>(text.size())) {}
    std::shared_ptr<ScriptBlock> Script();

private:
    friend struct DepthGuard;
    const QString& S;
    int N;
    int P = 0;
    int Depth = 0;
    mutable int LinePos = 0;  // LineAt's memory: the line of this position
    mutable int Line = 1;
    bool NoComma = false;  // inside method arguments: ',' separates them

    // Characters (ParserLex.cpp).
    QChar At(int k = 0) const { return P + k < N ? S[P + k] : QChar(); }
    bool AtEnd() const { return P >= N; }
    [[noreturn]] void Fail(const QString& message) const;
    [[noreturn]] void Unexpected() const;
    void SkipSpace();                       // blanks, comments, line continuations: not line ends
    void SkipSpaceAndLines();               // the same and line ends
    bool AtLineEnd() const;                 // '\r' or '\n'
    bool AtStatementEnd() const;            // ';', line end, ')', '}', end
    bool IsWordAt(const char* word) const;  // a keyword at P, ending there
    QString PeekWord() const;               // letters at P
    static bool IsNameChar(QChar c);
    static bool IsArgTerminator(QChar c);
    QChar EscapeChar(QChar c) const;

    // Tokens (ParserLex.cpp).
    ExprPtr SingleQuoted();
    ExprPtr DoubleQuoted();
    ExprPtr HereString();
    ExprPtr Variable();  // at '$'
    bool NumberAt(int start, int end, Value& number) const;
    ExprPtr NumberToken();
    ExprPtr Bareword(bool commandName);  // argument-mode text with its expansions
    void ExpandVariable(std::vector<ExprPtr>& parts, QString& literal);
    static ExprPtr MakeExpandable(std::vector<ExprPtr> parts, QString literal);
    QString TypeName();  // after '[': up to the matching ']'

    // Expressions (ParserExpr.cpp).
    ExprPtr Expression();
    // One precedence level of dash operators (those accepts takes) over operands of next.
    ExprPtr DashLevel(ExprPtr (Parser::*next)(), bool (*accepts)(Op));
    ExprPtr Logical();
    ExprPtr Bitwise();
    ExprPtr Comparison();
    ExprPtr Additive();
    ExprPtr Multiplicative();
    ExprPtr FormatLevel();
    ExprPtr RangeLevel();
    ExprPtr ArrayLevel();
    ExprPtr Unary();
    ExprPtr Postfix(ExprPtr e);
    ExprPtr Primary();
    ExprPtr TypeExpression();
    bool DashOperator(Op& op, bool& caseSensitive, int& length) const;
    bool OperandStart() const;
    ExprPtr Block();  // at '{'
    ExprPtr HashLiteral();
    void ParamBlock(ScriptBlock& block);  // at "param("
    bool CommandStart() const;
    ExprPtr ArgumentElement();
    StmtPtr ParenStatement();  // inside '(' ... ')'

    // Statements and commands (ParserStmt.cpp).
    StmtList Statements(QChar closer);
    StmtPtr Statement();
    StmtPtr PipelineStatement();
    std::unique_ptr<Pipeline> PipelineAfter(ExprPtr first);
    void Command(CommandElement& element);
    void CommandArguments(CommandElement& element);
    ExprPtr ArgumentValue();
    bool Redirect(CommandElement& element);
    bool AssignOperator(Op& op, int& length) const;
    StmtList BlockBody(const char* after);  // '{' statements '}'
    StmtPtr ConditionIn(const char* keyword);
    StmtPtr If();
    StmtPtr Loop(StmtKind kind);
    StmtPtr For();
    StmtPtr Foreach();
    StmtPtr Try();
    StmtPtr Flow(StmtKind kind);
    bool PeekKeywordAfterLines(const char* word);
    int LineAt(int pos) const;
};

// Guards recursion so that a deeply nested text fails to parse instead of overflowing the stack.
struct DepthGuard {
    explicit DepthGuard(Parser& p);
    ~DepthGuard() { --Owner.Depth; }
    Parser& Owner;
};

}  // namespace hostsim::ps
