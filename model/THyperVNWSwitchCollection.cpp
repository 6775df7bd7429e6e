// The switch collection and its lookups.
#include "model/THyperVNWSwitchCollection.h"

#include "platform/ui/Clock.h"

#include <QtGlobal>

// A new switch counts as seen at its creation until a pass stamps it.
THyperVNWSwitchItem::THyperVNWSwitchItem() : LastPoll(ui::Now()) {}

std::shared_ptr<THyperVNWSwitchItem> THyperVNWSwitchCollection::Items(int Index) const {
    return Index < 0 || Index >= Count() ? nullptr : FItems[static_cast<std::size_t>(Index)];
}

std::shared_ptr<THyperVNWSwitchItem> THyperVNWSwitchCollection::Add(TWMIVersionType AwmiVersion) {
    return Insert(Count(), AwmiVersion);
}

// An Index outside the range is clamped to the front or the end. NewItem shares ownership of the
// new switch.
std::shared_ptr<THyperVNWSwitchItem> THyperVNWSwitchCollection::Insert(int Index,
                                                                       TWMIVersionType AwmiVersion) {
    auto item = std::make_shared<THyperVNWSwitchItem>();
    item->wmiVersion = AwmiVersion;
    FItems.insert(FItems.begin() + qBound(0, Index, Count()), item);
    NewItem = item;
    return item;
}

void THyperVNWSwitchCollection::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return;
    // Must come before the erase, while the slot still holds the switch; otherwise NewItem would
    // keep a removed switch reachable.
    if (NewItem == FItems[static_cast<std::size_t>(Index)]) NewItem.reset();
    FItems.erase(FItems.begin() + Index);
}

// Matches by address, so a switch with the same Name from another collection gives -1.
int THyperVNWSwitchCollection::IndexOf(const THyperVNWSwitchItem* AItem) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<std::size_t>(i)].get() == AItem) return i;
    return -1;
}

std::shared_ptr<THyperVNWSwitchItem> THyperVNWSwitchCollection::ItemByName(const QString& ASWName) const {
    // Converted once, outside the loop; each item's Name is converted in turn. An empty argument
    // matches the first switch whose Name is empty.
    const QString wanted = ASWName.toUpper();
    for (const auto& item : FItems)
        if (item->Name.toUpper() == wanted) return item;
    return nullptr;
}

// Display names may repeat, and then the item nearest the front is returned; ItemByName searches
// by the switch id instead.
std::shared_ptr<THyperVNWSwitchItem> THyperVNWSwitchCollection::ItemByElementName(
    const QString& AElementName) const {
    const QString wanted = AElementName.toUpper();
    for (const auto& item : FItems)
        if (item->ElementName.toUpper() == wanted) return item;
    return nullptr;
}
