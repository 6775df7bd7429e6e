// A host's WMI jobs as its polling thread last saw them (TConcreteJobCollection, newest first with
// running jobs gathered at the top).
// Owned by the host item; callers hold the manager's model lock.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

// One WMI job of a host. Texts are WMI value texts; the three times are local date-time texts.
class TConcreteJobItem {
public:
    QString Caption, Description, ElementName, InstanceID, Name, Owner, Notify, OperationalStatus,
        StatusDescriptions, Status, JobStatus, ErrorDescription, ErrorSummaryDescription, OtherRecoveryAction;
    QString ScheduledStartTime, ElapsedTime, RunStartInterval, UntilTime;  // raw CIM texts
    QString TimeSubmitted, StartTime, TimeOfLastStateChange;               // local date-time texts
    int HealthState = 0, JobRunTimes = 0, RunMonth = 0, RunDay = 0, RunDayOfWeek = 0, LocalOrUtcTime = 0,
        Priority = 0, PercentComplete = 0, DeleteOnCompletion = 0, ErrorCode = 0, RecoveryAction = 0,
        JobState = 0, Cancellable = 0;
    QString ComputerSystemName;  // the id of the machine the job works on
    // Migration jobs only.
    QString DestinationHost, NewSystemSettingData, NewResourceSettingData;
    int MigrationType = 0;
    QDateTime CreatedDateTime;  // when a poll first saw the job
    QDateTime LastPoll;         // the start of the last pass that saw it
};

class TConcreteJobCollection {
public:
    std::shared_ptr<TConcreteJobItem> NewJob;  // made by the last Add or Insert

    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<TConcreteJobItem> Items(int Index) const {
        return Index < 0 || Index >= Count() ? nullptr : FItems[static_cast<std::size_t>(Index)];
    }
    // A new item (CreatedDateTime now) appended, or placed at Index.
    std::shared_ptr<TConcreteJobItem> Add() { return Insert(Count()); }
    std::shared_ptr<TConcreteJobItem> Insert(int Index);
    void Delete(int Index) {
        if (Index >= 0 && Index < Count()) FItems.erase(FItems.begin() + Index);
    }
    void Clear() { FItems.clear(); }
    // Swaps the item at Index with the one above it.
    void MoveUp(int Index);
    int IndexOf(const std::shared_ptr<TConcreteJobItem>& AItem) const;
    // The first item with exactly that instance id; null when none.
    std::shared_ptr<TConcreteJobItem> ItemByInstanceID(const QString& AInstanceID) const;
    // The first job at or after StartIndex that works on that machine id (ignoring case); StartIndex
    // becomes its index. Null when none (StartIndex unchanged).
    std::shared_ptr<TConcreteJobItem> ItemByComputerSystemName(const QString& AName, int& StartIndex) const;

private:
    std::vector<std::shared_ptr<TConcreteJobItem>> FItems;
};
