// Faults a test can put into a unit: silence, lost commands, refused chunks,
// firmware lost in suspend, removal.
#include <gtest/gtest.h>

#include "receiver/usb/descriptor_set.h"
#include "tests/receiver/bench.h"

namespace receiver_test {
namespace {

using Bytes = std::vector<uint8_t>;
using host::usb::ControlAnswer;

TEST(Faults, AUnitThatStopsAnsweringLeavesEveryReadAndControlRequestWaiting) {
    Bench bench;
    bench.BootFirmware();
    // A status read that stays pending; it is checked at the end for still having no result.
    const uint64_t status = bench.port().SubmitIn(0x8A, 512, 3);
    bench.unit().StopAnswering();
    // Going silent leaves nothing scheduled, so no later RunFor can complete anything.
    EXPECT_EQ(bench.port().PendingEvents(), 0u);

    host::usb::DeviceModel* face = bench.port().device();
    Bytes descriptor;
    EXPECT_EQ(face->GetDescriptor(1, 0, 0, &descriptor), ControlAnswer::NoAnswer);
    EXPECT_TRUE(descriptor.empty());
    EXPECT_EQ(face->SetConfiguration(1), ControlAnswer::NoAnswer);

    EXPECT_TRUE(bench.Write({0x85, 0x02, 0x02, 0x02, 0x00}));  // the bus still takes the packet
    EXPECT_FALSE(bench.Read(5).has_value());
    // A code report raised while silent is not delivered on the pending status read, even a second
    // later.
    bench.unit().InjectCodeReport(1, 2);
    bench.port().RunFor(1000 * kMs);
    EXPECT_FALSE(bench.port().Result(status).has_value());
    // The command log still records the command the unit ignored.
    EXPECT_EQ(bench.unit().CommandLog().back().bytes, (Bytes{0x85, 0x02, 0x02, 0x02, 0x00}));
}

TEST(Faults, FailedCommandsAreLostUntilTheCountRunsOut) {
    Bench bench{{3, 5}};
    // The next two commands with code 0x05 are lost: the first exchange uses one, 0x85 passes
    // untouched, the second uses the last, and the third goes through.
    bench.unit().FailCommand(0x05, 2);
    EXPECT_FALSE(bench.Exchange({0x05, 0x03, 0x02, 0x0C, 0x01}, 4).has_value());
    EXPECT_TRUE(bench.Exchange({0x85, 0x02, 0x02, 0x0C, 0x00}, 5).has_value());  // other codes pass
    EXPECT_FALSE(bench.Exchange({0x05, 0x03, 0x02, 0x0C, 0x01}, 4).has_value());
    EXPECT_EQ(bench.DemodRead(0x0C), 0x00);  // the lost writes never reached the chip
    EXPECT_TRUE(bench.Exchange({0x05, 0x03, 0x02, 0x0C, 0x01}, 4).has_value());
    EXPECT_EQ(bench.DemodRead(0x0C), 0x01);
}

TEST(Faults, ARefusedChunkEndsTheDownloadAtThatChunk) {
    Bench bench;
    bench.unit().RefuseChunk(3);
    const auto answers = bench.SendImage(DescriptorImage(), 1);
    EXPECT_EQ(answers[2], 0x88);
    EXPECT_EQ(answers[3], 0xEE);
    // The chunks after it begin a new image that ends up short.
    EXPECT_EQ(answers.back(), 0xEE);
    // Two refusals are counted: the armed chunk and the short image after it.
    EXPECT_EQ(bench.unit().Chunks(1).refused, 2u);
    // Armed once: the next download goes through.
    bench.BootFirmware();
}

TEST(Faults, LosingTheFirmwareInSuspendBringsBackTheBootLoaderInPlace) {
    Bench bench;
    bench.BootFirmware();
    // Written while the firmware runs, to show later that the chips came back at power-on values.
    bench.DemodWrite(0x0C, 0x02);
    host::usb::DeviceModel* face = bench.port().device();

    bench.unit().LoseFirmware();
    // The same device object answers as the loader, without a new enumeration.
    EXPECT_EQ(bench.port().device(), face);  // no new enumeration
    EXPECT_FALSE(bench.unit().FirmwareRunning());
    EXPECT_EQ(bench.unit().Identity().product_id, 0x0B41);
    std::vector<uint8_t> product;
    ASSERT_EQ(face->GetDescriptor(3, 2, 0, &product), ControlAnswer::Answered);
    EXPECT_EQ(receiver::StringText(product), "DMB-T Loader");
    // Firmware commands go unanswered while the loader runs.
    EXPECT_FALSE(bench.Exchange({0x85, 0x02, 0x02, 0x0C, 0x00}, 5).has_value());

    // The driver downloads again; the unit comes back with power-on chips.
    bench.BootFirmware();
    // Two re-enumerations by now, with none added by the lost firmware.
    EXPECT_EQ(bench.port().reenumerations(), 2);
    EXPECT_EQ(bench.DemodRead(0x0C), 0x00);
}

TEST(Faults, ARomUnitKeepsItsFirmwareThroughPowerLoss) {
    Bench bench{{3, 5}};
    bench.unit().LoseFirmware();
    // With these unit options LoseFirmware leaves the firmware running and the product id
    // unchanged.
    EXPECT_TRUE(bench.unit().FirmwareRunning());
    EXPECT_EQ(bench.unit().Identity().product_id, 0x6688);
}

TEST(Faults, SurpriseRemovalTakesTheUnitOffTheBus) {
    Bench bench;
    bench.BootFirmware();
    const uint64_t status = bench.port().SubmitIn(0x8A, 512, 3);
    bench.unit().SurpriseRemove();
    // Runs the zero-delay event that takes the device off the port.
    bench.port().RunFor(0);
    EXPECT_EQ(bench.port().disconnects(), 1);
    EXPECT_EQ(bench.port().device(), nullptr);
    EXPECT_EQ(bench.unit().CurrentPersona(), receiver::Persona::Unplugged);
    // The read left pending gets no result once the device is gone.
    EXPECT_FALSE(bench.port().Result(status).has_value());
    EXPECT_EQ(bench.port().PendingEvents(), 0u);

    // Plugged in again it is cold: the firmware went with the power.
    bench.port().Plug(bench.unit().PowerOn());
    EXPECT_EQ(bench.unit().CurrentPersona(), receiver::Persona::BootLoader);
}

TEST(Faults, AFaceFromBeforeAPowerCycleAnswersNothing) {
    auto unit = receiver::Receiver::Create({3, 5});
    FakePort old_port;
    FakePort new_port;
    old_port.Plug(unit->PowerOn());
    // Powering the one unit on a second time leaves the first port with a stale face.
    new_port.Plug(unit->PowerOn());
    std::vector<uint8_t> device;
    EXPECT_EQ(old_port.device()->GetDescriptor(1, 0, 0, &device), ControlAnswer::Stalled);
    const uint64_t id = old_port.SubmitOut(0x01, {0x09, 0x00});
    // The OUT transfer on the stale face has its result at once, without running any events.
    ASSERT_TRUE(old_port.Result(id).has_value());
    EXPECT_EQ(old_port.Result(id)->status, host::usb::TransferStatus::NotResponding);
    EXPECT_EQ(new_port.device()->GetDescriptor(1, 0, 0, &device), ControlAnswer::Answered);
}

}  // namespace
}  // namespace receiver_test
