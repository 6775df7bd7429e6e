// The additive Vigenère rule over bytes.
#include "shell/settings/TJvVigenereCipher.h"

QByteArray TJvCustomCipher::Decoded() const {
    QByteArray bytes = Encoded;
    Decode(Key, bytes.data(), bytes.size());
    return bytes;
}

void TJvCustomCipher::SetDecoded(const QByteArray& Value) {
    QByteArray bytes = Value;
    Encode(Key, bytes.data(), bytes.size());
    Encoded = bytes;
}

namespace {

void AddKey(const QByteArray& key, char* buffer, qsizetype size, int sign) {
    const qsizetype length = key.size();
    if (length == 0) return;
    for (qsizetype i = 0; i < size; ++i) {
        const int b = static_cast<unsigned char>(buffer[i]);
        const int k = static_cast<unsigned char>(key[i % length]);
        buffer[i] = static_cast<char>((b + sign * k + 256) % 256);
    }
}

}  // namespace

void TJvVigenereCipher::Encode(const QByteArray& AKey, char* Buffer, qsizetype Size) const {
    AddKey(AKey, Buffer, Size, +1);
}

void TJvVigenereCipher::Decode(const QByteArray& AKey, char* Buffer, qsizetype Size) const {
    AddKey(AKey, Buffer, Size, -1);
}
