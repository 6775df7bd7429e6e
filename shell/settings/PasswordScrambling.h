// Scrambling of the passwords kept in the settings file: the shared base key, the per-entry key
// derived from an entry's name, and the two steps that store and read a password. The base key is
// a setting of both programs and never kept in the settings file. Any thread (no shared state
// apart from reading the environment and the key file).
#pragma once

#include <QString>

#include "shell/settings/TJvVigenereCipher.h"

// The argument without every character other than A-Z, a-z, 0-9, the blank and ".", order kept.
QString FilterKeyChars(const QString& AStr);

namespace settings {

// The base key when nothing overrides it. 27 characters of printable ASCII, like every base key.
inline constexpr char DefaultBaseKey[] = "q7Vz!mR2#Lw9$Tk4%Xb8&Nf3*Hc";
static_assert(sizeof(DefaultBaseKey) == 27 + 1);
// The environment variable that overrides the base key (its value is the key itself).
inline constexpr char BaseKeyVariable[] = "ORRIN_SCRAMBLE_KEY";

// The key file: "orrin/scramble-key" in the user's XDG config folder; its first line is the key.
QString BaseKeyFilePath();
// Exactly 27 characters, each printable ASCII other than the blank (0x21-0x7E).
bool IsValidBaseKey(const QString& key);
// The base key of both programs: ORRIN_SCRAMBLE_KEY when it is set, else the key file when it
// exists, else DefaultBaseKey. An override that is not a valid base key is skipped with a warning,
// so a typo never scrambles passwords under a key nobody can name again.
QString BaseKey();

// Loads the per-entry key of the entry name AStr into Cipher: the filtered name, as single-byte
// text, enciphered under the base key. A name that keeps no character after filtering gets the
// base key itself, so no password is ever stored unchanged. Leaves Cipher.Encoded changed.
void SkrambleKey(TJvVigenereCipher& Cipher, const QString& ABaseKey, const QString& AStr);

// The settings value for Password stored under EntryName (Password as single-byte text, so a
// character outside Windows-1252 comes back as '?').
QString ScramblePassword(const QString& ABaseKey, const QString& EntryName, const QString& Password);
// The password that the settings value Stored under EntryName stands for.
QString UnscramblePassword(const QString& ABaseKey, const QString& EntryName, const QString& Stored);

}  // namespace settings
