// A host's virtual switch ports as the port discovery last saw them. Owned by the host item, which
// owns its items through shared_ptr, so a window holding one across a pass never holds a freed
// object. Callers hold the manager's model lock.
#pragma once

#include "model/ModelTypes.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

// One switch port. Texts are WMI value texts; the integers are those texts as numbers (0 when a
// text is no 32-bit integer).
class THyperVNWSwitchPortItem {
public:
    THyperVNWSwitchPortItem();  // LastPoll now

    QString Path;  // the port's own object path
    // Both generations.
    QString Caption, CreationClassName, Description, ElementName;
    QString Name;  // the port id
    QString StatusDescriptions, SystemCreationClassName;
    QString SystemName;  // the id of the switch the port belongs to
    QString TimeOfLastStateChange;
    int EnabledDefault = 0, EnabledState = 0, HealthState = 0, OperationalStatus = 0, OtherEnabledState = 0,
        PortNumber = 0, Status = 0, VMQOffloadUsage = 0;
    // First generation only.
    QString AllowMacSpoofing, BroadcastResetSupported, InstallDate, NameFormat, OtherTypeDescription,
        ScopeOfResidence;
    int ChimneyOffloadLimit = 0, ChimneyOffloadUsage = 0, ChimneyOffloadWeight = 0, ProtocolIFType = 0,
        ProtocolType = 0, RequestedState = 0, VMQOffloadLimit = 0, VMQOffloadWeight = 0;

    TWMIVersionType wmiVersion = wmi2008;  // the host's generation when the item was added
    QDateTime LastPoll;                    // the start of the last pass that saw the port
};

class THyperVNWSwitchPortCollection {
public:
    std::shared_ptr<THyperVNWSwitchPortItem> NewItem;  // made by the last Add or Insert

    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<THyperVNWSwitchPortItem> Items(int Index) const;  // null out of range
    std::shared_ptr<THyperVNWSwitchPortItem> Add(TWMIVersionType AwmiVersion);
    std::shared_ptr<THyperVNWSwitchPortItem> Insert(int Index, TWMIVersionType AwmiVersion);
    void Delete(int Index);
    int IndexOf(const THyperVNWSwitchPortItem* AItem) const;  // -1 when not here

    // Null when nothing matches.
    std::shared_ptr<THyperVNWSwitchPortItem> ItemByName(const QString& ASWName) const;  // ignoring case
    std::shared_ptr<THyperVNWSwitchPortItem> ItemByElementName(const QString& AElementName) const;  // exact
    std::shared_ptr<THyperVNWSwitchPortItem> ItemByPath(const QString& APath) const;                // exact
    // The first port at or after StartFomIndex whose SystemName is exactly ASystemName; StartFomIndex
    // becomes its index. Null (StartFomIndex unchanged) when none, also when StartFomIndex is past
    // the last port. Walk a switch's ports by calling again with the index plus one.
    std::shared_ptr<THyperVNWSwitchPortItem> ItemBySwitch(const QString& ASystemName,
                                                          int& StartFomIndex) const;

    // The start of the last pass whose result the collection holds; a pass that began before it
    // stores nothing, so an overlapping older pass never brings back what a newer one dropped.
    QDateTime LastPass;

private:
    std::vector<std::shared_ptr<THyperVNWSwitchPortItem>> FItems;
};
