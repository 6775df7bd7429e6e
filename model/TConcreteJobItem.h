// A host's WMI jobs as last polled, as far as the machines' job lines read them. The host job
// poll fills this collection (newest first); until it runs, it stays empty.
// Owned by the host item; callers hold the model lock.
#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

class TConcreteJobItem {
public:
    QString InstanceID;
    QString Caption;
    QString ComputerSystemName;        // the machine id the job works on
    int PercentComplete = 0;
    int JobState = 0;
    QString JobStatus;
    QString ErrorSummaryDescription;
    QDateTime LastPoll;
};

class TConcreteJobCollection {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<TConcreteJobItem> Items(int Index) const {
        return Index < 0 || Index >= Count() ? nullptr : FItems[static_cast<std::size_t>(Index)];
    }
    std::shared_ptr<TConcreteJobItem> Add() { return Insert(Count()); }
    std::shared_ptr<TConcreteJobItem> Insert(int Index) {
        auto item = std::make_shared<TConcreteJobItem>();
        FItems.insert(FItems.begin() + qBound(0, Index, Count()), item);
        return item;
    }
    void Delete(int Index) {
        if (Index >= 0 && Index < Count()) FItems.erase(FItems.begin() + Index);
    }
    void Clear() { FItems.clear(); }
    // The first job at or after StartIndex that works on that machine (ignoring case); StartIndex
    // becomes its index. Null when none (StartIndex unchanged).
    std::shared_ptr<TConcreteJobItem> ItemByComputerSystemName(const QString& AName, int& StartIndex) const {
        for (int i = qMax(0, StartIndex); i < Count(); ++i) {
            if (FItems[static_cast<std::size_t>(i)]->ComputerSystemName.compare(AName, Qt::CaseInsensitive) == 0) {
                StartIndex = i;
                return FItems[static_cast<std::size_t>(i)];
            }
        }
        return nullptr;
    }

private:
    std::vector<std::shared_ptr<TConcreteJobItem>> FItems;
};

// The manager's tracked jobs. The tracked-job model fills this in; here it holds nothing yet.
class TJobCollection {
public:
    int Count() const { return 0; }
};

// A host's virtual switches and switch ports; filled by the switch discovery, empty until then.
class THyperVNWSwitchCollection {
public:
    int Count() const { return 0; }
};
class THyperVNWSwitchPortCollection {
public:
    int Count() const { return 0; }
};
