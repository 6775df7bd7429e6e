// The job progress window: a header over a memo of the job's messages, a bar that shows its
// percentage (or runs while there is none) and a Close button the job may ask for. A modeless
// window that stays on top, with no parent (the application owns it), freed when it closes. Its
// timer redraws it twice a second of scaled time; the rules of a redraw are RedrawProgressView's
// (model/TProgressWindow.h), the window only copies the view to its controls.
// TProgressFormService is the progress service the programs install. UI thread only.
#pragma once

#include "model/TProgressWindow.h"

#include <QDialog>
#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TJobItem;

class TProgressForm : public QDialog {
public:
    explicit TProgressForm(QWidget* AOwner = nullptr);
    ~TProgressForm() override;

    QFrame* Panel1;
    QLabel* HeaderLabel;
    QPlainTextEdit* TextMemo;
    QProgressBar* ProgressBar;
    QFrame* Panel2;
    QPushButton* CloseButt;
    QTimer* Timer1;  // redraws every 500 ms of scaled time, from creation to destruction

    // The job shown (held weakly); null for none.
    std::shared_ptr<TJobItem> JobItem() const;
    void SetJobItem(const std::shared_ptr<TJobItem>& AJob);
    // Runs when the window is destroyed; what it throws is ignored.
    std::function<void()> OnFree;

    // Redraws from the job, repaints and processes pending UI events. Nothing while the window is
    // being destroyed or after it has closed; a call inside a redraw returns at once; errors are
    // swallowed, so a failing job never takes the window down.
    void RefreshIt();
    // The handle the engine holds: it lives as long as the window and does nothing once the window
    // has closed, however long it is kept.
    std::shared_ptr<TProgressWindow> Window() const;
    // What the window shows, as the last redraw left it.
    const TProgressView& View() const { return FView; }

    void CloseButtClick();
    void Timer1Timer();

protected:
    void closeEvent(QCloseEvent* Event) override;
    void done(int Result) override;

private:
    class THandle;
    void ApplyView();
    void Closing();

    std::shared_ptr<THandle> FHandle;  // owned; holds the job link
    TProgressView FView;
    qsizetype FLinesShown = 0;  // how many of FView.Lines the memo holds
    bool FInRefresh = false;
    bool FClosed = false;
    bool FDestroying = false;
};

// The service that opens TProgressForm windows. From another thread it hands over to the UI
// thread and waits; null when the hand-over was refused (shutdown has begun).
class TProgressFormService : public TProgressService {
public:
    std::shared_ptr<TProgressWindow> ShowProgressForm(const std::shared_ptr<TJobItem>& AJob,
                                                      std::function<void()> OnFree) override;
};
