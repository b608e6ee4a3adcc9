// The host objects behind kernel streaming's structures. Each owns the
// structure the driver sees (KSFILTER, KSPIN, the event entry) and keeps
// beside it what kernel streaming needs: the filter's control mutex, its pins
// by pin id, its bound BDA template and change transaction; the pin's frames;
// each object's event list and the mutex that guards it.
//
// Lifetimes: objects are shared. A filter or pin leaves the object table when
// it closes (the driver can no longer name it), but its memory stays until the
// device goes and no client holds its file object, so that a late call from a
// completion on another processor finds nothing instead of freed memory. Pin
// frames have a life of their own (frame_pool.h).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "host/ks/pnp_harness.h"
#include "platform/bda.h"

namespace host::ks {

class FramePool;
struct FilterObject;
struct PinObject;
struct EventEntryObject;

// An object's enabled events. `mutex` guards `head` (the list the driver's
// remove handler unlinks from) and `entries`; it is held around the add and
// remove handlers, which therefore run at PASSIVE_LEVEL and may wait.
struct EventList {
    EventList();
    KMUTEX mutex;
    LIST_ENTRY head;
    std::vector<std::shared_ptr<EventEntryObject>> entries;
};

// One enabled event. The driver sees `entry()`, followed by the item's
// ExtraEntryData bytes.
struct EventEntryObject {
    std::unique_ptr<uint64_t[]> storage;
    KSEVENTDATA data{};                 // the host's copy; entry()->EventData points here
    const void* client_data = nullptr;  // the client's KSEVENTDATA, which names it in a disable
    std::shared_ptr<_FILE_OBJECT> file;
    EventList* list = nullptr;
    std::atomic<uint64_t> signals{0};
    // Signals given while the caller held a spin lock: the client's thread
    // that wakes may run before that lock is dropped, and a driver that calls
    // back into kernel streaming under its own lock risks a deadlock.
    std::atomic<uint64_t> signals_under_spin_lock{0};
    std::atomic<bool> enabled{false};
    bool linked = false;  // KsDefaultAddEventHandler put it on the list

    PKSEVENT_ENTRY entry() { return reinterpret_cast<PKSEVENT_ENTRY>(storage.get()); }
};

// What kernel streaming keeps per device.
struct DeviceNode {
    DeviceNode(DeviceHandle handle, PKSDEVICE ksdevice, PDEVICE_OBJECT fdo);
    ~DeviceNode();

    DeviceHandle handle;
    PKSDEVICE ksdevice;
    PDEVICE_OBJECT fdo;
    KMUTEX mutex;  // the device mutex
    std::vector<std::unique_ptr<_KSFILTERFACTORY>> factories;

    // Guarded by state_mutex, which is never held across a callout.
    std::mutex state_mutex;
    bool accepting = true;  // new filters may open (false once the device is gone)
    std::vector<std::weak_ptr<_FILE_OBJECT>> filter_files;  // open filter file objects
    // Called (from the close of the last open filter) while a removal waits for it.
    std::function<void()> on_last_close;

    size_t OpenFilters();
};

struct FilterObject {
    FilterObject();
    KSFILTER ks{};
    _KSFILTERFACTORY* factory = nullptr;
    DeviceNode* device = nullptr;
    KMUTEX control_mutex;
    EventList events;

    // Guarded by state_mutex, which is never held across a callout.
    std::mutex state_mutex;
    const BDA_FILTER_TEMPLATE* bound_template = nullptr;
    bool changes_pending = false;
    std::vector<std::pair<ULONG, ULONG>> joined_pins;  // CREATE_TOPOLOGY's input/output pairs
    std::map<ULONG, std::vector<std::shared_ptr<PinObject>>> pins;  // open pins by pin id
    std::vector<std::shared_ptr<PinObject>> closed_pins;
    bool open = false;

    size_t PinInstances(ULONG pin_id);
};

struct PinObject {
    KSPIN ks{};
    FilterObject* filter = nullptr;
    std::vector<uint64_t> format;       // ConnectionFormat's storage
    std::shared_ptr<FramePool> frames;  // null for a pin without allocator framing
    EventList events;
    bool open = false;
};

enum class FileKind { Filter, Pin };

}  // namespace host::ks

// A filter factory of a device; opaque to the driver.
struct _KSFILTERFACTORY {
    host::ks::DeviceNode* device = nullptr;
    ULONG index = 0;
    const KSFILTER_DESCRIPTOR* initial_descriptor = nullptr;
    const BDA_FILTER_TEMPLATE* bda_template = nullptr;
    const KSFILTER_DESCRIPTOR* cached_descriptor = nullptr;  // BdaFilterFactoryUpdateCacheData
    unsigned cache_updates = 0;
    std::vector<std::shared_ptr<host::ks::FilterObject>> filters;  // open
    std::vector<std::shared_ptr<host::ks::FilterObject>> closed_filters;
};

// A client's open filter or pin; opaque to the driver. Created by the client
// side of the I/O manager (file_objects.h), made to stand for a filter or pin
// by IRP_MJ_CREATE and released by IRP_MJ_CLOSE.
struct _FILE_OBJECT {
    PDEVICE_OBJECT DeviceObject = nullptr;
    PFILE_OBJECT RelatedFileObject = nullptr;  // a pin's filter

    host::ks::FileKind kind = host::ks::FileKind::Filter;
    host::ks::DeviceNode* device = nullptr;
    // The create request: the factory of a filter; the pin id and format of a pin.
    ULONG factory_index = 0;
    ULONG pin_id = 0;
    std::vector<uint64_t> format;
    ULONG format_size = 0;

    std::shared_ptr<host::ks::FilterObject> filter;  // a pin's file names its filter too
    std::shared_ptr<host::ks::PinObject> pin;
    std::shared_ptr<_FILE_OBJECT> parent;  // a pin's filter file stays until the pin closes
    std::vector<std::weak_ptr<_FILE_OBJECT>> children;  // a filter's open pin files
    bool open = false;                                  // IRP_MJ_CREATE succeeded
    bool handle_closed = false;                         // the client let go
    bool close_sent = false;                            // IRP_MJ_CLOSE went out
};
