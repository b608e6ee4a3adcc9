#include "driver/support/wide_text.h"

#include <string>

#include "tests/support/host_test.h"

namespace {

using WideTextTest = HostTest;

// Each name to compare with sits in a buffer of zeroes, so that a comparison
// that read past the name's NUL would see "the end" there and call a longer
// text equal.
TEST_F(WideTextTest, EqualsNoCaseComparesWholeNamesOnly) {
    struct Case {
        const char16_t* text;
        const char16_t* other;
        bool equal;
    };
    const Case cases[] = {
        {u"Postal Code", u"Postal Code", true},
        {u"postal CODE", u"Postal Code", true},
        {u"Postal Codes", u"Postal Code", false},
        {u"Postal Code and more", u"Postal Code", false},
        {u"Postal", u"Postal Code", false},
        {u"", u"", true},
        {u"x", u"", false},
        {u"", u"x", false},
    };
    for (const Case& c : cases) {
        std::u16string text(c.text);
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        char16_t other[64] = {};
        std::u16string(c.other).copy(other, 63);
        EXPECT_EQ(EqualsNoCase(text.data(), text.size(), other), c.equal);
    }
}

}  // namespace
