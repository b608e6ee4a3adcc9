/*
 * Keeps one entry per address, holding its kind, the KS device it belongs to and an optional
 * shared reference that keeps the object alive while it is listed. Every operation takes the same
 * mutex for its whole body, so lookups, adds and removals on different threads see one consistent
 * map.
 */
#include "host/ks/object_table.h"

namespace host::ks {

void ObjectTable::Add(const void* address, ObjectKind kind, PKSDEVICE device,
                      std::shared_ptr<void> keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adding at an address already listed replaces that entry; the old entry's reference is
    // dropped here, while the lock is still held.
    objects_[address] = Entry{kind, device, std::move(keep)};
}

void ObjectTable::Remove(const void* address) {
    std::shared_ptr<void> keep;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = objects_.find(address);
        if (found == objects_.end()) return;
        // Moving the reference into a local makes it outlive the lock scope, so the object's
        // destructor runs only after the mutex is released.
        keep = std::move(found->second.keep);
        objects_.erase(found);
    }
    // The object may go with its last reference here, outside the lock.
}

bool ObjectTable::Contains(const void* address, ObjectKind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = objects_.find(address);
    return found != objects_.end() && found->second.kind == kind;
}

PKSDEVICE ObjectTable::DeviceOf(const void* address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = objects_.find(address);
    if (found == objects_.end()) return nullptr;
    // Only these four kinds carry a device; a listed file object, event entry or stream pointer
    // gives null here, the same as an unlisted address.
    switch (found->second.kind) {
        case ObjectKind::Device:
        case ObjectKind::Factory:
        case ObjectKind::Filter:
        case ObjectKind::Pin:
            return found->second.device;
        default:
            return nullptr;
    }
}

size_t ObjectTable::Count(ObjectKind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& entry : objects_)
        if (entry.second.kind == kind) ++count;
    return count;
}

size_t ObjectTable::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return objects_.size();
}

}  // namespace host::ks
