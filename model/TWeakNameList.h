// A name list of the model: entries of a name and a weak link to an item that one of the manager's
// collections owns. The list never owns its items; every entry is checked at each use. Callers
// hold the model lock. TVMList and TServerList are such lists, each with its own rules for what an
// entry keeps and what listing one changes in the item.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <memory>
#include <vector>

template <class T>
class TWeakNameList {
public:
    std::shared_ptr<T> Items(int Index) const {  // null out of range or gone
        if (!InRange(Index)) return nullptr;
        return FEntries[static_cast<std::size_t>(Index)].Item.lock();
    }
    QString Strings(int Index) const {  // the name it was listed under
        if (!InRange(Index)) return {};
        return FEntries[static_cast<std::size_t>(Index)].Name;
    }
    int IndexOf(const std::shared_ptr<T>& AItem) const {
        for (std::size_t i = 0; i < FEntries.size(); ++i)
            if (FEntries[i].Item.lock() == AItem) return static_cast<int>(i);
        return -1;
    }

protected:
    struct Entry {
        QString Name;
        std::weak_ptr<T> Item;
    };

    bool InRange(int Index) const { return Index >= 0 && Index < static_cast<int>(FEntries.size()); }
    int Size() const { return static_cast<int>(FEntries.size()); }

    // Walks the entries from the last to the first and drops each one `keep` refuses; the
    // number left.
    template <class Keep>
    int Sweep(Keep keep) {
        for (std::size_t i = FEntries.size(); i-- > 0;)
            if (!keep(FEntries[i])) FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
        return static_cast<int>(FEntries.size());
    }
    // The first live item that `match` accepts.
    template <class Match>
    std::shared_ptr<T> FirstItem(Match match) const {
        for (const auto& e : FEntries)
            if (auto item = e.Item.lock(); item && match(*item)) return item;
        return nullptr;
    }
    // The item of the first entry whose listed name `match` accepts (null when that item is gone).
    template <class Match>
    std::shared_ptr<T> FirstListed(Match match) const {
        for (const auto& e : FEntries)
            if (match(e.Name)) return e.Item.lock();
        return nullptr;
    }
    // Index bounded to the list.
    void InsertEntry(int Index, const QString& AName, const std::shared_ptr<T>& AItem) {
        Index = qBound(0, Index, static_cast<int>(FEntries.size()));
        FEntries.insert(FEntries.begin() + Index, Entry{AName, AItem});
    }
    void AppendEntry(const QString& AName, const std::shared_ptr<T>& AItem) {
        FEntries.push_back(Entry{AName, AItem});
    }
    void EraseAt(int Index) { FEntries.erase(FEntries.begin() + Index); }
    template <class Pred>
    void EraseIf(Pred pred) {
        std::erase_if(FEntries, pred);
    }

private:
    std::vector<Entry> FEntries;
};
