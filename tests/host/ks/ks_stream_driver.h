// A small BDA minidriver for the kernel-streaming tests, shaped like a tuner:
// an initial filter descriptor with the antenna input pin (0) and a template
// with the antenna pin and the transport output pin (1), eight nodes on one
// chain, one pin pairing with its topology joint at connection 1 (node 0 is
// controlled through pin 0, nodes 1 to 7 through pin 1). It talks to the
// platform only, and logs what it is asked, with the IRQL, in `log`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/bda.h"

namespace ks_stream {

DEFINE_PLATFORM_GUID(kFilterSet, 0x6B1A0001, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 1);
DEFINE_PLATFORM_GUID(kSharedSet, 0x6B1A0002, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 2);
DEFINE_PLATFORM_GUID(kTemplateSet, 0x6B1A0003, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 3);
DEFINE_PLATFORM_GUID(kNodeSet, 0x6B1A0004, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 4);
DEFINE_PLATFORM_GUID(kTestMethodSet, 0x6B1A0005, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 5);
DEFINE_PLATFORM_GUID(kTestEventSet, 0x6B1A0006, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 6);

// kFilterSet ids.
enum : ULONG {
    kValue = 0,       // get and set, a ULONG
    kEightBytes = 1,  // get only, MinData 8
    kSetOnly = 2,     // set only, a ULONG
    kOverclaim = 3,   // get: writes 4 bytes, claims 64
    kUsbRead = 4,     // get: reads the device descriptor synchronously, waits 1 ms, answers
                      // the read's status
};
// kTestEventSet ids.
enum : ULONG {
    kDriverEvent = 0,   // the driver's add and remove handlers
    kDefaultEvent = 1,  // no handlers: the platform's defaults
};
constexpr ULONG kEventExtraBytes = 16;
constexpr ULONG kNodeCount = 8;

struct Script {
    NTSTATUS filter_create_status = STATUS_SUCCESS;
    bool bind_template = true;  // filter Create calls BdaInitFilter
    // The pin's SetDeviceState fails with `fail_status` on the step into this state.
    int fail_state = -1;
    NTSTATUS fail_status = STATUS_UNSUCCESSFUL;
    ULONG value = 0;
    ULONG node_values[kNodeCount] = {};
    // Runs inside the event remove handler, before it unlinks the entry.
    std::function<void()> on_remove;
    // Runs inside every pin callback and property handler, with its name.
    std::function<void(const std::string&)> observe;
    PKSEVENT_ENTRY added_entry = nullptr;  // the last entry the add handler saw
    // What the last pin Create found of its filter: through its request, and
    // as the pin's parent.
    PKSFILTER create_request_filter = nullptr;
    PKSFILTER create_parent_filter = nullptr;
    std::vector<std::string> log;
};

extern Script g_script;

NTSTATUS StreamDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

// The pins' data ranges, as a client sends them in a connect or intersection.
const KS_DATARANGE_BDA_ANTENNA& AntennaRange();
const KS_DATARANGE_BDA_TRANSPORT& TransportRange();
// The transport pin's framing; tests may change it before creating the pin.
extern KSALLOCATOR_FRAMING_EX g_transport_framing;

// What a USB completion does with the output pin at DISPATCH_LEVEL: takes the
// leading edge, writes up to `length` bytes, advances (ejecting on request).
// The bytes written; 0 when the pin offered no frame.
ULONG FillLeadingFrame(PKSPIN pin, const uint8_t* data, ULONG length, bool eject);

}  // namespace ks_stream
