#include "shell/progress/TProgressForm.h"

#include "shell/main/Named.h"

#include "model/TJobItem.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

// The engine's handle on a window. The window owns it, so it lives as long as the window does
// unless someone keeps it; a kept handle outlives the window and then does nothing.
class TProgressForm::THandle : public TProgressWindow {
public:
    explicit THandle(TProgressForm* AForm) : FForm(AForm) {}

    void RefreshIt() override {
        if (TProgressForm* form = Live()) form->RefreshIt();
    }
    void Close() override {
        if (TProgressForm* form = Live()) form->close();
    }
    std::shared_ptr<TJobItem> JobItem() const override { return Job.lock(); }

    // The window is being destroyed: from here on the handle does nothing.
    void Detach() { FForm = nullptr; }

    std::weak_ptr<TJobItem> Job;  // not owned

private:
    TProgressForm* Live() const {
        if (!ui::IsUiThread() || !FForm || FForm->FClosed || FForm->FDestroying) return nullptr;
        return FForm.data();
    }
    QPointer<TProgressForm> FForm;  // not owned: the window owns this handle
};

namespace {

using shell::Named;

constexpr int kClientWidth = 406;
constexpr int kClientHeight = 165;
constexpr int kRefreshMs = 500;

constexpr Qt::WindowFlags kFormFlags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                       Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                                       Qt::MSWindowsFixedSizeDialogHint;

QFrame* NamedPanel(QWidget* parent, const char* name, int height) {
    auto* panel = Named<QFrame>(parent, name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setFixedHeight(height);
    return panel;
}

// The application's main window: the visible top-level main window, when there is one.
QWidget* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
    return nullptr;
}

// Half the difference of two widths, rounded half to even.
int HalfDifference(int outer, int inner) {
    return static_cast<int>(std::nearbyint((outer - inner) / 2.0));
}

}  // namespace

TProgressForm::TProgressForm(QWidget* AOwner)
    : QDialog(AOwner, kFormFlags), FHandle(std::make_shared<THandle>(this)) {
    setObjectName(QStringLiteral("ProgressForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    // A window left open never keeps the program running once the main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setModal(false);
    setWindowTitle(FView.Caption);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(kClientWidth, kClientHeight);

    Panel1 = NamedPanel(this, "Panel1", 33);
    Panel1->setAutoFillBackground(true);
    QPalette highlight = Panel1->palette();
    highlight.setColor(QPalette::Window, highlight.color(QPalette::Highlight));
    Panel1->setPalette(highlight);
    HeaderLabel = Named<QLabel>(Panel1, "HeaderLabel");
    HeaderLabel->setAlignment(Qt::AlignCenter);
    HeaderLabel->setWordWrap(true);
    QFont bold = HeaderLabel->font();
    bold.setBold(true);
    HeaderLabel->setFont(bold);
    HeaderLabel->setText(FView.Header);
    auto* header = new QVBoxLayout(Panel1);
    header->setContentsMargins(1, 1, 1, 1);
    header->addWidget(HeaderLabel);

    TextMemo = Named<QPlainTextEdit>(this, "TextMemo");
    TextMemo->setReadOnly(true);
    TextMemo->setFocusPolicy(Qt::ClickFocus);
    TextMemo->setFrameShape(QFrame::NoFrame);
    QPalette face = TextMemo->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    TextMemo->setPalette(face);

    ProgressBar = Named<QProgressBar>(this, "ProgressBar");
    ProgressBar->setFixedHeight(17);
    ProgressBar->setTextVisible(false);
    ProgressBar->setRange(FView.BarMin, FView.BarMax);
    ProgressBar->setValue(FView.BarPosition);

    Panel2 = NamedPanel(this, "Panel2", 26);
    CloseButt = Named<QPushButton>(Panel2, "CloseButt");
    CloseButt->setText(QStringLiteral("Close"));
    CloseButt->setFixedSize(75, 24);
    CloseButt->hide();
    connect(CloseButt, &QPushButton::clicked, this, &TProgressForm::CloseButtClick);
    auto* buttons = new QHBoxLayout(Panel2);
    buttons->setContentsMargins(1, 1, 1, 1);
    buttons->addStretch(1);
    buttons->addWidget(CloseButt);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(TextMemo, 1);
    layout->addWidget(ProgressBar);
    layout->addWidget(Panel2);

    // A timer on the UI thread rather than a thread of its own: the redraw touches widgets.
    Timer1 = Named<QTimer>(this, "Timer1");
    Timer1->setInterval(std::max(1, static_cast<int>(std::lround(kRefreshMs / ui::ClockScale()))));
    connect(Timer1, &QTimer::timeout, this, &TProgressForm::Timer1Timer);
    Timer1->start();
}

TProgressForm::~TProgressForm() {
    FDestroying = true;
    Timer1->stop();
    std::shared_ptr<THandle> handle = std::move(FHandle);
    handle->Detach();
    ReleaseProgressForm(handle->Job.lock(), handle.get());
    handle.reset();
    if (std::function<void()> onFree = std::move(OnFree)) {
        try {
            onFree();
        } catch (...) {
            // The window is gone whatever its owner's callback does; nobody is left to tell.
        }
    }
}

std::shared_ptr<TJobItem> TProgressForm::JobItem() const {
    return FHandle ? FHandle->Job.lock() : nullptr;
}

void TProgressForm::SetJobItem(const std::shared_ptr<TJobItem>& AJob) {
    if (FHandle) FHandle->Job = AJob;
}

std::shared_ptr<TProgressWindow> TProgressForm::Window() const {
    return FHandle;
}

void TProgressForm::RefreshIt() {
    if (FDestroying || FClosed || FInRefresh || !ui::IsUiThread()) return;
    QPointer<TProgressForm> self(this);
    FInRefresh = true;
    try {
        RedrawProgressView(FView, JobItem(), FHandle);
        ApplyView();
        ProgressBar->repaint();
        Panel2->repaint();
        // The events may close or even free the window: nothing of it is touched after them
        // unless it is still there.
        ui::ProcessMessages();
    } catch (...) {
        // A redraw that fails leaves the window as it was; the timer tries again.
    }
    if (self) FInRefresh = false;
}

void TProgressForm::ApplyView() {
    setWindowTitle(FView.Caption);
    HeaderLabel->setText(FView.Header);
    for (; FLinesShown < FView.Lines.size(); ++FLinesShown)
        TextMemo->appendPlainText(FView.Lines.at(FLinesShown));
    CloseButt->setVisible(FView.CloseVisible);
    ProgressBar->setRange(FView.BarMin, FView.BarMax);
    ProgressBar->setValue(FView.BarPosition);
    ProgressBar->setVisible(FView.BarVisible);
}

void TProgressForm::CloseButtClick() {
    hide();
    close();
}

void TProgressForm::Timer1Timer() {
    RefreshIt();
}

void TProgressForm::closeEvent(QCloseEvent* Event) {
    QDialog::closeEvent(Event);
    if (Event->isAccepted()) Closing();
}

void TProgressForm::done(int Result) {
    // Escape ends the dialog without a close event, and it is freed all the same.
    Closing();
    QDialog::done(Result);
}

void TProgressForm::Closing() {
    // Freed once the event loop gets to it; until then it no longer redraws.
    FClosed = true;
    Timer1->stop();
}

std::shared_ptr<TProgressWindow> TProgressFormService::ShowProgressForm(const std::shared_ptr<TJobItem>& AJob,
                                                                        std::function<void()> OnFree) {
    if (!ui::IsUiThread()) {
        std::shared_ptr<TProgressWindow> window;
        ui::Synchronize([&] { window = ShowProgressForm(AJob, std::move(OnFree)); });
        return window;
    }

    QPointer<TProgressForm> form = new TProgressForm;
    form->SetJobItem(AJob);
    std::shared_ptr<TProgressWindow> window = form->Window();
    if (AJob) {
        auto lock = AJob->Lock();
        AJob->ProgressForm = window;
    }
    form->OnFree = std::move(OnFree);
    if (QWidget* main = MainWindow()) {
        // The form's frame is not known before it is shown; the two windows' frames are alike,
        // so the difference of their inner sizes is that of their outer ones.
        const QPoint outer = main->frameGeometry().topLeft();
        form->move(outer.x() + HalfDifference(main->width(), form->width()),
                   outer.y() + HalfDifference(main->height(), form->height()));
    }
    form->RefreshIt();
    // The redraw processed events, which may have closed the window already.
    if (form) {
        form->show();
        ui::ProcessMessages();
    }
    return window;
}
