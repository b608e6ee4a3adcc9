// The pending event signalled at DISPATCH_LEVEL by the driver's producers
// while a client on another thread enables and disables it.
#include <gtest/gtest.h>

#include <string>

#include "host/kernel/passive_thread.h"
#include "tests/e2e/pbda/media_center_fixture.h"

namespace {

class ConcurrentEventsTest : public e2e::MediaCenterFixture {
  protected:
    ConcurrentEventsTest() : MediaCenterFixture(ConcurrentHost()) {}
};

TEST_F(ConcurrentEventsTest, DebugTextIsAnnouncedWhileTheClientDisablesAndEnablesAgain) {
    host::ks::FilterHandle filter = InstallAndOpen();
    host::PassiveThread producer([&] {
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(QueueDebugText(filter, "text " + std::to_string(i)), STATUS_SUCCESS);
            // Fetching it lets the next text be announced; with no client
            // subscribed at that moment there may be nothing to fetch.
            NTSTATUS fetched = DebugData(filter).io.status;
            EXPECT_TRUE(fetched == STATUS_SUCCESS || fetched == STATUS_NO_MORE_ENTRIES) << fetched;
        }
    });
    host::PassiveThread client([&] {
        for (int i = 0; i < 40; ++i) {
            host::ks::EventRegistration registration = Subscribe(filter);
            EXPECT_EQ(registration.Disable().status, STATUS_SUCCESS);
        }
    });
    producer.Join();
    client.Join();
    // The filter still announces to a client that subscribes now.
    host::ks::EventRegistration registration = Subscribe(filter);
    EXPECT_EQ(QueueDebugText(filter, "last"), STATUS_SUCCESS);
    EXPECT_EQ(registration.Signals(), 1u);
    EXPECT_EQ(registration.Disable().status, STATUS_SUCCESS);
}

}  // namespace
