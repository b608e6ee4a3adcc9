/*
 * Checks runtime-library behaviour that the host provides. rand must be the unseeded runtime
 * generator and restart with each host. The NT status severity macros must classify codes by their
 * top bits. _snprintf must follow its rules when the buffer is too small.
 */
#include "host/kernel/runtime_library.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "tests/host/kernel_test.h"

namespace {

using RuntimeLibraryTest = KernelTest;

// Draws count values in a row from rand, continuing from wherever the sequence stands.
std::vector<int> FirstDraws(int count) {
    std::vector<int> draws;
    for (int i = 0; i < count; ++i) draws.push_back(rand());
    return draws;
}

TEST_F(RuntimeLibraryTest, RandIsTheUnseededRuntimeGeneratorAndRestartsWithEveryHost) {
    const std::vector<int> expected = {41, 18467, 6334, 26500, 19169};
    EXPECT_EQ(FirstDraws(5), expected);
    EXPECT_NE(FirstDraws(5), expected) << "the sequence goes on within one machine";
}

TEST_F(RuntimeLibraryTest, ANewHostStartsTheSameSequence) {
    std::vector<int> first = FirstDraws(3);
    // This holds whatever earlier tests drew, since the sequence restarts with each host.
    EXPECT_EQ(first, (std::vector<int>{41, 18467, 6334}));
}

// A status's severity is its top two bits; success covers informational
// codes and plain success codes such as STATUS_MORE_ENTRIES.
TEST(StatusSeverityTest, TheTopTwoBitsTellSuccessInformationWarningAndError) {
    const struct {
        NTSTATUS status;
        bool success, information, warning, error;
    } cases[] = {
        {STATUS_SUCCESS, true, false, false, false},
        {STATUS_MORE_ENTRIES, true, false, false, false},
        {static_cast<NTSTATUS>(0x40000000), true, true, false, false},
        {STATUS_BUFFER_OVERFLOW, false, false, true, false},
        {STATUS_NO_MORE_ENTRIES, false, false, true, false},
        {STATUS_UNSUCCESSFUL, false, false, false, true},
        {STATUS_DEVICE_NOT_CONNECTED, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << static_cast<uint32_t>(c.status));
        // NT_SUCCESS holds for both plain success and informational codes such as 0x40000000.
        // Warnings such as STATUS_BUFFER_OVERFLOW fail NT_SUCCESS without counting as errors.
        EXPECT_EQ(NT_SUCCESS(c.status), c.success);
        EXPECT_EQ(NT_INFORMATION(c.status), c.information);
        EXPECT_EQ(NT_WARNING(c.status), c.warning);
        EXPECT_EQ(NT_ERROR(c.status), c.error);
    }
}

TEST_F(RuntimeLibraryTest, FormattingWritesAtMostCountBytes) {
    struct Case {
        size_t count;
        int result;
        const char* written;  // the bytes written, up to count
        bool terminated;
    };
    // "value 42" is 8 bytes long.
    const Case cases[] = {
        {16, 8, "value 42", true}, {9, 8, "value 42", true},
        {8, 8, "value 42", false},  // fits exactly: no room for the NUL
        {5, -1, "value", false},    // cut
        {0, -1, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        char buffer[20];
        // Filling with '#' makes untouched bytes visible, so the byte right after the expected
        // text shows whether a NUL was written there.
        std::memset(buffer, '#', sizeof buffer);
        // The result is the full length, 8, whenever the text fits in count bytes, even with no
        // room left for the NUL. When the text is cut, the result is -1 and exactly count bytes
        // are written, so a count of 0 writes nothing.
        EXPECT_EQ(_snprintf(buffer, c.count, "%s %d", "value", 42), c.result);
        size_t length = std::strlen(c.written);
        EXPECT_EQ(std::string(buffer, length), c.written);
        EXPECT_EQ(buffer[length], c.terminated ? '\0' : '#');
    }
}

}  // namespace
