/*
 * Checks how a device's instance key name is resolved and used. Whatever DeviceInstanceID holds in
 * the driver key, including nothing, an empty text, a number or binary data, the name ends up as
 * ROOT_MEDIA_0000 and the resolved flag is set; only the returned status and the debug log differ.
 * A device that is already resolved reads no parameter again. A registry call observer shows that
 * the shared name never passes through the raw id. Further tests cover the parameter read above
 * APC level, and the key path builder with its allocation failure.
 */
#include "driver/device/instance_key.h"

#include <functional>
#include <string>
#include <vector>

#include "host/kernel/irql.h"
#include "host/kernel/pool.h"
#include "tests/driver/pbda/pbda_device_fixture.h"

namespace {

// The debug log must match these lines character for character.
const char kParameterLine[] = "PptRegGetDeviceParameterSZ -- ParameterName is DeviceInstanceID\n";
const char kNullIdLine[] =
    "PptRegGetDeviceParameterSZ - RtlQueryRegistryValues : query result -- a null device id!\n";
const char kQueryFailedText[] =
    "PptRegGetDeviceParameterSZ - RtlQueryRegistryValues : query value FAILED w/status=";

class InstanceKeyTest : public PbdaDeviceTest {};

TEST_F(InstanceKeyTest, TheNameIsFixedWhateverTheDeviceInstanceIdSays) {
    struct Case {
        const char* what;
        std::function<void(host::Registry&, const std::string&)> store;
        NTSTATUS status;
        std::string log;
    };
    const Case cases[] = {
        {"an instance id",
         [](host::Registry& r, const std::string& key) {
             r.SetString(key, "DeviceInstanceID", "USB\\VID_5D2E&PID_0B41\\5&1a2b3c4d&0&1");
         },
         STATUS_SUCCESS, kParameterLine},
        {"no value", [](host::Registry&, const std::string&) {}, STATUS_SUCCESS,
         std::string(kParameterLine) + kNullIdLine},
        {"an empty text",
         [](host::Registry& r, const std::string& key) {
             r.SetString(key, "DeviceInstanceID", "");
         },
         STATUS_SUCCESS, std::string(kParameterLine) + kNullIdLine},
        {"a number",
         [](host::Registry& r, const std::string& key) { r.SetDword(key, "DeviceInstanceID", 7); },
         STATUS_SUCCESS, std::string(kParameterLine) + kNullIdLine},
        // Bytes that are no text do not fit a string: the query fails.
        {"binary data",
         [](host::Registry& r, const std::string& key) {
             // Binary data makes the string query fail with STATUS_BUFFER_TOO_SMALL, which the log
             // prints as c0000023 before the null-id line.
             r.SetBinary(key, "DeviceInstanceID", std::vector<uint8_t>(64, 0x41));
         },
         STATUS_BUFFER_TOO_SMALL,
         std::string(kParameterLine) + kQueryFailedText + "c0000023" + kNullIdLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Deleting the key first stops a value stored by an earlier case from leaking into this
        // one.
        registry().DeleteKey(DriverKey());
        c.store(registry(), DriverKey());
        // Clearing the flag matters because a resolved device returns without reading anything,
        // which would skip the case.
        context().InstanceKeyResolved = 0;
        context().InstanceKeyName[0] = 0;
        ClearDebug();
        EXPECT_EQ(ResolveInstanceKeyName(device()), c.status);
        EXPECT_EQ(Utf8(context().InstanceKeyName), "ROOT_MEDIA_0000");
        EXPECT_EQ(context().InstanceKeyResolved, 1);
        EXPECT_EQ(DebugText(), c.log);
    }
}

TEST_F(InstanceKeyTest, ResolvesOncePerDevice) {
    EXPECT_EQ(ResolveInstanceKeyName(device()), STATUS_SUCCESS);
    ClearDebug();
    EXPECT_EQ(ResolveInstanceKeyName(device()), STATUS_SUCCESS);
    EXPECT_EQ(DebugText(), "") << "a resolved device reads nothing again";
    // A null device is rejected before anything is read.
    EXPECT_EQ(ResolveInstanceKeyName(nullptr), STATUS_INVALID_PARAMETER);
}

// Other filters of the device build key paths from InstanceKeyName while a
// resolution runs: the name must never hold the raw instance id, not even
// between the registry calls of the resolution.
TEST_F(InstanceKeyTest, TheSharedNameNeverHoldsTheInstanceId) {
    registry().SetString(DriverKey(), "DeviceInstanceID", "USB\\VID_5D2E&PID_0B41\\5&1a2b3c4d&0&1");
    std::vector<std::string> seen;
    // The observer records the shared name at every registry call, so any value it held between
    // calls is seen.
    registry().SetCallObserver(
        [this, &seen](const char*) { seen.push_back(Utf8(context().InstanceKeyName)); });
    EXPECT_EQ(ResolveInstanceKeyName(device()), STATUS_SUCCESS);
    registry().SetCallObserver(nullptr);
    ASSERT_FALSE(seen.empty());
    for (const std::string& name : seen)
        EXPECT_TRUE(name.empty() || name == "ROOT_MEDIA_0000") << name;
}

// DISPATCH_LEVEL is IRQL 2; the pageable parameter read refuses to run, logs the IRQL and leaves
// the output buffer null.
TEST_F(InstanceKeyTest, AboveApcLevelTheParameterIsNotRead) {
    UNICODE_STRING value = {0, 0, nullptr};
    {
        host::IrqlScope raised(DISPATCH_LEVEL);
        EXPECT_EQ(
            PptRegGetDeviceParameterSZ(device()->PhysicalDeviceObject, u"DeviceInstanceID", &value),
            STATUS_UNSUCCESSFUL);
    }
    EXPECT_EQ(DebugText(), "EX: Pageable code called at IRQL 2\n");
    EXPECT_EQ(value.Buffer, nullptr);
}

TEST_F(InstanceKeyTest, TheKeyPathNamesTheInstance) {
    ASSERT_EQ(ResolveInstanceKeyName(device()), STATUS_SUCCESS);
    PWSTR path = nullptr;
    ASSERT_EQ(BuildInstanceKeyPath(&context(), &path), STATUS_SUCCESS);
    EXPECT_EQ(Utf8(path), kInstanceKey);
    // The full path is 68 characters long.
    EXPECT_EQ(Utf8(path).size(), 68u);
    // The path is freed under the same tag the builder allocates it with.
    ExFreePoolWithTag(path, host::MakeTag("XTKP"));

    // Failing every allocation under that tag makes the builder return
    // STATUS_INSUFFICIENT_RESOURCES and leave path null; ClearFaults restores allocation for later
    // tests.
    host().pool().FailAllocationsWithTag(host::MakeTag("XTKP"));
    EXPECT_EQ(BuildInstanceKeyPath(&context(), &path), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(path, nullptr);
    host().pool().ClearFaults();
}

}  // namespace
