// The two modes of the carrier search as the demodulator receives them, and
// where a failed write stops them.
#include <gtest/gtest.h>

#include "tests/driver/frontend/acquisition_fixture.h"

namespace frontend_test {
namespace {

class AcquisitionSelectModeTest : public AcquisitionTest {
  protected:
    // Plugs a receiver with nothing on the air; bus latency is left in place because only the
    // register accesses are compared, not the time taken.
    void SetUp() override { Plug(Air({})); }
};

struct SelectCase {
    const char* name;
    ULONG mode;
    uint8_t r5d;                // 0x5D before
    // Counted from the arm: each register access is a command and its response, so 1, 3 and 5 fail
    // the first, second and third access's command.
    uint64_t failing_transfer;  // 0: none
    FeStatus status;
    std::vector<Access> accesses;
};

// Mode 0 sets 0x5D bits 5 and 6 (0x85 | 0x60 = 0xE5); mode 1 clears them and then sets bit 6 (0xFF
// becomes 0x9F, then 0xDF).
const SelectCase kSelectCases[] = {
    {"Mode0", 0, 0x00, 0, FeOk, {W(0x66, 0x01), W(0x5F, 0x00), R(0x5D, 0x00), W(0x5D, 0x60)}},
    {"Mode0KeepsOtherBits",
     0,
     0x85,
     0,
     FeOk,
     {W(0x66, 0x01), W(0x5F, 0x00), R(0x5D, 0x85), W(0x5D, 0xE5)}},
    {"Mode1",
     1,
     0xFF,
     0,
     FeOk,
     {W(0x66, 0x00), W(0x5F, 0x20), R(0x5D, 0xFF), W(0x5D, 0x9F), R(0x5D, 0x9F), W(0x5D, 0xDF)}},
    {"Mode1FromMode0",
     1,
     0x60,
     0,
     FeOk,
     {W(0x66, 0x00), W(0x5F, 0x20), R(0x5D, 0x60), W(0x5D, 0x00), R(0x5D, 0x00), W(0x5D, 0x40)}},
    {"OtherModeDoesNothing", 2, 0x00, 0, FeOk, {}},
    {"Mode0FirstWriteFails", 0, 0x00, 1, FeWriteFailed, {}},
    {"Mode1SecondWriteFails", 1, 0x00, 3, FeWriteFailed, {W(0x66, 0x00)}},
    // The bit operations on 0x5D never fail the mode.
    {"Mode0BitsReadFails", 0, 0x00, 5, FeOk, {W(0x66, 0x01), W(0x5F, 0x00)}},
};

TEST_F(AcquisitionSelectModeTest, WritesAndWhereAFailureStops) {
    for (const SelectCase& c : kSelectCases) {
        SCOPED_TRACE(c.name);
        // Written before the mark, so this preset stays out of the compared trace.
        ASSERT_EQ(DemodWriteRegister(0x5D, c.r5d), FeOk);
        Mark();
        if (c.failing_transfer != 0)
            host().usb().FailNthTransfer(c.failing_transfer,
                                         host::usb::TransferStatus::NotResponding);
        EXPECT_EQ(DemodSelectMode(c.mode), c.status);
        // A failed exchange and everything after it are missing from the demodulator's trace.
        EXPECT_EQ(Accesses(), c.accesses);
    }
}

}  // namespace
}  // namespace frontend_test
