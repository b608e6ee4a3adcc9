// The channels a scan tries: the DMB-T/H raster across the tuner's band and
// its top edge by default, any range and step on request, both ends always,
// and a refusal for a range that makes no sense.
#include "tools/dmbt/scan/scan_raster.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tools/dmbt/report/exit_status.h"

namespace {

TEST(ScanRasterTest, TheDefaultRangeIsTheChannelRasterAcrossTheBand) {
    const std::vector<uint32_t> channels =
        dmbt::ScanChannels(dmbt::kScanFromKhz, dmbt::kScanToKhz, dmbt::kScanStepKhz);
    ASSERT_EQ(channels.size(), 55u);
    EXPECT_EQ(channels.front(), 450000u);
    EXPECT_EQ(channels[channels.size() - 2], 874000u);
    EXPECT_EQ(channels.back(), 880000u);
    for (uint32_t khz : {474000u, 482000u, 562000u, 570000u, 858000u}) {
        EXPECT_NE(std::find(channels.begin(), channels.end(), khz), channels.end()) << khz;
    }
}

TEST(ScanRasterTest, RangesStepFromTheirStartAndEndWithTheirEnd) {
    EXPECT_EQ(dmbt::ScanChannels(474000, 490000, 8000),
              (std::vector<uint32_t>{474000, 482000, 490000}));
    EXPECT_EQ(dmbt::ScanChannels(474000, 489999, 8000),
              (std::vector<uint32_t>{474000, 482000, 489999}));
    EXPECT_EQ(dmbt::ScanChannels(880000, 880000, 8000), (std::vector<uint32_t>{880000}));
    EXPECT_EQ(dmbt::ScanChannels(4294967000u, 4294967295u, 4294967295u),
              (std::vector<uint32_t>{4294967000u, 4294967295u}));
    EXPECT_THROW(dmbt::ScanChannels(482000, 474000, 8000), dmbt::UsageError);
    EXPECT_THROW(dmbt::ScanChannels(474000, 482000, 0), dmbt::UsageError);
}

}  // namespace
