// The interpreter's expressions and variables: scopes, $env:, $Error and the other automatic
// variables, assignments and increments.
#include "hostsim/ps/Jobs.h"
#include "hostsim/ps/Runtime.h"

namespace hostsim::ps {

namespace {

// "script:x" → (script, "x"); "x" → ("", "x").
std::pair<QString, QString> SplitScope(const QString& name) {
    // Splits at the first colon, so "a:b:c" gives "a" and "b:c". Both halves are lowered because
    // the variable maps use lower-case keys.
    const int colon = static_cast<int>(name.indexOf(QLatin1Char(':')));
    if (colon < 0) return {QString(), name.toLower()};
    return {name.left(colon).toLower(), name.mid(colon + 1).toLower()};
}

}  // namespace

// Tries the environment, then the automatic variables, then the scopes from the inside out. An
// unknown variable reads as null, while an unknown qualifier throws.
Value Interp::GetVariable(const QString& name, Scope& scope) {
    const auto [qualifier, lname] = SplitScope(name);
    if (qualifier == QLatin1String("env")) {
        // Entries are keyed in lower case and hold the original spelling with the value, hence
        // second. An unset variable reads as null here, whereas EnvValue gives an empty string.
        const auto it = RS.Env.find(lname);
        return it == RS.Env.end() ? Value() : Value(it->second);
    }
    if (qualifier.isEmpty() || qualifier == QLatin1String("global") || qualifier == QLatin1String("script") ||
        qualifier == QLatin1String("local") || qualifier == QLatin1String("using") ||
        qualifier == QLatin1String("variable")) {
        // These live on the runspace, not in a scope, so they are answered before the scopes are
        // searched.
        if (lname == QLatin1String("error")) return RS.Errors;
        if (lname == QLatin1String("?")) return RS.LastSuccess;
        if (lname == QLatin1String("pwd")) return RS.Context.WorkingDirectory;
        Scope* start = &scope;
        if (qualifier == QLatin1String("global")) start = &RS.Global;
        // Climbs to the nearest scope marked as a script's, or to the outermost one if none is
        // marked. SetVariable climbs the same way, so reads and writes of $script: meet in one
        // scope.
        if (qualifier == QLatin1String("script"))
            while (start->Parent && !start->IsScript) start = start->Parent;
        // Follows the chain of callers, so a block sees the variables of the code that invoked it.
        // With $local: the search ends after the starting scope.
        for (Scope* s = start; s; s = qualifier == QLatin1String("local") ? nullptr : s->Parent) {
            const auto it = s->Vars.constFind(lname);
            if (it != s->Vars.constEnd()) return *it;
        }
        // $PSItem is another name for $_, tried after the scopes hold no variable of that name.
        // The search starts again from the current scope.
        if (lname == QLatin1String("psitem")) return GetVariable(QStringLiteral("_"), scope);
        return Value();
    }
    Throw(QStringLiteral("Cannot find drive. A drive with the name '%1' does not exist.")
              .arg(name.left(name.indexOf(QLatin1Char(':')))),
          QStringLiteral("DriveNotFound"), QStringLiteral("ObjectNotFound"));
}

// Writes to one scope and does not look for an existing variable further out. After $x = 1, a
// block run in a new scope that sets $x = 2 leaves the outer $x at 1.
void Interp::SetVariable(const QString& name, const Value& v, Scope& scope) {
    const auto [qualifier, lname] = SplitScope(name);
    if (qualifier == QLatin1String("env")) {
        // Cuts "env:" from the original name rather than the lowered one, to keep the spelling.
        // Null becomes an empty string, which SetEnv treats as removal.
        RS.SetEnv(name.mid(4), v.IsNull() ? QString() : v.ToText());
        return;
    }
    Scope* target = &scope;
    if (qualifier == QLatin1String("global")) target = &RS.Global;
    if (qualifier == QLatin1String("script"))
        while (target->Parent && !target->IsScript) target = target->Parent;
    if (lname == QLatin1String("error") || lname == QLatin1String("?") || lname == QLatin1String("true") ||
        lname == QLatin1String("false") || lname == QLatin1String("null")) {
        if (lname == QLatin1String("null")) return;  // $null = ... discards
        Throw(QStringLiteral("Cannot overwrite variable %1 because it is read-only or constant.").arg(lname),
              QStringLiteral("VariableNotWritable"), QStringLiteral("WriteError"));
    }
    target->Vars.insert(lname, v);
}

// Gives the value of a statement used inside an expression, such as a condition or the right side
// of an assignment.
Value Interp::StatementValue(const Stmt& s, Scope& scope) {
    if (s.Kind == StmtKind::Pipeline && s.Pipe->Elements.size() == 1 && s.Pipe->Elements[0].Expression) {
        const Expr& e = *s.Pipe->Elements[0].Expression;
        // A lone expression is evaluated directly, so its value does not pass through an output
        // list and PipelineValue.
        return Eval(e, scope);
    }
    if (s.Kind == StmtKind::Assign) {
        Assign(s, scope);
        // The target is read back after the write, so the result is what was stored. This makes $a
        // = $b = 3 work: the inner assignment sets $b and then yields 3 for $a.
        return Eval(*s.Target, scope);
    }
    ValueList out;
    RunStatement(s, scope, out);
    return PipelineValue(std::move(out));
}

// Gives the separate items of an expression, where Eval gives one value.
ValueList Interp::EvalItems(const Expr& e, Scope& scope) {
    // Holds for parentheses around something other than a lone expression, such as a command. Its
    // output is passed on item by item.
    if (e.Kind == ExprKind::Paren &&
        !(e.Inner->Kind == StmtKind::Pipeline && e.Inner->Pipe->Elements.size() == 1 &&
          e.Inner->Pipe->Elements[0].Expression)) {
        ValueList out;
        // An assignment writes no output when run as a statement, so its value has to come through
        // Eval.
        if (e.Inner->Kind == StmtKind::Assign) return Eval(e, scope).Enumerate();
        RunStatement(*e.Inner, scope, out);
        return out;
    }
    if (e.Kind == ExprKind::SubExpr) {
        ValueList out;
        RunStatements(e.Body, scope, out);
        return out;
    }
    const Value v = Eval(e, scope);
    if (v.IsList()) return v.Items();
    // A value that is not a list, null included, counts as one item.
    return {v};
}

Value Interp::EvalIncrement(const Expr& e, Scope& scope) {
    const Expr& target = *e.Kids[0];
    const Value old = Eval(target, scope);
    const bool up = e.Oper == Op::PreInc || e.Oper == Op::PostInc;
    // Null counts as 0, so $n++ on an unset variable stores 1.
    const Value now = BinaryOp(up ? Op::Add : Op::Sub, false, old.IsNull() ? Value(0) : old, 1, nullptr);
    AssignTo(target, now, scope);
    // The prefix forms give the new value and the postfix forms the old one: with $n at 5, ++$n
    // gives 6 and $n++ gives 5, and both store 6.
    return e.Oper == Op::PreInc || e.Oper == Op::PreDec ? now : old;
}

void Interp::AssignTo(const Expr& target, const Value& v, Scope& scope) {
    switch (target.Kind) {
        case ExprKind::Variable:
            SetVariable(target.Name, v, scope);
            return;
        case ExprKind::Cast:
            // For [int]$x = '5' the converted value is stored under the inner variable's name. The
            // type is not kept with the variable, so a later plain assignment is not converted.
            SetVariable(target.Kids[0]->Name, ConvertTo(v, target.Name), scope);
            return;
        case ExprKind::Member:
            // The container expression is evaluated and the member set on the result; the variable
            // that holds the container is not assigned again.
            SetMember(Eval(*target.Kids[0], scope), target.Name, v);
            return;
        case ExprKind::Index:
            SetIndex(Eval(*target.Kids[0], scope), Eval(*target.Kids[1], scope), v);
            return;
        default:
            Throw(QStringLiteral("The assignment expression is not valid."),
                  QStringLiteral("InvalidLeftHandSide"));
    }
}

void Interp::Assign(const Stmt& s, Scope& scope) {
    // The right side is evaluated before the target's old value is read. For $x += 2 with $x at 3,
    // v is first 2 and then 3 + 2 = 5.
    Value v = StatementValue(*s.Value, scope);
    if (s.AssignOp != Op::None) v = BinaryOp(s.AssignOp, false, Eval(*s.Target, scope), v, nullptr);
    AssignTo(*s.Target, v, scope);
}

// Walks the expression tree by recursion. Errors and control signals leave as exceptions, so a
// failing part abandons the whole expression.
Value Interp::Eval(const Expr& e, Scope& scope) {
    switch (e.Kind) {
        case ExprKind::Constant:
            return e.Constant;
        case ExprKind::Variable:
            return GetVariable(e.Name, scope);
        case ExprKind::Expandable: {
            QString out;
            for (const auto& part : e.Kids) out += Eval(*part, scope).ToText();
            return out;
        }
        case ExprKind::Binary: {
            // -and and -or are handled before both operands are evaluated, because the right one
            // must not run when the left one decides: in $false -and (f), f is not called.
            if (e.Oper == Op::And)
                return Eval(*e.Kids[0], scope).ToBool() && Eval(*e.Kids[1], scope).ToBool();
            if (e.Oper == Op::Or) return Eval(*e.Kids[0], scope).ToBool() || Eval(*e.Kids[1], scope).ToBool();
            const Value l = Eval(*e.Kids[0], scope);
            const Value r = Eval(*e.Kids[1], scope);
            Value matches;
            Value result = BinaryOp(e.Oper, e.CaseSensitive, l, r, &matches);
            // $Matches is written in the current scope when the operator supplied matches;
            // otherwise its earlier value stays.
            if (!matches.IsNull()) SetVariable(QStringLiteral("Matches"), matches, scope);
            return result;
        }
        case ExprKind::Unary:
            // These need the target expression to store into, not just its value, so they cannot
            // go through UnaryOp.
            if (e.Oper == Op::PreInc || e.Oper == Op::PreDec || e.Oper == Op::PostInc ||
                e.Oper == Op::PostDec)
                return EvalIncrement(e, scope);
            return UnaryOp(e.Oper, Eval(*e.Kids[0], scope));
        case ExprKind::Cast:
            return ConvertTo(Eval(*e.Kids[0], scope), e.Name);
        case ExprKind::Member:
            return GetMember(Eval(*e.Kids[0], scope), e.Name);
        case ExprKind::Method: {
            const Value target = Eval(*e.Kids[0], scope);
            ValueList args;
            // Kids[0] is the target, so the arguments start at 1. They are evaluated from left to
            // right, after the target.
            for (size_t i = 1; i < e.Kids.size(); ++i) args.push_back(Eval(*e.Kids[i], scope));
            // Invoking a block needs the interpreter and the current scope, which CallMethod is
            // not given, so both method names are handled here.
            if (const auto block = target.BlockPtr();
                block && (e.Name.compare(QLatin1String("Invoke"), Qt::CaseInsensitive) == 0 ||
                          e.Name.compare(QLatin1String("InvokeReturnAsIs"), Qt::CaseInsensitive) == 0))
                return PipelineValue(InvokeBlock(*block, scope, true, nullptr, args));
            return CallMethod(target, e.Name, args);
        }
        case ExprKind::Index:
            return GetIndex(Eval(*e.Kids[0], scope), Eval(*e.Kids[1], scope));
        case ExprKind::StaticMember:
            return StaticMember(e.Name, e.Text);
        case ExprKind::StaticMethod: {
            ValueList args;
            // A static call has no target expression, so Kids holds just the arguments, from index
            // 0.
            for (const auto& k : e.Kids) args.push_back(Eval(*k, scope));
            return StaticMethod(e.Name, e.Text, args);
        }
        case ExprKind::ArrayLiteral: {
            ValueList items;
            items.reserve(e.Kids.size());
            // Each element stays one item, so 1,(2,3) has two items and the second is itself a
            // list.
            for (const auto& k : e.Kids) items.push_back(Eval(*k, scope));
            return Value::Array(std::move(items));
        }
        case ExprKind::Paren:
            return StatementValue(*e.Inner, scope);
        case ExprKind::SubExpr: {
            ValueList out;
            RunStatements(e.Body, scope, out);
            return PipelineValue(std::move(out));
        }
        case ExprKind::ArrayExpr: {
            ValueList out;
            RunStatements(e.Body, scope, out);
            // The result is an array whatever the number of outputs: @(5) is an array of one item,
            // and no output gives an empty array. $( ) goes through PipelineValue instead.
            return Value::Array(std::move(out));
        }
        case ExprKind::Hash: {
            auto table = std::make_shared<Hashtable>();
            for (size_t i = 0; i < e.Kids.size(); ++i) {
                const Value key = Eval(*e.Kids[i], scope);
                // Checked before the value is evaluated, so for @{a=1; a=2} the second value is
                // never computed. Entries keep the order in which they were written.
                if (table->Find(key))
                    Throw(QStringLiteral("Duplicate keys '%1' are not allowed in hash literals.")
                              .arg(key.ToText()),
                          QStringLiteral("DuplicateKeyInHashLiteral"));
                table->Entries.emplace_back(key, StatementValue(*e.HashValues[i], scope));
            }
            return Value::Hash(table);
        }
        case ExprKind::Block:
            return Value::Block(e.Script);
        case ExprKind::TypeLiteral:
            return Value::TypeLiteral(e.Name);
    }
    return Value();
}

}  // namespace hostsim::ps
