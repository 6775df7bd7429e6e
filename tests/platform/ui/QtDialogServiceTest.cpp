// The Qt dialog service: the real boxes show what was asked, map the button pressed (or Escape)
// to the result, and come to the UI thread when a worker asks.
#include "platform/ui/QtDialogService.h"
#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <optional>
#include <thread>

namespace {

using ui::MsgDlgButtons;

// What the user does with the next modal box.
struct UserAction {
    // Look honours this for a message box only; an input box gets Key whatever is set here.
    std::optional<QMessageBox::StandardButton> Click;  // else a key press
    Qt::Key Key = Qt::Key_Escape;
    std::optional<QString> Type;  // for an input box: the text typed before the key or click
};

// What the user saw.
struct SeenBox {
    // The fields below are copied from the live box before it is answered, so they can be checked
    // after the dialog call has returned and the box is gone.
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    bool InputBox = false;
    QString InitialText;
};

// Watches for a modal box on the UI thread and acts on it once, as the user would.
class User {
public:
    // The timer ticks inside the event loop that a modal box runs, which is how a box can be
    // answered while the test itself is blocked in the dialog call. A User must therefore exist
    // before that call. The lambda's this is good for as long as it is needed, since the
    // connection ends with FTimer, a member.
    explicit User(UserAction action) : FAction(std::move(action)) {
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
        FTimer.start(10);
    }
    const std::optional<SeenBox>& Seen() const { return FSeen; }

private:
    // Runs on every tick and does nothing until a modal box is up. Once FSeen is set it does
    // nothing more, so a User answers one box and a second box needs a second User.
    void Look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || FSeen) return;
        SeenBox seen;
        seen.Title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.Text = box->text();
            seen.Icon = box->icon();
            if (FAction.Click) {
                // Stored before the click, so that a tick arriving while the click is handled
                // finds FSeen set and does not act again.
                FSeen = seen;
                // button() returns null for a button the box does not have, so a case may only
                // click one that is among its Buttons.
                box->button(*FAction.Click)->click();
                return;
            }
        } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            seen.InputBox = true;
            seen.Text = input->labelText();
            seen.InitialText = input->textValue();
            // Replaces the whole initial text rather than adding to it, and comes after
            // InitialText has been read.
            if (FAction.Type) input->setTextValue(*FAction.Type);
        }
        FSeen = seen;
        // Sent to the dialog itself, where Return presses the default button and Escape rejects.
        QTest::keyClick(modal, FAction.Key);
    }

    UserAction FAction;
    QTimer FTimer;
    // Stays empty if no box ever came up, which is what the shutdown test checks for.
    std::optional<SeenBox> FSeen;
};

struct BoxCase {
    const char* Name;
    MsgDlgButtons Buttons;
    UserAction Action;
    ui::ModalResult Expected;
};
// GoogleTest finds this by the argument's type and shows the name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.Name;
}

class MessageDlgAnswers : public testing::TestWithParam<BoxCase> {};

TEST_P(MessageDlgAnswers, WithTheButtonTheUserChose) {
    const auto& c = GetParam();
    ui::QtDialogService service;
    // Has to come before MessageDlg, which returns only once this watcher has answered the box.
    User user(c.Action);
    EXPECT_EQ(service.MessageDlg("Shut down VM1?", ui::mtConfirmation, c.Buttons, "Shut down"), c.Expected);
    // Asserted rather than expected, because the lines after it dereference the optional.
    ASSERT_TRUE(user.Seen());
    EXPECT_EQ(user.Seen()->Title, "Shut down");
    EXPECT_EQ(user.Seen()->Text, "Shut down VM1?");
}

// The key is only filler here: with Click set, Look returns before it gets to the key press.
UserAction Click(QMessageBox::StandardButton b) {
    return {b, Qt::Key_Escape, std::nullopt};
}
UserAction Press(Qt::Key key) {
    return {std::nullopt, key, std::nullopt};
}

// Escape gives the answer that does least: Cancel where there is such a button, otherwise No. So
// the same key yields mrNo for YesNo and mrCancel for YesNoCancel.
INSTANTIATE_TEST_SUITE_P(
    Buttons, MessageDlgAnswers,
    testing::Values(
        BoxCase{"OkClicked", MsgDlgButtons::OK, Click(QMessageBox::Ok), ui::mrOk},
        BoxCase{"CancelClicked", MsgDlgButtons::OKCancel, Click(QMessageBox::Cancel), ui::mrCancel},
        BoxCase{"YesClicked", MsgDlgButtons::YesNo, Click(QMessageBox::Yes), ui::mrYes},
        BoxCase{"NoClicked", MsgDlgButtons::YesNoCancel, Click(QMessageBox::No), ui::mrNo},
        BoxCase{"EnterTakesTheFirstButton", MsgDlgButtons::OKCancel, Press(Qt::Key_Return), ui::mrOk},
        BoxCase{"EscapeOnYesNo", MsgDlgButtons::YesNo, Press(Qt::Key_Escape), ui::mrNo},
        BoxCase{"EscapeOnYesNoCancel", MsgDlgButtons::YesNoCancel, Press(Qt::Key_Escape), ui::mrCancel}),
    [](const auto& info) { return std::string(info.param.Name); });

struct CaptionCase {
    const char* Name;
    ui::MsgDlgType Type;
    const char* Title;
    QMessageBox::Icon Icon;
};
void PrintTo(const CaptionCase& c, std::ostream* os) {
    *os << c.Name;
}

class MessageDlgLooks : public testing::TestWithParam<CaptionCase> {};

// An empty caption makes the type choose the title. The title is not always the type's name:
// mtConfirmation is shown as "Confirm".
TEST_P(MessageDlgLooks, WithoutCaptionTitledByType) {
    const auto& c = GetParam();
    ui::QtDialogService service;
    // Escape also closes a box that has OK alone, so one action serves all the types.
    User user(Press(Qt::Key_Escape));
    service.MessageDlg("Text", c.Type, MsgDlgButtons::OK, {});
    ASSERT_TRUE(user.Seen());
    EXPECT_EQ(user.Seen()->Title, c.Title);
    EXPECT_EQ(user.Seen()->Icon, c.Icon);
}

INSTANTIATE_TEST_SUITE_P(
    Types, MessageDlgLooks,
    testing::Values(CaptionCase{"Warning", ui::mtWarning, "Warning", QMessageBox::Warning},
                    CaptionCase{"Error", ui::mtError, "Error", QMessageBox::Critical},
                    CaptionCase{"Information", ui::mtInformation, "Information", QMessageBox::Information},
                    CaptionCase{"Confirmation", ui::mtConfirmation, "Confirm", QMessageBox::Question}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(QtDialogService, ShowMessageIsTitledWithTheProgram) {
    ui::QtDialogService service;
    User user(Click(QMessageBox::Ok));
    service.ShowMessage("Settings saved.");
    ASSERT_TRUE(user.Seen());
    EXPECT_EQ(user.Seen()->Title, "Orrin");
    EXPECT_EQ(user.Seen()->Text, "Settings saved.");
}

// value is both the initial text and the result. Typing "VM2" and pressing Return turns "VM1" into
// "VM2"; typing "VM3" and pressing Escape then leaves "VM2".
TEST(QtDialogService, InputQueryTakesTheTypedTextOnlyWhenAccepted) {
    ui::QtDialogService service;
    QString value = "VM1";
    {
        User user({std::nullopt, Qt::Key_Return, QString("VM2")});
        EXPECT_TRUE(service.InputQuery("Rename", "New name:", value));
        ASSERT_TRUE(user.Seen());
        EXPECT_TRUE(user.Seen()->InputBox);
        EXPECT_EQ(user.Seen()->Title, "Rename");
        EXPECT_EQ(user.Seen()->Text, "New name:");
        EXPECT_EQ(user.Seen()->InitialText, "VM1");
    }
    EXPECT_EQ(value, "VM2");
    {
        User user({std::nullopt, Qt::Key_Escape, QString("VM3")});
        EXPECT_FALSE(service.InputQuery("Rename", "New name:", value));
    }
    EXPECT_EQ(value, "VM2");
    {
        // InputBox has no accepted flag, so a cancelled box shows only in getting back the initial
        // "VM1" and not the typed "VM3".
        User user({std::nullopt, Qt::Key_Escape, QString("VM3")});
        EXPECT_EQ(service.InputBox("Rename", "New name:", "VM1"), "VM1");
    }
}

TEST(QtDialogService, AWorkersBoxIsShownOnTheUiThread) {
    ui::QtDialogService service;
    User user(Click(QMessageBox::Yes));
    std::atomic<int> result{ui::mrNone};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = service.MessageDlg("Apply to all hosts?", ui::mtConfirmation, MsgDlgButtons::YesNo, {});
        done = true;
    });
    // The worker's box needs this thread, so the wait must be one that serves handed-over calls; a
    // plain join at this point would leave both threads waiting for each other. done is set after
    // result, so seeing it true means the answer is there.
    EXPECT_TRUE(ui::WaitUntil([&] { return done.load(); }, 60000));
    ui::JoinServing(worker);
    EXPECT_EQ(result, ui::mrYes);
    ASSERT_TRUE(user.Seen());
    EXPECT_EQ(user.Seen()->Text, "Apply to all hosts?");
}

TEST(QtDialogService, AfterShutdownAWorkersBoxDeclinesUnshown) {
    ui::QtDialogService service;
    // Would click Yes, so a box that did appear would give mrYes and not the expected mrNo.
    User user(Click(QMessageBox::Yes));
    ui::BeginShutdown();
    ui::ModalResult result = ui::mrNone;
    std::thread worker([&] {
        result = service.MessageDlg("Apply to all hosts?", ui::mtConfirmation, MsgDlgButtons::YesNo, {});
    });
    // A plain join is enough here: after BeginShutdown the worker gets its answer without this
    // thread's help.
    worker.join();
    // The shutdown state belongs to the whole process, so it is undone here or later tests in the
    // same run would be refused too.
    ui::ResetShutdown();
    EXPECT_EQ(result, ui::mrNo);
    // Gives a box that was only posted to this thread the chance to open and be noticed before the
    // check that none was seen.
    QCoreApplication::processEvents();
    EXPECT_FALSE(user.Seen());
}

}  // namespace
