// The language as Windows PowerShell 5.1 reads and runs it: quoting, escapes and expansion,
// numbers, operators, statements, the flow statements in loops and ForEach-Object blocks, and the
// error streams. Each row is a script and the lines it writes.
#include "PsTest.h"

#include "hostsim/ps/Parser.h"

namespace {

// One row is a script and the lines it must write. A '|' in Output separates lines, while a line
// break inside it belongs to a single output string.
struct OutputCase {
    const char* Name;
    const char* Script;
    const char* Output;  // the run's output lines joined with '|'
};

class Output : public pstest::PsTest, public testing::WithParamInterface<OutputCase> {};

// Only the output is compared, and errors are printed just to explain a mismatch. A row may
// therefore end in an error and still pass: "nosuchcmd; 'next'" expects only next, and a script
// stopped by throw expects whatever it wrote before.
TEST_P(Output, IsWhatPowerShellWrites) {
    const auto& c = GetParam();
    const auto r = Run(QString::fromUtf8(c.Script));
    EXPECT_EQ(Joined(r.Output), QString::fromUtf8(c.Output)) << Joined(r.Errors).toStdString();
}

// Names a test after its row. The lambda is generic, so the rows of ErrorCase use it as well. A
// name has to be unique within its own group only, which is why Null can appear under both Escapes
// and Truth.
const auto kName = [](const auto& i) { return std::string(i.param.Name); };

// Every quote of a family stands for the others; a doubled one inside its kind is one quote.
INSTANTIATE_TEST_SUITE_P(
    Quoting, Output,
    testing::Values(OutputCase{"SingleDoubled", "'it''s'", "it's"},
                    OutputCase{"DoubleDoubled", "\"say \"\"hi\"\"\"", "say \"hi\""},
                    OutputCase{"TypographicSingle", "‘typo’’s’", "typo’s"},
                    OutputCase{"MixedSingleFamily", "'a‛‛b‚", "a‛b"},
                    OutputCase{"TypographicDouble", "“a””b„", "a”b"},
                    OutputCase{"SingleKeepsDollarAndBacktick", "$x = 1; 'a`n$x'", "a`n$x"},
                    OutputCase{"CharLiterals", "'a'+[char]34+'b'", "a\"b"},
                    OutputCase{"CharPlusCharAdds", "[char]65+[char]1", "66"},
                    OutputCase{"StringCastOfChar", "[string][char]34+[char]34", "\"\""},
                    OutputCase{"LineBreakLiteral", "(''+[char]13+[char]10+'b').Length", "3"},
                    OutputCase{"DirectRouteValue", "echo 'O''Brien’’s ‚‚x‛‛'", "O'Brien’s ‚x‛"},
                    OutputCase{"HereString", "@'\nfirst 'q' $x\nsecond\n'@", "first 'q' $x\nsecond"}),
    kName);

// Each script passes through two layers of escapes: C++ resolves the backslashes, then the shell
// resolves the backticks. The zero character is checked by length (a, zero, b makes 3), because
// the expected text is a C string and would end at a zero. A backtick before a character with no
// special meaning just disappears, and at the end of a line it joins the next one, so one and two
// are arguments of the same echo.
INSTANTIATE_TEST_SUITE_P(Escapes, Output,
                         testing::Values(OutputCase{"Tab", "\"a`tb\"", "a\tb"},
                                         OutputCase{"Newline", "\"a`nb\"", "a\nb"},
                                         OutputCase{"Null", "\"a`0b\".Length", "3"},
                                         OutputCase{"Dollar", "\"`$x\"", "$x"},
                                         OutputCase{"Backtick", "\"a``b\"", "a`b"},
                                         OutputCase{"OtherCharacter", "\"x`qy\"", "xqy"},
                                         OutputCase{"Bareword", "echo a`tb", "a\tb"},
                                         OutputCase{"LineContinuation", "echo one `\n  two", "one|two"},
                                         OutputCase{"QuoteEscape", "\"a`\"b\"", "a\"b"}),
                         kName);

// Inside double quotes only the variable itself is expanded: "$x.Length" gives abc.Length, and the
// member needs $( ), as in 3 + 1 = 4 chars. Arguments have rules of their own. One that starts as
// a bare word takes in the quoted parts that touch it, so a'b c'"d" is the single argument ab cd,
// but one that starts with a quote ends at the closing quote, so 'a'b is two. A member access ends
// an argument too: $x.Length$y gives 3 and r, while $x$y gives abcr.
INSTANTIATE_TEST_SUITE_P(
    Expansion, Output,
    testing::Values(OutputCase{"Variable", "$x = 'v'; \"[$x]\"", "[v]"},
                    OutputCase{"Braced", "$x = 'v'; \"${x}y\"", "vy"},
                    OutputCase{"Subexpression", "$x = 'abc'; \"$($x.Length + 1) chars\"", "4 chars"},
                    OutputCase{"NoMemberAccess", "$x = 'abc'; \"$x.Length\"", "abc.Length"},
                    OutputCase{"Environment", "\"$env:COMPUTERNAME\"", "HV1"},
                    OutputCase{"EnvironmentWritten", "$env:path = 'C:\\x'; $env:PATH", "C:\\x"},
                    OutputCase{"ArrayJoinedWithBlank", "$a = 1,2,3; \"$a\"", "1 2 3"},
                    OutputCase{"NullIsEmpty", "\"[$null]\"", "[]"},
                    OutputCase{"LoneDollar", "\"cost: $ 5\"", "cost: $ 5"},
                    OutputCase{"InBareword", "$d = 'C:\\x'; echo $d\\file.txt", "C:\\x\\file.txt"},
                    OutputCase{"QuotesInsideABareword", "echo a'b c'\"d\"", "ab cd"},
                    OutputCase{"TextAfterAQuoteIsAnotherArgument", "echo 'a'b", "a|b"},
                    OutputCase{"MemberThenVariableAreTwo",
                               "$x = 'abc'; $y = 'r'; echo $x.Length$y; echo $x$y", "3|r|abcr"}),
    kName);

INSTANTIATE_TEST_SUITE_P(
    Numbers, Output,
    testing::Values(OutputCase{"Kilobytes", "1KB", "1024"}, OutputCase{"Gigabytes", "2GB", "2147483648"},
                    OutputCase{"GigabytesTimes", "4GB / 1MB", "4096"}, OutputCase{"Hex", "0x10 + 1", "17"},
                    OutputCase{"Decimal", "1.5 * 2", "3"}, OutputCase{"Division", "7 / 2", "3.5"},
                    OutputCase{"ExactDivision", "6 / 2", "3"},
                    OutputCase{"BankersRounding", "[int]2.5; [int]3.5", "2|4"},
                    OutputCase{"Overflow", "2147483647 + 1", "2147483648"},
                    OutputCase{"ArgumentNumber", "Write-Output 2KB", "2048"},
                    OutputCase{"Negative", "-3 + 1", "-2"}),
    kName);

// The right side converts to the left side's type; a list on the left filters.
INSTANTIATE_TEST_SUITE_P(
    Operators, Output,
    testing::Values(
        OutputCase{"EqIgnoresCase", "'abc' -eq 'ABC'", "True"},
        OutputCase{"CeqMindsCase", "'abc' -ceq 'ABC'", "False"},
        OutputCase{"NumberLeft", "1 -eq '1.0'", "True"}, OutputCase{"StringLeft", "'1.0' -eq 1", "False"},
        OutputCase{"StringOrder", "'10' -gt 9", "False"}, OutputCase{"NumberOrder", "10 -gt '9'", "True"},
        OutputCase{"NotANumber", "1 -eq 'abc'", "False"}, OutputCase{"FilterEq", "(1,2,3,2) -eq 2", "2|2"},
        OutputCase{"FilterMatch", "('ab','cd','ax') -match 'A'", "ab|ax"},
        OutputCase{"NoMatchIsFalse", "if (@('x','y') -match 'z') {'t'} else {'f'}", "f"},
        OutputCase{"ScalarMatchSetsMatches", "if ('key=val' -match '=(\\w+)') { $Matches[1] }", "val"},
        OutputCase{"Like", "'Running' -like 'run*'", "True"},
        OutputCase{"NotLike", "'abc' -notlike '?b?'", "False"},
        OutputCase{"Replace", "'A.B.c' -replace '\\.', '-'", "A-B-c"},
        OutputCase{"ReplaceIgnoresCase", "'ABC' -replace 'b', 'x'", "AxC"},
        OutputCase{"ReplaceGroups", "'a1b2' -replace '(\\d)', '<$1>'", "a<1>b<2>"},
        OutputCase{"DoubleTheQuotes", "[string]'say \"x\"' -replace [char]34, ([string][char]34 + [char]34)",
                   "say \"\"x\"\""},
        OutputCase{"JoinSplit", "(1,2 -join ';'); 'a,b' -split ','", "1;2|a|b"},
        OutputCase{"Range", "1..3; 3..2", "1|2|3|3|2"}, OutputCase{"ArrayPlus", "@(1,2) + 3", "1|2|3"},
        OutputCase{"StringTimes", "'ab' * 2", "abab"}, OutputCase{"In", "'a' -in 'A','b'", "True"},
        OutputCase{"Contains", "(1,2) -contains '2'", "True"},
        OutputCase{"Not", "-not $true; !0", "False|True"},
        OutputCase{"AndOr", "$true -and $false -or $true", "True"},
        OutputCase{"Dashes", "5 –gt 3; 5 —lt 3; 5 ―eq 5", "True|False|True"},
        OutputCase{"DashedParameters",
                   "Write-Output –InputObject 'd'; Select-Object —InputObject 'e' ―First:1", "d|e"},
        OutputCase{"PlusAssign", "$s = 'a'; $s += 'b'; $x = 1; $x -= 3; $s; $x", "ab|-2"},
        OutputCase{"Is", "1 -is [int]; 'x' -is [int]", "True|False"},
        OutputCase{"Format", "'{0}-{1}' -f 'a', 2", "a-2"}),
    kName);

// A single value answers Count with 1, and an index of -1 takes the last element. Reading N from
// an array without such a member collects N from its elements. In the casts, [bool]'false' is True
// because the text is not empty, whatever it says. The assembly row expects exactly one loaded
// assembly with no location; the @( ) around the pipeline makes Count work whether none, one or
// several come out.
INSTANTIATE_TEST_SUITE_P(
    Members, Output,
    testing::Values(OutputCase{"StringMethods",
                               "'abc'.ToUpper(); ' x '.Trim(); 'a-b'.Replace('-', '+'); 'abc'.Substring(1)",
                               "ABC|x|a+b|bc"},
                    OutputCase{"Counts", "(1,2,3).Count; 'abc'.Length; @().Count; (5).Count", "3|3|0|1"},
                    OutputCase{"MemberEnumeration",
                               "$o = @([pscustomobject]@{N=1}, [pscustomobject]@{N=2}); $o.N", "1|2"},
                    OutputCase{"Hashtable", "$h = @{a=1; b='x'}; $h.a; $h['b']; $h.Count", "1|x|2"},
                    OutputCase{"Index", "$a = 'x','y','z'; $a[0]; $a[-1]; 'abc'[1]", "x|z|b"},
                    OutputCase{"NewLine", "([Environment]::NewLine).Length", "2"},
                    OutputCase{"RuntimeDirectory",
                               "[Runtime.InteropServices.RuntimeEnvironment]::GetRuntimeDirectory()",
                               "C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\"},
                    OutputCase{"AssemblyWithoutLocation",
                               "@([AppDomain]::CurrentDomain.GetAssemblies() | ? { -not $_.Location }).Count",
                               "1"},
                    OutputCase{"Casts", "[int]'12' + 1; [string](1,2); [bool]'false'", "13|1 2|True"}),
    kName);

// Text is true unless it is empty, so '0' counts as true. An array with one element is judged by
// that element, so @(0) is false, but with two elements it is true even if both are zero.
INSTANTIATE_TEST_SUITE_P(Truth, Output,
                         testing::Values(OutputCase{"EmptyString", "if ('') {'t'} else {'f'}", "f"},
                                         OutputCase{"ZeroText", "if ('0') {'t'} else {'f'}", "t"},
                                         OutputCase{"ZeroArray", "if (@(0)) {'t'} else {'f'}", "f"},
                                         OutputCase{"TwoZeros", "if (@(0,0)) {'t'} else {'f'}", "t"},
                                         OutputCase{"Null", "if ($null) {'t'} elseif (1) {'e'} else {'f'}",
                                                    "e"}),
                         kName);

// break and continue act on the nearest loop, also from a ForEach-Object block; with no loop
// around, the script ends. return in a ForEach-Object block ends that object's run only.
INSTANTIATE_TEST_SUITE_P(
    Flow, Output,
    testing::Values(
        OutputCase{"ContinueInForeach", "foreach ($i in 1..3) { if ($i -eq 2) { continue }; $i }", "1|3"},
        OutputCase{"For", "for ($i = 0; $i -lt 3; $i++) { $i }", "0|1|2"},
        OutputCase{"BreakInWhile", "$i = 0\nwhile ($true)\n{\n$i++\nif ($i -gt 2) { break }\n}\n$i", "3"},
        OutputCase{"DoWhileUntil", "do { 'once' } while ($false); $i = 0; do { $i++ } until ($i -ge 3); $i",
                   "once|3"},
        OutputCase{"ReturnInBlock", "1..3 | % { if ($_ -eq 2) { return }; $_ }; 'after'", "1|3|after"},
        OutputCase{"ContinueInBlockActsOnLoop",
                   "foreach ($i in 1..2) { 1..3 | % { if ($_ -eq 2) { continue }; \"$i$_\" } }; 'end'",
                   "11|21|end"},
        OutputCase{"BreakInBlockActsOnLoop",
                   "foreach ($i in 1..2) { 1..3 | % { if ($_ -eq 2) { break }; \"$i$_\" } }; 'end'",
                   "11|end"},
        OutputCase{"ContinueInBlockWithoutLoopEndsScript",
                   "1..3 | % { if ($_ -eq 2) { continue }; $_ }; 'after'", "1"},
        OutputCase{"BreakWithoutLoopEndsScript", "'a'; break; 'b'", "a"},
        OutputCase{"ForEachSharesScope", "$n = 0; 1..3 | % { $n += $_ }; $n", "6"},
        OutputCase{"CallOperatorHasOwnScope", "$n = 1; & { $n = 5 }; $n", "1"},
        OutputCase{"Where", "1..5 | ? { $_ % 2 } | % { $_ * 10 }", "10|30|50"},
        OutputCase{
            "WhereProperty",
            "@([pscustomobject]@{S='Running'}, [pscustomobject]@{S='Done'}) | ? S -eq 'Done' | % { $_.S }",
            "Done"},
        OutputCase{"SelectFirst", "1..5 | select -First 2", "1|2"},
        OutputCase{"ReturnEndsScript", "'a'; return; 'b'", "a"},
        OutputCase{"WriteHostOrder", "Write-Host 'h'; 'o'", "h|o"},
        OutputCase{"VerblessGet", "$j = Start-Job { 1 }; (Job).Id; (item HKLM:\\Software).PSChildName",
                   "1|Software"},
        OutputCase{"ScriptBlockArgs", "& { param($a, $b) \"$b$a\" } 1 2; & { $args[1] } x y", "21|y"}),
    kName);

// Errors: non-terminating ones go to the error stream and $Error (newest first) as the error
// action says; terminating ones end the statement, or the script, and only those reach catch.
INSTANTIATE_TEST_SUITE_P(
    ErrorActions, Output,
    testing::Values(
        OutputCase{"UnknownCommandEndsStatementOnly", "nosuchcmd; 'next'", "next"},
        OutputCase{"CatchThrow", "try { throw 'boom' } catch { \"caught $_\" }", "caught boom"},
        OutputCase{"CatchStop", "try { Get-Item C:\\nope -ErrorAction Stop; 'not' } catch { 'c' }", "c"},
        OutputCase{"NonTerminatingNotCaught", "try { Get-Item C:\\nope; 'went on' } catch { 'c' }",
                   "went on"},
        OutputCase{"SilentlyContinueRecords", "Get-Item C:\\nope -ErrorAction SilentlyContinue; $Error.Count",
                   "1"},
        OutputCase{"IgnoreDoesNot", "Get-Item C:\\nope -ErrorAction Ignore; $Error.Count", "0"},
        OutputCase{
            "NewestFirst",
            "Write-Error 'e1'; Write-Error 'e2' -ea SilentlyContinue; \"$($Error[0])\"; \"$($Error[1])\"",
            "e2|e1"},
        OutputCase{"PreferenceStop", "$ErrorActionPreference = 'Stop'; Get-Item C:\\nope; 'not here'", ""},
        OutputCase{"PreferenceSilently",
                   "$ErrorActionPreference = 'SilentlyContinue'; Write-Error 'x'; $Error.Count", "1"},
        OutputCase{"MethodException", "try { 'x'.Substring(5) } catch { 'sub' }", "sub"},
        OutputCase{"UnknownCommandCaught", "try { nosuchcmd } catch { $_.Exception.Message.Length -gt 0 }",
                   "True"},
        OutputCase{"CatchByType",
                   "try { Get-Item C:\\nope -ea Stop } catch "
                   "[System.Management.Automation.ItemNotFoundException] { 'typed' }\n"
                   "try { nosuch } catch [Management.Automation.CommandNotFoundException] { 'cnf' } catch { "
                   "'other' }\n"
                   "try { throw 'x' } catch [System.IO.IOException] { 'io' } catch { 'any' }",
                   "typed|cnf|any"},
        OutputCase{"CaughtIsRecorded", "try { throw 'x' } catch { }; $Error.Count", "1"},
        OutputCase{"ThrowEndsScript", "'a'; throw 'x'; 'b'", "a"},
        OutputCase{"Finally",
                   "try { 'a' } finally { 'f' }; try { try { throw 'x' } finally { 'f2' } } catch { 'c' }",
                   "a|f|f2|c"},
        OutputCase{"ErrorRecordText", "try { Get-Item HKLM:\\Software\\Nope -ea Stop } catch { [string]$_ }",
                   "Cannot find path 'HKLM:\\Software\\Nope' because it does not exist."}),
    kName);

// The error texts PowerShell gives, from the run's error stream.
struct ErrorCase {
    const char* Name;
    // Run as a whole script. The row's error must be the first one it produces, so anything
    // written earlier has to be plain output.
    const char* Script;
    // A part of the expected message and not necessarily all of it; the ambiguous -E row, for
    // example, gives only the list of matches.
    const char* Error;
    // Every row here expects 1, for parse errors, terminating errors and a last statement that
    // only wrote an error alike. Codes chosen by a script are covered by the exit test further
    // down.
    int ExitCode;
};

// Adds two commands to the shell: one for matching shortened parameter names and one whose handler
// throws.
class Errors : public pstest::PsTest, public testing::WithParamInterface<ErrorCase> {
protected:
    void SetUp() override {
        PsTest::SetUp();
        hostsim::ps::CommandSpec spec;
        spec.Name = QStringLiteral("Test-Prefixes");
        // Alpha and Alpine share Al and Alp, so -Al fits both and must be refused, while -Alph
        // fits only Alpha. Beta shares nothing with them, and -B is enough for it.
        spec.Params = {{QStringLiteral("Alpha")}, {QStringLiteral("Alpine")}, {QStringLiteral("Beta")}};
        // Writes only what was bound to Beta, so the output shows whether the short name reached
        // the right parameter.
        spec.Handler = [](hostsim::ps::Invocation& call) { call.Write(call.Text(QStringLiteral("Beta"))); };
        hostsim::ps::RegisterCommand(spec);
        // Registered by name and handler alone, with no parameter list. The exception is an
        // ordinary C++ one and must come out as an error of the run, not leave the call to Run.
        hostsim::ps::RegisterCommand(QStringLiteral("Test-Failure"), [](hostsim::ps::Invocation&) {
            throw std::runtime_error("the host went away");
        });
    }
};

TEST_P(Errors, ArePowerShellsTexts) {
    const auto& c = GetParam();
    const auto r = Run(QString::fromUtf8(c.Script));
    // Stops here when there is no error at all, since the next check reads the first one.
    ASSERT_FALSE(r.Errors.isEmpty());
    // Searched for as a part, because a message can carry more text, such as the position that the
    // parse error test below looks for.
    EXPECT_TRUE(r.Errors[0].contains(QString::fromUtf8(c.Error))) << r.Errors[0].toStdString();
    EXPECT_EQ(r.ExitCode, c.ExitCode);
}

// The rows cover several stages. Parse errors come up before anything runs. Binding errors come
// before the command acts: with -ErrorAction Sometimes the first error must be about the
// parameter, not about the path C:\x. The common parameters take part in prefix matching, so -E is
// ambiguous even for Start-Sleep. Multiplying x by 2000000000 has to end as an out-of-memory error
// in the script. Test-Failure gets arguments it never declared, and the expected text is still the
// handler's own, so they must not be refused first.
INSTANTIATE_TEST_SUITE_P(
    Texts, Errors,
    testing::Values(
        ErrorCase{"UnknownCommand", "nosuchcmd",
                  "The term 'nosuchcmd' is not recognized as the name of a cmdlet, function, script file, or "
                  "operable "
                  "program. Check the spelling of the name, or if a path was included, verify that the path "
                  "is correct "
                  "and try again.",
                  1},
        ErrorCase{"UnknownParameter", "Get-Item -Bogus 1",
                  "A parameter cannot be found that matches parameter name 'Bogus'.", 1},
        ErrorCase{"AmbiguousPrefix", "Test-Prefixes -Al 1",
                  "Parameter cannot be processed because the parameter name 'Al' is ambiguous. Possible "
                  "matches include: "
                  "-Alpha -Alpine.",
                  1},
        ErrorCase{"CommonParameterPrefix", "Start-Sleep -E 1",
                  "Possible matches include: -ErrorAction -ErrorVariable.", 1},
        ErrorCase{"MissingPath", "Get-Item C:\\nope",
                  "Cannot find path 'C:\\nope' because it does not exist.", 1},
        ErrorCase{"ThrownText", "throw 'it failed'", "it failed", 1},
        ErrorCase{"BadErrorAction", "Get-Item C:\\x -ErrorAction Sometimes",
                  "Cannot bind parameter 'ErrorAction'.", 1},
        ErrorCase{"UnknownModule", "Import-Module NoSuchModule",
                  "The specified module 'NoSuchModule' was not loaded because no valid module file was found "
                  "in any module "
                  "directory.",
                  1},
        ErrorCase{"UnknownType", "[NoSuch.Type]::Member", "Unable to find type [NoSuch.Type].", 1},
        ErrorCase{"NullMethod", "$null.Trim()", "You cannot call a method on a null-valued expression.", 1},
        ErrorCase{"BadCast", "[int]'abc'", "Cannot convert value \"abc\" to type \"System.Int32\".", 1},
        ErrorCase{"ParseUnterminated", "'abc", "The string is missing the terminator: '.", 1},
        ErrorCase{"ParseMissingBrace", "if ($true) { 'x'",
                  "Missing closing '}' in statement block or type definition.", 1},
        ErrorCase{"ParseUnexpected", "1 + )",
                  "You must provide a value expression following the '+' operator.", 1},
        ErrorCase{"ExitCodeOfLastError", "'ok'; Write-Error 'last'", "last", 1},
        ErrorCase{"HugeText", "$s = 'x' * 2000000000",
                  "Exception of type 'System.OutOfMemoryException' was thrown.", 1},
        ErrorCase{"HandlerException", "Test-Failure -Any 1 2", "the host went away", 1}),
    kName);

// The other side of the ambiguous rows: each name is cut to the point where one candidate is left.
// -ErrorA picks ErrorAction, since ErrorVariable parts from it at the next letter, and -m is
// enough for the milliseconds of Start-Sleep.
TEST_F(Errors, PrefixesBindUniquely) {
    const auto r = Run("Test-Prefixes -Alph 1 -B 'b' -ErrorA SilentlyContinue; Start-Sleep -m 1; 'slept'");
    EXPECT_EQ(Joined(r.Output), "b|slept") << Joined(r.Errors).toStdString();
    EXPECT_EQ(r.ExitCode, 0);
}

// Three missing paths, but only C:\c may show up in the run's errors. SilentlyContinue and Ignore
// look the same from here; they differ in what $Error keeps, which the error action rows check.
TEST_F(Errors, SilentlyContinueIsNotShownButStopIs) {
    auto r = Run("Get-Item C:\\a -ea SilentlyContinue; Get-Item C:\\b -ea Ignore; Get-Item C:\\c");
    EXPECT_EQ(r.Errors, QStringList{"Cannot find path 'C:\\c' because it does not exist."});
    // Stop turns the same failure into one that ends the script, so the text after it is not
    // written and the exit code is 1.
    r = Run("Get-Item C:\\a -ea Stop; 'never'");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.Output.isEmpty());
}

// The whole text is parsed before the first statement runs. The first two lines are valid and
// would change the registry, so the missing key shows that nothing was executed because of the
// unfinished third line.
TEST_F(Errors, AParseErrorAnywhereRunsNothing) {
    const auto r =
        Run("New-Item HKLM:\\Software\\Parsed\nSet-ItemProperty HKLM:\\Software -Name X -Value 1\nif (");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_FALSE(Host->GetRegistry().KeyExists(hostsim::reg::HKEY_LOCAL_MACHINE, "Software\\Parsed"));
    ASSERT_EQ(r.Errors.size(), 1);
    EXPECT_TRUE(r.Errors[0].contains("At line:3")) << r.Errors[0].toStdString();
}

// exit ends the script with the given number and keeps the output written so far, so a is there
// and b is not. Without a number it gives 0, the same as a script that simply runs to its end.
TEST_F(Errors, ExitGivesItsCode) {
    auto r = Run("'a'; exit 7; 'b'");
    EXPECT_EQ(r.ExitCode, 7);
    EXPECT_EQ(Joined(r.Output), "a");
    EXPECT_EQ(Run("exit").ExitCode, 0);
    EXPECT_EQ(Run("'fine'").ExitCode, 0);
}

// Calls the parser directly, so no host is needed and nothing is executed. It covers two kinds of
// size: many statements in one script and single strings of 200000 characters.
TEST(Parse, LongTextsAndLongScriptsParseWhole) {
    QString script;
    // Forty one-line statements, numbered by filling in %1. Each holds a $( ) inside double
    // quotes, so the nested parsing is repeated for every line; $i is left in the text as script
    // code and has nothing to do with the loop counter.
    for (int i = 0; i < 40; ++i)
        script += QStringLiteral(
                      "Set-ItemProperty -Path HKLM:\\Software\\X -Name V%1 -Value \"a$($i)b\" -ea "
                      "SilentlyContinue\n")
                      .arg(i);
    const QString longText(200000, QLatin1Char('x'));
    // Adds the long text twice. In single quotes it is a plain constant; in double quotes the $x
    // at its end makes it a string to expand, so the parser has to look through all of it for
    // variables.
    script += QLatin1Char('\'') + longText + QLatin1String("'\n\"") + longText + QLatin1String("$x\"\n");
    const auto parsed = hostsim::ps::ParseScript(script);
    // 40 loop lines plus the two long strings make 42. The check comes before the index below,
    // which needs the list to be long enough.
    ASSERT_EQ(parsed->Body.size(), 42u);
    // Index 40 is the first statement after the loop, the single-quoted text. Its full length must
    // survive, so a limit or a cut anywhere in the string would show up here.
    EXPECT_EQ(parsed->Body[40]->Pipe->Elements[0].Expression->Constant.String().size(), 200000);
}

}  // namespace
