// The one exception of the settings store, and its log category.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <stdexcept>

namespace settings {

// A reload that could not read the file, or a flush that could not write it.
class StoreError : public std::runtime_error {
public:
    enum Kind {
        ReadFailed,    // the file could not be opened or is not well-formed
        LockFailed,    // the lock file could not be opened or locked
        FlushRefused,  // the last reload failed, so the document may be incomplete
        WriteFailed,   // the file was not replaced: it holds what it held before
    };
    StoreError(Kind kind, const QString& text)
        : std::runtime_error(text.toStdString()), FKind(kind), FText(text) {}
    Kind ErrorKind() const { return FKind; }
    const QString& Text() const { return FText; }

private:
    Kind FKind;
    QString FText;
};

// "orrin.settings": write, history, lock and key-file problems (never a value, so never a password).
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

}  // namespace settings
