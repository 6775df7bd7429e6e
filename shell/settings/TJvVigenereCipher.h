// The scrambler of stored passwords: a byte-wise additive Vigenère cipher. Not a protection
// against anyone who reads the code; it keeps passwords out of plain sight in the settings file
// and gives them back unchanged. One instance per form; UI thread only.
#pragma once

#include <QByteArray>

// A reversible byte cipher working on single-byte strings: Decoded in, Encoded out, under Key.
class TJvCustomCipher {
public:
    virtual ~TJvCustomCipher() = default;

    QByteArray Key;      // the key the cipher works with
    QByteArray Encoded;  // the enciphered bytes

    // Encoded deciphered with Key.
    QByteArray Decoded() const;
    // Encoded := Value enciphered with Key.
    void SetDecoded(const QByteArray& Value);

    // The cipher rule, in place on Size bytes of Buffer.
    virtual void Encode(const QByteArray& AKey, char* Buffer, qsizetype Size) const = 0;
    virtual void Decode(const QByteArray& AKey, char* Buffer, qsizetype Size) const = 0;
};

// b(i) := b(i) + k(i mod L) mod 256 to encipher, minus to decipher. The length never changes and
// zero bytes are ordinary values. An empty key leaves the bytes as they are.
class TJvVigenereCipher : public TJvCustomCipher {
public:
    void Encode(const QByteArray& AKey, char* Buffer, qsizetype Size) const override;
    void Decode(const QByteArray& AKey, char* Buffer, qsizetype Size) const override;
};
