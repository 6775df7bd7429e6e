// Registry and file items: what Set-ItemProperty stores (the value kind from -Type, the existing
// value or the value itself), what the getters return, Out-File's encodings and script files
// read back by their byte-order mark.
#include "PsTest.h"

namespace {

using hostsim::RegistryValue;
namespace reg = hostsim::reg;

constexpr const char* kKey = "Software\\Orrin\\Items";

// Starts every test with an empty key of its own under HKLM, so a script can set or read values
// without making the key first.
class Items : public pstest::PsTest {
protected:
    void SetUp() override {
        PsTest::SetUp();
        Host->GetRegistry().CreateKey(reg::HKEY_LOCAL_MACHINE, kKey);
    }
    // Reads a value from the host's registry directly and not through a script, so checks on
    // Set-ItemProperty do not depend on the getters. The call's status is dropped: the type is put
    // to 0 beforehand, and a row that expects nothing stored compares against that 0.
    RegistryValue Stored(const QString& name) {
        RegistryValue v;
        v.Type = 0;
        Host->GetRegistry().GetValue(reg::HKEY_LOCAL_MACHINE, kKey, name, v);
        return v;
    }
};

// One row per value: an optional script to prepare the key, the text after -Value, and what must
// be stored. Error comes last and has a default, so rows that succeed can leave it out.
struct KindCase {
    const char* Name;
    const char* Before;  // a script run first (a value already there), or null
    const char* Value;   // what follows -Value, with any -Type
    int Type;            // the stored kind; 0: nothing stored
    // Compared only when Type is not 0. Both DWORD and QWORD rows hold a qint64, so a DWORD of
    // 0xFFFFFFFF is expected as 4294967295 and not as -1.
    wmi::Variant Data;
    const char* Error = nullptr;
};

class SetItemPropertyKinds : public Items, public testing::WithParamInterface<KindCase> {};

TEST_P(SetItemPropertyKinds, FollowTheRegistryProvider) {
    const auto& c = GetParam();
    // A preparing script that fails ends the test here; otherwise the row would be judged as if no
    // earlier value had been asked for.
    if (c.Before) {
        ASSERT_EQ(Run(QString::fromUtf8(c.Before)).ExitCode, 0);
    }
    // The value text goes in unquoted, so a row decides its own quoting and can carry a parameter:
    // "5 -Type String" becomes -Value 5 -Type String. Both markers are filled in one call, so text
    // that comes in with the value is not searched for markers again.
    const auto r = Run(QStringLiteral("Set-ItemProperty -Path HKLM:\\%1 -Name V -Value %2")
                           .arg(kKey, QString::fromUtf8(c.Value)));
    const RegistryValue v = Stored("V");
    EXPECT_EQ(v.Type, c.Type);
    if (c.Type) {
        EXPECT_EQ(v.Data, c.Data) << v.Data.ToString().toStdString();
    }
    if (c.Error) {
        // Exactly one error is required before the first is read, since indexing an empty list is
        // not allowed.
        ASSERT_EQ(r.Errors.size(), 1);
        EXPECT_EQ(r.Errors[0], QString::fromUtf8(c.Error));
    } else {
        EXPECT_TRUE(r.Errors.isEmpty()) << Joined(r.Errors).toStdString();
    }
}

// Without -Type or an earlier value, the value itself picks the kind: 5 gives a DWORD, while
// 0x100000000, one above the largest 32-bit number, gives a QWORD. A typed string array becomes a
// multi-string, but a plain @('a','b') is an Object[] and is refused. The same plain array is
// accepted once -Type MultiString or an existing multi-string value names the kind. In the same
// way '7' is stored as the number 7 over an existing DWORD. Row names become test names, so they
// must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SetItemPropertyKinds,
    testing::Values(
        KindCase{"Text", nullptr, "'x'", reg::REG_SZ, "x"},
        KindCase{"QuotedZero", nullptr, "'0'", reg::REG_SZ, "0"},
        KindCase{"Number", nullptr, "5", reg::REG_DWORD, qint64(5)},
        KindCase{"NumberAsString", nullptr, "5 -Type String", reg::REG_SZ, "5"},
        KindCase{"Large", nullptr, "0x100000000", reg::REG_QWORD, qint64(0x100000000)},
        KindCase{"StringArray", nullptr, "([string[]]('a','b'))", reg::REG_MULTI_SZ,
                 wmi::Variant::Strings({"a", "b"})},
        KindCase{"ObjectArray",
                 nullptr,
                 "@('a','b')",
                 0,
                 {},
                 "RegistryKey.SetValue does not support arrays of type 'Object[]'. Only Byte[] and String[] "
                 "are supported."},
        KindCase{"ObjectArrayAsMultiString", nullptr, "@(1,'b') -Type MultiString", reg::REG_MULTI_SZ,
                 wmi::Variant::Strings({"1", "b"})},
        KindCase{"ArrayAsString", nullptr, "(1,2) -Type String", reg::REG_SZ, "1 2"},
        KindCase{"Bytes", nullptr, "([byte[]](1,255)) ", reg::REG_BINARY,
                 wmi::Variant::Bytes(QByteArray("\x01\xFF", 2))},
        KindCase{"Null", nullptr, "$null", reg::REG_SZ, ""},
        KindCase{"ExistingKindWins", "Set-ItemProperty HKLM:\\Software\\Orrin\\Items -Name V -Value 1", "'7'",
                 reg::REG_DWORD, qint64(7)},
        KindCase{"ExistingMultiString",
                 "Set-ItemProperty HKLM:\\Software\\Orrin\\Items V @('x') -Type MultiString", "@('p','q')",
                 reg::REG_MULTI_SZ, wmi::Variant::Strings({"p", "q"})},
        KindCase{"DWordAboveInt", nullptr, "4294967295 -Type DWord", reg::REG_DWORD, qint64(0xFFFFFFFF)},
        KindCase{"ExpandString", nullptr, "'%x%' -Type ExpandString", reg::REG_EXPAND_SZ, "%x%"}),
    [](const auto& i) { return std::string(i.param.Name); });

// The values are written through the host, so only the getters are under test here. The signed
// result matters: the stored 4294967295 has all 32 bits set and comes back from Get-ItemProperty
// as -1.
TEST_F(Items, GetItemPropertyReturnsTheValuesAsProperties) {
    auto& r = Host->GetRegistry();
    // Lines is written before Count, and the Property list is expected in that order, which is not
    // alphabetical.
    r.SetValue(reg::HKEY_LOCAL_MACHINE, kKey, "Lines", reg::REG_MULTI_SZ,
               wmi::Variant::Strings({"one", "two"}));
    r.SetValue(reg::HKEY_LOCAL_MACHINE, kKey, "Count", reg::REG_DWORD, qint64(0xFFFFFFFF));
    // One arg call fills every %1 in the text. PSChildName is the last part of the path, here
    // Items.
    const auto res = Run(QStringLiteral("$p = Get-ItemProperty HKLM:\\%1; $p.Count; $p.PSChildName\n"
                                        "Get-ItemProperty -Path HKLM:\\%1 | select -ExpandProperty Lines\n"
                                        "(Get-Item -LiteralPath HKLM:\\%1).Property -join ','\n"
                                        "Test-Path HKLM:\\%1; Test-Path HKLM:\\Software\\Nope")
                             .arg(kKey));
    EXPECT_EQ(Joined(res.Output), "-1|Items|one|two|Lines,Count|True|False")
        << Joined(res.Errors).toStdString();
}

// The two errors name the key differently: a missing path is quoted as the script typed it, with
// HKLM:, while a missing value names the full hive. The third statement is silenced, so it adds no
// error, and its empty result converts to False.
TEST_F(Items, MissingKeysAndValuesFailAsPowerShellSays) {
    const auto r =
        Run("Set-ItemProperty -Path HKLM:\\Software\\Nope -Name X -Value 1\n"
            "Get-ItemProperty HKLM:\\Software\\Orrin\\Items -Name Missing\n"
            "$k = Get-Item -LiteralPath HKLM:\\Software\\Nope -ErrorAction SilentlyContinue; [bool]$k");
    ASSERT_EQ(r.Errors.size(), 2);
    EXPECT_EQ(r.Errors[0], "Cannot find path 'HKLM:\\Software\\Nope' because it does not exist.");
    EXPECT_EQ(r.Errors[1],
              "Property Missing does not exist at path HKEY_LOCAL_MACHINE\\Software\\Orrin\\Items.");
    EXPECT_EQ(Joined(r.Output), "False");
}

// The same commands act on registry keys and on folders, chosen by the path. Made still holds
// Deep, so removing it takes -Recurse, while the empty folder D goes without. The second md for
// C:\VMs\A has no Out-Null on purpose: it must fail, write nothing and let the script go on to the
// two Test-Path lines.
TEST_F(Items, KeysAndFoldersAreMadeAndRemoved) {
    const auto r =
        Run("New-Item -Path HKLM:\\Software\\Orrin -Name Made | Out-Null\n"
            "New-Item HKLM:\\Software\\Orrin\\Made\\Deep | Out-Null\n"
            "md C:\\VMs\\A | Out-Null; mkdir 'C:\\VMs\\B C' | Out-Null; New-Item -ItemType Directory "
            "C:\\VMs\\D | Out-Null\n"
            "md C:\\VMs\\A\n"
            "Remove-Item HKLM:\\Software\\Orrin\\Made -Recurse; Remove-Item C:\\VMs\\D\n"
            "Test-Path HKLM:\\Software\\Orrin\\Made; Test-Path 'C:\\VMs\\B C' -PathType Container");
    EXPECT_EQ(Joined(r.Output), "False|True");
    EXPECT_EQ(r.Errors, QStringList{"An item with the specified name C:\\VMs\\A already exists."});
    EXPECT_TRUE(Host->Files().IsDirectory("C:\\VMs\\A"));
    EXPECT_FALSE(Host->Files().Exists("C:\\VMs\\D"));
}

struct EncodingCase {
    const char* Name;
    const char* Encoding;  // -Encoding, or null for the default
    QByteArray Bytes;      // what 'aé' then 'b' become
};

class OutFileEncodings : public pstest::PsTest, public testing::WithParamInterface<EncodingCase> {};

TEST_P(OutFileEncodings, WriteLinesWithCrLf) {
    const auto& c = GetParam();
    // A null encoding leaves the parameter out altogether, which is how the default row differs
    // from the row that names unicode.
    const QString enc = c.Encoding ? QStringLiteral(" -Encoding %1").arg(c.Encoding) : QString();
    // The é tells the encodings apart: E9 00 in UTF-16, C3 A9 in UTF-8, the single byte E9 in the
    // code page, and a question mark in ASCII.
    const auto r = Run(QStringLiteral("'aé', 'b' | Out-File C:\\Windows\\Temp\\o.txt%1").arg(enc));
    ASSERT_EQ(r.ExitCode, 0) << Joined(r.Errors).toStdString();
    // Both sides are turned into hex so that a mismatch can be read in the test log. A file that
    // was not written counts as empty bytes and fails the comparison.
    EXPECT_EQ(Host->Files().ReadFile("C:\\Windows\\Temp\\o.txt").value_or(QByteArray()).toHex(' '),
              c.Bytes.toHex(' '));
}

// The UTF-16 rows need their explicit length, because the array would otherwise end at the first
// zero byte: 2 bytes of mark plus 7 characters of 2 bytes make 16. The literals are split after
// the mark because a hex escape takes in all hex digits that follow, and the letter a is one. The
// ascii and default rows expect no mark.
INSTANTIATE_TEST_SUITE_P(
    Encodings, OutFileEncodings,
    testing::Values(EncodingCase{"DefaultUnicode", nullptr,
                                 QByteArray("\xFF\xFE"
                                            "a\0\xE9\0\r\0\n\0b\0\r\0\n\0",
                                            16)},
                    EncodingCase{"Unicode", "unicode",
                                 QByteArray("\xFF\xFE"
                                            "a\0\xE9\0\r\0\n\0b\0\r\0\n\0",
                                            16)},
                    EncodingCase{"Utf8WithBom", "utf8",
                                 QByteArray("\xEF\xBB\xBF"
                                            "a\xC3\xA9\r\nb\r\n")},
                    EncodingCase{"AsciiQuestionMarks", "ascii", QByteArray("a?\r\nb\r\n")},
                    EncodingCase{"Default1252", "default", QByteArray("a\xE9\r\nb\r\n")}),
    [](const auto& i) { return std::string(i.param.Name); });

// The bad name must be refused before anything is written, so the test also checks that no file
// was left behind. Only the start of the message is compared.
TEST_F(Items, AnUnknownEncodingIsRefused) {
    const auto r = Run("'x' | Out-File C:\\Windows\\Temp\\o.txt -Encoding klingon");
    ASSERT_EQ(r.Errors.size(), 1);
    EXPECT_TRUE(r.Errors[0].startsWith("Cannot validate argument on parameter 'Encoding'."))
        << r.Errors[0].toStdString();
    EXPECT_FALSE(Host->Files().Exists("C:\\Windows\\Temp\\o.txt"));
}

struct DecodeCase {
    const char* Name;
    QByteArray Bytes;
    QString Text;
};

// Decoding is a plain call from bytes to text, so these rows need no simulated host.
class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ReadsScriptsByTheirByteOrderMark) {
    EXPECT_EQ(hostsim::ps::DecodeScript(GetParam().Bytes), GetParam().Text);
}

// A mark selects the decoding and must not show up in the text; without one the bytes are read as
// Windows-1252. The UTF-16 rows differ in byte order: 1C 20 is the opening quote in little-endian,
// 20 1D the closing quote in big-endian. Both contain zero bytes, hence the length of 6.
INSTANTIATE_TEST_SUITE_P(Marks, Decode,
                         testing::Values(DecodeCase{"Utf8",
                                                    QByteArray("\xEF\xBB\xBF"
                                                               "\xE2\x80\x9Cq\xE2\x80\x9D"),
                                                    QString::fromUtf8("“q”")},
                                         DecodeCase{"Utf16Le",
                                                    QByteArray("\xFF\xFE"
                                                               "a\0\x1C\x20",
                                                               6),
                                                    QString::fromUtf8("a“")},
                                         DecodeCase{"Utf16Be", QByteArray("\xFE\xFF\0a\x20\x1D", 6),
                                                    QString::fromUtf8("a”")},
                                         DecodeCase{"Windows1252", QByteArray("\x93q\x94 \x96 \xE9"),
                                                    QString::fromUtf8("“q” – é")}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(Items, ScriptFilesRunWithTheirOwnArguments) {
    // A script written in the code page: its typographic quotes are quotes.
    Host->Files().WriteFile("C:\\Windows\\Temp\\s.ps1",
                            QByteArray("param($first)\n\x93$first-$($args[0])\x94\nexit 4\n"));
    // The first argument binds to $first and the rest stay in $args, so "one two" gives one-two.
    // The script's exit 4 ends only that script: the caller goes on, finds 4 in $LASTEXITCODE and
    // runs the file again by its bare path.
    const auto r = Run("& 'C:\\Windows\\Temp\\s.ps1' one two; $LASTEXITCODE; C:\\Windows\\Temp\\s.ps1 x y");
    EXPECT_EQ(Joined(r.Output), "one-two|4|x-y") << Joined(r.Errors).toStdString();
    // Started from the host and not from another script, the file's own exit code becomes the exit
    // code of the run.
    const auto f = hostsim::ps::RunFile(Context(), "C:\\Windows\\Temp\\s.ps1", {"a", "b"});
    EXPECT_EQ(Joined(f.Output), "a-b");
    EXPECT_EQ(f.ExitCode, 4);
    // A missing file is reported in the result, with exit code 1 and one error, and not as an
    // exception.
    const auto missing = hostsim::ps::RunFile(Context(), "C:\\Windows\\Temp\\none.ps1");
    EXPECT_EQ(missing.ExitCode, 1);
    ASSERT_EQ(missing.Errors.size(), 1);
    EXPECT_TRUE(missing.Errors[0].contains("does not exist"));
}

// The first read happens before the append and sees two lines; the count afterwards is 3, so
// -Append kept what was there. Get-Content is given no encoding and must still read the ü written
// as UTF-8.
TEST_F(Items, OutFileThenGetContentRoundTrips) {
    const auto r =
        Run("'line 1', 'zwei ü' | Out-File C:\\Windows\\Temp\\r.txt -Encoding utf8\n"
            "Get-Content C:\\Windows\\Temp\\r.txt; 'more' | Out-File C:\\Windows\\Temp\\r.txt -Append "
            "-Encoding utf8\n"
            "(Get-Content C:\\Windows\\Temp\\r.txt).Count");
    EXPECT_EQ(Joined(r.Output), QString::fromUtf8("line 1|zwei ü|3")) << Joined(r.Errors).toStdString();
}

TEST_F(Items, NativeProgramsGetTheirArgumentsAsText) {
    QStringList calls;
    // Stands in for programs outside the shell. It answers -1 for names other than ngen, and the
    // script's last command is expected to end as an unrecognized term. For ngen, the returned 0
    // is what $LASTEXITCODE must show.
    Native = [&](const QString& program, const QStringList& args, QStringList& output) {
        if (program.compare("ngen", Qt::CaseInsensitive) != 0) return -1;
        calls << args.join(' ');
        // Shows that the path with a blank arrived as one argument, which the joined text in calls
        // cannot prove. value(1) gives an empty string when there is no second argument.
        output << "Installing " + args.value(1);
        return 0;
    };
    // The program's output lines travel down the pipeline like any other objects, so the block
    // wraps the line in brackets.
    const auto r =
        Run("$p = 'C:\\a b.dll'; ngen install $p /silent | % { \"[$_]\" }; $LASTEXITCODE; notathing");
    EXPECT_EQ(calls, QStringList{"install C:\\a b.dll /silent"});
    EXPECT_EQ(Joined(r.Output), "[Installing C:\\a b.dll]|0");
    ASSERT_EQ(r.Errors.size(), 1);
    EXPECT_TRUE(r.Errors[0].startsWith("The term 'notathing' is not recognized"));
}

}  // namespace
