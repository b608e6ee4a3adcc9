/*
 * Checks the bounded wide-copy and format helpers. Each takes a limit that includes the
 * terminating NUL, always writes a NUL-terminated result within that limit, and reports truncation
 * with STATUS_BUFFER_OVERFLOW. A zero limit, a limit of 0x80000000, a byte limit with no room for
 * one character, or a null buffer or source is refused with STATUS_INVALID_PARAMETER.
 */
#include "driver/support/bounded_strings.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "tests/support/host_test.h"

namespace {

using BoundedStringsTest = HostTest;

TEST_F(BoundedStringsTest, WideCopiesTerminateAndReportWhatDidNotFit) {
    struct Case {
        size_t chars;
        NTSTATUS status;
        std::u16string result;
    };
    // With a limit of 10 characters, 9 characters and the NUL fit, giving "ROOT_MEDI". A limit of
    // 1 leaves room only for the NUL.
    const Case cases[] = {
        {16, STATUS_SUCCESS, u"ROOT_MEDIA"},
        {11, STATUS_SUCCESS, u"ROOT_MEDIA"},  // the text and its NUL, exactly
        {10, STATUS_BUFFER_OVERFLOW, u"ROOT_MEDI"},
        {1, STATUS_BUFFER_OVERFLOW, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chars);
        WCHAR buffer[20];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(CopyWideChars(buffer, c.chars, u"ROOT_MEDIA"), c.status);
        EXPECT_EQ(std::u16string(buffer), c.result);
        // The buffer is prefilled with '#', so the first character past the limit must still be
        // '#'.
        EXPECT_EQ(buffer[c.chars], u'#') << "nothing past the limit";

        std::fill(std::begin(buffer), std::end(buffer), u'#');
        // Twice the character limit plus one byte yields the same result, because the byte limit
        // is used only in whole two-byte characters.
        EXPECT_EQ(CopyWideBytes(buffer, c.chars * 2 + 1, u"ROOT_MEDIA"), c.status)
            << "an odd last byte is not used";
        EXPECT_EQ(std::u16string(buffer), c.result);
    }
}

TEST_F(BoundedStringsTest, FormattingTerminatesAndReportsWhatDidNotFit) {
    struct Case {
        size_t bytes;
        NTSTATUS status;
        std::string result;
    };
    // "PID 0x1FFF" is 10 bytes long.
    const Case cases[] = {
        {32, STATUS_SUCCESS, "PID 0x1FFF"},
        {11, STATUS_SUCCESS, "PID 0x1FFF"},
        {10, STATUS_BUFFER_OVERFLOW, "PID 0x1FF"},
        {1, STATUS_BUFFER_OVERFLOW, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        char buffer[40];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        EXPECT_EQ(FormatTextBytes(buffer, c.bytes, "PID 0x%X", 0x1FFF), c.status);
        EXPECT_EQ(std::string(buffer), c.result);
        // As with the wide copies, the byte just past the limit must stay untouched.
        EXPECT_EQ(buffer[c.bytes], '#');
    }
}

TEST_F(BoundedStringsTest, ALimitOfZeroOrAboveTheMaximumWritesNothing) {
    for (size_t limit : {size_t{0}, size_t{0x80000000}}) {
        SCOPED_TRACE(limit);
        WCHAR wide[4] = {u'#', u'#', u'#', u'#'};
        char narrow[4] = {'#', '#', '#', '#'};
        EXPECT_EQ(CopyWideChars(wide, limit, u"x"), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(CopyWideBytes(wide, limit, u"x"), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(FormatTextBytes(narrow, limit, "x"), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(wide[0], u'#');
        EXPECT_EQ(narrow[0], '#');
    }
    // Only the first element is '#'; that is the only one the refused calls below are checked
    // against.
    WCHAR wide[4] = {u'#'};
    EXPECT_EQ(CopyWideBytes(wide, 1, u"x"), STATUS_INVALID_PARAMETER) << "no room for a character";
    EXPECT_EQ(wide[0], u'#');
    EXPECT_EQ(CopyWideChars(wide, 4, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(CopyWideChars(nullptr, 4, u"x"), STATUS_INVALID_PARAMETER);
}

}  // namespace
