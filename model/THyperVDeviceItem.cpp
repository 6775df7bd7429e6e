// Device items, their tree lookups and the re-read of a machine's devices, and the setting-data
// collection.
#include "model/THyperVDeviceItem.h"

#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/THyperVServerItem.h"
#include "model/TVirtualMachineItem.h"

#include "platform/rtl/Text.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Wait.h"

namespace {

// The text after the first occurrence of marker followed by a double quote, up to the next double
// quote or the end; empty when the marker is absent. Case-sensitive.
QString QuotedAfter(const QString& text, const QString& marker) {
    // The leading comma in the markers matters: ",Name=" does not match inside "SystemName=" or
    // "CreationClassName=", where a letter stands before "Name". With that marker, the text
    // X,Name="abc",Y gives abc.
    const qsizetype at = text.indexOf(marker);
    if (at < 0) return {};
    qsizetype start = at + marker.size();
    // The opening quote is optional: when it is missing, the value starts right after the marker
    // and still ends at the next quote.
    if (start < text.size() && text[start] == u'"') ++start;
    const qsizetype end = text.indexOf(u'"', start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

// An empty needle is refused explicitly because QString::contains finds the empty string in every
// text; without the check an empty filter would accept every device.
bool ContainsCI(const QString& hay, const QString& needle) {
    return !needle.isEmpty() && hay.contains(needle, Qt::CaseInsensitive);
}

}  // namespace

// LastPoll starts at the creation time, so a new item holds a valid time before any pass stamps
// it.
THyperVDeviceItem::THyperVDeviceItem() : LastPoll(ui::Now()) {}

// Works one character behind: a character is appended only when its successor arrives, so the last
// one, normally the closing quote, is never written. A backslash followed by another is skipped,
// which leaves one per run. For X="a\\b" the result is "a\b with the opening quote kept and the
// closing one gone. Without "=" the result is empty.
QString THyperVDeviceItem::ParentAsStrippedString() const {
    const qsizetype eq = Parent.indexOf(u'=');
    if (eq < 0) return {};
    QString out;
    bool holding = false;
    QChar held;
    for (qsizetype i = eq + 1; i < Parent.size(); ++i) {
        const QChar c = Parent[i];
        if (holding && !(held == u'\\' && c == u'\\')) out += held;
        held = c;
        holding = true;
    }
    return out;
}

QString THyperVDeviceItem::ConnectionAsSwitchName() const {
    // The switch is named in a different field per generation: the second has it in HostResource
    // as the Name key, the first in Connection as SystemName, where the Name key is the port.
    if (IsSecondGeneration(wmiVersion)) return QuotedAfter(HostResource, QStringLiteral(",Name="));
    return QuotedAfter(Connection, QStringLiteral(",SystemName="));
}

QString THyperVDeviceItem::ConnectionAsSwitchPortName() const {
    return QuotedAfter(Connection, QStringLiteral(",Name="));
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::Items(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return FItems[static_cast<std::size_t>(Index)];
}

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::Add(TWMIVersionType AwmiVersion) {
    return Insert(Count(), AwmiVersion);
}

// Index is clamped rather than rejected: with four items, -3 inserts at the front and 99 appends.
// The item also becomes LastAdded, which is how RefreshIt learns of a device that a read has
// added.
std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::Insert(int Index, TWMIVersionType AwmiVersion) {
    auto item = std::make_shared<THyperVDeviceItem>();
    item->wmiVersion = AwmiVersion;
    FItems.insert(FItems.begin() + qBound(0, Index, Count()), item);
    LastAdded = item;
    return item;
}

void THyperVDeviceCollection::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return;
    // Compared before the erase, while the slot still holds the item. A LastAdded left behind
    // would keep the deleted device alive and let GetNew and RefreshIt hand it out as new.
    if (LastAdded == FItems[static_cast<std::size_t>(Index)]) LastAdded.reset();
    FItems.erase(FItems.begin() + Index);
}

// Compares addresses, not contents, so a copy with equal fields is not found; null gives -1.
int THyperVDeviceCollection::IndexOf(const THyperVDeviceItem* AItem) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<std::size_t>(i)].get() == AItem) return i;
    return -1;
}

// The index is neither read nor changed; the answer depends on LastAdded alone and is null after
// Clear or after that item's deletion.
std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::GetNew(int&) const {
    return LastAdded;
}

// The common loop of the lookups. A negative start counts as 0 and a start past the end gives null
// at once. With matches at 1 and 3 among five items, starting at 0 returns index 1, starting at 2
// returns 3, and starting at 4 returns null and leaves the index at 4.
template <class Pred>
std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::Walk(int& StartFomIndex, Pred pred) const {
    for (int i = qMax(0, StartFomIndex); i < Count(); ++i) {
        if (pred(*FItems[static_cast<std::size_t>(i)])) {
            StartFomIndex = i;
            return FItems[static_cast<std::size_t>(i)];
        }
    }
    return nullptr;
}

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::ItemByInstanceID(const QString& AVMName,
                                                                             bool ExactMatch) const {
    // The index is local, so the search begins at the front on each call and further matches
    // cannot be reached through this method.
    int i = 0;
    return Walk(i, [&](const THyperVDeviceItem& d) {
        return ExactMatch ? d.InstanceID == AVMName : rtl::Contains(d.InstanceID, AVMName);
    });
}

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::ItemByElementName(const QString& AVMName,
                                                                              bool ExactMatch) const {
    int i = 0;
    return Walk(i, [&](const THyperVDeviceItem& d) {
        return ExactMatch ? d.ElementName == AVMName : rtl::Contains(d.ElementName, AVMName);
    });
}

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::ItemByElementNameAndResSubType(
    const QString& AVMName, const QString& ResSubType) const {
    int i = 0;
    return Walk(i, [&](const THyperVDeviceItem& d) {
        // The name must be equal apart from case, the subtype only contained; an empty ResSubType
        // finds nothing.
        return d.ElementName.compare(AVMName, Qt::CaseInsensitive) == 0 &&
               ContainsCI(d.ResourceSubType, ResSubType);
    });
}

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::ItemByParent(const QString& ParentID,
                                                                         bool ExactMatch) const {
    int i = 0;
    return Walk(i, [&](const THyperVDeviceItem& d) {
        // The exact mode compares the raw Parent text, while the loose one accepts ParentID in
        // either the stripped or the raw form.
        if (ExactMatch) return d.Parent == ParentID;
        return rtl::Contains(d.ParentAsStrippedString(), ParentID) || rtl::Contains(d.Parent, ParentID);
    });
}

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::ItemByInstanceIDAndParent(
    const QString& InstanceID, const QString& ParentID, bool ExactMatch) const {
    int i = 0;
    return Walk(i, [&](const THyperVDeviceItem& d) {
        // Unlike in ItemByParent, the exact mode also compares the stripped form, so ParentID must
        // be given with single backslashes and without the closing character.
        if (ExactMatch) return d.InstanceID == InstanceID && d.ParentAsStrippedString() == ParentID;
        return rtl::Contains(d.InstanceID, InstanceID) && rtl::Contains(d.ParentAsStrippedString(), ParentID);
    });
}

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::ItemByResourceSubType(
    const QString& AResourceSubType, int& StartFomIndex) const {
    return Walk(StartFomIndex, [&](const THyperVDeviceItem& d) {
        return rtl::Contains(d.ResourceSubType, AResourceSubType);
    });
}

// Gives the item's zero-based rank among the devices of equal ResourceSubType, not its index. For
// the subtypes A, B, A, A the last item has rank 2. An item that is not in the collection gives
// -1, even when others share its subtype.
int THyperVDeviceCollection::ItemIndexByResourceSubType(const THyperVDeviceItem* AItem) const {
    if (!AItem) return -1;
    int rank = 0;
    for (const auto& d : FItems) {
        if (d.get() == AItem) return rank;
        if (d->ResourceSubType == AItem->ResourceSubType) ++rank;
    }
    return -1;
}

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::ItemByResourceSubTypeAndparent(
    const QString& AResourceSubType, const QString& AParent, int& StartFomIndex) const {
    return Walk(StartFomIndex, [&](const THyperVDeviceItem& d) {
        return rtl::Contains(d.ResourceSubType, AResourceSubType) &&
               (d.Parent == AParent || rtl::Contains(d.ParentAsStrippedString(), AParent));
    });
}

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::ItemByResourceSubTypeAndParentAsPath(
    const QString& AResourceSubType, const QString& AParentPath, int& StartFomIndex) const {
    return Walk(StartFomIndex, [&](const THyperVDeviceItem& d) {
        // Only the raw Parent is searched, so AParentPath needs the same backslash doubling as the
        // stored text.
        return rtl::Contains(d.ResourceSubType, AResourceSubType) && rtl::Contains(d.Parent, AParentPath);
    });
}

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::GetChild(const THyperVDeviceItem* AParent,
                                                                     int& StartFomIndex,
                                                                     const QString& AResourceSubType) const {
    if (!AParent) return nullptr;
    return Walk(StartFomIndex, [&](const THyperVDeviceItem& d) {
        // The check for an empty Path keeps this equality from pairing a parent without a path
        // with devices whose Parent is empty.
        const bool child = (!AParent->Path.isEmpty() && d.Parent == AParent->Path) ||
                           rtl::Contains(d.ParentAsStrippedString(), AParent->Path);
        // An empty AResourceSubType lifts the filter, so children of every kind are returned.
        return child && (AResourceSubType.isEmpty() || rtl::Contains(d.ResourceSubType, AResourceSubType));
    });
}

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::GetParent(const THyperVDeviceItem* AItem) const {
    if (!AItem) return nullptr;
    // Stripped once before the walk, since it depends only on AItem and not on the device being
    // tested.
    const QString stripped = AItem->ParentAsStrippedString();
    int i = 0;
    return Walk(i, [&](const THyperVDeviceItem& d) {
        // The reverse of GetChild: a device is the parent when its Path equals the raw Parent or
        // occurs in the stripped one. Devices without a Path are passed over, and the first match
        // wins.
        return !d.Path.isEmpty() && (d.Path == AItem->Parent || rtl::Contains(stripped, d.Path));
    });
}

std::shared_ptr<THyperVDeviceItem> THyperVDeviceCollection::RefreshIt(
    const std::shared_ptr<TVirtualMachineItem>& AMachine, bool WaitForNew) {
    if (!AMachine) return nullptr;
    TKessavar* manager = AMachine->MyBrackwell;
    // Holds the lock just long enough to copy the pointer; the shared pointer keeps the device
    // alive afterwards.
    auto newest = [&] {
        auto lock = engine::ModelLockOf(manager);
        int from = 0;
        return GetNew(from);
    };
    // A sleep that serves hand-overs, so a thread waiting in one never waits for this routine; it
    // ends early when the manager is being destroyed.
    auto pause = [&] {
        ui::WaitUntil([&] { return manager && manager->Destroying(); }, 100, 50, ui::WaitMode::HandOversOnly);
    };
    std::shared_ptr<THyperVServerItem> host;
    QString name;
    {
        // Host and name are copied under the lock, which is released before the host calls, so
        // slow reads never block other users of the model.
        auto lock = engine::ModelLockOf(manager);
        host = AMachine->Host();
        name = AMachine->Name;
    }
    auto read = [&] {
        if (!manager || !host) return;
        // Captures by value because on the UI thread the call runs on a worker that may still be
        // busy when the deadline raises here; references to these locals would then dangle.
        engine::HostCall(host, [manager, host, name] {
            manager->GetVirtualMachineRecourcesInt(wmi::Services(), name, host, nullptr);
            manager->GetVirtualMachineCPUInformationInt(wmi::Services(), host, name);
        });
    };
    pause();
    read();
    std::shared_ptr<THyperVDeviceItem> result = newest();
    // The clock starts after the first pause and read, so the whole call can take longer than
    // RefreshWaitMilliSec.
    const std::int64_t deadline = ui::TickCount() + RefreshWaitMilliSec;
    // Without WaitForNew the loop is skipped and one read is all that happens. A LastAdded left
    // from earlier ends the wait at once, and the conditions are tested only between rounds, so a
    // running read is not cut short.
    while (ui::TickCount() < deadline && WaitForNew && !result && !(manager && manager->Destroying())) {
        pause();
        result = newest();
        read();
    }
    return result;
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<TVirtualSystemSettingDataItem> TVirtualSystemSettingDataCollection::Items(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return FItems[static_cast<std::size_t>(Index)];
}

std::shared_ptr<TVirtualSystemSettingDataItem> TVirtualSystemSettingDataCollection::Add(
    TWMIVersionType AwmiVersion) {
    return Insert(Count(), AwmiVersion);
}

// Clamps Index as the device collection does, but remembers no last item; the caller has to keep
// the returned pointer.
std::shared_ptr<TVirtualSystemSettingDataItem> TVirtualSystemSettingDataCollection::Insert(
    int Index, TWMIVersionType AwmiVersion) {
    auto item = std::make_shared<TVirtualSystemSettingDataItem>();
    item->wmiVersion = AwmiVersion;
    FItems.insert(FItems.begin() + qBound(0, Index, Count()), item);
    return item;
}

void TVirtualSystemSettingDataCollection::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return;
    FItems.erase(FItems.begin() + Index);
}

std::shared_ptr<TVirtualSystemSettingDataItem> TVirtualSystemSettingDataCollection::ItemByInstanceID(
    const QString& AInstanceID, int& SIndex) const {
    // Follows the same index protocol as the device lookups: a hit stores its own position, a miss
    // leaves SIndex unchanged, and the caller adds one to continue.
    for (int i = qMax(0, SIndex); i < Count(); ++i) {
        if (FItems[static_cast<std::size_t>(i)]->InstanceID == AInstanceID) {
            SIndex = i;
            return FItems[static_cast<std::size_t>(i)];
        }
    }
    return nullptr;
}

std::shared_ptr<TVirtualSystemSettingDataItem> TVirtualSystemSettingDataCollection::ItemByParent(
    const QString& AInstanceID, int& SIndex) const {
    for (int i = qMax(0, SIndex); i < Count(); ++i) {
        // Containment, not equality, because Parent holds the parent's id inside a longer text.
        // Repeated calls list all direct children of a snapshot.
        if (rtl::Contains(FItems[static_cast<std::size_t>(i)]->Parent, AInstanceID)) {
            SIndex = i;
            return FItems[static_cast<std::size_t>(i)];
        }
    }
    return nullptr;
}
