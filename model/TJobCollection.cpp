// The manager's list of tracked jobs.
#include "model/TJobItem.h"

#include "platform/rtl/Guid.h"

#include <algorithm>

// Keeps an ordered list of shared jobs, with FMutex held for each access to FItems. Both Add
// overloads and the short Insert end in the four-argument Insert, which builds and places the job;
// AddUnlessListed appends on its own after a duplicate check. Jobs leave as shared pointers, so
// they stay valid after the lock is released.
int TJobCollection::Count() const {
    std::scoped_lock lock(FMutex);
    return static_cast<int>(FItems.size());
}

std::shared_ptr<TJobItem> TJobCollection::Items(int Index) const {
    std::scoped_lock lock(FMutex);
    // Count locks separately, so its answer may be stale by now; an index out of range gives null.
    return Index >= 0 && Index < static_cast<int>(FItems.size()) ? FItems[Index] : nullptr;
}

std::vector<std::shared_ptr<TJobItem>> TJobCollection::Snapshot() const {
    std::scoped_lock lock(FMutex);
    // The copied list can be walked without the lock, but its jobs are shared.
    return FItems;
}

std::shared_ptr<TJobItem> TJobCollection::Add(const std::shared_ptr<THyperVServerItem>& AServer) {
    return Insert(-1, AServer);
}

std::shared_ptr<TJobItem> TJobCollection::Add(const std::shared_ptr<THyperVServerItem>& AServer,
                                              const QString& aGUID, const QString& aRegKey) {
    return Insert(-1, AServer, aGUID, aRegKey);
}

std::shared_ptr<TJobItem> TJobCollection::Insert(int Index,
                                                 const std::shared_ptr<THyperVServerItem>& AServer) {
    const QString guid = rtl::CreateGuidNoBraces();
    // A key under LogKey is deleted when the job finishes.
    return Insert(Index, AServer, guid, TJobItem::LogKey + u'\\' + guid);
}

std::shared_ptr<TJobItem> TJobCollection::Insert(int Index, const std::shared_ptr<THyperVServerItem>& AServer,
                                                 const QString& aGUID, const QString& aRegKey) {
    auto job = std::make_shared<TJobItem>(AServer, aGUID, aRegKey);
    std::scoped_lock lock(FMutex);
    // With three jobs, -1 or 4 becomes 3, which appends. Duplicate GUIDs are not checked here.
    if (Index < 0 || Index > static_cast<int>(FItems.size())) Index = static_cast<int>(FItems.size());
    FItems.insert(FItems.begin() + Index, job);
    return job;
}

std::shared_ptr<TJobItem> TJobCollection::ItemByGUID(const QString& AGUID) const {
    std::scoped_lock lock(FMutex);
    const auto it = std::find_if(FItems.begin(), FItems.end(), [&](const std::shared_ptr<TJobItem>& j) {
        return j->JobGUID.compare(AGUID, Qt::CaseInsensitive) == 0;
    });
    return it == FItems.end() ? nullptr : *it;
}

std::shared_ptr<TJobItem> TJobCollection::AddUnlessListed(const std::shared_ptr<THyperVServerItem>& AServer,
                                                          const QString& aGUID, const QString& aRegKey) {
    auto job = std::make_shared<TJobItem>(AServer, aGUID, aRegKey);
    // One lock spans search and append, so two callers cannot both add the same GUID.
    std::scoped_lock lock(FMutex);
    for (const auto& j : FItems)
        if (j->JobGUID.compare(aGUID, Qt::CaseInsensitive) == 0) return nullptr;
    FItems.push_back(job);
    return job;
}
