// The parsed form of a script: statements, pipelines, commands and expressions. Immutable once
// parsed, so that a script block may run on a job's thread while its script goes on.
#pragma once

#include "hostsim/ps/Value.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace hostsim::ps {

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using StmtList = std::vector<StmtPtr>;

enum class Op {
    None,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Range,
    Format,
    Eq,
    Ne,
    Gt,
    Ge,
    Lt,
    Le,
    Like,
    NotLike,
    Match,
    NotMatch,
    Replace,
    Contains,
    NotContains,
    In,
    NotIn,
    Is,
    IsNot,
    As,
    Join,
    Split,
    And,
    Or,
    Xor,
    Band,
    Bor,
    Bxor,
    Not,
    Neg,
    Plus,
    Bnot,
    Comma,  // unary
    PreInc,
    PreDec,
    PostInc,
    PostDec,
};

enum class ExprKind {
    Constant,      // Value
    Variable,      // Name: "x", "env:path", "script:x"
    Expandable,    // Kids: the parts of a double-quoted string or bareword, joined as text
    Binary,        // Oper, Kids[0] op Kids[1]
    Unary,         // Oper, Kids[0]
    Cast,          // Name: the type, Kids[0]
    Member,        // Kids[0].Name
    Method,        // Kids[0].Name(Kids[1..])
    Index,         // Kids[0][Kids[1]]
    StaticMember,  // [Name]::Member (Text)
    StaticMethod,  // [Name]::Member(Kids...)
    ArrayLiteral,  // Kids: a, b, c
    Paren,         // (Inner)
    SubExpr,       // $(Body)
    ArrayExpr,     // @(Body)
    Hash,          // @{ Keys[i] = Values[i] }
    Block,         // { ... }: Script
    TypeLiteral,   // [Name]
};

struct ScriptBlock;

struct Expr {
    ExprKind Kind = ExprKind::Constant;
    Op Oper = Op::None;
    bool CaseSensitive = false;  // -ceq ...
    Value Constant;
    QString Name;
    QString Text;  // member name of a static access
    std::vector<ExprPtr> Kids;
    StmtPtr Inner;
    StmtList Body;
    std::vector<StmtPtr> HashValues;  // Kids hold the keys
    std::shared_ptr<const ScriptBlock> Script;
    int Line = 0;
};

// One argument of a command as written: a parameter name (-Name, -Name:value) or a value.
struct Argument {
    bool IsParameter = false;
    QString Name;   // the parameter as written, without its dash
    QString Raw;    // the token's text, for native programs ("-Name:x")
    ExprPtr Value;  // a value, or a parameter's colon value
};

struct Redirection {
    int Stream = 1;  // 1 output, 2 error, 0 all
    bool Append = false;
    bool ToOutput = false;  // 2>&1
    ExprPtr Target;         // a file path; $null discards
};

// One element of a pipeline: an expression (first element only) or a command.
struct CommandElement {
    ExprPtr Expression;
    QString Name;       // the command as written
    ExprPtr NameValue;  // & <expression>
    bool DotSource = false;
    std::vector<Argument> Args;
    std::vector<Redirection> Redirections;
};

struct Pipeline {
    std::vector<CommandElement> Elements;
};

enum class StmtKind {
    Pipeline,
    Assign,
    If,
    While,
    DoWhile,
    DoUntil,
    For,
    Foreach,
    Try,
    Throw,
    Return,
    Exit,
    Break,
    Continue
};

struct CatchClause {
    QStringList Types;
    StmtList Body;
};

struct Stmt {
    StmtKind Kind = StmtKind::Pipeline;
    int Line = 0;
    std::unique_ptr<Pipeline> Pipe;   // Pipeline; the operand of throw, return, exit
    ExprPtr Target;                   // Assign
    Op AssignOp = Op::None;           // None for '=', else Add, Sub ...
    StmtPtr Value;                    // Assign: the right side
    std::vector<StmtPtr> Conditions;  // If: one per branch; loops: the condition; For: init, condition, step
    std::vector<StmtList> Blocks;     // If: one per condition, then else; loops and try: the body
    QString Variable;                 // foreach; break/continue label
    std::vector<CatchClause> Catches;
    bool HasFinally = false;
    StmtList Finally;
};

struct ScriptBlock {
    StmtList Body;
    QStringList Params;                  // param($a, $b): bound from the arguments
    std::vector<ExprPtr> ParamDefaults;  // one per parameter; null: none
    QString Text;                        // the source between the braces
};

}  // namespace hostsim::ps
