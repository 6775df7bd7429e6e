// One external network adapter of a host, with its IP configuration, as the adapter list of the
// host inventory reports it; and that list, which owns its entries. Plain values; any thread.
#pragma once

#include <QString>

#include <memory>
#include <utility>
#include <vector>

class TNWAdaptersObject {
public:
    QString ElementName;  // the adapter's display name, also its entry's text
    QString ID;           // the adapter's setting id: its port's DeviceID without "Microsoft:"
    // The IP configuration's value texts (several values joined by "|"); empty without one.
    QString IP, Mask, MAC, GateWay;
};

// Entries in order: the adapter's display text and its object.
using TNWAdapterList = std::vector<std::pair<QString, std::shared_ptr<TNWAdaptersObject>>>;
