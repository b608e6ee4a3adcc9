// A receiver unit on a fake port, with the exchanges a driver would make:
// command written, response read, a read withdrawn after a second when the unit
// leaves it waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "receiver/unit/receiver.h"
#include "tests/receiver/bridge/firmware_images.h"
#include "tests/receiver/fake_port.h"

namespace receiver_test {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kReadTimeout = 1000 * kMs;

class Bench {
  public:
    explicit Bench(receiver::ReceiverOptions options = {},
                   host::usb::BusSpeed speed = host::usb::BusSpeed::High);

    receiver::Receiver& unit() { return *unit_; }
    FakePort& port() { return port_; }

    // True when the unit took the packet on its command endpoint.
    bool Write(const std::vector<uint8_t>& packet);
    // One read of the response endpoint; no value when nothing came within a second.
    std::optional<std::vector<uint8_t>> Read(uint32_t length);
    std::optional<std::vector<uint8_t>> Exchange(const std::vector<uint8_t>& packet,
                                                 uint32_t length);

    // The chunk responses of an image download, one byte per chunk (0x00 when
    // a chunk got no answer).
    std::vector<uint8_t> SendImage(const std::vector<uint8_t>& image, int part);
    // Downloads both images, starts the firmware and lets the unit come back.
    void BootFirmware(const std::vector<uint8_t>& descriptor_image = DescriptorImage(),
                      const std::vector<uint8_t>& code_image = CodeImage());

    void DemodWrite(uint8_t reg, uint8_t value);
    uint8_t DemodRead(uint8_t reg);
    bool TunerWrite(uint8_t start, const std::vector<uint8_t>& values);

    // The demodulator's program, byte by byte, as a driver loads it.
    void LoadMicrocode(const std::vector<uint8_t>& program = Microcode());
    // The synthesizer on a whole number of megahertz, as a 6 MHz reference
    // with a 20-bit fraction makes it.
    void TuneMhz(uint32_t mhz);
    // The multiplex's settings and carrier, then a soft reset: signal detect
    // follows receiver::kDetectSettleNs later.
    void Settle(const receiver::Multiplex& settings);
    void SoftReset();
    // A PID table (command 0x03) and its apply (0x06).
    void SetPidFilter(const std::vector<uint16_t>& pids, bool pass_all);

  private:
    std::shared_ptr<receiver::Receiver> unit_;
    FakePort port_;
};

}  // namespace receiver_test
