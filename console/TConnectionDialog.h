// What the console window needs of the console program's connection dialog, which lives above
// it: the window only knows this face of it. Orrin has no such dialog (the window's link is null).
#pragma once

#include <QDialog>

class TConnectionDialog : public QDialog {
public:
    using QDialog::QDialog;

    virtual bool FullScreenTicked() const = 0;
    virtual void SetFullScreenTicked(bool Value) = 0;
    // The user and password boxes.
    virtual void SetCredentialBoxes(const QString& User, const QString& Password) = 0;
    // Normal, stay-on-top, opaque and in front.
    virtual void ShowForConsole() = 0;
    // Reads the program's command line, once per process (the console window's switch timer).
    virtual void ReadCommandLine() = 0;
};
