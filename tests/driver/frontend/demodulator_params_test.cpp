// Parameter blocks as the demodulator sees them: which registers are read and
// written, in which order, with which bits, and what is refused.
#include <gtest/gtest.h>

#include <functional>

#include "driver/frontend/bridge_commands.h"
#include "driver/frontend/demodulator.h"
#include "tests/driver/frontend/frontend_stack.h"

namespace frontend_test {
namespace {

// Starts from a block cleared by DemodParamsClear, which the tests below treat as every field
// unchanged (a read leaves such a field at kParamUnchanged). The callback then sets only the
// fields a case needs, and a null callback yields the fully cleared block.
DemodParams Block(const std::function<void(DemodParams&)>& set = nullptr) {
    DemodParams params;
    DemodParamsClear(&params);
    if (set) set(params);
    return params;
}

// Plugs the default unit, variant 3, which starts warm without a download, so each test begins
// with a running demodulator.
class DemodParamsTest : public FrontEndStackTest {
  protected:
    void SetUp() override { Plug(); }

    // Puts registers in a known state before the mark.
    void Preset(std::initializer_list<std::pair<uint8_t, uint8_t>> values) {
        // A failing ASSERT here returns from Preset only, so the calling test keeps running with
        // the register in an unknown state.
        for (const auto& [reg, value] : values) ASSERT_EQ(DemodWriteRegister(reg, value), FeOk);
    }
    // Call after Preset and before the step under test. The demodulator trace length is remembered
    // so Accesses shows only later accesses, and the USB trace is emptied so TraceSize counts from
    // the same point.
    void Mark() {
        mark_ = DemodMark();
        ClearTrace();
    }
    // Keeps only the direction, register and value of each access, so expectations can be written
    // with R and W.
    std::vector<Access> Accesses() const { return Compact(DemodAccessesSince(mark_)); }
    // Reads the simulated chip's register file directly rather than over the bus.
    uint8_t Reg(uint8_t reg) { return unit().Demodulator().registers[reg]; }

    // Stays zero until Mark is called, and then Accesses covers the whole trace since the unit was
    // plugged.
    size_t mark_ = 0;
};

// A block with every field unchanged must be a no-op both ways: no demodulator access, no USB
// transfer, and a read that leaves the block exactly as cleared.
TEST_F(DemodParamsTest, UnchangedBlockTouchesNothing) {
    Mark();
    DemodParams apply = Block();
    EXPECT_EQ(DemodApplyParams(&apply), FeOk);
    DemodParams read = Block();
    EXPECT_EQ(DemodReadParams(&read), FeOk);
    EXPECT_TRUE(Accesses().empty());
    EXPECT_EQ(TraceSize(), 0u);
    DemodParams untouched = Block();
    // A byte comparison catches any field the read filled in.
    EXPECT_EQ(memcmp(&read, &untouched, sizeof(read)), 0);
}

// One write case: the field that set changes, the register it lives in, the value preset there,
// and the value the apply must write back.
struct FieldCase {
    const char* name;
    void (*set)(DemodParams&);
    uint8_t reg;
    uint8_t before;
    uint8_t after;
};

// Each field at a value of its range, written into a register holding all
// ones or all zeros, shows its bit position and width.
const FieldCase kFieldCases[] = {
    {"ModeSelect2", [](DemodParams& p) { p.ModeSelect = 2; }, 0x0C, 0xFF, 0xFE},
    {"ModeSelect1", [](DemodParams& p) { p.ModeSelect = 1; }, 0x0C, 0x00, 0x01},
    {"R19Field345", [](DemodParams& p) { p.R19Field345 = 4; }, 0x19, 0xFF, 0xE7},
    {"R19Field345Zero", [](DemodParams& p) { p.R19Field345 = 0; }, 0x19, 0xFF, 0xC7},
    {"R19Field12", [](DemodParams& p) { p.R19Field12 = 2; }, 0x19, 0x00, 0x04},
    {"R19Bit6", [](DemodParams& p) { p.R19Bit6 = 1; }, 0x19, 0x00, 0x40},
    {"R18Bit0Set", [](DemodParams& p) { p.R18Bit0 = 1; }, 0x18, 0x00, 0x01},
    {"R18Bit0Clear", [](DemodParams& p) { p.R18Bit0 = 0; }, 0x18, 0xFF, 0xFE},
    {"R30Field56", [](DemodParams& p) { p.R30Field56 = 2; }, 0x30, 0x00, 0x40},
    {"R30Field56Clear", [](DemodParams& p) { p.R30Field56 = 0; }, 0x30, 0xFF, 0x9F},
    {"R30Bit2", [](DemodParams& p) { p.R30Bit2 = 1; }, 0x30, 0x00, 0x04},
    {"R30Bit1", [](DemodParams& p) { p.R30Bit1 = 0; }, 0x30, 0xFF, 0xFD},
    {"R30Bit0", [](DemodParams& p) { p.R30Bit0 = 1; }, 0x30, 0x00, 0x01},
    {"R07Bit7", [](DemodParams& p) { p.R07Bit7 = 1; }, 0x07, 0x00, 0x80},
    {"R17NibbleTakesLowBits", [](DemodParams& p) { p.R17Nibble = 0x5A; }, 0x17, 0xFF, 0xFA},
};

// Each case presets its register first, so earlier cases on the same register do not matter. Each
// case expects exactly one read, then one write with the field's bits replaced and the rest kept.
// For example, R19Field345 = 4 written into 0xFF gives 0xE7, with bits 5..3 becoming 100.
// R17Nibble = 0x5A written into 0xFF gives 0xFA, taking only the low four bits, 0xA.
TEST_F(DemodParamsTest, EachFieldIsReadModifiedAndWritten) {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(c.name);
        Preset({{c.reg, c.before}});
        Mark();
        DemodParams params = Block(c.set);
        EXPECT_EQ(DemodApplyParams(&params), FeOk);
        // ModeSelect occupies bits 1..0 here: 2 written into 0xFF gives 0xFE, and 1 written into
        // 0x00 gives 0x01.
        EXPECT_EQ(Accesses(), (std::vector<Access>{R(c.reg, c.before), W(c.reg, c.after)}));
    }
}

// One refused value: the field set out of its range, and the register the apply reads before
// refusing it.
struct RangeCase {
    const char* name;
    void (*set)(DemodParams&);
    uint8_t reg;  // read before the refusal; 0 when nothing is read
};

// One-bit fields refuse 2 (R30Bit1 is tried with 0xFE), ModeSelect and R30Field56 refuse 3, and
// R19Field345 refuses 5. R93Select at 3 is refused before register 0x93 is read.
const RangeCase kRangeCases[] = {
    {"ModeSelect", [](DemodParams& p) { p.ModeSelect = 3; }, 0x0C},
    {"R19Field345", [](DemodParams& p) { p.R19Field345 = 5; }, 0x19},
    {"R19Field12", [](DemodParams& p) { p.R19Field12 = 3; }, 0x19},
    {"R19Bit6", [](DemodParams& p) { p.R19Bit6 = 2; }, 0x19},
    {"R19Bit0", [](DemodParams& p) { p.R19Bit0 = 2; }, 0x19},
    {"R18Bit0", [](DemodParams& p) { p.R18Bit0 = 2; }, 0x18},
    {"R30Field56", [](DemodParams& p) { p.R30Field56 = 3; }, 0x30},
    {"R30Bit2", [](DemodParams& p) { p.R30Bit2 = 2; }, 0x30},
    {"R30Bit1", [](DemodParams& p) { p.R30Bit1 = 0xFE; }, 0x30},
    {"R30Bit0", [](DemodParams& p) { p.R30Bit0 = 2; }, 0x30},
    {"R07Bit7", [](DemodParams& p) { p.R07Bit7 = 2; }, 0x07},
    {"R93Select", [](DemodParams& p) { p.R93Select = 3; }, 0},
};

// Only one field is set per case, and the refusal comes after that group's read and before its
// write, so at most one read is seen.
TEST_F(DemodParamsTest, OutOfRangeValueIsRefusedAfterTheReadWithoutWriting) {
    for (const RangeCase& c : kRangeCases) {
        SCOPED_TRACE(c.name);
        Mark();
        DemodParams params = Block(c.set);
        EXPECT_EQ(DemodApplyParams(&params), FeBadParam);
        std::vector<Access> accesses = Accesses();
        // A reg of 0 marks a group that is refused before it touches the chip.
        if (c.reg == 0) {
            EXPECT_TRUE(accesses.empty());
        } else {
            // A fatal failure here ends the whole test and skips the cases after it.
            ASSERT_EQ(accesses.size(), 1u);
            EXPECT_FALSE(accesses[0].write);
            EXPECT_EQ(accesses[0].reg, c.reg);
        }
    }
}

// 0x0C is preset to mode_register, 0x19 to 0x7E, and R19Bit0 is set to bit0. expected is the full
// access list.
struct CompanionCase {
    uint8_t mode_register;  // value of 0x0C
    uint8_t bit0;
    std::vector<Access> expected;
};

// Setting R19Bit0 makes the 0x19 group write 0x67 and 0x6E before 0x19 itself. With bit0 = 1, 0x67
// gets 0xAA and 0x0C is read. 0x6E then gets 0x05 only when the low two bits of 0x0C are 01 (0x01,
// 0xFD), and 0xF0 otherwise (0x00, 0x02, 0x03). With bit0 = 0, 0x67 gets 0x98, 0x0C is not read,
// and 0x6E gets 0xF0. 0x19 goes from 0x7E to 0x7F, or stays 0x7E.
TEST_F(DemodParamsTest, R19Bit0WritesItsCompanionsBeforeTheRegister) {
    const CompanionCase cases[] = {
        {0x01, 1, {R(0x19, 0x7E), W(0x67, 0xAA), R(0x0C, 0x01), W(0x6E, 0x05), W(0x19, 0x7F)}},
        {0xFD, 1, {R(0x19, 0x7E), W(0x67, 0xAA), R(0x0C, 0xFD), W(0x6E, 0x05), W(0x19, 0x7F)}},
        {0x00, 1, {R(0x19, 0x7E), W(0x67, 0xAA), R(0x0C, 0x00), W(0x6E, 0xF0), W(0x19, 0x7F)}},
        {0x02, 1, {R(0x19, 0x7E), W(0x67, 0xAA), R(0x0C, 0x02), W(0x6E, 0xF0), W(0x19, 0x7F)}},
        {0x03, 1, {R(0x19, 0x7E), W(0x67, 0xAA), R(0x0C, 0x03), W(0x6E, 0xF0), W(0x19, 0x7F)}},
        {0x01, 0, {R(0x19, 0x7E), W(0x67, 0x98), W(0x6E, 0xF0), W(0x19, 0x7E)}},
    };
    for (const CompanionCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "0x0C = " << int(c.mode_register) << ", bit " << int(c.bit0));
        // 0x0C is preset too, so the mode read inside the group sees the case's value.
        Preset({{0x0C, c.mode_register}, {0x19, 0x7E}});
        Mark();
        DemodParams params = Block([&](DemodParams& p) { p.R19Bit0 = c.bit0; });
        EXPECT_EQ(DemodApplyParams(&params), FeOk);
        EXPECT_EQ(Accesses(), c.expected);
    }
}

// 0x93 is preset to 0xBC. Select 0 and 1 write it with bit 7 cleared (0x3C), and select 2 writes
// it with bit 7 set, which is the same 0xBC, so the register is written even when unchanged. 0x9B
// is then written 0xAA, 0xFF or 0x00 without a read.
TEST_F(DemodParamsTest, R93SelectPicksBit7AndRegister9B) {
    struct Case {
        uint8_t select;
        uint8_t r93;
        uint8_t r9b;
    };
    for (const Case& c : {Case{0, 0x3C, 0xAA}, Case{1, 0x3C, 0xFF}, Case{2, 0xBC, 0x00}}) {
        SCOPED_TRACE(::testing::Message() << "select " << int(c.select));
        Preset({{0x93, 0xBC}});
        Mark();
        DemodParams params = Block([&](DemodParams& p) { p.R93Select = c.select; });
        EXPECT_EQ(DemodApplyParams(&params), FeOk);
        EXPECT_EQ(Accesses(), (std::vector<Access>{R(0x93, 0xBC), W(0x93, c.r93), W(0x9B, c.r9b)}));
    }
}

// The carrier word goes to 0x08 through 0x0B, low byte first, with no read of those registers.
TEST_F(DemodParamsTest, CarrierWordIsWrittenLeastSignificantFirstWithoutARead) {
    Mark();
    DemodParams unchanged = Block([](DemodParams& p) { p.CarrierWord = 0x123456FF; });
    EXPECT_EQ(DemodApplyParams(&unchanged), FeOk);
    EXPECT_TRUE(Accesses().empty()) << "a first byte of 0xFF means unchanged";

    // There is no Mark since the first apply, but that apply added nothing, so the list holds this
    // apply's accesses only.
    DemodParams carrier = Block([](DemodParams& p) { p.CarrierWord = 0x12345678; });
    EXPECT_EQ(DemodApplyParams(&carrier), FeOk);
    EXPECT_EQ(Accesses(),
              (std::vector<Access>{W(0x08, 0x78), W(0x09, 0x56), W(0x0A, 0x34), W(0x0B, 0x12)}));
}

// Groups go 0x0C, 0x19, 0x18, 0x30, 0x07, 0x17, 0x93 with 0x9B, then the carrier registers.
// R19Bit0 is left unchanged here, so 0x67 and 0x6E do not appear after 0x19.
TEST_F(DemodParamsTest, GroupsGoInTheirOrder) {
    Mark();
    DemodParams params = Block([](DemodParams& p) {
        p.CarrierWord = 0x01020304;
        p.R93Select = 1;
        p.R17Nibble = 3;
        p.R07Bit7 = 0;
        p.R30Bit0 = 1;
        p.R18Bit0 = 0;
        p.R19Field12 = 1;
        p.ModeSelect = 0;
    });
    EXPECT_EQ(DemodApplyParams(&params), FeOk);
    // Consecutive accesses to one register, such as a read and its write, fold into one entry, so
    // each register appears once.
    std::vector<uint8_t> order;
    for (const Access& access : Accesses())
        if (order.empty() || order.back() != access.reg) order.push_back(access.reg);
    EXPECT_EQ(order, (std::vector<uint8_t>{0x0C, 0x19, 0x18, 0x30, 0x07, 0x17, 0x93, 0x9B, 0x08,
                                           0x09, 0x0A, 0x0B}));
}

// The apply stops at the first refused group without undoing earlier ones. 0x0C goes from 0x00 to
// 0x02, then 0x18 is read and R18Bit0 = 2 is refused, and 0x07 is never reached.
TEST_F(DemodParamsTest, GroupsWrittenBeforeAFailureStayWritten) {
    Preset({{0x0C, 0x00}, {0x18, 0x00}});
    Mark();
    DemodParams params = Block([](DemodParams& p) {
        p.ModeSelect = 2;
        p.R18Bit0 = 2;
        p.R07Bit7 = 1;
    });
    EXPECT_EQ(DemodApplyParams(&params), FeBadParam);
    EXPECT_EQ(Accesses(), (std::vector<Access>{R(0x0C, 0x00), W(0x0C, 0x02), R(0x18, 0x00)}));

    Mark();
    // With the unit failing command 0x85, the apply returns FeReadFailed and no access at all
    // reaches the demodulator.
    unit().FailCommand(0x85, 1);
    EXPECT_EQ(DemodApplyParams(&params), FeReadFailed);
    EXPECT_TRUE(Accesses().empty());
}

// Each requested group is read once and decoded. 0x19 = 0x6D gives R19Field345 5, R19Field12 2,
// R19Bit6 1 and R19Bit0 1. 0x30 = 0xC5 gives R30Field56 2, R30Bit2 1, R30Bit1 0 and R30Bit0 1.
// 0x0C = 0xFE gives ModeSelect 2 from bits 1..0. A value of 5 comes back for R19Field345 although
// an apply refuses it.
TEST_F(DemodParamsTest, ReadExtractsRequestedFieldsOnly) {
    Preset({{0x0C, 0xFE}, {0x19, 0x6D}, {0x18, 0x01}, {0x30, 0xC5}, {0x07, 0x80}, {0x17, 0x0C}});
    Mark();
    DemodParams params = Block([](DemodParams& p) {
        p.ModeSelect = 0;
        p.R19Field345 = 0;
        p.R19Field12 = 0;
        p.R19Bit6 = 0;
        p.R19Bit0 = 0;
        p.R18Bit0 = 0;
        p.R30Field56 = 0;
        p.R30Bit2 = 0;
        p.R30Bit1 = 0;
        p.R30Bit0 = 0;
        p.R07Bit7 = 0;
        p.R17Nibble = 0x42;  // not read back
    });
    EXPECT_EQ(DemodReadParams(&params), FeOk);
    EXPECT_EQ(params.ModeSelect, 2);
    EXPECT_EQ(params.R19Field345, 5);
    EXPECT_EQ(params.R19Field12, 2);
    EXPECT_EQ(params.R19Bit6, 1);
    EXPECT_EQ(params.R19Bit0, 1);
    EXPECT_EQ(params.R18Bit0, 1);
    EXPECT_EQ(params.R30Field56, 2);
    EXPECT_EQ(params.R30Bit2, 1);
    EXPECT_EQ(params.R30Bit1, 0);
    EXPECT_EQ(params.R30Bit0, 1);
    EXPECT_EQ(params.R07Bit7, 1);
    EXPECT_EQ(params.R17Nibble, 0x42);
    // Unrequested fields stay at the unchanged marker, and 0x17, 0x93 and the carrier registers
    // are not read.
    EXPECT_EQ(params.R93Select, kParamUnchanged);
    EXPECT_EQ(Accesses(), (std::vector<Access>{R(0x0C, 0xFE), R(0x19, 0x6D), R(0x18, 0x01),
                                               R(0x30, 0xC5), R(0x07, 0x80)}));

    // Requesting one field of 0x19 reads the register once but fills only that field; its
    // neighbours stay unchanged.
    Mark();
    DemodParams one = Block([](DemodParams& p) { p.R19Bit6 = 0; });
    EXPECT_EQ(DemodReadParams(&one), FeOk);
    EXPECT_EQ(one.R19Bit6, 1);
    EXPECT_EQ(one.R19Bit0, kParamUnchanged);
    EXPECT_EQ(Accesses(), (std::vector<Access>{R(0x19, 0x6D)}));
}

// 0x30 is read (0x90) and written with bit 4 cleared (0x80). The counters are then read from 0x2B
// down to 0x28 and from 0x2F down to 0x2C. Finally 0x30 is read again and written back to 0x90.
TEST_F(DemodParamsTest, CountersAreReadMostSignificantFirstWithCountingHeld) {
    Preset({{0x30, 0x90}});
    Mark();
    DemodParams params = Block([](DemodParams& p) {
        p.PacketCount = 0;
        p.ErrorCount = 0;
    });
    EXPECT_EQ(DemodReadParams(&params), FeOk);
    std::vector<Access> accesses = Accesses();
    std::vector<Access> registers;
    for (const Access& a : accesses)
        registers.push_back({a.write, a.reg, a.write ? a.value : uint8_t{0}});
    EXPECT_EQ(registers, (std::vector<Access>{R(0x30, 0), W(0x30, 0x80), R(0x2B, 0), R(0x2A, 0),
                                              R(0x29, 0), R(0x28, 0), R(0x2F, 0), R(0x2E, 0),
                                              R(0x2D, 0), R(0x2C, 0), R(0x30, 0), W(0x30, 0x90)}));
    ASSERT_EQ(accesses.size(), 12u);
    // Four reads starting at index first form a word, with the first read as the top byte; for
    // example, reads 0x00, 0x00, 0x01, 0x2C give 300. Indices 2 to 5 hold the packet count and 6
    // to 9 the error count.
    auto word = [&](size_t first) {
        return uint32_t(accesses[first].value) << 24 | uint32_t(accesses[first + 1].value) << 16 |
               uint32_t(accesses[first + 2].value) << 8 | accesses[first + 3].value;
    };
    EXPECT_EQ(params.PacketCount, word(2));
    EXPECT_EQ(params.ErrorCount, word(6));
}

// The word written to 0x08 through 0x0B is read back from 0x23 down to 0x20, top byte first: 0x2F,
// 0x28, 0x6B, 0xCB give 0x2F286BCB. Mark follows the write, so only the read is compared.
TEST_F(DemodParamsTest, CarrierWordReadsBackFromTheTopRegisterDown) {
    DemodParams write = Block([](DemodParams& p) { p.CarrierWord = 0x2F286BCB; });
    ASSERT_EQ(DemodApplyParams(&write), FeOk);
    Mark();
    DemodParams read = Block([](DemodParams& p) { p.CarrierWord = 0; });
    EXPECT_EQ(DemodReadParams(&read), FeOk);
    EXPECT_EQ(read.CarrierWord, 0x2F286BCBu);
    EXPECT_EQ(Accesses(),
              (std::vector<Access>{R(0x23, 0x2F), R(0x22, 0x28), R(0x21, 0x6B), R(0x20, 0xCB)}));
}

// Reset reads 0x02, writes it with bit 0 cleared, then writes the read value back, so the other
// bits survive and the chip ends out of reset. When the read fails, nothing is written and
// FeReadFailed is returned.
TEST_F(DemodParamsTest, SoftResetPulsesBit0OfRegister2) {
    Preset({{0x02, 0x81}});
    Mark();
    EXPECT_EQ(DemodSoftReset(), FeOk);
    EXPECT_EQ(Accesses(), (std::vector<Access>{R(0x02, 0x81), W(0x02, 0x80), W(0x02, 0x81)}));
    EXPECT_FALSE(unit().Demodulator().in_reset);

    Mark();
    unit().FailCommand(0x85, 1);
    EXPECT_EQ(DemodSoftReset(), FeReadFailed);
    EXPECT_TRUE(Accesses().empty());
}

}  // namespace
}  // namespace frontend_test
