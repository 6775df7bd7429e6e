// One external network adapter of a host, with its IP configuration, as the adapter list of the
// host inventory reports it; and that list, which owns its entries. Plain values; any thread.
#pragma once

#include <QString>

#include <memory>
#include <utility>
#include <vector>

class TNWAdaptersObject {
public:
    QString ID, ElementName;
};

// Entries in order: the adapter's display text and its object.
using TNWAdapterList = std::vector<std::pair<QString, std::shared_ptr<TNWAdaptersObject>>>;
