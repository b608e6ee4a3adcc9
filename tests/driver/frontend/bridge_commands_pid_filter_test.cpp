// The PID filter table on the wire and its effect on the bridge's filter.
#include <gtest/gtest.h>

#include "driver/frontend/bridge_commands.h"
#include "tests/driver/frontend/frontend_stack.h"

namespace frontend_test {
namespace {

class BridgePidFilterTest : public FrontEndStackTest {
  protected:
    void SetUp() override {
        Plug();
        // Clearing after Plug drops the start-up traffic, so Exchanges and Commands below list
        // only the packets of the filter call under test.
        ClearTrace();
    }
};

TEST_F(BridgePidFilterTest, SinglePidInPassAllMode) {
    // Worked: 0x1FFF goes out as index 0 with low byte 0xFF and index 1 with high byte 0x1F, and
    // the length byte 6 counts those four bytes plus the closing 0x20 and 0x81.
    const USHORT pids[] = {0x1FFF};
    EXPECT_TRUE(BridgeSetPidFilter(pids, 1, 2));
    std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 4u);
    EXPECT_EQ(exchanges[0].data, (Bytes{0x03, 0x06, 0x00, 0xFF, 0x01, 0x1F, 0x20, 0x81}));
    EXPECT_EQ(exchanges[1].requested, 5u) << "acknowledgement";
    // The apply command 0x06 0x00 follows the table, and each of the two commands gets its own
    // 5-byte acknowledgement read.
    EXPECT_EQ(exchanges[2].data, (Bytes{0x06, 0x00}));
    EXPECT_EQ(exchanges[3].requested, 5u) << "acknowledgement";
    EXPECT_TRUE(unit().ActivePidFilter().applied);
    EXPECT_TRUE(unit().ActivePidFilter().pass_all);
}

TEST_F(BridgePidFilterTest, SixteenPidsFillTheBuffer) {
    std::vector<USHORT> pids;
    // The PIDs run 0x0021, 0x0121 up to 0x0F21, so every high byte differs and a swapped or
    // misplaced byte would show.
    for (USHORT i = 0; i < 16; ++i) pids.push_back(static_cast<USHORT>(0x100 * i + 0x21));
    EXPECT_TRUE(BridgeSetPidFilter(pids.data(), 16, 0));
    std::vector<Bytes> commands = Commands();
    ASSERT_EQ(commands.size(), 2u);
    const Bytes& table = commands[0];
    // 68 = two header bytes, four bytes for each of the 16 PIDs and the two closing bytes; byte 1
    // counts the 66 after it.
    ASSERT_EQ(table.size(), 68u);
    EXPECT_EQ(table[0], 0x03);
    EXPECT_EQ(table[1], 66);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(table[2 + 4 * i], 2 * i);
        EXPECT_EQ(table[3 + 4 * i], pids[i] & 0xFF);
        EXPECT_EQ(table[4 + 4 * i], 2 * i + 1);
        EXPECT_EQ(table[5 + 4 * i], pids[i] >> 8);
    }
    EXPECT_EQ(table[66], 0x20);
    EXPECT_EQ(table[67], 0x80 + 2 * 15);
    receiver::PidFilterView filter = unit().ActivePidFilter();
    EXPECT_FALSE(filter.pass_all);
    EXPECT_EQ(filter.pids, std::vector<uint16_t>(pids.begin(), pids.end()));
}

TEST_F(BridgePidFilterTest, ApplyCommandFollowsEvenALostTable) {
    const USHORT pids[] = {0x0100, 0x0200};
    // Only one table command 0x03 is lost, so the apply command still goes out and the bridge
    // applies a filter that never received PIDs, which leaves its list empty.
    unit().FailCommand(0x03, 1);
    EXPECT_TRUE(BridgeSetPidFilter(pids, 2, 0)) << "the result is the apply command's";
    std::vector<Bytes> commands = Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1], (Bytes{0x06, 0x00}));
    EXPECT_TRUE(unit().ActivePidFilter().pids.empty());
}

TEST_F(BridgePidFilterTest, LostApplyCommandFails) {
    const USHORT pids[] = {0x0100};
    unit().FailCommand(0x06, 1);
    EXPECT_FALSE(BridgeSetPidFilter(pids, 1, 0));
}

struct RefusedCase {
    const char* name;
    ULONG count;
    ULONG mode;
};

TEST_F(BridgePidFilterTest, TablesTheFirmwareCannotTakeAreNotSent) {
    // These cases refuse modes 1 and 3 and counts of 0 and 17, while the tests above accept modes
    // 0 and 2 with 1 and 16 PIDs.
    const RefusedCase cases[] = {
        {"mode 1", 1, 1}, {"mode 3", 1, 3}, {"no PIDs", 0, 0}, {"seventeen PIDs", 17, 2}};
    // Seventeen zeroed entries keep the count of 17 within the array even though nothing is sent.
    USHORT pids[17] = {};
    for (const RefusedCase& c : cases)
        EXPECT_FALSE(BridgeSetPidFilter(pids, c.count, c.mode)) << c.name;
    EXPECT_EQ(TraceSize(), 0u);
}

}  // namespace
}  // namespace frontend_test
