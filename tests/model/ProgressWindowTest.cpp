// The progress window's redraw rules, seen through the recording progress service: what a window
// would show of its job after each redraw, and how a window, its job and the service hold
// each other.
#include "model/TJobItem.h"
#include "model/TProgressWindow.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

// Drives progress windows through a recording service that keeps what a window would show after
// each redraw, so no real window is needed. A test makes a job, changes its fields under the job's
// lock and opens a window with ShowProgressForm, which already makes the first redraw. RefreshIt
// makes each further redraw, and Shown then returns what was recorded. The fixture installs a new
// recorder for each test and puts the earlier service back when the test ends.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString JobFinished = QString::fromLatin1(JobFinishedText);

class ProgressWindowTest : public testing::Test {
protected:
    static std::shared_ptr<TJobItem> NewJob() {
        return std::make_shared<TJobItem>(nullptr, QStringLiteral("GUID"), QStringLiteral("key"));
    }
    // A job that reports no percentage and no activity yet.
    static std::shared_ptr<TJobItem> QuietJob() {
        auto job = NewJob();
        // A job with Marque on runs the bar in steps of ten and ignores FPercentComp, so it must
        // be off for a percentage to reach the bar.
        job->Marque = false;
        return job;
    }
    // EXPECT_LT only records a failure and lets the test go on, so the size is tested again and a
    // default TShown is returned instead of reading past the end. The list is kept in a local so
    // that the check and the element come from one reading.
    TRecordingProgressService::TShown Shown(std::size_t index = 0) const {
        const auto windows = Recorder->Windows();
        EXPECT_LT(index, windows.size());
        return index < windows.size() ? windows[index] : TRecordingProgressService::TShown{};
    }

    // Must stay declared before Scope: members are initialised in declaration order, and Scope is
    // built from this pointer.
    std::shared_ptr<TRecordingProgressService> Recorder = std::make_shared<TRecordingProgressService>();
    TScopedProgressService Scope{Recorder};
};

TEST_F(ProgressWindowTest, ACompletedJobShowsCloseAndFinishesOnceWithTheBarHidden) {
    auto job = QuietJob();
    {
        auto lock = job->Lock();
        job->ShowClose = true;
        job->FPercentComp = 100;
    }
    job->Completed = true;
    auto window = ShowProgressForm(job);
    window->RefreshIt();
    window->RefreshIt();

    const auto shown = Shown();
    EXPECT_TRUE(shown.CloseVisible);
    EXPECT_FALSE(shown.BarVisible);
    EXPECT_EQ(shown.Lines, QStringList{JobFinished});
    // The opening redraw plus two RefreshIt calls. All three saw a completed job, yet the memo
    // holds the finish line once.
    EXPECT_EQ(shown.Redraws, 3);
}

TEST_F(ProgressWindowTest, WithoutAJobTheBarRunsAndWrapsEveryTenSteps) {
    auto window = ShowProgressForm(nullptr);  // its first redraw is the first step
    EXPECT_EQ(window->JobItem(), nullptr);
    std::vector<int> positions{Shown().BarPosition};
    // Starts at 1 because the opening redraw has already given the first position, which makes 21
    // positions in all.
    for (int i = 1; i < 21; ++i) {
        window->RefreshIt();
        positions.push_back(Shown().BarPosition);
    }

    const auto shown = Shown();
    EXPECT_EQ(shown.Caption, QStringLiteral("Progress"));
    EXPECT_EQ(shown.Header, QStringLiteral("Working"));
    EXPECT_TRUE(shown.Lines.isEmpty());
    EXPECT_TRUE(shown.BarVisible);
    EXPECT_FALSE(shown.CloseVisible);
    EXPECT_EQ(shown.BarMin, 0);
    EXPECT_EQ(shown.BarMax, 10);
    // Step n shows (n - 1) % 10 + 1: step 10 fills the bar, step 11 starts again at 1 rather than
    // 0, and step 21 is at 1 once more.
    const std::vector<int> expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1};
    EXPECT_EQ(positions, expected);
}

TEST_F(ProgressWindowTest, AMarqueJobRunsTheBarWhateverItsPercentage) {
    auto job = NewJob();
    {
        auto lock = job->Lock();
        job->Marque = true;
        job->FPercentComp = 60;
    }
    auto window = ShowProgressForm(job);
    window->RefreshIt();
    EXPECT_EQ(Shown().BarMax, 10);
    // Opening was step 1 and the refresh step 2. The 60 percent has no effect, neither on the
    // position nor on the maximum, which stays 10 instead of 100.
    EXPECT_EQ(Shown().BarPosition, 2);

    // Completion wins over the running bar: the next redraw hides it and adds the finish line.
    job->Completed = true;
    window->RefreshIt();
    EXPECT_FALSE(Shown().BarVisible);
    EXPECT_EQ(Shown().Lines, QStringList{JobFinished});
}

// The job's Text at each redraw, and the memo afterwards.
struct TextCase {
    const char* Name;
    std::vector<const char*> Texts;  // set before each redraw; null leaves the job's Text alone
    QStringList Lines;
};
// Without this overload gtest would describe a failing parameter by the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.Name;
}

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class JobText : public ProgressWindowTest, public testing::WithParamInterface<TextCase> {};

TEST_P(JobText, IsAddedToTheMemoUnlessItIsTheLastLineAndTakenFromTheJob) {
    const TextCase& c = GetParam();
    auto job = QuietJob();
    auto window = ShowProgressForm(job);
    for (const char* text : c.Texts) {
        // An empty string is still written to the job, unlike null. The lock ends with this block,
        // before the redraw that reads and empties Text.
        if (text) {
            auto lock = job->Lock();
            job->Text = QString::fromLatin1(text);
        }
        window->RefreshIt();
        auto lock = job->Lock();
        // Text is taken even when it adds no line, as with a repeated "Copying"; otherwise it
        // would be news again at a later redraw.
        EXPECT_TRUE(job->Text.isEmpty()) << job->Text.toStdString();
    }
    EXPECT_EQ(Shown().Lines, c.Lines);
}

// Only the last memo line counts as a duplicate. In BackToAnEarlierOne the third text equals the
// first line, but the last line is then "Merging", so "Copying" is added again.
INSTANTIATE_TEST_SUITE_P(
    Texts, JobText,
    testing::Values(
        TextCase{"None", {nullptr, nullptr}, {}}, TextCase{"One", {"Copying"}, {"Copying"}},
        TextCase{"SameAsTheLastLine", {"Copying", "Copying", nullptr}, {"Copying"}},
        TextCase{"Changed", {"Copying", "Merging", nullptr}, {"Copying", "Merging"}},
        TextCase{"BackToAnEarlierOne", {"Copying", "Merging", "Copying"}, {"Copying", "Merging", "Copying"}},
        TextCase{"EmptyAddsNothing", {"Copying", "", "Merging"}, {"Copying", "Merging"}}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ProgressWindowTest, AnActivityIsAddedWhenItDiffersFromTheLastLine) {
    auto job = QuietJob();
    auto setProgress = [&](const char* progress) {
        auto lock = job->Lock();
        job->ProgressString = QString::fromLatin1(progress);
    };
    setProgress("act=Copying files stat=Running");
    const QString copying = job->Activity();
    // Stops the test here if the progress string gives no activity, since the expected lines below
    // would then prove nothing.
    ASSERT_FALSE(copying.isEmpty());
    auto window = ShowProgressForm(job);
    window->RefreshIt();
    window->RefreshIt();
    EXPECT_EQ(Shown().Lines, QStringList{copying});

    // A text between two readings of one activity makes the activity the news again.
    {
        auto lock = job->Lock();
        job->Text = QStringLiteral("Disk 2 of 3");
    }
    // This one redraw adds two lines. Text goes in first, so the unchanged activity is then
    // compared with "Disk 2 of 3", differs from it and is added after it.
    window->RefreshIt();
    EXPECT_EQ(Shown().Lines, (QStringList{copying, QStringLiteral("Disk 2 of 3"), copying}));

    setProgress("act=Merging disks stat=Running");
    window->RefreshIt();
    window->RefreshIt();
    EXPECT_EQ(Shown().Lines, (QStringList{copying, QStringLiteral("Disk 2 of 3"), copying, job->Activity()}));
}

// Percent is what the job reports and Position where the bar must stand; they differ only for -1,
// which is shown as 0.
struct PercentCase {
    const char* Name;
    int Percent;
    int Position;
};
void PrintTo(const PercentCase& c, std::ostream* os) {
    *os << c.Name;
}

class Percentage : public ProgressWindowTest, public testing::WithParamInterface<PercentCase> {};

TEST_P(Percentage, SetsTheBarOfAHundred) {
    const PercentCase& c = GetParam();
    auto job = QuietJob();
    {
        auto lock = job->Lock();
        job->FPercentComp = c.Percent;
    }
    // The opening redraw alone must set the bar, so there is no RefreshIt.
    ShowProgressForm(job);
    const auto shown = Shown();
    EXPECT_TRUE(shown.BarVisible);
    EXPECT_EQ(shown.BarMin, 0);
    EXPECT_EQ(shown.BarMax, 100);
    EXPECT_EQ(shown.BarPosition, c.Position);
    EXPECT_TRUE(shown.Lines.isEmpty());
}

// The 100 case still expects a visible bar and an empty memo: reaching the full percentage does
// not finish a job, only Completed does.
INSTANTIATE_TEST_SUITE_P(Percentages, Percentage,
                         testing::Values(PercentCase{"NoneReported", -1, 0}, PercentCase{"None", 0, 0},
                                         PercentCase{"Some", 42, 42}, PercentCase{"All", 100, 100}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ProgressWindowTest, CaptionHeaderAndCloseFollowTheJob) {
    auto job = QuietJob();
    {
        auto lock = job->Lock();
        job->Caption = QStringLiteral("Export VM1");
        job->HeaderText = QStringLiteral("Exporting VM1");
        job->ShowClose = true;
    }
    auto window = ShowProgressForm(job);
    EXPECT_EQ(Shown().Caption, QStringLiteral("Export VM1"));
    EXPECT_EQ(Shown().Header, QStringLiteral("Exporting VM1"));
    EXPECT_TRUE(Shown().CloseVisible);

    // Emptied texts keep what the window shows; the Close button goes as the job says.
    {
        auto lock = job->Lock();
        job->Caption.clear();
        job->HeaderText.clear();
        job->ShowClose = false;
    }
    window->RefreshIt();
    EXPECT_EQ(Shown().Caption, QStringLiteral("Export VM1"));
    EXPECT_EQ(Shown().Header, QStringLiteral("Exporting VM1"));
    EXPECT_FALSE(Shown().CloseVisible);
}

TEST_F(ProgressWindowTest, TheJobHoldsItsWindowUntilItCloses) {
    auto job = QuietJob();
    int freed = 0;
    // Kept weak so that the test does not own the window. If the lock below succeeds, something
    // else is keeping it alive.
    std::weak_ptr<TProgressWindow> held = ShowProgressForm(job, [&] { ++freed; });
    {
        auto lock = job->Lock();
        EXPECT_EQ(job->ProgressForm.lock(), held.lock());
        // Clears only the job's link, which is weak as well, so the window lives on and its next
        // redraw has to set the link again.
        job->ProgressForm.reset();
    }
    auto window = held.lock();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->JobItem(), job);
    window->RefreshIt();  // a redraw claims the job again
    {
        auto lock = job->Lock();
        EXPECT_EQ(job->ProgressForm.lock(), window);
    }

    window->Close();
    // A second Close must do nothing: the callback has run once and freed stays 1.
    window->Close();
    EXPECT_EQ(freed, 1);
    {
        auto lock = job->Lock();
        EXPECT_TRUE(job->ProgressForm.expired());
        job->Text = QStringLiteral("After the close");
    }
    // A closed window ignores redraws. The count stays at 2, the opening and the one before Close;
    // the job's Text is not taken and the job is not claimed again.
    window->RefreshIt();
    EXPECT_TRUE(Shown().Closed);
    EXPECT_EQ(Shown().Redraws, 2);
    auto lock = job->Lock();
    EXPECT_TRUE(job->ProgressForm.expired());
    EXPECT_EQ(job->Text, QStringLiteral("After the close"));
}

TEST_F(ProgressWindowTest, ClosingAnOldWindowLeavesTheOneThatTookTheJobOver) {
    auto job = QuietJob();
    auto first = ShowProgressForm(job);
    // Opening a second window on the same job points the job's link at it. Closing the first may
    // clear the link only if it still names the first, or the job would lose its current window.
    auto second = ShowProgressForm(job);
    first->Close();
    auto lock = job->Lock();
    EXPECT_EQ(job->ProgressForm.lock(), second);
}

TEST_F(ProgressWindowTest, AFailingOnFreeStillClosesTheWindow) {
    auto window = ShowProgressForm(nullptr, [] { throw std::runtime_error("owner failed"); });
    // Close must swallow what the callback throws and still mark the window closed.
    EXPECT_NO_THROW(window->Close());
    EXPECT_TRUE(Shown().Closed);
}

// A plain TEST, because the fixture would install its own recorder and hide the service found at
// the start.
TEST(ProgressServiceTest, TheRecorderServesUntilAServiceIsInstalledAndAScopePutsItBack) {
    const auto before = ProgressService();
    ASSERT_TRUE(before);
    EXPECT_TRUE(std::dynamic_pointer_cast<TRecordingProgressService>(before));
    {
        auto mine = std::make_shared<TRecordingProgressService>();
        TScopedProgressService scope(mine);
        EXPECT_EQ(ProgressService(), mine);
        ShowProgressForm(nullptr);
        EXPECT_EQ(mine->Windows().size(), 1u);

        SetProgressService(nullptr);  // a fresh recorder, never none
        const auto fresh = std::dynamic_pointer_cast<TRecordingProgressService>(ProgressService());
        ASSERT_TRUE(fresh);
        EXPECT_NE(fresh, mine);
        // The window opened above went to the service current at that moment, so it is not carried
        // over to the new recorder.
        EXPECT_TRUE(fresh->Windows().empty());
    }
    // The scope restores the service it replaced, even though another one was installed in the
    // meantime.
    EXPECT_EQ(ProgressService(), before);
}

// The job's fields change under its lock on a worker while the window redraws and the recorder is
// read: nothing races (the ThreadSanitizer run sees it).
TEST_F(ProgressWindowTest, AJobChangingOnAWorkerRedrawsConsistently) {
    auto job = QuietJob();
    auto window = ShowProgressForm(job);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int i = 0; !stop; ++i) {
            // Held for one pass of the loop, so the three fields change together and the window
            // can get in between passes.
            auto lock = job->Lock();
            job->Text = QStringLiteral("Step %1").arg(i);
            // Keeps the percentage within 0 to 100 however long the worker runs.
            job->FPercentComp = i % 101;
            job->ProgressString = QStringLiteral("act=Step %1 stat=Running").arg(i % 3);
        }
    });
    std::thread reader([&] {
        while (!stop) (void)Recorder->Windows();
    });
    for (int i = 0; i < 200; ++i) window->RefreshIt();
    // Must come before the joins, as both threads loop until they see it.
    stop = true;
    worker.join();
    reader.join();
    // Set after the worker has ended, so no new text can follow. The last redraw may still take
    // one the worker left, and the finish line must come after it.
    job->Completed = true;
    window->RefreshIt();
    const auto shown = Shown();
    EXPECT_EQ(shown.Lines.count(JobFinished), 1);
    EXPECT_EQ(shown.Lines.constLast(), JobFinished);
    EXPECT_FALSE(shown.BarVisible);
}

}  // namespace
