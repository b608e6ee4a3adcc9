/*
 * Checks the host's DbgPrint against the platform's formatting, its splitting of the log into
 * lines, and its IRQL rule for wide text. Each test prints through DbgPrint and then reads the
 * host's debug log, and Printed empties the log so that each check sees only its own output.
 */
#include <string>
#include <vector>

#include "host/kernel/debug_log.h"
#include "host/kernel/irql.h"
#include "platform/kernel.h"
#include "tests/host/kernel_test.h"

namespace {

class DebugPrintTest : public KernelTest {
  protected:
    std::string Printed() {
        std::string text = host().debug_log().Text();
        host().debug_log().Clear();
        return text;
    }
};

TEST_F(DebugPrintTest, FormatsAsThePlatformDoes) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"ROOT_MEDIA_0000");
    struct Case {
        std::string printed;
        const char* expected;
    };
    // Each case prints and reads in one step. A braced list is evaluated left to right, so the
    // cases print in order, and Printed clears the log before the next case prints.
    auto print = [this](auto... args) {
        DbgPrint(args...);
        return Printed();
    };
    // Worked numbers: %hd of 70000 keeps the low 16 bits, 70000 - 65536 = 4464, and %hx of 0x12345
    // keeps 2345. %S and %ws turn UTF-16 into UTF-8, so the accented letter becomes two bytes. An
    // unknown conversion such as %q is copied as it stands.
    const Case cases[] = {
        {print("QXR.BDA_DEBUG: %s\n", "banner"), "QXR.BDA_DEBUG: banner\n"},
        {print("%S|%ws", u"Device\u00e9", u"ID"), "Device\xC3\xA9|ID"},
        {print("[%wZ]", &name), "[ROOT_MEDIA_0000]"},
        {print("[%wZ]", static_cast<UNICODE_STRING*>(nullptr)), "[(null)]"},
        {print("%s", static_cast<const char*>(nullptr)), "(null)"},
        {print("%x|%08X|%4x|%-4x|", 0xbeefu, 0xbeefu, 0x1u, 0x2u), "beef|0000BEEF|   1|2   |"},
        {print("%d %i %u", -5, -2147483647 - 1, 4294967295u), "-5 -2147483648 4294967295"},
        {print("%ld %lx %lu", -1, 0xFFFFFFFFu, 7u), "-1 ffffffff 7"},
        {print("%I64x %llu %I64d", 0x123456789ABCDEFull, 18446744073709551615ull, -3ll),
         "123456789abcdef 18446744073709551615 -3"},
        {print("%hd %hx", 70000, 0x12345), "4464 2345"},
        {print("%c%c%%", 'o', 'k'), "ok%"},
        {print("%p", reinterpret_cast<void*>(0x1234ABCD)), "000000001234ABCD"},
        {print("%5s|%-5s|%.2s", "ab", "cd", "efgh"), "   ab|cd   |ef"},
        {print("%*d|%.*s", 4, 7, 1, "xyz"), "   7|x"},
        {print("status=%x", static_cast<unsigned>(STATUS_BUFFER_OVERFLOW)), "status=80000005"},
        {print("%q"), "%q"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.printed, c.expected);
}

TEST_F(DebugPrintTest, LinesSplitOnNewlinesAndDropCarriageReturns) {
    DbgPrint("first\r\nsecond\n");
    DbgPrint("third without end");
    // The log text keeps the carriage return; only Lines drops it when splitting on newlines.
    EXPECT_EQ(host().debug_log().Text(), "first\r\nsecond\nthird without end");
    EXPECT_EQ(host().debug_log().Lines(),
              (std::vector<std::string>{"first", "second", "third without end"}));
    DbgPrint("\n");
    EXPECT_EQ(host().debug_log().Lines().size(), 3u) << "no empty last line";
    host().debug_log().Clear();
    EXPECT_TRUE(host().debug_log().Lines().empty());
}

TEST_F(DebugPrintTest, WideTextAbovePassiveLevelIsReported) {
    CollectViolations();
    // IrqlScope with no argument raises the level to DISPATCH_LEVEL until the end of the test.
    host::IrqlScope dispatch;
    DbgPrint("%d %s\n", 1, "narrow is fine");
    ExpectNoViolation();
    DbgPrint("%S\n", u"wide");
    ExpectOneViolation("IRQL: DbgPrint of UTF-16 text");
    // The wide print is reported but still logged in full.
    EXPECT_EQ(Printed(), "1 narrow is fine\nwide\n");
}

}  // namespace
