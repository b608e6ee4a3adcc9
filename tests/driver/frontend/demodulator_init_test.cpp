// The demodulator's initialisation at a warm start: the exact register
// sequence, the microcode it leaves running, and where a failure stops it.
#include <gtest/gtest.h>

#include "driver/frontend/demodulator.h"
#include "tests/driver/frontend/frontend_stack.h"

namespace frontend_test {
namespace {

class DemodInitTest : public FrontEndStackTest {};

// What DemodInit does to a demodulator fresh from power-on, whose 0x30 and
// 0x07 read back `r30` and `r07`.
std::vector<Access> ExpectedInit(uint8_t r30, uint8_t r07) {
    std::vector<Access> expected = {W(0xC6, 0x40), W(0x3D, 0x04), W(0x39, 0x00), W(0x3A, 0x00),
                                    W(0x38, 0x00), W(0x3B, 0x00), W(0x38, 0x00)};
    for (size_t i = 0; i < kDemodMicrocodeSize; ++i) {
        expected.push_back(W(0x38, 0x00));
        expected.push_back(W(0x3A, static_cast<uint8_t>(i & 0xFF)));
        expected.push_back(W(0x3B, static_cast<uint8_t>(i >> 8)));
        expected.push_back(W(0x3C, DemodMicrocode[i]));
    }
    expected.push_back(W(0x38, 0x00));
    expected.push_back(R(0x30, r30));
    expected.push_back(W(0x30, static_cast<uint8_t>((r30 & ~0x07) | 0x02)));
    expected.push_back(R(0x07, r07));
    expected.push_back(W(0x07, static_cast<uint8_t>(r07 & 0x7F)));
    return expected;
}

TEST_F(DemodInitTest, WarmStartLoadsAndRunsTheMicrocode) {
    Plug();
    ASSERT_EQ(host().pnp().LastStartStatus(device()), STATUS_SUCCESS);
    receiver::DemodulatorView demod = unit().Demodulator();
    std::vector<Access> accesses = Compact(demod.trace);
    ASSERT_EQ(accesses.size(), 7 + 4 * kDemodMicrocodeSize + 1 + 4);
    uint8_t r30 = accesses[accesses.size() - 4].value;
    uint8_t r07 = accesses[accesses.size() - 2].value;
    EXPECT_EQ(accesses, ExpectedInit(r30, r07));
    EXPECT_TRUE(demod.microcode_running);
    EXPECT_EQ(demod.program,
              std::vector<uint8_t>(DemodMicrocode, DemodMicrocode + kDemodMicrocodeSize));
}

TEST_F(DemodInitTest, RunningAgainReloadsTheWholeProgram) {
    Plug();
    size_t mark = DemodMark();
    EXPECT_EQ(DemodInit(), FeOk);
    std::vector<Access> accesses = Compact(DemodAccessesSince(mark));
    ASSERT_EQ(accesses.size(), 7 + 4 * kDemodMicrocodeSize + 1 + 4);
    EXPECT_EQ(accesses, ExpectedInit(accesses[accesses.size() - 4].value,
                                     accesses[accesses.size() - 2].value));
    EXPECT_TRUE(unit().Demodulator().microcode_running);
}

TEST_F(DemodInitTest, FirstFailedWriteEndsTheLoad) {
    Plug();
    size_t mark = DemodMark();
    ClearTrace();
    // Each write is a command and its response: the 200th transfer answers the
    // 100th write, the 93rd of the microcode load.
    host().usb().FailNthTransfer(200, host::usb::TransferStatus::NotResponding);
    EXPECT_EQ(DemodInit(), FeWriteFailed);
    EXPECT_EQ(DemodAccessesSince(mark).size(), 100u) << "nothing after the failed write";
    EXPECT_EQ(Commands().size(), 100u);
    EXPECT_FALSE(unit().Demodulator().microcode_running) << "the load is incomplete";
}

TEST_F(DemodInitTest, StartFailsWhenTheDemodulatorDoesNotAnswer) {
    Plug(3, 1, [](receiver::Receiver& unit) { unit.FailCommand(0x05, 1); });
    bool start_failed = false;
    for (const host::ks::PnpEvent& event : host().pnp().History())
        if (event.text == "Start -> 0xC000009A") start_failed = true;
    EXPECT_TRUE(start_failed);
    EXPECT_TRUE(unit().Demodulator().trace.empty()) << "no write after the lost one";
    EXPECT_FALSE(unit().Demodulator().microcode_running);
}

}  // namespace
}  // namespace frontend_test
