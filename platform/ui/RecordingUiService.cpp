// The recording UI service.
// GCC 12 reports the QString inside a copied std::optional<UiAnswer> as "may be used
// uninitialized" at -O2; it is a known false positive of that compiler, not a fault here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "platform/ui/RecordingUiService.h"

#include "platform/ui/Sync.h"

namespace ui {
namespace {

// Only input boxes are judged this way; MessageDlg passes the answer's result on as it is.
bool Accepts(const UiAnswer& answer) {
    return answer.Result == mrOk || answer.Result == mrYes;
}

}  // namespace

void RecordingUiService::Script(const UiAnswer& answer) {
    std::scoped_lock lock(FLock);
    FScript.push_back(answer);
}

// The whole list goes in under one lock, so answers scripted by another thread cannot land in the
// middle of it.
void RecordingUiService::Script(std::initializer_list<UiAnswer> answers) {
    std::scoped_lock lock(FLock);
    FScript.insert(FScript.end(), answers.begin(), answers.end());
}

void RecordingUiService::SetDefaultAnswer(std::optional<UiAnswer> answer) {
    std::scoped_lock lock(FLock);
    FDefault = std::move(answer);
}

void RecordingUiService::SetResponder(std::function<std::optional<UiAnswer>(const UiCall&)> responder) {
    std::scoped_lock lock(FLock);
    FResponder = std::move(responder);
}

// Returns a copy, which the caller can walk through while other threads go on recording.
std::vector<UiCall> RecordingUiService::Calls() const {
    std::scoped_lock lock(FLock);
    return FCalls;
}

std::size_t RecordingUiService::CallCount() const {
    std::scoped_lock lock(FLock);
    return FCalls.size();
}

// Above zero after a run means fewer answers were taken than scripted: three scripted and two
// taken leave 1.
std::size_t RecordingUiService::UnusedAnswers() const {
    std::scoped_lock lock(FLock);
    return FScript.size();
}

// The default answer and the responder stay in force.
void RecordingUiService::Clear() {
    std::scoped_lock lock(FLock);
    FCalls.clear();
    FScript.clear();
}

// Asks the responder first, then takes the front of the script, then falls back to the default. An
// answer from the responder leaves the script untouched.
std::optional<UiAnswer> RecordingUiService::NextAnswer(const UiCall& call) {
    std::function<std::optional<UiAnswer>(const UiCall&)> responder;
    {
        std::scoped_lock lock(FLock);
        // Calls a copy, so SetResponder may replace the member meanwhile. FLock is not recursive:
        // a responder that called Calls() with it held would lock it twice.
        responder = FResponder;
    }
    // Outside the lock: a responder may look at Calls() or script further answers.
    if (responder)
        if (auto answer = responder(call)) return answer;
    // The script is looked at only after the responder has returned, so an answer it has just
    // scripted can serve this same call.
    std::scoped_lock lock(FLock);
    if (!FScript.empty()) {
        // Copied out first, because pop_front destroys the element that front() refers to.
        UiAnswer answer = FScript.front();
        FScript.pop_front();
        return answer;
    }
    return FDefault;
}

void RecordingUiService::Record(const UiCall& call) {
    std::scoped_lock lock(FLock);
    FCalls.push_back(call);
}

// Records the caption as given, so an empty one stays empty. The answer's result is not checked
// against the buttons offered.
ModalResult RecordingUiService::MessageDlg(const QString& text, MsgDlgType type, MsgDlgButtons buttons,
                                           const QString& caption) {
    UiCall call;
    call.What = UiCall::kMessageDlg;
    call.Caption = caption;
    call.Text = text;
    call.Type = type;
    call.Buttons = buttons;
    call.OnUiThread = IsUiThread();
    // Recording comes after the answer, so a responder does not find this call in Calls() yet, and
    // a box it opens itself is recorded before this one.
    const auto answer = NextAnswer(call);
    call.Result = answer ? answer->Result : DeclineResult(buttons);
    Record(call);
    return call.Result;
}

// Goes past NextAnswer, so the responder does not see it either.
void RecordingUiService::ShowMessage(const QString& text) {
    UiCall call;
    call.What = UiCall::kShowMessage;
    call.Text = text;
    call.Result = mrOk;
    call.OnUiThread = IsUiThread();
    Record(call);
}

UiCall RecordingUiService::AskInput(UiCall::Kind kind, const QString& caption, const QString& prompt,
                                    const QString& value) {
    UiCall call;
    call.What = kind;
    call.Caption = caption;
    call.Text = prompt;
    call.Value = value;
    call.Buttons = MsgDlgButtons::OKCancel;
    call.OnUiThread = IsUiThread();
    const auto answer = NextAnswer(call);
    const bool accepted = answer && Accepts(*answer);
    call.Result = accepted ? mrOk : mrCancel;
    // Starting from "a", Input("b") gives "b", while Button(mrYes), which has no text, gives "a".
    // A cancelled box also gives "a", even if its answer carries a text.
    call.Answer = accepted && answer->Text ? *answer->Text : value;
    Record(call);
    return call;
}

bool RecordingUiService::InputQuery(const QString& caption, const QString& prompt, QString& value) {
    const UiCall call = AskInput(UiCall::kInputQuery, caption, prompt, value);
    if (call.Result != mrOk) return false;
    value = call.Answer;
    return true;
}

QString RecordingUiService::InputBox(const QString& caption, const QString& prompt,
                                     const QString& defaultValue) {
    // No need to check Result: on a cancel, AskInput has already put the default into Answer.
    return AskInput(UiCall::kInputBox, caption, prompt, defaultValue).Answer;
}

}  // namespace ui
