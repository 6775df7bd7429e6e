// The search panel above the main tree and the search that walks the tree for a name.
//
// The walk serves events while it connects a host (the connection's wait, the rebuilds it causes,
// an expand's own handler), and those events may delete the rows it walks: a host that goes
// offline loses its machine rows, stale rows are cleaned. So it holds its places as persistent
// indexes of the tree's model, which follow the rows through insertions, removals and sorting,
// looks its items up again after every wait, and drops a branch whose row vanished.
#include "shell/main/CommandSupport.h"
#include "shell/main/Named.h"
#include "shell/main/TorrinMainF.h"
#include "shell/main/TreeRules.h"

#include "platform/ui/Sync.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

#include <vector>

using namespace shell;

namespace {

// The model index of an item of the tree (QTreeWidget keeps its own mapping protected): the path
// of rows from the top.
QModelIndex IndexOf(QTreeWidget* tree, QTreeWidgetItem* item) {
    std::vector<int> rows;
    for (QTreeWidgetItem* i = item; i; i = i->parent()) {
        const int row = i->parent() ? i->parent()->indexOfChild(i) : tree->indexOfTopLevelItem(i);
        if (row < 0) return {};
        rows.push_back(row);
    }
    QModelIndex index;
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        index = tree->model()->index(*r, 0, index);
        if (!index.isValid()) return {};
    }
    return index;
}

// The item at an index of the tree's model; null when the index no longer names a row.
QTreeWidgetItem* ItemAt(QTreeWidget* tree, const QModelIndex& index) {
    if (!index.isValid() || index.model() != tree->model()) return nullptr;
    std::vector<int> rows;
    for (QModelIndex i = index; i.isValid(); i = i.parent()) rows.push_back(i.row());
    QTreeWidgetItem* item = nullptr;
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        item = item ? item->child(*r) : tree->topLevelItem(*r);
        if (!item) return nullptr;
    }
    return item;
}

void CollapseWithDescendants(QTreeWidgetItem* item) {
    for (int i = 0; i < item->childCount(); ++i) CollapseWithDescendants(item->child(i));
    item->setExpanded(false);
}

// The views running a search command now: a click on a search button while one runs (its waits
// serve events) is ignored.
QSet<const TorrinMainF*>& SearchesRunning() {
    static QSet<const TorrinMainF*> running;
    return running;
}

// One walk of FindTreeNode.
class TTreeWalk {
public:
    TTreeWalk(TorrinMainF& AForm, QTreeWidget* ATree, const QString& AName)
        : FForm(&AForm), FTree(ATree), FKey(AName.toUpper()) {}

    // The first hit at Start or a following sibling (their children searched first); invalid when
    // none, or when the window went during a wait.
    QPersistentModelIndex Walk(QPersistentModelIndex Start) {
        QPersistentModelIndex cur = Start;
        while (cur.isValid() && FForm && !FStop) {
            // Where to go on should this row vanish during its branch's waits.
            const QPersistentModelIndex nextBefore = cur.sibling(cur.row() + 1, 0);
            QTreeWidgetItem* item = ItemAt(FTree, cur);
            if (!item) break;
            if (item->text(TreeCOL).toUpper().contains(FKey)) {
                FStop = true;
                return cur;
            }
            const TMainTreeNode* node = TMainTreeNode::From(item);
            auto host = node ? node->Host() : nullptr;
            auto cluster = node ? node->Cluster() : nullptr;
            if (host || cluster) {
                const bool wasExpanded = item->isExpanded();
                QPersistentModelIndex found;
                if (Open(cur, host, cluster)) found = Walk(FTree->model()->index(0, 0, cur));
                if (!FForm) return {};
                if (FStop) {
                    // The hit is shown: the rows above it open, their own children only.
                    if (QTreeWidgetItem* again = ItemAt(FTree, cur); again && !wasExpanded)
                        again->setExpanded(true);
                    return found;
                }
                if (QTreeWidgetItem* again = ItemAt(FTree, cur); again && !wasExpanded)
                    CollapseWithDescendants(again);
            }
            cur = cur.isValid() ? QPersistentModelIndex(cur.sibling(cur.row() + 1, 0)) : nextBefore;
        }
        return {};
    }

private:
    // Whether the children of a host's or a cluster's row are to be searched: yes when it is
    // connected; else, unless only connected ones are searched, once an attempt to connect it
    // (waited for, the window serving events; an attempt already running is waited for the same
    // way) left it connected. Its own expand handler would connect it too: the row is opened only
    // once the host is connected, so it connects just once.
    bool Open(const QPersistentModelIndex& Row, const std::shared_ptr<THyperVServerItem>& Host,
              const std::shared_ptr<THyperVClusterItem>& Cluster) {
        const auto status = [&] { return Host ? Host->Status.load() : Cluster->Status.load(); };
        if (status() == ssConnected) return true;
        if (FForm->sOnlyConn->isChecked()) return false;
        if (Host)
            Host->Status = ssConnecting;
        else
            Cluster->Status = ssConnecting;
        ui::ProcessMessages();
        if (!FForm) return false;
        if (Host)
            Host->Connect(-1);
        else
            Cluster->Connect(-1);
        if (!FForm || status() != ssConnected) return false;
        // The connection's own event rebuilds these rows at the end of an event loop's turn; the
        // walk needs them now, and the rebuild reads only the model.
        if (Host)
            FForm->RefreshTreeFor(Host);
        else
            FForm->RefreshTreeForCluster(Cluster);
        return Row.isValid();
    }

    QPointer<TorrinMainF> FForm;
    QTreeWidget* FTree;
    QString FKey;
    bool FStop = false;
};

}  // namespace

void TorrinMainF::BuildSearchPanel() {
    SearchPanel = Named<QWidget>(this, "SearchPanel");
    SearchPanel->setFixedHeight(31);
    auto* l = new QHBoxLayout(SearchPanel);
    l->setContentsMargins(4, 2, 2, 2);
    l->addWidget(new QLabel(QStringLiteral("Search"), SearchPanel));
    SearchEdit = Named<QLineEdit>(SearchPanel, "SearchEdit");
    SearchEdit->setMinimumWidth(180);
    l->addWidget(SearchEdit);
    SearchButton = Named<QToolButton>(SearchPanel, "SearchButton");
    SearchButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    SearchButton->setEnabled(false);
    l->addWidget(SearchButton);
    SearchNext = Named<QToolButton>(SearchPanel, "SearchNext");
    SearchNext->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    SearchNext->setEnabled(false);
    l->addWidget(SearchNext);
    sOnlyConn = Named<QCheckBox>(SearchPanel, "sOnlyConn");
    sOnlyConn->setText(QStringLiteral("Search only in connected hosts"));
    sOnlyConn->setChecked(true);
    l->addWidget(sOnlyConn);
    RefBut = Named<QPushButton>(SearchPanel, "RefBut");
    RefBut->setText(QStringLiteral("Refresh (F5)"));
    RefBut->hide();
    l->addWidget(RefBut);
    l->addStretch(1);
    SpeedButton2 = Named<QToolButton>(SearchPanel, "SpeedButton2");
    SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    SpeedButton2->setAutoRaise(true);
    l->addWidget(SpeedButton2);

    connect(RefBut, &QPushButton::clicked, this, [this] { refreshAct->trigger(); });
    connect(SpeedButton2, &QToolButton::clicked, this,
            [this] { Guard(nullptr, [&] { SpeedButton2Click(); }); });
    connect(SearchEdit, &QLineEdit::textChanged, this,
            [this] { Guard(nullptr, [&] { SearchEditChange(); }); });
    connect(SearchEdit, &QLineEdit::returnPressed, this,
            [this] { Guard(nullptr, [&] { SearchEditKeyUp(Qt::Key_Return); }); });
    connect(SearchButton, &QToolButton::clicked, this,
            [this] { Guard(nullptr, [&] { SearchButtonClick(); }); });
    connect(SearchNext, &QToolButton::clicked, this, [this] { Guard(nullptr, [&] { SearchNextClick(); }); });
    SearchPanel->hide();
}

TMainTreeNode* TorrinMainF::FindTreeNode(QTreeWidget* tvTree, const QString& sName,
                                         QTreeWidgetItem* StartNode) {
    // One walk at a time: a second one would connect and open rows under the first one's feet.
    if (!tvTree || InSearch || tvTree->topLevelItemCount() == 0) return nullptr;
    QPointer<TorrinMainF> self(this);
    InSearch = true;
    TAtScopeEnd clear([&] {
        if (self) self->InSearch = false;
    });
    const QModelIndex start = StartNode ? IndexOf(tvTree, StartNode) : tvTree->model()->index(0, 0);
    QPersistentModelIndex found;
    TTreeWalk walk(*this, tvTree, sName);
    Guard(nullptr, [&] { found = walk.Walk(start); });
    if (!self) return nullptr;
    return TMainTreeNode::From(ItemAt(tvTree, found));
}

void TorrinMainF::Find1Click() {
    Guard(nullptr, [&] {
        SearchPanel->show();
        SearchEdit->setFocus();
    });
}

void TorrinMainF::SpeedButton2Click() {
    SearchPanel->hide();
}

void TorrinMainF::SearchEditChange() {
    SearchButton->setEnabled(!SearchEdit->text().isEmpty());
    SearchNext->setEnabled(SearchButton->isEnabled());
}

void TorrinMainF::SearchEditKeyUp(int Key) {
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter || Key == 13) SearchButtonClick();
}

namespace {

// Runs a search command: the progress panel with the search text over the view, the hit (null
// when none, or a step failed) selected and made the tree's top row, the panel hidden and given
// its caption back in every case. A search already running ignores it.
void RunSearch(TorrinMainF& f, const std::function<TMainTreeNode*(const QString&)>& Find) {
    if (f.InSearch || SearchesRunning().contains(&f)) return;
    QPointer<TorrinMainF> self(&f);
    SearchesRunning().insert(&f);
    QLabel* caption = f.ProgressPanel->findChild<QLabel*>();
    TAtScopeEnd end([&] {
        SearchesRunning().remove(&f);
        if (!self) return;
        self->MainTree->setUpdatesEnabled(true);
        self->ProgressPanel->hide();
        if (caption) caption->setText(QStringLiteral("Please wait..."));
        ui::ProcessMessages();
    });
    const QString text = f.SearchEdit->text();
    ui::ProcessMessages();
    if (!self) return;
    if (caption)
        caption->setText(QStringLiteral("Searching for \"") + text + QStringLiteral("\" on available hosts"));
    const int width = qMin(f.width(), qMax(260, (caption ? caption->sizeHint().width() : 0) + 40));
    const QSize size(width, qMin(60, f.height()));
    f.ProgressPanel->setGeometry(
        QRect(QPoint((f.width() - size.width()) / 2, (f.height() - size.height()) / 2), size));
    f.ProgressPanel->raise();
    f.ProgressPanel->show();
    ui::ProcessMessages();
    if (!self) return;

    f.MainTree->setUpdatesEnabled(false);
    QPersistentModelIndex hit;
    // A failing step ends the search with what it found.
    try {
        if (TMainTreeNode* node = Find(text)) hit = IndexOf(f.MainTree, node);
    } catch (...) {
    }
    if (!self) return;
    f.MainTree->setUpdatesEnabled(true);
    if (QTreeWidgetItem* item = ItemAt(f.MainTree, hit)) {
        // The selection handler serves events while it reads the machine: the row is found again.
        f.MainTree->setCurrentItem(item);
        if (!self) return;
        if (QTreeWidgetItem* again = ItemAt(f.MainTree, hit))
            f.MainTree->scrollToItem(again, QAbstractItemView::PositionAtTop);
    }
}

}  // namespace

void TorrinMainF::SearchButtonClick() {
    RunSearch(*this, [this](const QString& text) {
        SearchNext->setEnabled(true);
        return FindTreeNode(MainTree, text, nullptr);
    });
}

void TorrinMainF::SearchNextClick() {
    RunSearch(*this, [this](const QString& text) -> TMainTreeNode* {
        QTreeWidgetItem* selected = const_cast<TMainTreeNode*>(SelectedNode(*this));
        if (!selected) return FindTreeNode(MainTree, text, nullptr);
        const QPersistentModelIndex from = IndexOf(MainTree, selected);
        // 1. Its children.
        if (selected->childCount() > 0)
            if (TMainTreeNode* hit = FindTreeNode(MainTree, text, selected->child(0))) return hit;
        // 2. Its next sibling and those after it; a hit below one of them has its parent opened.
        if (QTreeWidgetItem* sibling = ItemAt(MainTree, from.sibling(from.row() + 1, 0))) {
            if (sibling->text(TreeCOL).toUpper().contains(text.toUpper()))
                return TMainTreeNode::From(sibling);
            const bool hadChildren = sibling->childCount() > 0;
            if (TMainTreeNode* hit = FindTreeNode(MainTree, text, sibling)) {
                const QPersistentModelIndex found = IndexOf(MainTree, hit);
                if (hadChildren && hit->parent()) hit->parent()->setExpanded(true);
                return TMainTreeNode::From(ItemAt(MainTree, found));
            }
        }
        // 3. The rows after its parent.
        QTreeWidgetItem* again = ItemAt(MainTree, from);
        QTreeWidgetItem* parent = again ? again->parent() : nullptr;
        if (!parent) return nullptr;
        QTreeWidgetItem* grand = parent->parent();
        const int row = grand ? grand->indexOfChild(parent) : MainTree->indexOfTopLevelItem(parent);
        QTreeWidgetItem* next = grand ? grand->child(row + 1) : MainTree->topLevelItem(row + 1);
        if (!next || next == again) return nullptr;
        return FindTreeNode(MainTree, text, next);
    });
}
