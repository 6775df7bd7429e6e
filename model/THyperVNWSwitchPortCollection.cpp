// The switch port collection and its lookups.
#include "model/THyperVNWSwitchPortCollection.h"

#include "platform/ui/Clock.h"

#include <QtGlobal>

// Keeps a host's switch ports in an ordered list and finds them by position, address, text or
// owning switch. Add goes through Insert, which stamps the host's generation on a fresh port and
// remembers it in NewItem; Delete undoes both. The lookups scan from the front, so the first of
// several matches wins. Nothing here takes a lock.
THyperVNWSwitchPortItem::THyperVNWSwitchPortItem() : LastPoll(ui::Now()) {}

std::shared_ptr<THyperVNWSwitchPortItem> THyperVNWSwitchPortCollection::Items(int Index) const {
    return Index < 0 || Index >= Count() ? nullptr : FItems[static_cast<std::size_t>(Index)];
}

std::shared_ptr<THyperVNWSwitchPortItem> THyperVNWSwitchPortCollection::Add(TWMIVersionType AwmiVersion) {
    return Insert(Count(), AwmiVersion);
}

std::shared_ptr<THyperVNWSwitchPortItem> THyperVNWSwitchPortCollection::Insert(int Index,
                                                                               TWMIVersionType AwmiVersion) {
    auto item = std::make_shared<THyperVNWSwitchPortItem>();
    item->wmiVersion = AwmiVersion;
    // The index is clamped, not refused: with four ports, -3 inserts at 0 and 9 appends at 4.
    FItems.insert(FItems.begin() + qBound(0, Index, Count()), item);
    NewItem = item;
    return item;
}

void THyperVNWSwitchPortCollection::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return;
    // Compared before the erase, while the slot still exists; otherwise NewItem would keep a
    // deleted port alive.
    if (NewItem == FItems[static_cast<std::size_t>(Index)]) NewItem.reset();
    FItems.erase(FItems.begin() + Index);
}

int THyperVNWSwitchPortCollection::IndexOf(const THyperVNWSwitchPortItem* AItem) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<std::size_t>(i)].get() == AItem) return i;
    return -1;
}

std::shared_ptr<THyperVNWSwitchPortItem> THyperVNWSwitchPortCollection::ItemByName(
    const QString& ASWName) const {
    const QString wanted = ASWName.toUpper();
    for (const auto& item : FItems)
        if (item->Name.toUpper() == wanted) return item;
    return nullptr;
}

std::shared_ptr<THyperVNWSwitchPortItem> THyperVNWSwitchPortCollection::ItemByElementName(
    const QString& AElementName) const {
    for (const auto& item : FItems)
        if (item->ElementName == AElementName) return item;
    return nullptr;
}

std::shared_ptr<THyperVNWSwitchPortItem> THyperVNWSwitchPortCollection::ItemByPath(
    const QString& APath) const {
    for (const auto& item : FItems)
        if (item->Path == APath) return item;
    return nullptr;
}

std::shared_ptr<THyperVNWSwitchPortItem> THyperVNWSwitchPortCollection::ItemBySwitch(
    const QString& ASystemName, int& StartFomIndex) const {
    // With ports on switches A, B, A, a search for A from 0 finds 0, from 1 finds 2, and from 3
    // returns null.
    for (int i = qMax(0, StartFomIndex); i < Count(); ++i) {
        if (FItems[static_cast<std::size_t>(i)]->SystemName == ASystemName) {
            StartFomIndex = i;
            return FItems[static_cast<std::size_t>(i)];
        }
    }
    return nullptr;
}
