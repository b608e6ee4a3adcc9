// A host with the streaming test minidriver loaded and one test device
// plugged and started, and a client's ways in: the graph API, and running
// code as a USB completion would (a scheduled event at DISPATCH_LEVEL).
#pragma once

#include <functional>
#include <memory>

#include "host/graph/graph.h"
#include "host/kernel/irql.h"
#include "host/ks/pnp_harness.h"
#include "host/usb/usb_bus.h"
#include "tests/host/kernel_test.h"
#include "tests/host/ks/ks_stream_driver.h"
#include "tests/host/usb/usb_test_device.h"

class KsGraphTest : public KernelTest {
  protected:
    void SetUp() override {
        // kDefaultFraming is a function-local static, set once from g_transport_framing on the
        // first SetUp. Every later test therefore starts from that first value, whatever an
        // earlier test changed. g_script is reset before the driver loads, so DriverEntry sees a
        // fresh script.
        static const KSALLOCATOR_FRAMING_EX kDefaultFraming = ks_stream::g_transport_framing;
        ks_stream::g_transport_framing = kDefaultFraming;
        ks_stream::g_script = ks_stream::Script{};
        ASSERT_EQ(pnp().LoadDriver(&ks_stream::StreamDriverEntry), STATUS_SUCCESS);
        port_ = host().usb().Attach(std::make_unique<usb_test::TestDevice>());
        // Settle lets Add and Start finish before device_ is looked up on the port; a missing
        // device stops the test here.
        ASSERT_TRUE(pnp().Settle());
        device_ = pnp().DeviceOnPort(port_);
        ASSERT_NE(device_, host::ks::kNoDevice);
    }
    void TearDown() override {
        pnp().UnloadDriver();
        KernelTest::TearDown();
    }

    host::ks::PnpHarness& pnp() { return host().pnp(); }
    host::Scheduler& clock() { return host().scheduler(); }

    host::ks::FilterHandle OpenFilter(NTSTATUS* status = nullptr) {
        // STATUS_PENDING marks an Open that never reported a status. A caller that passes no
        // pointer still gets the handle, which may not be open.
        NTSTATUS opened = STATUS_PENDING;
        host::ks::FilterHandle filter = host::ks::FilterHandle::Open(device_, 0, &opened);
        if (status != nullptr) *status = opened;
        return filter;
    }
    // Pin id 0 takes the antenna range and pin id 1 takes the transport range, each passed at its
    // full structure size.
    static host::ks::PinHandle Antenna(const host::ks::FilterHandle& filter,
                                       NTSTATUS* status = nullptr) {
        return filter.CreatePin(0, &ks_stream::AntennaRange(), sizeof(KS_DATARANGE_BDA_ANTENNA),
                                status);
    }
    static host::ks::PinHandle Transport(const host::ks::FilterHandle& filter,
                                         NTSTATUS* status = nullptr) {
        return filter.CreatePin(1, &ks_stream::TransportRange(), sizeof(KS_DATARANGE_BDA_TRANSPORT),
                                status);
    }

    // Runs `fn` now as a USB completion would: from the scheduler, at DISPATCH_LEVEL.
    void AtDispatch(const std::function<void()>& fn) {
        // A zero delay followed by a 1 µs advance makes the scheduler run fn before AtDispatch
        // returns. IrqlScope holds DISPATCH_LEVEL only around fn.
        clock().After(
            0,
            [fn] {
                host::IrqlScope dispatch(DISPATCH_LEVEL);
                fn();
            },
            "test completion");
        clock().AdvanceBy(host::Microseconds(1));
    }
    ULONG Fill(const host::ks::PinHandle& pin, const std::vector<uint8_t>& bytes,
               bool eject = false) {
        // Stays 0 if the scheduled callback did not run.
        ULONG written = 0;
        AtDispatch([&] {
            written = ks_stream::FillLeadingFrame(pin.ks_pin(), bytes.data(),
                                                  static_cast<ULONG>(bytes.size()), eject);
        });
        return written;
    }

    // Returns a copy, so later log entries do not change a result already taken.
    std::vector<std::string> Log() const { return ks_stream::g_script.log; }
    void ClearLog() { ks_stream::g_script.log.clear(); }

    host::usb::PortId port_ = 0;
    host::ks::DeviceHandle device_ = host::ks::kNoDevice;
};
