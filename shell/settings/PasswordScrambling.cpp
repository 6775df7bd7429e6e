// The base key's sources and the per-entry key.
#include "shell/settings/PasswordScrambling.h"

#include <QFile>
#include <QStandardPaths>

#include "shell/settings/AnsiText.h"
#include "shell/settings/StoreError.h"

QString FilterKeyChars(const QString& AStr) {
    QString kept;
    kept.reserve(AStr.size());
    for (const QChar c : AStr) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == ' ' ||
            u == '.')
            kept.append(c);
    }
    return kept;
}

namespace settings {

QString BaseKeyFilePath() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config.isEmpty() ? QString() : config + QStringLiteral("/orrin/scramble-key");
}

bool IsValidBaseKey(const QString& key) {
    if (key.size() != 27) return false;
    for (const QChar c : key)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E) return false;
    return true;
}

QString BaseKey() {
    if (qEnvironmentVariableIsSet(BaseKeyVariable)) {
        const QString key = qEnvironmentVariable(BaseKeyVariable);
        if (IsValidBaseKey(key)) return key;
        qCWarning(lcSettings) << BaseKeyVariable << "is not 27 printable characters; ignored";
    }
    const QString path = BaseKeyFilePath();
    QFile file(path);
    if (!path.isEmpty() && file.exists()) {
        if (file.open(QIODevice::ReadOnly)) {
            QString key = QString::fromUtf8(file.readLine());
            while (key.endsWith(u'\n') || key.endsWith(u'\r')) key.chop(1);
            if (IsValidBaseKey(key)) return key;
            qCWarning(lcSettings) << "the key file" << path << "holds no 27-character key; ignored";
        } else {
            qCWarning(lcSettings) << "cannot read the key file" << path << ":" << file.errorString();
        }
    }
    return QString::fromLatin1(DefaultBaseKey);
}

void SkrambleKey(TJvVigenereCipher& Cipher, const QString& ABaseKey, const QString& AStr) {
    Cipher.Key = AnsiFromString(ABaseKey);
    const QString filtered = FilterKeyChars(AStr);
    if (filtered.isEmpty()) return;
    Cipher.SetDecoded(AnsiFromString(filtered));
    Cipher.Key = Cipher.Encoded;
}

QString ScramblePassword(const QString& ABaseKey, const QString& EntryName, const QString& Password) {
    TJvVigenereCipher cipher;
    SkrambleKey(cipher, ABaseKey, EntryName);
    cipher.SetDecoded(AnsiFromString(Password));
    return StringFromAnsi(cipher.Encoded);
}

QString UnscramblePassword(const QString& ABaseKey, const QString& EntryName, const QString& Stored) {
    TJvVigenereCipher cipher;
    SkrambleKey(cipher, ABaseKey, EntryName);
    cipher.Encoded = AnsiFromString(Stored);
    return StringFromAnsi(cipher.Decoded());
}

}  // namespace settings
