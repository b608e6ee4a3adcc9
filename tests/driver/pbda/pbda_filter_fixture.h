// A machine with a small minidriver whose filters carry the tuner's filter
// context: filter Create and Close are TunerFilterCreate and TunerFilterClose,
// and the filter offers KSEVENT_BDA_EVENT_PENDINGEVENT with the driver's add
// and remove handlers. Its device context is the driver's DeviceContext. A
// warm receiver stands on the bus as the device; nothing here talks to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/pbda/tuner_filter.h"
#include "host/graph/graph.h"
#include "host/kernel/debug_log.h"
#include "host/kernel/scheduler.h"
#include "host/ks/pnp_harness.h"
#include "host/usb/usb_bus.h"
#include "receiver/unit/receiver.h"
#include "tests/support/host_test.h"

namespace pbda_test {

NTSTATUS PbdaTestDriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath);

}  // namespace pbda_test

class PbdaFilterTest : public HostTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(host().pnp().LoadDriver(&pbda_test::PbdaTestDriverEntry), STATUS_SUCCESS);
        receiver::ReceiverOptions options;
        options.variant = 3;  // runs its firmware from ROM: on the bus for good
        unit_ = receiver::Receiver::Create(std::move(options));
        port_ = host().usb().Attach(unit_->PowerOn(), host::usb::BusSpeed::High);
        ASSERT_TRUE(host().pnp().Settle());
        device_ = host().pnp().DeviceOnPort(port_);
        ASSERT_NE(device_, host::ks::kNoDevice);
    }
    void TearDown() override {
        host().pnp().UnloadDriver();
        unit_.reset();
        HostTest::TearDown();
    }

    host::ks::FilterHandle OpenFilter(NTSTATUS* status = nullptr) {
        NTSTATUS opened = STATUS_PENDING;
        host::ks::FilterHandle filter = host::ks::FilterHandle::Open(device_, 0, &opened);
        if (status) *status = opened;
        return filter;
    }
    static TunerFilter* Context(const host::ks::FilterHandle& filter) {
        return GetTunerFilter(filter.ks_filter());
    }
    static host::ks::EventRegistration Register(const host::ks::FilterHandle& filter,
                                                host::ks::IoResult* result) {
        return filter.EnableEvent(KSEVENTSETID_BdaEvent, KSEVENT_BDA_EVENT_PENDINGEVENT, result);
    }

    PKSDEVICE ks_device() { return host().pnp().KsDevice(device_); }
    host::Scheduler& clock() { return host().scheduler(); }
    std::vector<std::string> DebugLines() { return host().debug_log().Lines(); }
    void ClearDebug() { host().debug_log().Clear(); }

    host::ks::DeviceHandle device_ = host::ks::kNoDevice;

  private:
    std::shared_ptr<receiver::Receiver> unit_;
    host::usb::PortId port_ = 0;
};

// Holds a filter's EventLock for a scope, as the managers' callers must.
class EventLockScope {
  public:
    explicit EventLockScope(TunerFilter* Filter) : filter_(Filter) {
        KeAcquireSpinLock(&filter_->EventLock, &old_);
    }
    ~EventLockScope() { KeReleaseSpinLock(&filter_->EventLock, old_); }
    EventLockScope(const EventLockScope&) = delete;
    EventLockScope& operator=(const EventLockScope&) = delete;

  private:
    TunerFilter* filter_;
    KIRQL old_ = PASSIVE_LEVEL;
};
