// The progress window's rules, the installed progress service and its recorder.
#include "model/TProgressWindow.h"

#include "model/TJobItem.h"

#include <algorithm>
#include <utility>

namespace {

struct Installed {
    std::mutex Lock;
    std::shared_ptr<TProgressService> Service = std::make_shared<TRecordingProgressService>();
};

Installed& Current() {
    // Never destroyed: a thread left behind in a host call may still reach a job's window at exit.
    static Installed& installed = *new Installed;
    return installed;
}

// A position outside a new range is brought into it, as a bar does when its range changes.
void SetRange(TProgressView& View, int Min, int Max) {
    View.BarMin = Min;
    View.BarMax = Max;
    View.BarPosition = std::clamp(View.BarPosition, Min, Max);
}

// One step of the running bar: past the end it starts over from the start, keeping the overshoot,
// so a range of ten wraps every ten steps.
void StepIt(TProgressView& View) {
    int next = View.BarPosition + TProgressView::BarStep;
    if (next > View.BarMax) next = View.BarMin + (next - View.BarMin) % (View.BarMax - View.BarMin);
    View.BarPosition = next;
}

void AddLine(TProgressView& View, const QString& Line) {
    if (!Line.isEmpty() && Line != View.LastLine()) View.Lines.append(Line);
}

}  // namespace

void RedrawProgressView(TProgressView& View, const std::shared_ptr<TJobItem>& AJob,
                        const std::weak_ptr<TProgressWindow>& AWindow) {
    bool running = true;
    if (AJob) {
        QString caption, header, text;
        {
            auto lock = AJob->Lock();
            AJob->ProgressForm = AWindow;
            View.CloseVisible = AJob->ShowClose;
            running = AJob->Marque;
            caption = AJob->Caption;
            header = AJob->HeaderText;
            // The text is taken once it is on show, also when the memo's last line already says
            // it: left behind, it would come back after the next activity line as if it were new.
            text = std::exchange(AJob->Text, QString());
        }
        if (!caption.isEmpty()) View.Caption = caption;
        if (!header.isEmpty()) View.Header = header;
        AddLine(View, text);
    }

    if (running) {
        SetRange(View, 0, TProgressView::RunningMax);
        StepIt(View);
    } else if (View.BarVisible) {
        // Both read the job's lock themselves.
        const int percent = AJob->PercentComplete();
        const QString activity = AJob->Activity();
        SetRange(View, 0, TProgressView::PercentMax);
        View.BarPosition = std::clamp(percent, 0, TProgressView::PercentMax);
        // An empty activity (none reported yet) adds no blank line between the job's texts.
        AddLine(View, activity);
    }

    if (AJob && AJob->Completed && View.BarVisible) {
        View.Lines.append(QLatin1String(JobFinishedText));
        View.BarVisible = false;
    }
}

void ReleaseProgressForm(const std::shared_ptr<TJobItem>& AJob, const TProgressWindow* AWindow) {
    if (!AJob) return;
    std::shared_ptr<TProgressWindow> current;  // declared first, so released after the lock
    auto lock = AJob->Lock();
    current = AJob->ProgressForm.lock();
    if (!current || current.get() == AWindow) AJob->ProgressForm.reset();
}

std::shared_ptr<TProgressService> ProgressService() {
    auto& c = Current();
    std::scoped_lock lock(c.Lock);
    return c.Service;
}

void SetProgressService(std::shared_ptr<TProgressService> AService) {
    if (!AService) AService = std::make_shared<TRecordingProgressService>();
    auto& c = Current();
    std::shared_ptr<TProgressService> old;
    {
        std::scoped_lock lock(c.Lock);
        old = std::exchange(c.Service, std::move(AService));
    }
    // old is released here, outside the lock: its destructor may ask for the service itself.
}

std::shared_ptr<TProgressWindow> ShowProgressForm(const std::shared_ptr<TJobItem>& AJob,
                                                  std::function<void()> OnFree) {
    return ProgressService()->ShowProgressForm(AJob, std::move(OnFree));
}

// A recorded window. FDraw keeps a redraw and a close apart (a redraw that meets another one
// returns at once); FMutex guards what Windows() reads.
class TRecordingProgressService::TWindow : public TProgressWindow,
                                           public std::enable_shared_from_this<TWindow> {
public:
    TWindow(const std::shared_ptr<TJobItem>& AJob, std::function<void()> OnFree)
        : FJob(AJob), FOnFree(std::move(OnFree)) {}

    void RefreshIt() override {
        std::unique_lock draw(FDraw, std::try_to_lock);
        if (!draw) return;
        TProgressView view;
        {
            std::scoped_lock lock(FMutex);
            if (FShown.Closed) return;
            view = FShown;
        }
        try {
            RedrawProgressView(view, JobItem(), weak_from_this());
        } catch (...) {
            // A redraw that fails leaves the window as it was, like the widget's.
            return;
        }
        std::scoped_lock lock(FMutex);
        static_cast<TProgressView&>(FShown) = std::move(view);
        ++FShown.Redraws;
    }

    void Close() override {
        std::function<void()> onFree;
        {
            std::scoped_lock draw(FDraw);
            {
                std::scoped_lock lock(FMutex);
                if (FShown.Closed) return;
                FShown.Closed = true;
                onFree = std::move(FOnFree);
            }
            ReleaseProgressForm(JobItem(), this);
        }
        try {
            if (onFree) onFree();
        } catch (...) {
            // The window is gone whatever its owner's callback does, as with the widget.
        }
    }

    std::shared_ptr<TJobItem> JobItem() const override { return FJob.lock(); }

    TShown Shown() const {
        std::scoped_lock lock(FMutex);
        return FShown;
    }

private:
    const std::weak_ptr<TJobItem> FJob;
    std::function<void()> FOnFree;
    std::mutex FDraw;
    mutable std::mutex FMutex;
    TShown FShown;
};

std::shared_ptr<TProgressWindow> TRecordingProgressService::ShowProgressForm(
    const std::shared_ptr<TJobItem>& AJob, std::function<void()> OnFree) {
    auto window = std::make_shared<TWindow>(AJob, std::move(OnFree));
    {
        std::scoped_lock lock(FMutex);
        FWindows.push_back(window);
    }
    if (AJob) {
        auto lock = AJob->Lock();
        AJob->ProgressForm = window;
    }
    window->RefreshIt();
    return window;
}

std::vector<TRecordingProgressService::TShown> TRecordingProgressService::Windows() const {
    std::vector<std::shared_ptr<TWindow>> windows;
    {
        std::scoped_lock lock(FMutex);
        windows = FWindows;
    }
    std::vector<TShown> out;
    out.reserve(windows.size());
    for (const auto& w : windows) out.push_back(w->Shown());
    return out;
}

TScopedProgressService::TScopedProgressService(std::shared_ptr<TProgressService> AService)
    : FPrevious(ProgressService()) {
    SetProgressService(std::move(AService));
}

TScopedProgressService::~TScopedProgressService() {
    SetProgressService(std::move(FPrevious));
}
