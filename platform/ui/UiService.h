// Message boxes and input boxes, through a replaceable service: the programs install Qt dialogs
// (ui::QtDialogService in orrin_ui_widgets), tests install a recorder that answers as the test
// says (ui::RecordingUiService). Until a program installs its own, a recorder that answers "no"
// or "cancel" serves, so code under test can never hang on a box nobody answers.
#pragma once

#include <QString>

#include <memory>

namespace ui {

enum MsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum class MsgDlgButtons { OK, OKCancel, YesNo, YesNoCancel };
// The values are the platform's own dialog result codes, so results stored or compared as numbers
// keep their meaning.
enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// The answer that declines a box with these buttons: Cancel where there is one, else No, else OK.
// What the default service answers, and what a box answers when it cannot be shown.
ModalResult DeclineResult(MsgDlgButtons buttons);

// The interface. Implementations may be called from any thread and answer on the calling thread.
class UiService {
public:
    virtual ~UiService() = default;
    // A box with text, an icon for type and buttons; an empty caption means the implementation's
    // default title. Returns the button chosen.
    virtual ModalResult MessageDlg(const QString& text, MsgDlgType type, MsgDlgButtons buttons,
                                   const QString& caption) = 0;
    // A box with text and an OK button.
    virtual void ShowMessage(const QString& text) = 0;
    // Asks for one line of text, value holding the initial text. True when the user accepted;
    // value then holds the text entered. On cancel, value is left as it was.
    virtual bool InputQuery(const QString& caption, const QString& prompt, QString& value) = 0;
    // Asks for one line of text; returns it, or defaultValue when the user cancelled.
    virtual QString InputBox(const QString& caption, const QString& prompt, const QString& defaultValue) = 0;
};

// The installed service (never null). Any thread; the pointer keeps it alive for the call.
std::shared_ptr<UiService> Service();
// Installs a service; null puts back a fresh default recorder. Any thread.
void SetService(std::shared_ptr<UiService> service);

// Installs a service for the length of a scope (a test) and puts the previous one back.
class ScopedService {
public:
    explicit ScopedService(std::shared_ptr<UiService> service);
    ~ScopedService();
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

private:
    std::shared_ptr<UiService> FPrevious;
};

// Shorthands for the installed service.
ModalResult MessageDlg(const QString& text, MsgDlgType type, MsgDlgButtons buttons,
                       const QString& caption = {});
void ShowMessage(const QString& text);
bool InputQuery(const QString& caption, const QString& prompt, QString& value);
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultValue = {});

}  // namespace ui
