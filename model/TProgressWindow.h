// The job progress window, through a replaceable service: the programs install the window
// (shell/progress), tests a recorder. Until a program installs one, the recorder serves, so the
// engine never needs a widget.
//
// A window shows one tracked job (or none: a running bar without texts). It frees itself when it
// closes; the job and whoever opened it hold it weakly in effect: a handle kept past the window's
// end does nothing. What a window shows is a TProgressView, redrawn from the job by
// RedrawProgressView, the one place the window's rules live; the widget only copies the view to
// its controls, the recorder keeps it. UI thread only, except where noted.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TJobItem;

class TProgressWindow {
public:
    virtual ~TProgressWindow() = default;
    // Redraws the window from its job; a call while one runs returns at once, as does one after
    // the window has closed.
    virtual void RefreshIt() = 0;
    // Closes and frees the window (its OnFree runs); nothing once it has closed.
    virtual void Close() = 0;
    // The job it shows; null for none (or once the job is gone).
    virtual std::shared_ptr<TJobItem> JobItem() const = 0;
};

// What a progress window shows: its caption, the header label, the memo's lines, the bar and the
// Close button.
struct TProgressView {
    static constexpr int PercentMax = 100;  // the bar's range while it shows a percentage
    static constexpr int RunningMax = 10;   // the bar's range while it runs without one
    static constexpr int BarStep = 1;

    QString Caption = QStringLiteral("Progress");
    QString Header = QStringLiteral("Working");
    QStringList Lines;  // the memo, one entry per line added
    bool CloseVisible = false;
    bool BarVisible = true;
    int BarMin = 0, BarMax = PercentMax, BarPosition = 0;

    // The memo's last line; empty for an empty memo.
    QString LastLine() const { return Lines.isEmpty() ? QString() : Lines.constLast(); }
};

// The line the memo gets once the job has completed.
inline constexpr const char* JobFinishedText = "Job Finished!";

// Redraws View from AJob (null: the window has no job): the job's texts and Close button, its
// ProgressForm set to AWindow, its Text cleared once shown; the running bar or the percentage and
// activity; "Job Finished!" and the bar hidden once the job has completed. Takes the job's lock
// only to read and clear its fields. Any thread (the view is the caller's).
void RedrawProgressView(TProgressView& View, const std::shared_ptr<TJobItem>& AJob,
                        const std::weak_ptr<TProgressWindow>& AWindow);

// Clears AJob's ProgressForm when it is AWindow or a window already gone, leaving a window that
// took the job over alone. Any thread.
void ReleaseProgressForm(const std::shared_ptr<TJobItem>& AJob, const TProgressWindow* AWindow);

class TProgressService {
public:
    virtual ~TProgressService() = default;
    // Opens a modeless window for the job (null: none) over the main window, sets the job's
    // ProgressForm, draws and shows it. OnFree runs when the window is destroyed.
    virtual std::shared_ptr<TProgressWindow> ShowProgressForm(const std::shared_ptr<TJobItem>& AJob,
                                                              std::function<void()> OnFree) = 0;
};

// The installed service (never null). Any thread.
std::shared_ptr<TProgressService> ProgressService();
// Installs a service; null puts back a fresh recorder. Any thread.
void SetProgressService(std::shared_ptr<TProgressService> AService);

// Opens a window through the installed service.
std::shared_ptr<TProgressWindow> ShowProgressForm(const std::shared_ptr<TJobItem>& AJob,
                                                  std::function<void()> OnFree = {});

// The recorder: its windows draw nothing but keep what they would show, redrawn by the window's
// rules when opened and whenever RefreshIt is called (no timer, no UI events processed), so tests
// see what a window would show. Close marks the window closed, releases the job's ProgressForm
// and runs OnFree once. Every window it opened stays listed. Its windows may be used from any
// thread; a redraw that meets another one running returns at once.
class TRecordingProgressService : public TProgressService {
public:
    class TWindow;
    std::shared_ptr<TProgressWindow> ShowProgressForm(const std::shared_ptr<TJobItem>& AJob,
                                                      std::function<void()> OnFree) override;
    // What a window showed at its last redraw, whether it is closed, and how often it was drawn.
    struct TShown : TProgressView {
        bool Closed = false;
        int Redraws = 0;
    };
    // Every window opened so far, in the order opened. Any thread.
    std::vector<TShown> Windows() const;

private:
    mutable std::mutex FMutex;
    std::vector<std::shared_ptr<TWindow>> FWindows;
};

// Installs a service for a scope and puts the previous one back.
class TScopedProgressService {
public:
    explicit TScopedProgressService(std::shared_ptr<TProgressService> AService);
    ~TScopedProgressService();
    TScopedProgressService(const TScopedProgressService&) = delete;
    TScopedProgressService& operator=(const TScopedProgressService&) = delete;

private:
    std::shared_ptr<TProgressService> FPrevious;
};
