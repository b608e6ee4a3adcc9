// Every kernel-streaming object the driver may name, by the address the driver
// holds: KSDEVICE, factory, KSFILTER, KSPIN, file object, event entry and the
// pins' leading-edge stream pointers. Entry points look objects up here before
// they touch them, so an address that no longer names a live object (a pin
// closed meanwhile, an event entry already freed) is recognised instead of
// dereferenced. The table's lock never calls out: it is safe at DISPATCH_LEVEL
// and from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/ks.h"

namespace host::ks {

enum class ObjectKind { Device, Factory, Filter, Pin, File, EventEntry, StreamPointer };

class ObjectTable {
  public:
    // `device` is the KS device the object belongs to (KsGetDevice); `keep`
    // holds the object alive while it is listed.
    void Add(const void* address, ObjectKind kind, PKSDEVICE device,
             std::shared_ptr<void> keep = nullptr);
    void Remove(const void* address);

    bool Contains(const void* address, ObjectKind kind) const;
    // The listed object, when it is of `kind`; null otherwise.
    template <class T>
    std::shared_ptr<T> Find(const void* address, ObjectKind kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = objects_.find(address);
        if (found == objects_.end() || found->second.kind != kind) return nullptr;
        return std::static_pointer_cast<T>(found->second.keep);
    }
    // The KS device of a device, factory, filter or pin; null for anything else.
    PKSDEVICE DeviceOf(const void* address) const;
    size_t Size() const;
    size_t Count(ObjectKind kind) const;

  private:
    struct Entry {
        ObjectKind kind;
        PKSDEVICE device;
        std::shared_ptr<void> keep;
    };
    mutable std::mutex mutex_;
    std::unordered_map<const void*, Entry> objects_;
};

}  // namespace host::ks
