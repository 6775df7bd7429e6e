// What the main view's commands share: a step run at the end of a scope, the selected row, and the
// "Please wait..." panel. UI thread.
#pragma once

#include "shell/main/TorrinMainF.h"

#include "platform/ui/Sync.h"

#include <QPointer>
#include <QTreeWidget>

#include <functional>
#include <utility>

namespace shell {

// Runs its step when the scope ends, also when an error leaves it.
template <class F>
class TAtScopeEnd {
public:
    explicit TAtScopeEnd(F f) : FStep(std::move(f)) {}
    ~TAtScopeEnd() { FStep(); }
    TAtScopeEnd(const TAtScopeEnd&) = delete;
    TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

private:
    F FStep;
};

// The selected row, null when none: the current row when it is selected (the one the user chose),
// else the first selected one.
inline const TMainTreeNode* SelectedNode(const TorrinMainF& f) {
    if (QTreeWidgetItem* current = f.MainTree->currentItem(); current && current->isSelected())
        return TMainTreeNode::From(current);
    const QList<QTreeWidgetItem*> selected = f.MainTree->selectedItems();
    return selected.isEmpty() ? nullptr : TMainTreeNode::From(selected.first());
}

// The "Please wait..." panel over the middle of the view; pending events are served, so it shows.
inline void ShowWaitPanel(TorrinMainF& f) {
    QWidget* p = f.ProgressPanel;
    const QSize size(qMin(260, f.width()), qMin(60, f.height()));
    p->setGeometry(QRect(QPoint((f.width() - size.width()) / 2, (f.height() - size.height()) / 2), size));
    p->raise();
    p->show();
    ui::ProcessMessages();
}

// Opens a window through its hook with the wait panel shown; the panel goes in every case.
inline void WithWaitPanel(TorrinMainF& f, const std::function<void()>& Open) {
    QPointer<TorrinMainF> self(&f);
    TAtScopeEnd hide([&] {
        if (self) self->ProgressPanel->hide();
    });
    ShowWaitPanel(f);
    if (self) Open();
}

}  // namespace shell
