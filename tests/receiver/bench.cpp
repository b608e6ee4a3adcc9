/*
 * Drives a receiver unit through a fake USB port the way a host driver would. Exchange is the
 * core: it writes a packet to the command endpoint, then reads the response endpoint, and every
 * register, image and filter helper is built on it. A read that gets no answer advances the port's
 * clock by kReadTimeout and is then cancelled. The constructor plugs the powered-on unit into the
 * port, so the port has a device before any transfer is made.
 */
#include "tests/receiver/bench.h"

#include <gtest/gtest.h>

#include "receiver/usb/endpoints.h"

namespace receiver_test {

Bench::Bench(receiver::ReceiverOptions options, host::usb::BusSpeed speed)
    : unit_(receiver::Receiver::Create(options)), port_(speed) {
    port_.Plug(unit_->PowerOn());
}

bool Bench::Write(const std::vector<uint8_t>& packet) {
    const uint64_t id = port_.SubmitOut(receiver::kCommandEndpoint, packet);
    auto result = port_.Result(id);
    return result && result->status == host::usb::TransferStatus::Success;
}

std::optional<std::vector<uint8_t>> Bench::Read(uint32_t length) {
    const uint64_t id = port_.SubmitIn(receiver::kResponseEndpoint, length);
    // Simulated time is advanced only when the answer is not already there, so a unit that answers
    // at once costs no clock time and timing tests are not shifted by a second.
    if (!port_.Result(id)) port_.RunFor(kReadTimeout);
    auto result = port_.Result(id);
    if (!result) {
        // The pending read is withdrawn before returning nothing, so no earlier request is still
        // outstanding on the response endpoint when the next Read is submitted.
        port_.CancelTransfer(id);
        return std::nullopt;
    }
    return result->in_data;
}

std::optional<std::vector<uint8_t>> Bench::Exchange(const std::vector<uint8_t>& packet,
                                                    uint32_t length) {
    if (!Write(packet)) return std::nullopt;
    return Read(length);
}

std::vector<uint8_t> Bench::SendImage(const std::vector<uint8_t>& image, int part) {
    std::vector<uint8_t> answers;
    for (const auto& packet : ChunkPackets(image, part)) {
        auto answer = Exchange(packet, 1);
        // A missing or wrong-length answer is stored as 0x00, so there is always one entry per
        // chunk and indexes line up with chunk numbers.
        answers.push_back(answer && answer->size() == 1 ? (*answer)[0] : 0x00);
    }
    return answers;
}

void Bench::BootFirmware(const std::vector<uint8_t>& descriptor_image,
                         const std::vector<uint8_t>& code_image) {
    SendImage(descriptor_image, 1);
    SendImage(code_image, 2);
    // 0x8A is the start command, and its 5-byte acknowledgement is required. The clock then runs
    // the boot delay so the unit can come back as firmware.
    auto ack = Exchange({0x8A, 0x00}, 5);
    ASSERT_TRUE(ack.has_value()) << "the start command was not acknowledged";
    port_.RunFor(receiver::kFirmwareBootDelayNs);
    ASSERT_TRUE(unit_->FirmwareRunning());
}

void Bench::DemodWrite(uint8_t reg, uint8_t value) {
    // Packet layout: command 0x05, a count byte of 3 covering bus 0x02, register and value. The
    // answer is 4 bytes.
    auto response = Exchange({0x05, 0x03, 0x02, reg, value}, 4);
    ASSERT_TRUE(response.has_value()) << "demodulator write of register " << int(reg);
}

uint8_t Bench::DemodRead(uint8_t reg) {
    auto response = Exchange({0x85, 0x02, 0x02, reg, 0x00}, 5);
    EXPECT_TRUE(response && response->size() == 5) << "demodulator read of register " << int(reg);
    // The register value is byte 1 of the answer. A missing answer yields 0, so the caller keeps
    // running after the recorded failure.
    return response && response->size() > 1 ? (*response)[1] : 0;
}

bool Bench::TunerWrite(uint8_t start, const std::vector<uint8_t>& values) {
    // The count covers the 0xC0 address byte and the start register as well as the values. For
    // example, 4 values give a count of 6 and an 8-byte packet.
    std::vector<uint8_t> packet = {0x04, static_cast<uint8_t>(values.size() + 2), 0xC0, start};
    packet.insert(packet.end(), values.begin(), values.end());
    auto response = Exchange(packet, 4);
    // A zero in byte 1 means the write was acknowledged. Other I2C addresses answer 0x01 there.
    return response && response->size() == 4 && (*response)[1] == 0;
}

void Bench::LoadMicrocode(const std::vector<uint8_t>& program) {
    DemodWrite(0x39, 0x00);
    DemodWrite(0x38, 0x00);
    // Each byte's address goes low byte to 0x3A and high byte to 0x3B before its value goes to
    // 0x3C. The address is rewritten for every byte.
    for (size_t i = 0; i < program.size(); ++i) {
        DemodWrite(0x3A, static_cast<uint8_t>(i));
        DemodWrite(0x3B, static_cast<uint8_t>(i >> 8));
        DemodWrite(0x3C, program[i]);
    }
    DemodWrite(0x38, 0x01);
}

void Bench::TuneMhz(uint32_t mhz) {
    // n is the whole number of 6 MHz steps, and the remainder is scaled to 20 bits. For 466: n=77
    // (0x4D), the remainder is 4, and (4<<20)/6 = 699050 = 0xAAAAA. The registers become 0x4D,
    // 0x1A, 0xAA, 0xAA, with the top fraction nibble in register 1 beside bit 0x10.
    const uint32_t n = mhz / 6;
    const uint32_t fraction = static_cast<uint32_t>((uint64_t{mhz - 6 * n} << 20) / 6);
    ASSERT_TRUE(
        TunerWrite(0x00, {static_cast<uint8_t>(n), static_cast<uint8_t>(0x10 | fraction >> 16),
                          static_cast<uint8_t>(fraction >> 8), static_cast<uint8_t>(fraction)}));
}

void Bench::Settle(const receiver::Multiplex& settings) {
    DemodWrite(0x0C, settings.mode_select);
    DemodWrite(0x18, settings.r18_bit0);
    DemodWrite(0x19, settings.r19_bit0);
    for (uint8_t i = 0; i < 4; ++i) {
        // The carrier word goes little-endian into registers 0x08..0x0B.
        DemodWrite(0x08 + i, static_cast<uint8_t>(settings.carrier_word >> (8 * i)));
    }
    SoftReset();
}

void Bench::SoftReset() {
    // Bit 0 of register 0x02 is cleared, then set, which holds the demodulator in reset and then
    // releases it.
    DemodWrite(0x02, 0x00);
    DemodWrite(0x02, 0x01);
}

void Bench::SetPidFilter(const std::vector<uint16_t>& pids, bool pass_all) {
    const size_t n = pids.size();
    // Each PID takes four bytes, and the control pair takes two more. PID i goes as slot 2i with
    // its low byte and slot 2i+1 with its high byte.
    std::vector<uint8_t> table = {0x03, static_cast<uint8_t>(4 * n + 2)};
    for (size_t i = 0; i < n; ++i) {
        table.insert(table.end(),
                     {static_cast<uint8_t>(2 * i), static_cast<uint8_t>(pids[i]),
                      static_cast<uint8_t>(2 * i + 1), static_cast<uint8_t>(pids[i] >> 8)});
    }
    table.push_back(0x20);
    // The control value is 0x80 + 2·(n−1), plus 1 for pass-all. For example, 3 PIDs give 0x84, or
    // 0x85 with pass-all.
    table.push_back(static_cast<uint8_t>((pass_all ? 0x81 : 0x80) + 2 * (n - 1)));
    auto taken = Exchange(table, 5);
    // Byte 1 of the answer is 0 when the table is taken. The table is only applied by command
    // 0x06.
    ASSERT_TRUE(taken && (*taken)[1] == 0) << "PID table refused";
    ASSERT_TRUE(Exchange({0x06, 0x00}, 5).has_value());
}

}  // namespace receiver_test
