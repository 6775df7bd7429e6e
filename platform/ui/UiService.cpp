// The installed UI service and its shorthands.
#include "platform/ui/UiService.h"

#include "platform/ui/RecordingUiService.h"

#include <mutex>
#include <utility>

namespace ui {
namespace {

struct Installed {
    std::mutex Lock;
    std::shared_ptr<UiService> Service = std::make_shared<RecordingUiService>();
};

Installed& Current() {
    // Never destroyed: a thread left behind in a host call may still log or ask at exit.
    static Installed& installed = *new Installed;
    return installed;
}

}  // namespace

ModalResult DeclineResult(MsgDlgButtons buttons) {
    switch (buttons) {
        case MsgDlgButtons::OKCancel:
        case MsgDlgButtons::YesNoCancel:
            return mrCancel;
        case MsgDlgButtons::YesNo:
            return mrNo;
        case MsgDlgButtons::OK:
            break;
    }
    return mrOk;
}

std::shared_ptr<UiService> Service() {
    auto& c = Current();
    std::scoped_lock lock(c.Lock);
    return c.Service;
}

void SetService(std::shared_ptr<UiService> service) {
    if (!service) service = std::make_shared<RecordingUiService>();
    auto& c = Current();
    std::shared_ptr<UiService> old;
    {
        std::scoped_lock lock(c.Lock);
        old = std::exchange(c.Service, std::move(service));
    }
    // old is released here, outside the lock: its destructor may use the service itself.
}

ScopedService::ScopedService(std::shared_ptr<UiService> service) : FPrevious(Service()) {
    SetService(std::move(service));
}

ScopedService::~ScopedService() {
    SetService(std::move(FPrevious));
}

ModalResult MessageDlg(const QString& text, MsgDlgType type, MsgDlgButtons buttons, const QString& caption) {
    return Service()->MessageDlg(text, type, buttons, caption);
}

void ShowMessage(const QString& text) {
    Service()->ShowMessage(text);
}

bool InputQuery(const QString& caption, const QString& prompt, QString& value) {
    return Service()->InputQuery(caption, prompt, value);
}

QString InputBox(const QString& caption, const QString& prompt, const QString& defaultValue) {
    return Service()->InputBox(caption, prompt, defaultValue);
}

}  // namespace ui
