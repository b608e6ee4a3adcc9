// The strength, quality and lock figures reported from a device's signal
// record: locked figures live in 88..97 and 82..91, unlocked ones in 5..14.
#include <gtest/gtest.h>

#include "driver/frontend/front_end.h"

namespace {

// One row per raw signal record and the strength and quality it must report.
struct FigureCase {
    UCHAR locked;
    UCHAR strength_raw;
    UCHAR quality_raw;
    ULONG strength;
    ULONG quality;
};

// The rows fit base plus raw modulo 10, with a locked base of 88 for strength and 82 for quality
// and an unlocked base of 5; for example, 255 gives 88+5=93 locked and 5+5=10 unlocked, and 123
// gives 5+3=8.
const FigureCase kFigureCases[] = {
    {1, 0, 0, 88, 82},  {1, 9, 9, 97, 91},    {1, 255, 250, 93, 82}, {0, 0, 0, 5, 5},
    {0, 9, 19, 14, 14}, {0, 255, 123, 10, 8}, {7, 40, 41, 88, 83},  // any non-zero Locked counts as
                                                                    // locked
};

class FrontEndSignalFiguresTest : public ::testing::Test {
  protected:
    // g_FrontEnd is global, so it is reset before and after each test to keep tests from seeing
    // each other's state.
    void SetUp() override { FrontEndInitialize(); }
    void TearDown() override { FrontEndInitialize(); }
};

TEST_F(FrontEndSignalFiguresTest, DerivesFiguresFromRawValues) {
    for (const FigureCase& c : kFigureCases) {
        SignalStatusRecord status{};
        status.Locked = c.locked;
        status.StrengthRaw = c.strength_raw;
        status.QualityRaw = c.quality_raw;
        SCOPED_TRACE(::testing::Message() << "locked " << int(c.locked) << " raw "
                                          << int(c.strength_raw) << "/" << int(c.quality_raw));
        EXPECT_EQ(ReportedSignalStrength(status), c.strength);
        EXPECT_EQ(ReportedSignalQuality(status), c.quality);
        EXPECT_EQ(ReportedSignalLocked(status), c.locked ? TRUE : FALSE);
    }
}

TEST_F(FrontEndSignalFiguresTest, InitializeClearsStateAndSetsCarrierStart) {
    // Puts every checked field away from its initial value, with any non-null device pointer, so
    // the reset of each one is visible.
    g_FrontEnd.CarrierStartWord = 0;
    g_FrontEnd.TunerCalibration.Reg0AHighBase = 9;
    g_FrontEnd.CurrentDevice = reinterpret_cast<PKSDEVICE>(&g_FrontEnd);
    FrontEndInitialize();
    EXPECT_EQ(g_FrontEnd.CurrentDevice, nullptr);
    EXPECT_EQ(g_FrontEnd.TunerCalibration.Reg0AHighBase, 0);
    EXPECT_EQ(g_FrontEnd.CarrierStartWord, kCarrierStartWordInitial);
}

}  // namespace
