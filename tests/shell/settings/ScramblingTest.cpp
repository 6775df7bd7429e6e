// Scrambling of stored passwords: the Windows-1252 text, the cipher rule, the per-entry key, the
// base key's sources, and one golden vector through a real settings file.
#include <gtest/gtest.h>

#include "shell/settings/AnsiText.h"
#include "shell/settings/PasswordScrambling.h"
#include "shell/settings/TJvAppXMLFileStorage.h"
#include "tests/shell/settings/SettingsTestSupport.h"

namespace settingstest {
namespace {

const QString Base = QString::fromLatin1(settings::DefaultBaseKey);

TEST(AnsiText, EveryByteSurvivesTheTripToTextAndBack) {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
    const QString text = settings::StringFromAnsi(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(settings::AnsiFromString(text), all);
}

struct AnsiCase {
    const char* Name;
    char Byte;
    char16_t Char;
};
void PrintTo(const AnsiCase& c, std::ostream* os) {
    *os << c.Name;
}

class AnsiMapping : public testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiMapping, MapsBothWays) {
    EXPECT_EQ(settings::StringFromAnsi(QByteArray(1, GetParam().Byte)), QString(QChar(GetParam().Char)));
    EXPECT_EQ(settings::AnsiFromString(QString(QChar(GetParam().Char))), QByteArray(1, GetParam().Byte));
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, AnsiMapping,
    testing::Values(AnsiCase{"Nul", '\x00', 0x0000}, AnsiCase{"Euro", '\x80', 0x20AC},
                    AnsiCase{"Undefined81", '\x81', 0x0081}, AnsiCase{"Undefined8D", '\x8D', 0x008D},
                    AnsiCase{"Undefined8F", '\x8F', 0x008F}, AnsiCase{"Undefined90", '\x90', 0x0090},
                    AnsiCase{"Undefined9D", '\x9D', 0x009D}, AnsiCase{"Trademark", '\x99', 0x2122},
                    AnsiCase{"YDiaeresis9F", '\x9F', 0x0178}, AnsiCase{"NoBreakSpace", '\xA0', 0x00A0},
                    AnsiCase{"EAcute", '\xE9', 0x00E9}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(AnsiText, ACharacterOutsideTheCodePageBecomesTheDefaultCharacter) {
    const QString text =
        QStringLiteral("a\u0100\u0080\u4e2d") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("z");
    EXPECT_EQ(settings::AnsiFromString(text), QByteArray("a????z"));
}

TEST(VigenereCipher, AddsTheKeyModulo256AndTakesItAwayAgain) {
    TJvVigenereCipher cipher;
    cipher.Key = QByteArray("\x01\xFF", 2);
    const QByteArray plain("\xFF\x00\x00\x10\x80", 5);
    cipher.SetDecoded(plain);
    EXPECT_EQ(cipher.Encoded, QByteArray("\x00\xFF\x01\x0F\x81", 5));
    EXPECT_EQ(cipher.Decoded(), plain);
    cipher.Key.clear();
    cipher.SetDecoded(plain);
    EXPECT_EQ(cipher.Encoded, plain);
}

TEST(FilterKeyChars, KeepsLettersDigitsBlanksAndDots) {
    EXPECT_EQ(FilterKeyChars(QStringLiteral("host-1.example_com: A b\u00e9\\!")), "host1.examplecom A b");
}

TEST(PasswordScrambling, NamesThatDifferOnlyInFilteredCharactersShareOneKey) {
    EXPECT_EQ(settings::ScramblePassword(Base, "host-1", "secret"),
              settings::ScramblePassword(Base, "host1", "secret"));
    EXPECT_NE(settings::ScramblePassword(Base, "host2", "secret"),
              settings::ScramblePassword(Base, "host1", "secret"));
}

TEST(PasswordScrambling, ALongPasswordUsesThePerEntryKeyOverAndOver) {
    const QString password(40, u'a');
    const QByteArray stored = settings::AnsiFromString(settings::ScramblePassword(Base, "ab-cde", password));
    ASSERT_EQ(stored.size(), 40);
    TJvVigenereCipher cipher;
    settings::SkrambleKey(cipher, Base, "abcde");
    ASSERT_EQ(cipher.Key.size(), 5);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(static_cast<unsigned char>(stored[i]),
                  (u'a' + static_cast<unsigned char>(cipher.Key[i % 5])) % 256)
            << i;
}

TEST(PasswordScrambling, ANameThatKeepsNoCharacterStillScrambles) {
    const QString stored = settings::ScramblePassword(Base, "---", "secret");
    EXPECT_NE(stored, "secret");
    EXPECT_EQ(settings::UnscramblePassword(Base, "---", stored), "secret");
}

TEST(PasswordScrambling, ADifferentNameOrBaseKeyGivesADifferentPassword) {
    const QString stored = settings::ScramblePassword(Base, "hv01", "secret");
    EXPECT_EQ(settings::UnscramblePassword(Base, "hv01", stored), "secret");
    EXPECT_NE(settings::UnscramblePassword(Base, "hv02", stored), "secret");
    EXPECT_NE(settings::UnscramblePassword("A23456789012345678901234567", "hv01", stored), "secret");
}

class ScrambledInAFile : public SettingsTest {};

// Under the default base key, so a change of that key, of the cipher or of the file format that
// would make stored passwords unreadable shows here. The enciphered bytes include 0x00, 0x80 and
// 0x81, which the file holds as references.
TEST_F(ScrambledInAFile, TheGoldenVectorIsWrittenAndReadBack) {
    ASSERT_EQ(Base, "q7Vz!mR2#Lw9$Tk4%Xb8&Nf3*Hc");
    const QString password = QStringLiteral("pw\u00fdV1\u20ac!xyz");
    {
        TJvAppXMLFileStorage store;
        store.SetFileName(Path("s.xml"));
        store.WriteString("RegisteredServers\\Server0\\ServerNameOrIP", "10.0.0.5");
        store.WriteString("RegisteredServers\\Server0\\Password",
                          settings::ScramblePassword(Base, "10.0.0.5", password));
        store.WriteString("RegisteredServers\\Server1\\Password",
                          settings::ScramblePassword(Base, "10.0.0.6", ""));
        store.Flush();
    }
    const QString text = FileText(Path("s.xml"));
    EXPECT_TRUE(
        text.contains("\r\n      <Password>&#x12;&#xde;&#x81;&#x00;&#x20ac;&#x1d;&#xa1;&#xdf;&#x1b;&#xe1;"
                      "</Password>\r\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("\r\n      <Password/>\r\n"));  // an empty password stays empty

    TJvAppXMLFileStorage store;
    store.SetFileName(Path("s.xml"));
    const QString name = store.ReadString("RegisteredServers\\Server0\\ServerNameOrIP");
    EXPECT_EQ(
        settings::UnscramblePassword(Base, name, store.ReadString("RegisteredServers\\Server0\\Password")),
        password);
    EXPECT_EQ(settings::UnscramblePassword(Base, "10.0.0.6",
                                           store.ReadString("RegisteredServers\\Server1\\Password")),
              "");
}

struct BaseKeyCase {
    const char* Name;
    const char* Variable;  // null: not set
    const char* File;      // null: no key file
    const char* Expected;  // null: the default
};
void PrintTo(const BaseKeyCase& c, std::ostream* os) {
    *os << c.Name;
}

class BaseKeySource : public testing::TestWithParam<BaseKeyCase> {
protected:
    void TearDown() override {
        qunsetenv(settings::BaseKeyVariable);
        QFile::remove(settings::BaseKeyFilePath());
    }
};

TEST_P(BaseKeySource, GivesTheFirstValidKey) {
    ASSERT_TRUE(settings::BaseKeyFilePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    if (GetParam().Variable) qputenv(settings::BaseKeyVariable, GetParam().Variable);
    if (GetParam().File) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings::BaseKeyFilePath()).absolutePath()));
        WriteBytes(settings::BaseKeyFilePath(), GetParam().File);
    }
    EXPECT_EQ(settings::BaseKey(),
              QString::fromLatin1(GetParam().Expected ? GetParam().Expected : settings::DefaultBaseKey));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, BaseKeySource,
    testing::Values(BaseKeyCase{"Default", nullptr, nullptr, nullptr},
                    BaseKeyCase{"VariableBeforeFile", "ABCDEFGHIJKLMNOPQRSTUVWXYZ!",
                                "abcdefghijklmnopqrstuvwxyz?\n", "ABCDEFGHIJKLMNOPQRSTUVWXYZ!"},
                    BaseKeyCase{"FileWithLineEnd", nullptr, "abcdefghijklmnopqrstuvwxyz?\r\nmore\n",
                                "abcdefghijklmnopqrstuvwxyz?"},
                    BaseKeyCase{"InvalidVariableFallsToFile", "too short", "abcdefghijklmnopqrstuvwxyz?",
                                "abcdefghijklmnopqrstuvwxyz?"},
                    BaseKeyCase{"BlankInKeyIsInvalid", "ABCDEFGHIJKLM OPQRSTUVWXYZ!", nullptr, nullptr},
                    BaseKeyCase{"InvalidFileFallsToDefault", nullptr, "abcdefghijklmnopqrstuvwxyz?+",
                                nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace settingstest
