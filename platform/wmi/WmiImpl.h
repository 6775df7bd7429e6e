// Private to the WMI layer: the shared state behind an Object handle and the query texts that
// Object and Services both build.
#pragma once

#include "platform/wmi/Wmi.h"

#include <mutex>

namespace wmi {

struct ObjectImpl {
    ObjectImpl(std::shared_ptr<const ObjectData> data, std::shared_ptr<ProviderSession> session)
        : Session(std::move(session)), FData(std::move(data)) {}

    std::shared_ptr<const ObjectData> Snapshot() const {
        std::scoped_lock lock(FLock);
        return FData;
    }
    // Changes a private copy and publishes it: a snapshot handed out earlier never changes.
    template <class F>
    void Modify(F&& change) {
        std::scoped_lock lock(FLock);
        auto copy = std::make_shared<ObjectData>(*FData);
        change(*copy);
        FData = std::move(copy);
    }

    const std::shared_ptr<ProviderSession> Session;  // null for an embedded object

private:
    mutable std::mutex FLock;
    std::shared_ptr<const ObjectData> FData;  // never null
};

QString AssociatorsQuery(const QString& path, const QString& assocClass, const QString& resultClass,
                         const QString& resultRole, const QString& role);
QString ReferencesQuery(const QString& path, const QString& resultClass, const QString& role);

}  // namespace wmi
