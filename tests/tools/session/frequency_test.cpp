// Frequencies on the command line: kHz as a plain number or any number with a
// unit, exact to the kHz; everything else refused with a message that says why.
#include "tools/dmbt/session/frequency.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/dmbt/report/exit_status.h"

namespace {

TEST(FrequencyTest, PlainNumbersAreKhzAndUnitsScale) {
    struct Case {
        const char* text;
        uint32_t khz;
    };
    // Trailing zeros of a fraction are no precision past 1 kHz.
    const Case cases[] = {
        {"474000", 474000},
        {"474MHz", 474000},
        {"474.5MHz", 474500},
        {"474.5 MHz", 474500},
        {"  858mhz ", 858000},
        {"0.474GHz", 474000},
        {"0.4745ghz", 474500},
        {"474000kHz", 474000},
        {"474000KHZ", 474000},
        {"474000000Hz", 474000},
        {"474.000000MHz", 474000},
        {".5MHz", 500},
        {"000474000", 474000},
        {"1", 1},
        {"1000Hz", 1},
        {"4294967295", 4294967295u},
        {"4294.967295GHz", 4294967295u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dmbt::ParseFrequencyKhz(c.text), c.khz);
    }
}

TEST(FrequencyTest, JunkNegativesZeroAndOverflowAreRefusedWithTheReason) {
    struct Case {
        const char* text;
        const char* message;
    };
    // "1500Hz" is 1.5 kHz, not whole. "4294967296" is one past the uint32_t range. "-0" is refused
    // as negative before the zero check sees it, and a "+", an exponent or a decimal comma is
    // refused. Messages are matched as fragments.
    const Case cases[] = {
        {"", "no frequency given"},
        {"   ", "no frequency given"},
        {"abc", "\"abc\": not a frequency"},
        {"MHz", "not a frequency"},
        {"+474", "not a frequency"},
        {"1e6", "not a frequency"},
        {"4 7 4", "not a frequency"},
        {"474,5MHz", "not a frequency"},
        {"474MHzz", "unknown unit \"MHzz\""},
        {"474 megahertz", "unknown unit"},
        {"-474MHz", "cannot be negative"},
        {"-0", "cannot be negative"},
        {"0", "must be above 0"},
        {"0.000MHz", "must be above 0"},
        {"0.1Hz", "finer than 1 kHz"},
        {"474.0001MHz", "finer than 1 kHz"},
        {"1500Hz", "finer than 1 kHz"},
        {"4294967296", "too high"},
        {"4294.967296GHz", "too high"},
        {"5000GHz", "too high"},
        {"99999999999999999999999999", "too high"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            dmbt::ParseFrequencyKhz(c.text);
            // Reached only when the text was accepted; any exception other than UsageError fails
            // the test by escaping it.
            ADD_FAILURE() << "accepted";
        } catch (const dmbt::UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// Always three decimals, so 999 kHz shows a leading "0.".
TEST(FrequencyTest, FrequenciesShowInMhzToTheKhz) {
    EXPECT_EQ(dmbt::FormatFrequency(474000), "474.000 MHz");
    EXPECT_EQ(dmbt::FormatFrequency(474005), "474.005 MHz");
    EXPECT_EQ(dmbt::FormatFrequency(999), "0.999 MHz");
}

}  // namespace
