// The progress window offscreen: its controls after a redraw, its timer under the scaled clock,
// its Close button and its end, and how it, its job and the engine's handle let go of each other.
#include "shell/progress/TProgressForm.h"

#include "model/TJobItem.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>
#include <thread>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

class ProgressFormTest : public testing::Test {
protected:
    void SetUp() override { ui::ResetShutdown(); }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        FreeClosed();
        delete Main;
    }

    static std::shared_ptr<TJobItem> NewJob() {
        auto job = std::make_shared<TJobItem>(nullptr, QStringLiteral("GUID"), QStringLiteral("key"));
        auto lock = job->Lock();
        job->Marque = false;
        return job;
    }
    // Opens the window through the installed service, as the engine does.
    std::shared_ptr<TProgressWindow> Open(const std::shared_ptr<TJobItem>& job) {
        return ShowProgressForm(job, [this] { ++Freed; });
    }
    // The open window, found by its name; null when there is none.
    static TProgressForm* Form() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("ProgressForm")) return dynamic_cast<TProgressForm*>(w);
        return nullptr;
    }
    template <class W>
    static W* Control(const char* name) {
        TProgressForm* form = Form();
        return form ? form->findChild<W*>(QLatin1String(name)) : nullptr;
    }
    // The timer off, so that only the test redraws.
    static void HoldTimer() { Control<QTimer>("Timer1")->stop(); }
    static QStringList MemoLines() {
        const QString text = Control<QPlainTextEdit>("TextMemo")->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }
    // Frees the windows that closed, as the event loop would.
    static void FreeClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::shared_ptr<TProgressFormService> Service = std::make_shared<TProgressFormService>();
    TScopedProgressService Scope{Service};
    int Freed = 0;
    QMainWindow* Main = nullptr;
};

TEST_F(ProgressFormTest, ACompletedJobShowsCloseAndFinishesOnceWithTheBarHidden) {
    auto job = NewJob();
    {
        auto lock = job->Lock();
        job->ShowClose = true;
        job->FPercentComp = 100;
    }
    job->Completed = true;
    auto window = Open(job);
    HoldTimer();
    window->RefreshIt();

    ASSERT_TRUE(Form());
    EXPECT_TRUE(Form()->isVisible());
    EXPECT_FALSE(Form()->isModal());
    EXPECT_TRUE(Control<QPushButton>("CloseButt")->isVisible());
    EXPECT_FALSE(Control<QProgressBar>("ProgressBar")->isVisible());
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Job Finished!")});
}

TEST_F(ProgressFormTest, WithoutAJobTheHeaderSaysWorkingAndTheBarRuns) {
    auto window = Open(nullptr);
    HoldTimer();
    ASSERT_TRUE(Form());
    EXPECT_EQ(Form()->windowTitle(), QStringLiteral("Progress"));
    EXPECT_EQ(Control<QLabel>("HeaderLabel")->text(), QStringLiteral("Working"));
    EXPECT_TRUE(MemoLines().isEmpty());
    EXPECT_FALSE(Control<QPushButton>("CloseButt")->isVisible());

    auto* bar = Control<QProgressBar>("ProgressBar");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 10);
    const int first = bar->value();
    window->RefreshIt();
    EXPECT_EQ(bar->value(), first % 10 + 1);
    for (int i = 1; i < 10; ++i) window->RefreshIt();
    EXPECT_EQ(bar->value(), first);
}

TEST_F(ProgressFormTest, TheJobsTextsReachTheControlsAndItsTextIsTakenOnce) {
    auto job = NewJob();
    {
        auto lock = job->Lock();
        job->Caption = QStringLiteral("Export VM1");
        job->HeaderText = QStringLiteral("Exporting VM1");
        job->Text = QStringLiteral("Copying");
        job->FPercentComp = 42;
    }
    auto window = Open(job);
    HoldTimer();
    {
        auto lock = job->Lock();
        EXPECT_TRUE(job->Text.isEmpty());
        job->Text = QStringLiteral("Copying");
    }
    window->RefreshIt();
    EXPECT_EQ(Form()->windowTitle(), QStringLiteral("Export VM1"));
    EXPECT_EQ(Control<QLabel>("HeaderLabel")->text(), QStringLiteral("Exporting VM1"));
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Copying")});
    EXPECT_EQ(Control<QProgressBar>("ProgressBar")->maximum(), 100);
    EXPECT_EQ(Control<QProgressBar>("ProgressBar")->value(), 42);

    {
        auto lock = job->Lock();
        job->Text = QStringLiteral("Merging");
        job->FPercentComp = -1;
    }
    window->RefreshIt();
    window->RefreshIt();
    EXPECT_EQ(MemoLines(), (QStringList{QStringLiteral("Copying"), QStringLiteral("Merging")}));
    EXPECT_EQ(Control<QProgressBar>("ProgressBar")->value(), 0);
}

TEST_F(ProgressFormTest, TheTimerRedrawsEveryHalfSecondOfScaledTime) {
    ui::ScopedClockScale scale(100);
    auto job = NewJob();
    auto window = Open(job);
    EXPECT_EQ(Control<QTimer>("Timer1")->interval(), 5);
    EXPECT_TRUE(Control<QTimer>("Timer1")->isActive());
    {
        auto lock = job->Lock();
        job->Text = QStringLiteral("Later");
    }
    EXPECT_TRUE(ui::WaitUntil([] { return MemoLines().contains(QStringLiteral("Later")); }, 600000, 20));
    auto lock = job->Lock();
    EXPECT_TRUE(job->Text.isEmpty());
}

TEST_F(ProgressFormTest, TheTimersIntervalIsAtLeastAMillisecond) {
    ui::ScopedClockScale scale(5000);
    Open(nullptr);
    EXPECT_EQ(Control<QTimer>("Timer1")->interval(), 1);
}

TEST_F(ProgressFormTest, CloseFreesTheWindowAndLetsGoOfTheJob) {
    auto job = NewJob();
    {
        auto lock = job->Lock();
        job->ShowClose = true;
    }
    std::weak_ptr<TProgressWindow> window = Open(job);
    QPointer<TProgressForm> form = Form();
    ASSERT_TRUE(form);
    {
        auto lock = job->Lock();
        EXPECT_EQ(job->ProgressForm.lock(), window.lock());
    }

    QTest::mouseClick(Control<QPushButton>("CloseButt"), Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    FreeClosed();
    EXPECT_FALSE(form);
    EXPECT_EQ(Freed, 1);
    EXPECT_TRUE(window.expired());
    auto lock = job->Lock();
    EXPECT_TRUE(job->ProgressForm.expired());
}

TEST_F(ProgressFormTest, AWindowTheUserClosedLeavesTheJobAndAHeldHandleUnharmed) {
    const std::function<void(TProgressForm*)> closes[] = {
        [](TProgressForm* form) { form->close(); },  // the title bar's close box
        [](TProgressForm* form) { QTest::keyClick(form, Qt::Key_Escape); },
    };
    for (const auto& close : closes) {
        Freed = 0;
        auto job = NewJob();
        auto window = Open(job);
        QPointer<TProgressForm> form = Form();
        ASSERT_TRUE(form);
        auto setText = [&](const QString& text) {
            auto lock = job->Lock();
            job->Text = text;
        };

        close(form);
        EXPECT_FALSE(form->isVisible());
        setText(QStringLiteral("Closed, not yet freed"));
        window->RefreshIt();
        {
            auto lock = job->Lock();
            EXPECT_EQ(job->Text, QStringLiteral("Closed, not yet freed"));
        }
        FreeClosed();
        ASSERT_FALSE(form);
        EXPECT_EQ(Freed, 1);

        setText(QStringLiteral("Freed"));
        window->RefreshIt();
        window->Close();
        EXPECT_EQ(Freed, 1);
        EXPECT_EQ(window->JobItem(), job);
        auto lock = job->Lock();
        EXPECT_EQ(job->Text, QStringLiteral("Freed"));
        EXPECT_TRUE(job->ProgressForm.expired());
    }
}

TEST_F(ProgressFormTest, AFailingOnFreeIsIgnored) {
    ShowProgressForm(nullptr, [] { throw std::runtime_error("owner failed"); });
    QPointer<TProgressForm> form = Form();
    ASSERT_TRUE(form);
    form->close();
    EXPECT_NO_THROW(FreeClosed());
    EXPECT_FALSE(form);
}

TEST_F(ProgressFormTest, ARedrawInsideARedrawReturnsAtOnce) {
    auto window = Open(nullptr);
    HoldTimer();
    auto* bar = Control<QProgressBar>("ProgressBar");
    const int first = bar->value();
    // The hand-over runs in the events the redraw processes.
    ui::Queue([window] { window->RefreshIt(); });
    window->RefreshIt();
    EXPECT_EQ(ui::PendingHandOvers(), 0u);
    EXPECT_EQ(bar->value(), first % 10 + 1);
    window->RefreshIt();
    EXPECT_EQ(bar->value(), (first + 1) % 10 + 1);
}

TEST_F(ProgressFormTest, AWindowClosedOrFreedInsideItsOwnRedrawIsLeftAlone) {
    const std::function<void(TProgressForm*, TProgressWindow&)> ends[] = {
        [](TProgressForm*, TProgressWindow& window) { window.Close(); },
        [](TProgressForm* form, TProgressWindow&) { delete form; },
    };
    for (const auto& end : ends) {
        Freed = 0;
        auto window = Open(nullptr);
        QPointer<TProgressForm> form = Form();
        ASSERT_TRUE(form);
        ui::Queue([form, window, &end] {
            if (form) end(form, *window);
        });
        window->RefreshIt();
        FreeClosed();
        EXPECT_FALSE(form);
        EXPECT_EQ(Freed, 1);
        window->RefreshIt();
    }
}

TEST_F(ProgressFormTest, ItOpensCentredOverTheMainWindow) {
    Main = new QMainWindow;
    Main->setGeometry(100, 50, 800, 600);
    Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main));
    const QRect outer = Main->frameGeometry();
    Open(nullptr);
    ASSERT_TRUE(Form());
    EXPECT_EQ(Form()->size(), QSize(406, 165));
    // Half the differences: 197 across, 217.5 down, rounded to 218.
    EXPECT_EQ(Form()->frameGeometry().topLeft(), outer.topLeft() + QPoint(197, 218));
}

TEST_F(ProgressFormTest, AWorkerOpensTheWindowThroughTheUiThread) {
    auto job = NewJob();
    std::shared_ptr<TProgressWindow> window;
    std::thread worker([&] { window = ShowProgressForm(job, {}); });
    ui::JoinServing(worker);
    ASSERT_TRUE(window);
    ASSERT_TRUE(Form());
    EXPECT_TRUE(Form()->isVisible());
    EXPECT_EQ(window->JobItem(), job);
}

}  // namespace
