// Test helpers for texts that may hold control characters: building QStrings from u16 literals
// (which keep an embedded #0) and showing them readably in failure messages.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace rtltest {

inline QString Q(std::u16string_view s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

inline QStringList L(const std::vector<std::u16string_view>& items) {
    QStringList r;
    for (auto s : items) r << Q(s);
    return r;
}

// The text with control characters as \xNN, so that blanks, tabs and #0 are visible.
inline std::string Show(const QString& s) {
    std::string r;
    for (QChar c : s) {
        if (c.unicode() < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(c.unicode()));
            r += buf;
        } else {
            r += QString(c).toStdString();
        }
    }
    return r;
}

// The items in brackets, separated by '|': ["a"|""|"b"].
inline std::string Show(const QStringList& items) {
    std::string r = "[";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i) r += '|';
        r += '"' + Show(items[i]) + '"';
    }
    return r + "]";
}

}  // namespace rtltest
