// The recorder of what a world received.
#include "hostsim/Recorder.h"

#include "platform/ui/Clock.h"

namespace hostsim {

void Recorder::Add(Record record) {
    record.Tick = ui::TickCount();
    std::scoped_lock lock(FMutex);
    if (FEnabled) FRecords.push_back(std::move(record));
}

std::vector<Record> Recorder::All() const {
    std::scoped_lock lock(FMutex);
    return FRecords;
}

std::vector<Record> Recorder::OfKind(Record::Kind kind) const {
    std::scoped_lock lock(FMutex);
    std::vector<Record> list;
    for (const auto& r : FRecords)
        if (r.kind == kind) list.push_back(r);
    return list;
}

void Recorder::Clear() {
    std::scoped_lock lock(FMutex);
    FRecords.clear();
}

void Recorder::SetEnabled(bool enabled) {
    std::scoped_lock lock(FMutex);
    FEnabled = enabled;
}

}  // namespace hostsim
