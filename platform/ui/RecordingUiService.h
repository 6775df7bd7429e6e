// The recording UI service: answers boxes from a script instead of showing them, and keeps every
// call for the test to check. With the script used up it declines (Cancel, else No, else OK; an
// input box is cancelled) unless a default answer is set. Any thread; nothing is handed over.
#pragma once

#include "platform/ui/UiService.h"

#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

namespace ui {

// One scripted answer. For a message box, Result is the button. For an input box, mrOk or mrYes
// accept (with Text when set, else the text the box started with) and anything else cancels.
struct UiAnswer {
    ModalResult Result = mrOk;
    std::optional<QString> Text;

    static UiAnswer Button(ModalResult result) { return {result, std::nullopt}; }
    static UiAnswer Input(const QString& text) { return {mrOk, text}; }
    static UiAnswer Cancel() { return {mrCancel, std::nullopt}; }
};

// One box the code asked for, and how it was answered.
struct UiCall {
    enum Kind { kMessageDlg, kShowMessage, kInputQuery, kInputBox };
    Kind What = kMessageDlg;
    QString Caption;
    QString Text;   // the message, or an input box's prompt
    QString Value;  // an input box's initial or default text
    MsgDlgType Type = mtInformation;
    MsgDlgButtons Buttons = MsgDlgButtons::OK;
    ModalResult Result = mrNone;  // the answer given: the button, or mrOk/mrCancel for inputs
    QString Answer;               // the text an input box returned
    bool OnUiThread = false;      // where the code asked from
};

class RecordingUiService : public UiService {
public:
    // Appends to the script; each MessageDlg, InputQuery and InputBox takes the next answer.
    // ShowMessage takes none: it offers no choice.
    void Script(const UiAnswer& answer);
    void Script(std::initializer_list<UiAnswer> answers);
    // The answer once the script is used up; nullopt (the start) means decline.
    void SetDefaultAnswer(std::optional<UiAnswer> answer);
    // Decides answers instead of the script while set: called (outside the service's lock) with the
    // call as recorded so far; returning nullopt falls back to the script.
    void SetResponder(std::function<std::optional<UiAnswer>(const UiCall&)> responder);

    std::vector<UiCall> Calls() const;
    std::size_t CallCount() const;
    std::size_t UnusedAnswers() const;
    // Forgets the calls and the script.
    void Clear();

    ModalResult MessageDlg(const QString& text, MsgDlgType type, MsgDlgButtons buttons,
                           const QString& caption) override;
    void ShowMessage(const QString& text) override;
    bool InputQuery(const QString& caption, const QString& prompt, QString& value) override;
    QString InputBox(const QString& caption, const QString& prompt, const QString& defaultValue) override;

private:
    // The answer for call (nullopt: decline), without recording.
    std::optional<UiAnswer> NextAnswer(const UiCall& call);
    void Record(const UiCall& call);
    // An input query or input box: answered, recorded, and returned with its answer.
    UiCall AskInput(UiCall::Kind kind, const QString& caption, const QString& prompt, const QString& value);

    mutable std::mutex FLock;
    std::deque<UiAnswer> FScript;
    std::optional<UiAnswer> FDefault;
    std::function<std::optional<UiAnswer>(const UiCall&)> FResponder;
    std::vector<UiCall> FCalls;
};

}  // namespace ui
