/*
 * Ties the rows of the main tree to weakly held model objects and sorts them by value where a
 * column shows a figure. SetData stores the kind and the weak reference, then Listed files the row
 * in the shared index under the object's raw address. Find looks a row up by that address and
 * returns it if Shows confirms that the object is still alive. Texts written through setData are
 * kept in FTexts and, for numeric columns, parsed into FNumbers, so that operator< compares ready
 * figures.
 */
#include "shell/main/TMainTreeNode.h"

#include "shell/main/ImageList1.h"

#include <cmath>
#include <limits>

namespace {

bool NumericColumn(int Column) {
    return Column == shell::CPUCol || Column == shell::MemoryCol || Column == shell::MemoryUsageCOL ||
           Column == shell::UpTimeCOL;
}

// The figure a numeric column's text shows: "12%", "2048", or an up-time "dd:hh:mm:ss" in seconds;
// NaN for an empty or other text.
double ColumnValue(int Column, const QString& Text) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    bool ok = false;
    if (Column == shell::UpTimeCOL) {
        const QStringList parts = Text.split(u':');
        if (parts.size() != 4) return none;
        double seconds = 0;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const qint64 v = parts[i].toLongLong(&ok);
            if (!ok) return none;
            // The factor is applied before the part is added, carrying days into hours, minutes
            // and seconds: "01:02:03:04" runs through 1, 26 and 1563 to 93784.
            seconds = seconds * (i == 1 ? 24 : i == 0 ? 1 : 60) + static_cast<double>(v);
        }
        return seconds;
    }
    QString t = Text.trimmed();
    if (t.endsWith(u'%')) t.chop(1);
    const double v = t.toDouble(&ok);
    return ok ? v : none;
}

}  // namespace

TMainTreeNode* TTreeNodeIndex::Find(const void* AData) const {
    if (!AData) return nullptr;
    TMainTreeNode* node = FNodes.value(AData, nullptr);
    // An object freed and another made at its address would find the old one's node.
    return node && node->Shows(AData) ? node : nullptr;
}

bool TMainTreeNode::Shows(const void* AData) const {
    if (!AData || AData != FKey) return false;
    switch (Kind) {
        case nkCluster:
            return !FCluster.expired();
        case nkHost:
            return !FHost.expired();
        case nkMachine:
            return !FMachine.expired();
        case nkResource:
            return !FResource.expired();
        case nkPlaceholder:
            break;
    }
    return false;
}

const QString& TMainTreeNode::Text(int Column) const {
    // A static empty string, because the result is a reference and must outlive the call for a
    // column out of range too.
    static const QString none;
    return Column >= 0 && Column < shell::TreeColumnCount ? FTexts[static_cast<std::size_t>(Column)] : none;
}

void TMainTreeNode::setData(int column, int role, const QVariant& value) {
    QTreeWidgetItem::setData(column, role, value);
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && column >= 0 && column < shell::TreeColumnCount) {
        FTexts[static_cast<std::size_t>(column)] = value.toString();
        FNumbers[static_cast<std::size_t>(column)] =
            NumericColumn(column) ? ColumnValue(column, FTexts[static_cast<std::size_t>(column)])
                                  : std::numeric_limits<double>::quiet_NaN();
    }
}

bool TMainTreeNode::operator<(const QTreeWidgetItem& other) const {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const TMainTreeNode* node = From(const_cast<QTreeWidgetItem*>(&other));
    if (!node || !NumericColumn(column)) return QTreeWidgetItem::operator<(other);
    const double mine = FNumbers[static_cast<std::size_t>(column)];
    const double theirs = node->FNumbers[static_cast<std::size_t>(column)];
    // NaN compares false with everything, which would give the sort no consistent order. So a row
    // without a figure goes before one with a figure, and two such rows are ordered by the base
    // class.
    if (std::isnan(mine) || std::isnan(theirs)) {
        if (std::isnan(mine) != std::isnan(theirs)) return std::isnan(mine);
        return QTreeWidgetItem::operator<(other);
    }
    return mine < theirs;
}

TMainTreeNode::~TMainTreeNode() {
    // Takes the node out of the index, which would otherwise keep a dangling pointer; a node that
    // was not given an object returns at once.
    Listed(nullptr);
}

void TMainTreeNode::Listed(const void* AData) {
    if (!FIndex || AData == FKey) return;
    if (FKey) {
        const auto it = FIndex->FNodes.constFind(FKey);
        // A later node listed for the same object has replaced this one's entry, and that entry
        // must stay.
        if (it != FIndex->FNodes.cend() && it.value() == this) FIndex->FNodes.erase(it);
    }
    FKey = AData;
    if (FKey) FIndex->FNodes.insert(FKey, this);
}

const void* TMainTreeNode::Data() const {
    switch (Kind) {
        case nkCluster:
            return FCluster.lock().get();
        case nkHost:
            return FHost.lock().get();
        case nkMachine:
            return FMachine.lock().get();
        case nkResource:
            return FResource.lock().get();
        case nkPlaceholder:
            break;
    }
    return nullptr;
}

void TMainTreeNode::SetData(const std::shared_ptr<THyperVClusterItem>& ACluster) {
    Kind = nkCluster;
    FCluster = ACluster;
    Listed(ACluster.get());
}
void TMainTreeNode::SetData(const std::shared_ptr<THyperVServerItem>& AHost) {
    Kind = nkHost;
    FHost = AHost;
    Listed(AHost.get());
}
void TMainTreeNode::SetData(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    Kind = nkMachine;
    FMachine = AMachine;
    Listed(AMachine.get());
}

void TMainTreeNode::SetData(const std::shared_ptr<TClusteredResourceItem>& AResource) {
    Kind = nkResource;
    FResource = AResource;
    Listed(AResource.get());
}

void TMainTreeNode::SetImages(int AStateIndex, int AImageIndex) {
    // Both indexes start at -1, so without FHasIcon a first call with -1 and -1 would count as
    // already drawn.
    if (AStateIndex == StateIndex && AImageIndex == ImageIndex && FHasIcon) return;
    StateIndex = AStateIndex;
    ImageIndex = AImageIndex;
    setIcon(0, shell::NodeIcon(StateIndex, ImageIndex));
    FHasIcon = true;
}
