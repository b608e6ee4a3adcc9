/*
 * Sets up the kernel mutexes and list head that the object structs embed. It also counts open
 * filters and pin instances under the owning object's state_mutex.
 */
#include "host/ks/ks_objects.h"

namespace host::ks {

EventList::EventList() {
    KeInitializeMutex(&mutex, 0);
    InitializeListHead(&head);
}

DeviceNode::DeviceNode(DeviceHandle handle, PKSDEVICE ksdevice, PDEVICE_OBJECT fdo)
    : handle(handle), ksdevice(ksdevice), fdo(fdo) {
    KeInitializeMutex(&mutex, 0);
}

DeviceNode::~DeviceNode() = default;

size_t DeviceNode::OpenFilters() {
    std::lock_guard<std::mutex> lock(state_mutex);
    size_t open = 0;
    // Expired weak entries and filter files that are no longer open are skipped.
    for (const auto& weak : filter_files) {
        auto file = weak.lock();
        if (file && file->open) ++open;
    }
    return open;
}

FilterObject::FilterObject() {
    KeInitializeMutex(&control_mutex, 0);
}

size_t FilterObject::PinInstances(ULONG pin_id) {
    std::lock_guard<std::mutex> lock(state_mutex);
    auto found = pins.find(pin_id);
    // find rather than operator[], so an unknown id counts 0 without adding an entry to pins.
    return found == pins.end() ? 0 : found->second.size();
}

}  // namespace host::ks
