// The scripts the console sends, end to end: the job wrapper stored in the job's registry key,
// written to a file and run by one command line, judged by what it leaves in the key; the one-time
// precompilation; and the direct route's quoted values.
#include "PsTest.h"

#include "platform/ui/Clock.h"

namespace {

namespace reg = hostsim::reg;

// Used for the job's registry key, the script file's name and the wrapper's $JobGUID line, so the
// three agree in the tests below.
const QString kGuid = QStringLiteral("8D3B52A4-1C2E-4F6A-9B7D-0E1F2A3B4C5D");
const QString kKey = QStringLiteral("Software\\Corvantis\\Brackwell\\LOG\\") + kGuid;

// The wrapper as the console builds it. The caller lines have their double quotes turned into
// single quotes; with swapAll the wrapper's own lines too, which then build the error list with
// [char]34; without it, they keep their double quotes (the other way of writing it).
QStringList WrapperLines(const QStringList& callerLines, bool startAsJobs, bool swapAll = true) {
    const QString path = QStringLiteral("HKLM:\\") + kKey;
    const QString set = QStringLiteral("Set-ItemProperty -Path ") + path + QStringLiteral(" -Name ");
    // SilentlyContinue keeps a failed write off the error stream, but PowerShell still adds the
    // error to $Error, so such failures turn up later in the Errors value.
    const QString quiet = QStringLiteral(" -ErrorAction SilentlyContinue");
    // ScriptStatus follows the run: 0 is written here before the caller's lines, 1 while jobs are
    // being waited for, 10 at the end of the try block and 5 in its catch.
    QStringList l{QStringLiteral("try {"), QStringLiteral("$JobGUID = \"") + kGuid + QLatin1Char('"'),
                  QStringLiteral("$RegPath = \"") + path + QLatin1Char('"'),
                  QStringLiteral("$keyExist = Get-Item -LiteralPath $RegPath -ErrorAction SilentlyContinue"),
                  set + QStringLiteral("ScriptStatus -Value \"0\"") + quiet};
    // One job block takes the whole set of caller lines. The empty echo in front of them gives the
    // job's output an empty first entry, which the expected Result values below include.
    if (startAsJobs) l << QStringLiteral("Start-Job -ScriptBlock {") << QStringLiteral("echo \"\"");
    for (QString line : callerLines) {
        if (line.trimmed().isEmpty()) continue;
        line.replace(QLatin1Char('"'), QLatin1Char('\''));
        // The added space ends up inside the echoed text, so the expected strings read 'PS>echo
        // a````b ' with a space before the closing quote.
        line += QLatin1Char(' ');
        if (startAsJobs) {
            QString echoed = line;
            // Backticks must be doubled before $ is escaped; in the other order the backtick put
            // before each $ would be doubled too. For example, a`b $x becomes a``b `$x.
            echoed.replace(QLatin1Char('`'), QStringLiteral("``"))
                .replace(QLatin1Char('$'), QStringLiteral("`$"));
            // Three quotes open and close the string, so one literal quote stands at either end of
            // the echoed text. After the full swap they are three single quotes: the text then
            // shows ' around it, and the backtick escapes stay visible because single-quoted text
            // is not expanded.
            l << QStringLiteral("echo \"\"\"PS>") + echoed + QStringLiteral("\"\"\"");
        }
        l << line;
    }
    if (startAsJobs) l << QStringLiteral("}");
    // Get-Job picks up jobs from both sources, the Start-Job block above or a caller's own -AsJob
    // command. With no job the loop condition is false at once. Otherwise the loop copies the
    // job's state into the key about every 100 ms. After it, the output is received as Result, and
    // Errors is built as a quoted header followed by one comma and quoted text per entry of
    // $Error, inner quotes doubled. ScriptStatus 10 comes last, so a reader who sees it finds the
    // other values already written.
    l << QStringLiteral("$Job = Get-Job")
      << QStringLiteral("While (($Job.State -match 'Running') -OR ($Job.State -match 'NotStarted'))")
      << QStringLiteral("{") << QStringLiteral("if ($keyExist)") << QStringLiteral("{")
      << set + QStringLiteral("Progress -Value $Job.Progress") + quiet
      << set + QStringLiteral("JobStateInfo -Value $Job.JobStateInfo") + quiet
      << set + QStringLiteral("State -Value $Job.State") + quiet
      << set + QStringLiteral("Output -Value $Job.Output") + quiet
      << set + QStringLiteral("ScriptStatus -Value \"1\"") + quiet << QStringLiteral("}")
      << QStringLiteral("Start-Sleep -m 100") << QStringLiteral("}")
      << set + QStringLiteral("Progress -Value $Job.Progress") + quiet
      << set + QStringLiteral("JobStateInfo -Value $Job.JobStateInfo") + quiet
      << set + QStringLiteral("State -Value \"Completed\"") + quiet
      << set + QStringLiteral("Output -Value $Job.Output") + quiet
      << QStringLiteral("$Res = get-Job | Receive-Job -ErrorAction SilentlyContinue")
      << QStringLiteral("try {") << set + QStringLiteral("Result -Value $Res -type MultiString") + quiet
      << QStringLiteral("}") << QStringLiteral("catch {") << QStringLiteral("write-host Darn")
      << QStringLiteral("}") << set + QStringLiteral("Result -Value $Res") + quiet
      << set + QStringLiteral("ResultID -Value $Res.Id") + quiet
      << (swapAll ? QStringLiteral("$ErrorsOut =[char]34+\"Generated Errors:\"+[char]34")
                  : QStringLiteral("$ErrorsOut ='\"Generated Errors:\"'"))
      << QStringLiteral("foreach ($Err in $Error)")
      << (swapAll
              ? QStringLiteral("{$ErrorsOut = $ErrorsOut+','+[char]34+([string]$Err -replace "
                               "[char]34,([string][char]34+[char]34))+[char]34}")
              : QStringLiteral("{$ErrorsOut = $ErrorsOut+',\"'+([string]$Err -replace '\"','\"\"')+'\"'}"))
      << set + QStringLiteral("Errors -Value $ErrorsOut") + quiet
      << set + QStringLiteral("ScriptStatus -Value \"10\"") + quiet << QStringLiteral("}")
      << QStringLiteral("catch {") << set + QStringLiteral("ScriptStatus -Value \"5\"") + quiet
      << QStringLiteral("}") << QStringLiteral(" ");
    // Caller lines were swapped above and pass through unchanged; this turns the wrapper's own
    // quotes. The error list written with [char]34 survives it, while the other form contains real
    // double quotes and must not get here.
    if (swapAll)
        for (auto& line : l) line.replace(QLatin1Char('"'), QLatin1Char('\''));
    return l;
}

class Wrapper : public pstest::PsTest {
protected:
    void SetUp() override {
        PsTest::SetUp();
        ui::SetClockScale(1000);
        // A command that offers -AsJob, as the virtualization cmdlets do.
        hostsim::ps::CommandSpec spec;
        spec.Name = QStringLiteral("Export-Thing");
        // The trailing numbers are positions: they let the tests write Export-Thing "bad" "C:\E"
        // without parameter names.
        spec.Params = {{QStringLiteral("Name"), hostsim::ps::ParamType::String, true, 0},
                       {QStringLiteral("Path"), hostsim::ps::ParamType::String, true, 1}};
        spec.SupportsAsJob = true;
        // Progress is written before the wait, so it is there while the wrapper polls, and it
        // remains the job's last record at 50 percent. A false return from Sleep ends the command
        // with no output and no error. The name "bad" selects the failing path, whose message
        // holds double quotes to exercise the doubling in the error list.
        spec.Handler = [](hostsim::ps::Invocation& call) {
            call.WriteProgress(QStringLiteral("Exporting"), call.Text(QStringLiteral("Name")), 50);
            if (!call.Sleep(300)) return;
            if (call.Text(QStringLiteral("Name")) == QLatin1String("bad")) {
                call.WriteError(QStringLiteral("Export failed for \"bad\"."));
                return;
            }
            call.Write(QStringLiteral("Exported %1 to %2")
                           .arg(call.Text(QStringLiteral("Name")), call.Text(QStringLiteral("Path"))));
        };
        hostsim::ps::RegisterCommand(spec);
    }

    // Stores the wrapper in the job key and runs the console's command line.
    hostsim::ps::RunResult RunWrapped(const QStringList& callerLines, bool startAsJobs,
                                      const QString& encoding = "utf8", bool swapAll = true) {
        // The key has to exist before the run, since the command line reads ScriptSource from it
        // and the wrapper reports into it. A second call in the same test reuses the key, so
        // values from the earlier run stay until they are overwritten.
        auto& r = Host->GetRegistry();
        r.CreateKey(reg::HKEY_LOCAL_MACHINE, kKey);
        r.SetValue(reg::HKEY_LOCAL_MACHINE, kKey, "StartDateTime", reg::REG_SZ, "12/27/2026 6:00:00 AM");
        // One string per script line; out-file writes them back as separate lines.
        r.SetValue(reg::HKEY_LOCAL_MACHINE, kKey, "ScriptSource", reg::REG_MULTI_SZ,
                   wmi::Variant::Strings(WrapperLines(callerLines, startAsJobs, swapAll)));
        const QString file = QStringLiteral("C:\\Windows\\Temp\\") + kGuid + QStringLiteral(".ps1");
        // The parentheses make the file complete before the last pipeline element, the bare file
        // path, runs it as a script. The path appears twice through %2, and works unquoted because
        // it contains no spaces.
        return Run(QStringLiteral(
                       "((Get-ItemProperty HKLM:\\%1 | select -ExpandProperty ScriptSource) | out-file %2 "
                       "-encoding %3) | %2")
                       .arg(kKey, file, encoding));
    }
    // A value that was not written comes back as Null, which lets a test tell "never reached" from
    // "written but empty".
    wmi::Variant Value(const char* name) {
        hostsim::RegistryValue v;
        if (Host->GetRegistry().GetValue(reg::HKEY_LOCAL_MACHINE, kKey, name, v) != reg::Success)
            return wmi::Variant::Null();
        return v.Data;
    }
    QString Text(const char* name) { return Value(name).ToString(); }
};

TEST_F(Wrapper, PlainLinesRunAndTheKeyReportsCompletion) {
    const auto r = RunWrapped(
        {"echo \"hello\"", "Set-ItemProperty -Path HKLM:\\Software -Name Touched -Value \"yes\""}, false);
    EXPECT_EQ(r.ExitCode, 0) << Joined(r.Errors).toStdString();
    EXPECT_EQ(Joined(r.Output), "hello");
    EXPECT_EQ(Text("ScriptStatus"), "10");
    EXPECT_EQ(Text("State"), "Completed");
    // No job was started, so Receive-Job had nothing to give. The caller's echo went to the run's
    // own output instead of the key.
    EXPECT_EQ(Value("Result"), wmi::Variant::Strings({}));
    EXPECT_EQ(Text("Errors"), "\"Generated Errors:\"");
    hostsim::RegistryValue touched;
    EXPECT_EQ(Host->GetRegistry().GetValue(reg::HKEY_LOCAL_MACHINE, "Software", "Touched", touched),
              reg::Success);
    EXPECT_EQ(touched.Data.ToString(), "yes");
    // The script file is UTF-8 with a byte-order mark, lines ending in CRLF.
    const auto bytes = Host->Files().ReadFile("C:\\Windows\\Temp\\" + kGuid + ".ps1").value_or(QByteArray());
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBFtry {\r\n$JobGUID = '" + kGuid.toUtf8() + "'\r\n"));
}

TEST_F(Wrapper, AnAsciiScriptFileLosesWhatAsciiCannotHold) {
    const QString line =
        QString::fromUtf8("Set-ItemProperty -Path HKLM:\\Software -Name Touched -Value \"café “x”\"");
    RunWrapped({line}, false, "ascii");
    EXPECT_EQ(Text("ScriptStatus"), "10");
    hostsim::RegistryValue touched;
    Host->GetRegistry().GetValue(reg::HKEY_LOCAL_MACHINE, "Software", "Touched", touched);
    // The é and both curly quotes have no ASCII form, and each becomes one question mark.
    EXPECT_EQ(touched.Data.ToString(), "caf? ?x?");
    // The second run overwrites Touched. The curly double quotes are plain characters here because
    // the caller's straight quotes became single ones, and a curly double quote does not end a
    // single-quoted string.
    RunWrapped({line}, false, "utf8");
    Host->GetRegistry().GetValue(reg::HKEY_LOCAL_MACHINE, "Software", "Touched", touched);
    EXPECT_EQ(touched.Data.ToString(), QString::fromUtf8("café “x”"));
}

TEST_F(Wrapper, ATerminatingErrorLeavesStatusFive) {
    const auto r = RunWrapped({"echo \"before\"", "throw \"it broke\"", "echo \"after\""}, false);
    EXPECT_EQ(Joined(r.Output), "before");
    EXPECT_EQ(Text("ScriptStatus"), "5");
    // The throw jumps straight to the wrapper's outer catch, past the lines that write State,
    // Result and Errors.
    EXPECT_TRUE(Value("State").IsNull());
}

TEST_F(Wrapper, NonTerminatingErrorsAreListedNewestFirstWithQuotesDoubled) {
    // The second message builds its quotes with [char]34, since a literal double quote in a caller
    // line would be turned into a single one.
    const auto r = RunWrapped(
        {"Write-Error \"message 1\"", "Write-Error (\"message \"+[char]34+\"2\"+[char]34)"}, false);
    EXPECT_EQ(Text("ScriptStatus"), "10");
    // $Error has the newest entry first, so message "2" leads. Its inner quotes are doubled and
    // the whole is quoted again, giving "message ""2""".
    EXPECT_EQ(Text("Errors"), "\"Generated Errors:\",\"message \"\"2\"\"\",\"message 1\"");
    EXPECT_EQ(r.Errors.size(), 2);
}

TEST_F(Wrapper, AnAsJobCommandIsWatchedUntilItsJobEnds) {
    const auto r = RunWrapped(
        {"Export-Thing -Name \"vm1\" -Path \"C:\\Exports\" -AsJob", "Export-Thing \"bad\" \"C:\\E\" -AsJob"},
        false);
    EXPECT_EQ(Text("ScriptStatus"), "10") << Joined(r.Errors).toStdString();
    // This is a fixed text written after the wait loop, not a job's own state, so it reads
    // Completed although one export failed.
    EXPECT_EQ(Text("State"), "Completed");
    EXPECT_EQ(Value("Result"), wmi::Variant::Strings({"Exported vm1 to C:\\Exports"}));
    // The failed export's error comes back through Receive-Job; with two jobs, their states and
    // progress read by member enumeration are an Object[], which a registry value cannot hold.
    EXPECT_TRUE(Text("Errors").startsWith("\"Generated Errors:\","));
    // Receive-Job runs with SilentlyContinue, yet the job's error is still recorded in $Error and
    // so reaches the list.
    EXPECT_TRUE(Text("Errors").contains(",\"Export failed for \"\"bad\"\".\""));
    EXPECT_TRUE(Text("Errors").contains("RegistryKey.SetValue does not support arrays of type 'Object[]'."));
}

TEST_F(Wrapper, ASingleJobsProgressAndStateAreItsText) {
    RunWrapped({"Export-Thing -Name \"vm1\" -Path \"C:\\Exports\" -AsJob"}, false);
    // With one job, member access gives that job's progress alone, which can be stored as text.
    // The handler passes the Name as status, hence stat = vm1, and sets no current operation,
    // hence the empty cur.
    EXPECT_EQ(Text("Progress"),
              "parent = -1 id = 0 act = Exporting stat = vm1 cur =  pct = 50 sec = -1 type = Processing");
    EXPECT_EQ(Text("JobStateInfo"), "Completed");
    EXPECT_EQ(Text("Output"), "Exported vm1 to C:\\Exports");
    EXPECT_EQ(Text("ScriptStatus"), "10");
}

TEST_F(Wrapper, StartAsJobsRunsTheLinesInOneJobThatEchoesThem) {
    const auto r =
        RunWrapped({"echo $env:COMPUTERNAME",
                    "Write-Progress -Activity Copying -Status Half -PercentComplete 50", "echo a``b"},
                   true);
    EXPECT_EQ(Text("ScriptStatus"), "10") << Joined(r.Errors).toStdString();
    // Write-Progress yields no output, so only its echo is listed. For the last line, a``b is
    // echoed with its backticks doubled to four, while running it unescapes the pair to a`b.
    EXPECT_EQ(Value("Result"), wmi::Variant::Strings(
                                   {"", "'PS>echo `$env:COMPUTERNAME '", "HV1",
                                    "'PS>Write-Progress -Activity Copying -Status Half -PercentComplete 50 '",
                                    "'PS>echo a````b '", "a`b"}));
    EXPECT_EQ(Text("Progress"),
              "parent = -1 id = 0 act = Copying stat = Half cur =  pct = 50 sec = -1 type = Processing");
    EXPECT_EQ(Text("Errors"), "\"Generated Errors:\"");
}

TEST_F(Wrapper, TheFormWithItsOwnDoubleQuotesReportsTheSame) {
    RunWrapped({"Write-Error \"message 1\"", "Write-Error (\"message \"+[char]34+\"2\"+[char]34)",
                "Export-Thing -Name \"vm1\" -Path \"C:\\Exports\" -AsJob"},
               false, "utf8", false);
    EXPECT_EQ(Text("ScriptStatus"), "10");
    EXPECT_EQ(Text("State"), "Completed");
    EXPECT_EQ(Value("Result"), wmi::Variant::Strings({"Exported vm1 to C:\\Exports"}));
    // The caller lines are swapped in this form as well; only the wrapper's own quotes differ, and
    // the list comes out the same as with [char]34.
    EXPECT_EQ(Text("Errors"), "\"Generated Errors:\",\"message \"\"2\"\"\",\"message 1\"");
    // Result afterwards holds only this run's output: the export job of the first run is not
    // picked up by Get-Job here.
    const auto r = RunWrapped({"echo $env:COMPUTERNAME"}, true, "utf8", false);
    EXPECT_EQ(Text("ScriptStatus"), "10") << Joined(r.Errors).toStdString() << Joined(r.Output).toStdString();
    // In double quotes the echo writes the line itself: its escaped $ is a $ again.
    EXPECT_EQ(Value("Result").ToStringList().join('|'), "|\"PS>echo $env:COMPUTERNAME \"|HV1");
}

TEST_F(Wrapper, ThePrecompilationRunsNgenForEveryAssemblyWithALocation) {
    QStringList calls;
    // Stands in for the native program: one recorded call and one output line per ngen run, and -1
    // for other programs. It captures the local list by reference, so it must not be called after
    // this test body ends.
    Native = [&](const QString& program, const QStringList& args, QStringList& output) {
        if (program != QLatin1String("ngen")) return -1;
        calls << args.join(' ');
        output << "Installing assembly " + args.value(1);
        return 0;
    };
    // Inside the % block, return skips just the current assembly, so those without a location
    // cause no ngen call.
    QStringList lines{"$env:path = [Runtime.InteropServices.RuntimeEnvironment]::GetRuntimeDirectory()",
                      "[AppDomain]::CurrentDomain.GetAssemblies() | % {", "if (! $_.location) {return}",
                      "ngen install $_.location | % {\"`t$_\"}", "}"};
    for (auto& l : lines) l.replace('"', '\'');
    // The appended line prints the path the script has set, which makes it the last output line.
    const auto r = Run(lines.join("\r\n") + "\r\n$env:path");
    EXPECT_EQ(r.ExitCode, 0) << Joined(r.Errors).toStdString();
    EXPECT_EQ(calls.size(), 5);
    for (const auto& c : calls)
        EXPECT_TRUE(c.startsWith("install C:\\Windows\\Microsoft.NET\\", Qt::CaseInsensitive))
            << c.toStdString();
    // Five lines from the ngen calls plus the final path. This has to hold before the first and
    // last entries are read.
    ASSERT_EQ(r.Output.size(), 6);
    EXPECT_EQ(r.Output[0], "`t$_");  // single-quoted: written as it stands
    EXPECT_EQ(r.Output.last(), "C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\");
}

// The console's literal for a value in a PowerShell line: single-quoted with every quote of the
// single family doubled; a value with ", CR or LF becomes a parenthesised concatenation.
QString Literal(const QString& value) {
    QString quoted;
    for (const QChar c : value) {
        // PowerShell accepts these curly and low quotes as single quotes too, so an undoubled one
        // would end the string early. O'Brien becomes 'O''Brien'.
        if (c == '\'' || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) || c == QChar(0x201B))
            quoted += c;
        quoted += c;
    }
    if (!value.contains('"') && !value.contains('\r') && !value.contains('\n')) return '\'' + quoted + '\'';
    // Starting with an empty string makes PowerShell treat the + as text joining even when a
    // [char] comes next. The parentheses keep the whole expression one argument.
    QString out = "(''";
    QString run;
    // Runs over the already doubled text, so the pieces need no more escaping. For example, say
    // "hi" gives (''+'say '+[char]34+'hi'+[char]34), and a CR followed by LF gives
    // +[char]13+[char]10 with no empty piece between.
    for (const QChar c : quoted) {
        if (c == '"' || c == '\r' || c == '\n') {
            if (!run.isEmpty()) out += "+'" + run + "'";
            run.clear();
            out += QStringLiteral("+[char]%1").arg(int(c.unicode()));
        } else {
            run += c;
        }
    }
    // Adds the text after the last special character; a value that ends in one leaves nothing to
    // add.
    if (!run.isEmpty()) out += "+'" + run + "'";
    return out + ')';
}

// Sends a value through a pipeline of two small commands: Get-Thing emits an object carrying the
// given ID, and Set-Thing stores its Notes in the registry under that ID, where the test reads it
// back.
class DirectRoute : public pstest::PsTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        PsTest::SetUp();
        hostsim::ps::CommandSpec get;
        get.Name = QStringLiteral("Get-Thing");
        get.Params = {{QStringLiteral("ID"), hostsim::ps::ParamType::String, true}};
        get.Handler = [](hostsim::ps::Invocation& call) {
            auto o = std::make_shared<hostsim::ps::PsObject>();
            o->Set(QStringLiteral("Id"), call.Text(QStringLiteral("ID")));
            call.Write(hostsim::ps::Value::Object(o));
        };
        hostsim::ps::RegisterCommand(get);
        hostsim::ps::CommandSpec set;
        set.Name = QStringLiteral("Set-Thing");
        // Thing is mandatory but not named in the test's command; it is filled by the object
        // coming down the pipeline.
        set.Params = {{QStringLiteral("Thing"), hostsim::ps::ParamType::Any, true, 0, true},
                      {QStringLiteral("Notes"), hostsim::ps::ParamType::String}};
        set.Handler = [](hostsim::ps::Invocation& call) {
            // Expects an object with an Id property, as Get-Thing writes it. Seed takes the hive
            // as part of the path, whereas the GetValue call in the test passes it separately.
            call.Host->GetRegistry().Seed("HKLM\\Software\\Things",
                                          call.Get("Thing").ObjectPtr()->Find("Id")->ToText(),
                                          hostsim::reg::REG_SZ, call.Text(QStringLiteral("Notes")));
        };
        hostsim::ps::RegisterCommand(set);
    }
};

TEST_P(DirectRoute, LiteralsGiveBackTheExactText) {
    const QString value = QString::fromUtf8(GetParam());
    const auto r = Run("Get-Thing -ID 'x' | Set-Thing -Notes " + Literal(value));
    // Stops here on failure and shows the errors, since without a successful run there would be no
    // stored value to compare.
    ASSERT_EQ(r.ExitCode, 0) << Joined(r.Errors).toStdString();
    hostsim::RegistryValue v;
    ASSERT_EQ(Host->GetRegistry().GetValue(reg::HKEY_LOCAL_MACHINE, "Software\\Things", "x", v),
              reg::Success);
    EXPECT_EQ(v.Data.ToString(), value);
}

// The values cover both branches of Literal: straight, curly and low single quotes, double quotes
// and line breaks, and characters PowerShell would otherwise expand or treat as operators. The
// lone quotes are the edge cases: " becomes (''+[char]34) and ' becomes ''''.
INSTANTIATE_TEST_SUITE_P(Values, DirectRoute,
                         testing::Values("plain", "O'Brien", "it’s ‘quoted’", "‚low‛ and ''", "say \"hi\"",
                                         "two\r\nlines\n", "$(Get-Date); `n & | ;", "\"", "'"));

}  // namespace
