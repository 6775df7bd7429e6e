// The recording UI service: scripted answers, safe declines once the script is used up, the
// record of every call, and the installed service.
#include "UiTestSupport.h"
#include "platform/ui/RecordingUiService.h"

#include <QStringList>

#include <thread>
#include <vector>

namespace {

using ui::MsgDlgButtons;
using ui::RecordingUiService;
using ui::UiAnswer;
using ui::UiCall;

// Two scripted answers meet three questions: VM1 takes mrYes, VM2 takes mrNo, and VM3 finds the
// script empty and gets the declining answer.
TEST(RecordingUiService, AnswersFromTheScriptThenDeclines) {
    RecordingUiService rec;
    rec.Script({UiAnswer::Button(ui::mrYes), UiAnswer::Button(ui::mrNo)});
    EXPECT_EQ(rec.MessageDlg("Delete VM1?", ui::mtConfirmation, MsgDlgButtons::YesNo, "Confirm"), ui::mrYes);
    rec.ShowMessage("Done.");  // offers no choice: takes no answer
    EXPECT_EQ(rec.MessageDlg("Delete VM2?", ui::mtConfirmation, MsgDlgButtons::YesNoCancel, {}), ui::mrNo);
    EXPECT_EQ(rec.UnusedAnswers(), 0u);
    EXPECT_EQ(rec.MessageDlg("Delete VM3?", ui::mtConfirmation, MsgDlgButtons::YesNo, {}), ui::mrNo);

    // Replaces the built-in decline for questions the script does not cover, so the same kind of
    // question now gets mrYes.
    rec.SetDefaultAnswer(UiAnswer::Button(ui::mrYes));
    EXPECT_EQ(rec.MessageDlg("Delete VM4?", ui::mtConfirmation, MsgDlgButtons::YesNo, {}), ui::mrYes);
}

struct DeclineCase {
    const char* Name;
    MsgDlgButtons Buttons;
    ui::ModalResult Expected;
};
void PrintTo(const DeclineCase& c, std::ostream* os) {
    *os << c.Name;
}

class DeclinesByDefault : public testing::TestWithParam<DeclineCase> {};

// Nothing is scripted, so the result comes from the button set alone. DeclineResult is checked
// against the same table, which keeps the recorder and the free function in step.
TEST_P(DeclinesByDefault, WithTheButtonThatMeansNo) {
    RecordingUiService rec;
    EXPECT_EQ(rec.MessageDlg("Stop the host?", ui::mtWarning, GetParam().Buttons, {}), GetParam().Expected);
    EXPECT_EQ(ui::DeclineResult(GetParam().Buttons), GetParam().Expected);
}

// A box with OK alone offers no way to refuse, so its decline is mrOk. Where both No and Cancel
// are offered, Cancel wins.
INSTANTIATE_TEST_SUITE_P(Buttons, DeclinesByDefault,
                         testing::Values(DeclineCase{"OK", MsgDlgButtons::OK, ui::mrOk},
                                         DeclineCase{"OKCancel", MsgDlgButtons::OKCancel, ui::mrCancel},
                                         DeclineCase{"YesNo", MsgDlgButtons::YesNo, ui::mrNo},
                                         DeclineCase{"YesNoCancel", MsgDlgButtons::YesNoCancel,
                                                     ui::mrCancel}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct InputCase {
    const char* Name;
    // Optional so that a case can tell "no answer scripted" from an answer that carries no text.
    std::optional<UiAnswer> Answer;  // nullopt: script left empty
    bool Accepted;
    const char* Value;  // what InputQuery leaves in value and InputBox returns
};
void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.Name;
}

class InputAnswers : public testing::TestWithParam<InputCase> {};

TEST_P(InputAnswers, AcceptOrKeepTheInitialText) {
    const auto& c = GetParam();
    RecordingUiService rec;
    // Given twice because InputQuery and InputBox below each use up one answer.
    if (c.Answer) rec.Script({*c.Answer, *c.Answer});
    QString value = "VM1";
    EXPECT_EQ(rec.InputQuery("Rename", "New name:", value), c.Accepted);
    EXPECT_EQ(value, c.Value);
    EXPECT_EQ(rec.InputBox("Rename", "New name:", "VM1"), c.Value);

    const auto calls = rec.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].What, UiCall::kInputQuery);
    EXPECT_EQ(calls[1].What, UiCall::kInputBox);
    // Both calls must leave the same record apart from What. Value is the text the box started
    // with and stays "VM1" even when something else was typed; Answer is the text the caller ended
    // up with.
    for (const auto& call : calls) {
        EXPECT_EQ(call.Caption, "Rename");
        EXPECT_EQ(call.Text, "New name:");
        EXPECT_EQ(call.Value, "VM1");
        EXPECT_EQ(call.Answer, c.Value);
        // InputBox returns only a string, but its record still tells accepted from cancelled.
        EXPECT_EQ(call.Result, c.Accepted ? ui::mrOk : ui::mrCancel);
    }
}

// Text counts only with acceptance: "VM9" sent along with mrCancel is dropped and "VM1" stays. An
// empty typed text is a real answer and replaces "VM1" with nothing, while mrOk without any text
// accepts "VM1" as it stands.
INSTANTIATE_TEST_SUITE_P(Answers, InputAnswers,
                         testing::Values(InputCase{"Typed", UiAnswer::Input("VM2"), true, "VM2"},
                                         InputCase{"TypedEmpty", UiAnswer::Input(""), true, ""},
                                         InputCase{"OkUnchanged", UiAnswer::Button(ui::mrOk), true, "VM1"},
                                         InputCase{"Cancelled", UiAnswer::Cancel(), false, "VM1"},
                                         InputCase{"CancelledWithText",
                                                   UiAnswer{ui::mrCancel, QString("VM9")}, false, "VM1"},
                                         InputCase{"Unscripted", std::nullopt, false, "VM1"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(RecordingUiService, RecordsWhatWasAskedAndFromWhere) {
    RecordingUiService rec;
    // Chosen by the script and not by a default, so the recorded Result below shows what was
    // really returned.
    rec.Script(UiAnswer::Button(ui::mrCancel));
    rec.MessageDlg("Could not connect to HV1.\nThe RPC server is unavailable.", ui::mtError,
                   MsgDlgButtons::OKCancel, "Connect");
    // The recorder answers on the calling thread without going through the UI thread, so the plain
    // join that follows cannot block on it.
    std::thread worker([&] { rec.ShowMessage("Polling stopped."); });
    worker.join();

    // Taken after the join, so the worker's call is in the record and comes second.
    const auto calls = rec.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].What, UiCall::kMessageDlg);
    EXPECT_EQ(calls[0].Caption, "Connect");
    EXPECT_EQ(calls[0].Text, "Could not connect to HV1.\nThe RPC server is unavailable.");
    EXPECT_EQ(calls[0].Type, ui::mtError);
    EXPECT_EQ(calls[0].Buttons, MsgDlgButtons::OKCancel);
    EXPECT_EQ(calls[0].Result, ui::mrCancel);
    EXPECT_TRUE(calls[0].OnUiThread);
    EXPECT_EQ(calls[1].What, UiCall::kShowMessage);
    EXPECT_EQ(calls[1].Text, "Polling stopped.");
    EXPECT_FALSE(calls[1].OnUiThread);

    rec.Clear();
    EXPECT_EQ(rec.CallCount(), 0u);
}

// For HV1 the responder's mrYes must win over the mrNo waiting in the script. For HV2 it returns
// nullopt, which passes the question on to the script.
TEST(RecordingUiService, AResponderAnswersBeforeTheScript) {
    RecordingUiService rec;
    rec.Script(UiAnswer::Button(ui::mrNo));
    // Captures rec by reference and calls back into it, which works only because the recorder does
    // not hold its lock while it asks the responder.
    rec.SetResponder([&rec](const UiCall& call) -> std::optional<UiAnswer> {
        EXPECT_EQ(rec.CallCount(), 0u);  // called before the call is recorded, and outside the lock
        if (call.Text.contains("HV1")) return UiAnswer::Button(ui::mrYes);
        return std::nullopt;
    });
    EXPECT_EQ(rec.MessageDlg("Remove HV1?", ui::mtConfirmation, MsgDlgButtons::YesNo, {}), ui::mrYes);
    // Empties the record, so that the responder's check for a count of zero holds for the second
    // question as well.
    rec.Clear();
    rec.Script(UiAnswer::Button(ui::mrNo));
    EXPECT_EQ(rec.MessageDlg("Remove HV2?", ui::mtConfirmation, MsgDlgButtons::YesNo, {}), ui::mrNo);
}

TEST(RecordingUiService, EachScriptedAnswerIsGivenOnceAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 100;
    RecordingUiService rec;
    // 8 threads of 100 calls make 800 questions. The loop runs 400 times and adds a Yes and a No
    // each time, which gives exactly one answer per question.
    for (int i = 0; i < kThreads * kCalls / 2; ++i)
        rec.Script({UiAnswer::Button(ui::mrYes), UiAnswer::Button(ui::mrNo)});
    std::atomic<int> yes{0};
    std::atomic<int> no{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // The conditional picks one of the two counters itself, not a copy, and the increment
            // then applies to that atomic.
            for (int i = 0; i < kCalls; ++i)
                (rec.MessageDlg("?", ui::mtConfirmation, MsgDlgButtons::YesNo, {}) == ui::mrYes ? yes : no)++;
        });
    for (auto& t : threads) t.join();
    // Which thread gets which answer is left open; only the totals are fixed, at 400 of each. An
    // answer handed out twice would have to push another out, leaving it among the unused ones.
    EXPECT_EQ(yes, kThreads * kCalls / 2);
    EXPECT_EQ(no, kThreads * kCalls / 2);
    EXPECT_EQ(rec.CallCount(), static_cast<std::size_t>(kThreads * kCalls));
    EXPECT_EQ(rec.UnusedAnswers(), 0u);
}

TEST(InstalledService, IsADecliningRecorderUntilReplaced) {
    // Null does not leave the program without a service: it installs a recorder that declines.
    ui::SetService(nullptr);
    // The cast gives null if the installed service is of some other type, hence the assertion
    // before first is used.
    auto first = std::dynamic_pointer_cast<RecordingUiService>(ui::Service());
    ASSERT_TRUE(first);
    EXPECT_EQ(ui::MessageDlg("Shut down HV1?", ui::mtConfirmation, MsgDlgButtons::YesNo), ui::mrNo);
    EXPECT_EQ(ui::InputBox("Rename", "Name:", "VM1"), "VM1");
    // One for the MessageDlg and one for the InputBox, so the free functions went to the installed
    // recorder.
    EXPECT_EQ(first->CallCount(), 2u);

    auto mine = std::make_shared<RecordingUiService>();
    mine->SetDefaultAnswer(UiAnswer::Button(ui::mrYes));
    {
        // Installed only for this block; leaving it puts back the service that was there before.
        ui::ScopedService scoped(mine);
        EXPECT_EQ(ui::MessageDlg("Shut down HV1?", ui::mtConfirmation, MsgDlgButtons::YesNo), ui::mrYes);
    }
    // The very same object is back, and the question asked inside the block was counted by mine
    // alone.
    EXPECT_EQ(ui::Service(), first);
    EXPECT_EQ(mine->CallCount(), 1u);

    ui::SetService(nullptr);
    // first still holds the old recorder, so its address cannot have been used again and a
    // different pointer does mean a different object.
    EXPECT_NE(ui::Service(), first);  // a fresh recorder, with nothing of the old record
    EXPECT_TRUE(std::dynamic_pointer_cast<RecordingUiService>(ui::Service()));
}

}  // namespace
