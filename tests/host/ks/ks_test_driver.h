// A minimal kernel-streaming minidriver for the PnP harness tests. It talks to
// its device only through the platform: Start reads the device descriptor with
// a synchronous URB, and the script can make it configure the device, send a
// "firmware" packet, keep a read pending, create a filter factory or misbehave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bda.h"
#include "platform/ks.h"

namespace ks_test {

struct DriverScript {
    NTSTATUS add_status = STATUS_SUCCESS;
    NTSTATUS start_status = STATUS_SUCCESS;
    // Start of a device with this product id configures it and sends one
    // packet on its bulk OUT pipe, as a firmware download ends.
    uint16_t firmware_product = 0;
    // Start configures the device and leaves a read pending on its interrupt
    // pipe; Stop cancels it.
    bool keep_read = false;
    bool create_factory = false;
    bool stop_returns_raised = false;

    std::vector<std::string> log;  // what the driver saw, in order
    uint16_t vendor_seen = 0;
    uint16_t product_seen = 0;
};

extern DriverScript g_script;

extern const KSDEVICE_DESCRIPTOR kTestDeviceDescriptor;
extern const KSDEVICE_DESCRIPTOR kAddOnlyDeviceDescriptor;
extern const KSFILTER_DESCRIPTOR kInitialFilterDescriptor;
extern const KSFILTER_DESCRIPTOR kTemplateFilterDescriptor;
extern const BDA_FILTER_TEMPLATE kFilterTemplate;

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
NTSTATUS AddOnlyDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
NTSTATUS FailingDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

}  // namespace ks_test
