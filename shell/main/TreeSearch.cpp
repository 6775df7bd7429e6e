// The search panel above the main tree and the search that walks the tree for a name.
#include "shell/main/Named.h"
#include "shell/main/TorrinMainF.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace shell;

void TorrinMainF::BuildSearchPanel() {
    SearchPanel = Named<QWidget>(this, "SearchPanel");
    SearchEdit = Named<QLineEdit>(SearchPanel, "SearchEdit");
    SearchButton = Named<QToolButton>(SearchPanel, "SearchButton");
    SearchNext = Named<QToolButton>(SearchPanel, "SearchNext");
    SpeedButton2 = Named<QToolButton>(SearchPanel, "SpeedButton2");
    sOnlyConn = Named<QCheckBox>(SearchPanel, "sOnlyConn");
    RefBut = Named<QPushButton>(SearchPanel, "RefBut");
    RefBut->hide();
    connect(RefBut, &QPushButton::clicked, this, [this] { refreshAct->trigger(); });
    SearchPanel->hide();
}

TMainTreeNode* TorrinMainF::FindTreeNode(QTreeWidget*, const QString&, QTreeWidgetItem*) {
    return nullptr;
}
void TorrinMainF::Find1Click() {}
void TorrinMainF::SpeedButton2Click() {}
void TorrinMainF::SearchEditChange() {}
void TorrinMainF::SearchEditKeyUp(int) {}
void TorrinMainF::SearchButtonClick() {}
void TorrinMainF::SearchNextClick() {}
