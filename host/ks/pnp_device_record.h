// What the PnP harness keeps per KSDEVICE. Private to host/ks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/ks/ks_objects.h"
#include "host/ks/pnp_harness.h"

namespace host::ks {

struct PnpHarness::DeviceRecord {
    DeviceHandle handle = kNoDevice;
    usb::PortId port = 0;
    PDEVICE_OBJECT pdo = nullptr;
    PDEVICE_OBJECT fdo = nullptr;
    std::unique_ptr<KSDEVICE> ksdevice;  // null once removed
    bool present = false;
    NTSTATUS last_start = STATUS_PENDING;
    // Kernel streaming's side: device mutex, factories and their filters.
    std::shared_ptr<DeviceNode> node;
    bool removal_pending = false;  // SurpriseRemoval done, Remove waits for open filters
    bool departed = false;         // left the bus: its PDO goes once Remove is done

    const KSDEVICE_DISPATCH* dispatch() const {
        if (!ksdevice || ksdevice->Descriptor == nullptr) return nullptr;
        return ksdevice->Descriptor->Dispatch;
    }
};

// "0xC000009A", as the history shows results.
std::string StatusText(NTSTATUS status);

}  // namespace host::ks
