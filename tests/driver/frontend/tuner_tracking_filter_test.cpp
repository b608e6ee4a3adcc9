// The tracking-filter value of register 0x04: band nibble from the
// calibration, low nibble interpolated between the 470 and 780 MHz points.
#include <gtest/gtest.h>

#include "driver/frontend/tuner.h"

namespace {

struct TrackingCase {
    const char* name;
    TunerCalibrationValues
        calibration;  // HighLowBand, HighHighBand, LowAt470, LowAt780, 0AHighBase
    ULONG frequency_mhz;
    BOOLEAN band_flag;
    UCHAR expected;
};

class TunerTrackingFilterTest : public ::testing::TestWithParam<TrackingCase> {
  protected:
    void SetUp() override { FrontEndInitialize(); }
    void TearDown() override { FrontEndInitialize(); }
};

TEST_P(TunerTrackingFilterTest, GivesRegisterValue) {
    const TrackingCase& c = GetParam();
    g_FrontEnd.TunerCalibration = c.calibration;
    EXPECT_EQ(TunerTrackingFilter(c.frequency_mhz, c.band_flag), c.expected)
        << std::hex << "got 0x" << int(TunerTrackingFilter(c.frequency_mhz, c.band_flag));
}

const TrackingCase kTrackingCases[] = {
    {"UncalibratedInitialValue", {0, 0, 0, 0, 0}, 474, FALSE, 0xF0},
    {"UncalibratedTuneBelowHighBand", {0, 0, 0, 0, 0}, 600, TRUE, 0x00},
    {"UncalibratedTuneAt724", {0, 0, 0, 0, 0}, 724, TRUE, 0x00},
    // d = 10 x 156 / 310 = 5, plus 2.
    {"InterpolatesAt626", {0, 0, 2, 12, 0}, 626, TRUE, 0x07},
    {"HighBandStartsAt725", {0x3, 0x9, 0, 0, 0}, 725, TRUE, 0x90},
    {"LowBandEndsAt724", {0x3, 0x9, 0, 0, 0}, 724, TRUE, 0x30},
    {"BandNibbleForcedWithoutFlag", {0x3, 0x9, 0, 0, 0}, 900, FALSE, 0xF0},
    {"CalibrationPointAt470", {0, 0, 4, 11, 0}, 470, TRUE, 0x04},
    {"CalibrationPointAt780", {0, 0, 4, 11, 0}, 780, TRUE, 0x0B},
    // d = -10 x 410 / 310 = -13; 12 - 13 wraps to 255 as a byte and clamps to 15.
    {"NegativeSumWrapsToFifteen", {0, 0, 12, 2, 0}, 880, TRUE, 0x0F},
    // -300 / 310 truncates to 0 (flooring would give 11).
    {"TruncatesTowardZeroAboveStart", {0, 0, 12, 2, 0}, 500, TRUE, 0x0C},
    // 7 x -70 / 310 = -1.58 truncates to -1 (flooring would give 3).
    {"TruncatesTowardZeroBelowStart", {0, 0, 5, 12, 0}, 400, TRUE, 0x04},
    {"ClampsAboveFifteen", {0, 0, 10, 15, 0}, 1400, TRUE, 0x0F},
    {"ExactlyFifteenKept", {0, 0, 10, 15, 0}, 780, TRUE, 0x0F},
};

INSTANTIATE_TEST_SUITE_P(Cases, TunerTrackingFilterTest, ::testing::ValuesIn(kTrackingCases),
                         [](const ::testing::TestParamInfo<TrackingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
