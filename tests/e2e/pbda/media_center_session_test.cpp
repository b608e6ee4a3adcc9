// The media center's whole round on a machine set up from the installation
// package: it subscribes to the pending event, opens a dialog, is woken by a
// signal given outside the driver's spin lock, fetches the event, shows the
// page the package installed, acknowledges the event, ends the dialog
// through the MUX node and unsubscribes. Then the ways a client goes away
// while events are pending, in every order of closing the filter,
// disabling the event and pulling the unit: nothing is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/install/inf_installer.h"
#include "host/io/io_manager.h"
#include "tests/e2e/pbda/media_center_fixture.h"

namespace e2e {
namespace {

constexpr ULONG kMuxNode = 5;

// BDA_EVENT_DATA as the client reads it.
struct PendingEvent {
    host::ks::IoResult io;
    uint32_t result = 0;
    uint32_t id = 0;
    GUID type{};
    std::vector<uint8_t> data;
};

class MediaCenterSessionTest : public MediaCenterFixture {
  protected:
    // A ROM unit on a machine whose page service comes from the package, as
    // the platform's setup installs it for the unit's hardware id.
    void PlugInstalledUnit() {
        receiver::Receiver& unit = PlugRomUnit();
        char id[32];
        std::snprintf(id, sizeof(id), "USB\\VID_%04X&PID_%04X", unit.Identity().vendor_id,
                      unit.Identity().product_id);
        host::InstallFromInf(host(), id, host::InstancePath(ks_device()->PhysicalDeviceObject));
    }

    PendingEvent Fetch(const host::ks::FilterHandle& filter) {
        MethodReply reply = EventData(filter, 512);
        PendingEvent event;
        event.io = reply.io;
        event.result = U32At(reply.data, 0);
        if (event.result != 0) return event;
        event.id = U32At(reply.data, 4);
        event.type = GuidAt(reply.data, 8);
        uint32_t length = std::min<uint32_t>(U32At(reply.data, 24),
                                             static_cast<uint32_t>(reply.data.size() - 28));
        event.data.assign(reply.data.begin() + 28, reply.data.begin() + 28 + length);
        return event;
    }

    // The MUX node's set-PID-list method with one elementary-stream entry.
    host::ks::IoResult SetPidList(const host::ks::PinHandle& pin, uint16_t pid, uint16_t program) {
        // KSM_NODE, the list's size in bytes, then the one entry.
        std::vector<uint8_t> request(sizeof(KSM_NODE) + 4 + 8, 0);
        KSM_NODE header{};
        header.Method.Set = KSMETHODSETID_BdaMux;
        header.Method.Id = KSMETHOD_BDA_MUX_SETPIDLIST;
        header.Method.Flags = KSMETHOD_TYPE_SEND | KSMETHOD_TYPE_TOPOLOGY;
        header.NodeId = kMuxNode;
        std::memcpy(request.data(), &header, sizeof(header));
        PutU32(request, 32, 8);
        uint32_t pid_and_program = pid | static_cast<uint32_t>(program) << 16;
        PutU32(request, 36, pid_and_program);
        PutU32(request, 40, 0);  // an elementary stream
        std::vector<uint8_t> result(4, 0xEE);
        return pin.Request(IOCTL_KS_METHOD, request.data(), static_cast<ULONG>(request.size()),
                           result.data(), static_cast<ULONG>(result.size()));
    }
};

TEST_F(MediaCenterSessionTest, TheMediaCenterOpensShowsAcknowledgesAndEndsASetupDialog) {
    PlugInstalledUnit();
    TunerGraph graph = Build();
    host::ks::EventRegistration pending = Subscribe(graph.filter);
    ASSERT_TRUE(pending.IsEnabled());

    // The user picks System Setup; the driver queues the MMI-open event.
    MethodReply open = SetValue(graph.filter, kSetupMethod, u"", 7);
    EXPECT_EQ(open.io.status, STATUS_SUCCESS);
    EXPECT_EQ(U32At(open.data, 0), 2u) << "a dialog opens";
    ASSERT_TRUE(pending.Signalled());
    EXPECT_EQ(pending.Signals(), 1u);
    EXPECT_EQ(pending.SignalsUnderSpinLock(), 0u) << "signalled after EventLock was dropped";
    pending.ResetSignal();

    PendingEvent event = Fetch(graph.filter);
    EXPECT_EQ(event.io.status, STATUS_SUCCESS);
    EXPECT_EQ(event.result, 0u);
    EXPECT_TRUE(IsEqualGUID(event.type, kMmiOpenType));
    ASSERT_GE(event.data.size(), 26u);
    EXPECT_EQ(U32At(event.data, 4), 7u) << "the dialog request comes back";
    size_t url_length = event.data[24] | event.data[25] << 8;
    ASSERT_LE(26 + url_length, event.data.size());
    std::string url(event.data.begin() + 26, event.data.begin() + 26 + url_length);
    EXPECT_EQ(url, Narrow(kResourcePrefix) + "Setup.mcml");
    // The dialog's page leads, through the command it navigates to, to the
    // page the package put on the drive.
    GPNVReply redirect = GetValue(graph.filter, std::u16string(url.begin(), url.end()));
    EXPECT_EQ(redirect.result, 0u);
    const std::u16string navigate = u"Navigate Source=\"";
    size_t from = redirect.text.find(navigate);
    ASSERT_NE(from, std::u16string::npos) << Narrow(redirect.text);
    from += navigate.size();
    std::u16string next = redirect.text.substr(from, redirect.text.find(u'"', from) - from);
    EXPECT_EQ(next.rfind(kCommandPrefix, 0), 0u) << Narrow(next);
    GPNVReply page = GetValue(graph.filter, next);
    EXPECT_EQ(page.result, 0u);
    EXPECT_EQ(page.text, InstalledPage("Commands/Setup.mcml"));
    EXPECT_EQ(U32At(EventComplete(graph.filter, event.id).data, 0), 0u);
    EXPECT_EQ(Fetch(graph.filter).result, kNothingUndelivered);

    // The media center tunes the dialog's channel: the MUX list ends it.
    EXPECT_EQ(SetPidList(graph.transport, 168, 12095).status, STATUS_SUCCESS);
    EXPECT_TRUE(pending.Signalled());
    EXPECT_GE(pending.Signals(), 2u);
    EXPECT_EQ(pending.SignalsUnderSpinLock(), 0u);
    std::vector<GUID> types;
    for (PendingEvent next = Fetch(graph.filter); next.result == 0; next = Fetch(graph.filter)) {
        types.push_back(next.type);
        EXPECT_EQ(EventComplete(graph.filter, next.id).io.status, STATUS_SUCCESS);
    }
    EXPECT_EQ(std::count_if(types.begin(), types.end(),
                            [](const GUID& type) { return IsEqualGUID(type, kMmiCloseType); }),
              1);

    EXPECT_EQ(pending.Disable().status, STATUS_SUCCESS);
    EXPECT_FALSE(pending.IsEnabled());
    uint64_t signals = pending.Signals();
    EXPECT_EQ(U32At(SetValue(graph.filter, kSetupMethod, u"").data, 0), 2u);
    EXPECT_EQ(pending.Signals(), signals) << "no subscription, no signal";
}

// A unit that takes a download comes back under the ids its boot loader
// had: the package must name what the warm unit presents, and the machine it
// sets up must serve that unit's pages.
class PackageUnitTest : public MediaCenterSessionTest, public testing::WithParamInterface<int> {};

TEST_P(PackageUnitTest, TheWarmUnitIsAModelAndItsPagesAreServed) {
    Plug(GetParam());
    ASSERT_NE(ks_device(), nullptr);
    ASSERT_EQ(context()->IsWarm, 1);
    std::string instance = host::InstancePath(ks_device()->PhysicalDeviceObject);
    std::string id = instance.substr(0, instance.rfind('\\'));
    host::InfInstallReport report = host::InstallFromInf(host(), id, instance);
    EXPECT_EQ(report.description, "DMB-T/H USB Receiver");
    host::ks::FilterHandle filter = OpenFilter();
    GPNVReply page = GetValue(filter, kResourcePrefix + u"DiagnosticsReady.mcml");
    EXPECT_EQ(page.result, 0u);
    EXPECT_EQ(page.text, InstalledPage("Pages/DiagnosticsReady.mcml"));
}

INSTANTIATE_TEST_SUITE_P(Variants, PackageUnitTest, testing::Values(1, 2, 3));

enum class Step { CloseFilter, Disable, SurpriseRemove };

std::string Name(Step step) {
    switch (step) {
        case Step::CloseFilter:
            return "CloseFilter";
        case Step::Disable:
            return "Disable";
        case Step::SurpriseRemove:
            return "SurpriseRemove";
    }
    return "?";
}

class MediaCenterLeavesTest : public MediaCenterSessionTest,
                              public testing::WithParamInterface<std::vector<Step>> {};

// Events in every state when the client goes: one handed out and not
// acknowledged, one signalled and not fetched, debug text queued, and a
// table entry replaced. Each step answers as the platform does at that
// point; the verifier's checks at the end find nothing left.
TEST_P(MediaCenterLeavesTest, NothingIsLeftBehindInAnyOrder) {
    PlugInstalledUnit();
    host::ks::FilterHandle filter = OpenFilter();
    host::ks::EventRegistration pending = Subscribe(filter);
    EXPECT_EQ(U32At(SetValue(filter, kSetupMethod, u"").data, 0), 2u);
    EXPECT_EQ(Fetch(filter).id, 1u);
    EXPECT_EQ(U32At(SetValue(filter, kDiagnosticsMethod, u"").data, 0), 2u);
    ASSERT_EQ(QueueDebugText(filter, "left over"), STATUS_SUCCESS);
    EXPECT_EQ(SetValue(filter, u"PBDA:/NV/Variable/Postal Code", u"10115").io.status,
              STATUS_SUCCESS);
    EXPECT_EQ(pending.SignalsUnderSpinLock(), 0u);

    bool closed = false;
    bool removed = false;
    for (Step step : GetParam()) {
        SCOPED_TRACE(Name(step));
        switch (step) {
            case Step::CloseFilter:
                filter.Close();
                closed = true;
                // Closing the file object takes its events with it.
                EXPECT_FALSE(pending.IsEnabled());
                break;
            case Step::Disable: {
                bool was_enabled = pending.IsEnabled();
                host::ks::IoResult disabled = pending.Disable();
                EXPECT_EQ(disabled.status, was_enabled ? STATUS_SUCCESS : STATUS_NOT_FOUND);
                EXPECT_FALSE(pending.IsEnabled());
                break;
            }
            case Step::SurpriseRemove:
                EXPECT_EQ(host().pnp().SurpriseRemove(device()), STATUS_SUCCESS);
                removed = true;
                break;
        }
        if (!closed && !removed) {
            // The filter still answers: the records are there or gone, never half.
            PendingEvent next = Fetch(filter);
            EXPECT_TRUE(next.result == 0 || next.result == kNothingUndelivered) << next.result;
        }
    }
    EXPECT_TRUE(closed);
    EXPECT_FALSE(pending.IsEnabled());
}

std::vector<std::vector<Step>> EveryOrder() {
    std::vector<Step> steps = {Step::CloseFilter, Step::Disable, Step::SurpriseRemove};
    std::vector<std::vector<Step>> orders;
    do {
        orders.push_back(steps);
    } while (std::next_permutation(steps.begin(), steps.end()));
    return orders;
}

INSTANTIATE_TEST_SUITE_P(Orders, MediaCenterLeavesTest, testing::ValuesIn(EveryOrder()),
                         [](const testing::TestParamInfo<std::vector<Step>>& info) {
                             std::string name;
                             for (Step step : info.param) name += Name(step);
                             return name;
                         });

}  // namespace
}  // namespace e2e
