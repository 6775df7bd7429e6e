// The Qt dialog UI service. Boxes are created on the heap and watched through QPointer: while
// exec() runs, hand-overs and polls run too, and one of them may close the parent window, which
// takes its child dialogs with it.
#include "platform/ui/QtDialogService.h"

#include "platform/ui/Sync.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>

namespace ui {
namespace {

// The set for each case has to include the button that stands for DeclineResult of the same
// buttons, because ShowBox makes that one the escape button. YesNo, for example, gives Yes and No,
// and declines with mrNo.
QMessageBox::StandardButtons ButtonsOf(MsgDlgButtons buttons) {
    switch (buttons) {
        case MsgDlgButtons::OKCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case MsgDlgButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case MsgDlgButtons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case MsgDlgButtons::OK:
            break;
    }
    return QMessageBox::Ok;
}

// ShowBox uses this to turn the declining result into the button that Escape presses. mrNone has
// no button of its own and shares Ok with mrOk.
QMessageBox::StandardButton StandardOf(ModalResult result) {
    switch (result) {
        case mrCancel:
            return QMessageBox::Cancel;
        case mrYes:
            return QMessageBox::Yes;
        case mrNo:
            return QMessageBox::No;
        case mrOk:
        case mrNone:
            break;
    }
    return QMessageBox::Ok;
}

// Needs the buttons as well as the one pressed: a button outside the four that ButtonsOf hands out
// counts as declining, and what declining means depends on the set offered.
ModalResult ResultOf(QMessageBox::StandardButton button, MsgDlgButtons buttons) {
    switch (button) {
        case QMessageBox::Ok:
            return mrOk;
        case QMessageBox::Cancel:
            return mrCancel;
        case QMessageBox::Yes:
            return mrYes;
        case QMessageBox::No:
            return mrNo;
        default:
            return DeclineResult(buttons);
    }
}

QMessageBox::Icon IconOf(MsgDlgType type) {
    switch (type) {
        case mtWarning:
            return QMessageBox::Warning;
        case mtError:
            return QMessageBox::Critical;
        case mtConfirmation:
            return QMessageBox::Question;
        case mtInformation:
            break;
    }
    return QMessageBox::Information;
}

QString ApplicationTitle() {
    const QString title = QGuiApplication::applicationDisplayName();
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

// Must run on the UI thread, since it creates and runs a widget; the callers below reach it only
// through OnUiThread.
ModalResult ShowBox(const QString& text, MsgDlgType type, MsgDlgButtons buttons, const QString& caption) {
    // activeWindow() is null when no window of the application is active; the box then has no
    // parent.
    QPointer<QMessageBox> box =
        new QMessageBox(IconOf(type), caption, text, ButtonsOf(buttons), QApplication::activeWindow());
    box->setObjectName(QStringLiteral("MessageDlg"));
    // Enter takes the first button, Escape (or closing the box) the declining one.
    const ModalResult decline = DeclineResult(buttons);
    box->setDefaultButton(buttons == MsgDlgButtons::YesNo || buttons == MsgDlgButtons::YesNoCancel
                              ? QMessageBox::Yes
                              : QMessageBox::Ok);
    // With YesNo, decline is mrNo, so Escape presses No and the caller gets mrNo; with YesNoCancel
    // it presses Cancel and the caller gets mrCancel.
    box->setEscapeButton(StandardOf(decline));
    box->exec();
    // The pointer turns null when the parent took the box with it during exec(). There is then no
    // button to read and nothing left to delete.
    if (!box) return decline;
    // clickedButton() is null when the box ended without a button being pressed, which counts as
    // declining.
    const ModalResult result =
        box->clickedButton() ? ResultOf(box->standardButton(box->clickedButton()), buttons) : decline;
    // The parent would free the box only at its own end, and a box without a parent would never be
    // freed. The result is read before this, while the button still exists.
    delete box;
    return result;
}

// Runs ask on the UI thread; off it, hands it over, and declines when that cannot happen.
template <class T, class Ask>
T OnUiThread(Ask ask, T declined) {
    if (IsUiThread()) return ask();
    // Capturing these locals by reference works because Synchronize returns only once the call has
    // finished or can no longer run. An exception from ask comes out here, in the calling thread.
    T answer = declined;
    if (!Synchronize([&] { answer = ask(); })) return declined;
    return answer;
}

}  // namespace

QString QtDialogService::DefaultCaption(MsgDlgType type) {
    switch (type) {
        case mtWarning:
            return QStringLiteral("Warning");
        case mtError:
            return QStringLiteral("Error");
        case mtConfirmation:
            return QStringLiteral("Confirm");
        case mtInformation:
            break;
    }
    return QStringLiteral("Information");
}

ModalResult QtDialogService::MessageDlg(const QString& text, MsgDlgType type, MsgDlgButtons buttons,
                                        const QString& caption) {
    const QString title = caption.isEmpty() ? DefaultCaption(type) : caption;
    // The title is settled before the hand-over. The second argument is what a worker gets once
    // shutdown has begun: mrCancel for OKCancel, mrNo for YesNo.
    return OnUiThread([&] { return ShowBox(text, type, buttons, title); }, DeclineResult(buttons));
}

void QtDialogService::ShowMessage(const QString& text) {
    // The result is dropped; mrOk only fills the declined value that OnUiThread needs.
    // ApplicationTitle() is called inside the lambda, so it runs on the UI thread.
    OnUiThread([&] { return ShowBox(text, mtInformation, MsgDlgButtons::OK, ApplicationTitle()); }, mrOk);
}

bool QtDialogService::InputQuery(const QString& caption, const QString& prompt, QString& value) {
    struct Reply {
        bool Accepted = false;
        QString Text;
    };
    // The lambda reads value on the UI thread while the caller waits, and the reply comes back as
    // a copy, so value is written only in the calling thread.
    const Reply reply = OnUiThread(
        [&] {
            Reply r;
            QPointer<QInputDialog> dlg = new QInputDialog(QApplication::activeWindow());
            dlg->setObjectName(QStringLiteral("InputQuery"));
            dlg->setInputMode(QInputDialog::TextInput);
            dlg->setWindowTitle(caption);
            dlg->setLabelText(prompt);
            dlg->setTextValue(value);
            const int rc = dlg->exec();
            // The dialog went away with its parent: r still holds its initial state, so this
            // reports a cancelled input.
            if (!dlg) return r;
            r.Accepted = rc == QDialog::Accepted;
            r.Text = dlg->textValue();
            delete dlg;
            return r;
        },
        Reply{});
    // After a cancel or a refused hand-over the caller's text stays as it was.
    if (reply.Accepted) value = reply.Text;
    return reply.Accepted;
}

QString QtDialogService::InputBox(const QString& caption, const QString& prompt,
                                  const QString& defaultValue) {
    QString value = defaultValue;
    // The caller cannot tell a cancel from accepting the default unchanged: both return
    // defaultValue.
    return InputQuery(caption, prompt, value) ? value : defaultValue;
}

}  // namespace ui
