// A host's virtual switches as the switch discovery last saw them, each classified external
// (bound to a physical adapter), internal (a port to the host's own operating system) or private.
// Owned by the host item, which owns its items through shared_ptr, so a window holding one across
// a pass never holds a freed object. Callers hold the manager's model lock.
#pragma once

#include "model/ModelTypes.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

// One virtual switch. Texts are WMI value texts; the integers are those texts as numbers (0 when a
// text is no 32-bit integer).
class THyperVNWSwitchItem {
public:
    THyperVNWSwitchItem();  // LastPoll now

    // Both generations.
    QString Caption, CreationClassName, Dedicated, Description;
    QString ElementName;  // display name
    QString Roles, IdentifyingDescriptions, InstallDate, PrimaryOwnerContact, PrimaryOwnerName, Status,
        StatusDescriptions, TimeOfLastStateChange;
    QString Name;  // the switch id
    QString NameFormat, OtherDedicatedDescriptions, OtherIdentifyingInfo, PowerManagementCapabilities;
    int EnabledDefault = 0, EnabledState = 0, HealthState = 0, MaxVMQOffloads = 0, OperationalStatus = 0,
        OtherEnabledState = 0, RequestedState = 0, ResetCapability = 0;
    // First generation only.
    QString ScopeOfResidence;
    int MaxChimneyOffloads = 0, NumLearnableAddresses = 0;

    // Classification.
    bool HasInternalInterface = false;  // a port to the host's management operating system
    bool HasExternalInterFace = false;  // a port to a physical adapter
    QString ExtNWCardName;              // that adapter's display name; empty for a switch without one
    QString ExternalEthernetportDevID;  // that adapter's device id (second generation)
    QString InternalEthernetportDevID;  // not written by the discovery

    TWMIVersionType wmiVersion = wmi2008;  // the host's generation when the item was added
    QDateTime LastPoll;                    // the start of the last pass that saw the switch
};

class THyperVNWSwitchCollection {
public:
    std::shared_ptr<THyperVNWSwitchItem> NewItem;  // made by the last Add or Insert

    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<THyperVNWSwitchItem> Items(int Index) const;  // null out of range
    std::shared_ptr<THyperVNWSwitchItem> Add(TWMIVersionType AwmiVersion);
    std::shared_ptr<THyperVNWSwitchItem> Insert(int Index, TWMIVersionType AwmiVersion);
    void Delete(int Index);
    int IndexOf(const THyperVNWSwitchItem* AItem) const;  // -1 when not here

    // The first item with that Name / ElementName, both ignoring case; null when none.
    std::shared_ptr<THyperVNWSwitchItem> ItemByName(const QString& ASWName) const;
    std::shared_ptr<THyperVNWSwitchItem> ItemByElementName(const QString& AElementName) const;

    // The start of the last pass whose result the collection holds; a pass that began before it
    // stores nothing, so an overlapping older pass never brings back what a newer one dropped.
    QDateTime LastPass;

private:
    std::vector<std::shared_ptr<THyperVNWSwitchItem>> FItems;
};
