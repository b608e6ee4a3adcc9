/*
 * Decodes one command packet written to the bridge firmware into calls on the front-end chip
 * models, and returns the response packet or nothing. RunFirmwareCommand switches on byte 0. PID
 * table packets go to the filter, and demodulator reads and writes go straight to its model with
 * the caller's time. Tuner I2C traffic goes through I2cWrite and I2cRead, and message frames and
 * reads go to the message peer, which builds its own 64-byte answers. FrontEndChips holds only
 * references, so every command acts on chips the caller owns.
 */
#include "receiver/bridge/firmware_commands.h"

namespace receiver {

namespace {

constexpr uint8_t kPidTable = 0x03;
constexpr uint8_t kI2cWrite = 0x04;
constexpr uint8_t kDemodWrite = 0x05;
constexpr uint8_t kApplyPidTable = 0x06;
constexpr uint8_t kResume = 0x09;
constexpr uint8_t kI2cRead = 0x84;
constexpr uint8_t kDemodRead = 0x85;
constexpr uint8_t kMessageRead = 0xE5;
constexpr uint8_t kFirstMessageFrame = 0xF1;
constexpr uint8_t kLastMessageFrame = 0xF4;
constexpr uint8_t kDemodulatorBus = 0x02;
constexpr uint8_t kAck = 0x00;
constexpr uint8_t kNak = 0x01;
constexpr uint8_t kI2cReadBit = 0x01;

using Response = std::optional<std::vector<uint8_t>>;

// Whether the count byte is the given one and the packet holds what it claims.
bool Counts(const std::vector<uint8_t>& packet, uint8_t expected) {
    // The addition is unsigned, so count byte 3 needs a packet of at least 5 bytes: command, count
    // and the three bytes counted.
    return packet.size() >= 2 && packet[1] == expected && packet[1] + 2u <= packet.size();
}

std::vector<uint8_t> Acknowledgement(uint8_t code, uint8_t status) {
    return {code, status, 0, 0, 0};
}

bool TunerAddressed(uint8_t address) {
    // Bit 0 is masked off, so the tuner's address matches with or without the read bit set.
    return (address & static_cast<uint8_t>(~kI2cReadBit)) == TunerModel::kI2cAddress;
}

Response I2cWrite(const std::vector<uint8_t>& packet, const FrontEndChips& chips, uint64_t now) {
    // Count byte n+1 covers the address and n data bytes, so it must be at least 1 for the address
    // to exist.
    if (packet.size() < 3 || packet[1] < 1 || packet[1] + 2u > packet.size()) return {};
    const uint8_t address = packet[2];
    const size_t data_count = packet[1] - 1u;
    // A write carrying the read bit is refused even when it names the tuner.
    if (!TunerAddressed(address) || (address & kI2cReadBit) != 0) {
        return std::vector<uint8_t>{kI2cWrite, kNak, 0, 0};
    }
    if (data_count > 0) {
        // data_count includes the register byte, so count byte 4 writes register packet[3] and the
        // 2 bytes from packet[4] on; with data_count 1 the tuner gets a register and no data.
        chips.tuner.Write(packet[3], packet.data() + 4, data_count - 1, now);
    }
    return std::vector<uint8_t>{kI2cWrite, kAck, 0, 0};
}

Response I2cRead(const std::vector<uint8_t>& packet, const FrontEndChips& chips) {
    if (!Counts(packet, 3)) return {};
    const uint8_t address = packet[2];
    const uint8_t reg = packet[3];
    const uint8_t count = packet[4];
    // Count 0 yields just the status byte; the register index wraps at 8 bits, so reg 0xFE with
    // count 3 reads 0xFE, 0xFF, 0x00.
    std::vector<uint8_t> out(count + 1u, 0);
    // Unlike the write, a read accepts the tuner address whether or not the read bit is set.
    if (!TunerAddressed(address)) {
        out[0] = kNak;
        return out;
    }
    out[0] = kAck;
    for (unsigned i = 0; i < count; ++i)
        out[1 + i] = chips.tuner.Read(static_cast<uint8_t>(reg + i));
    return out;
}

}  // namespace

Response RunFirmwareCommand(const std::vector<uint8_t>& packet, const FrontEndChips& chips,
                            uint64_t now) {
    if (packet.empty()) return {};
    const uint8_t code = packet[0];
    switch (code) {
        case kPidTable:
            // The filter judges the table packet itself, and its verdict goes into the
            // acknowledgement, which is always sent.
            return Acknowledgement(code, chips.pid_filter.Load(packet) ? kAck : kNak);
        case kApplyPidTable:
            if (!Counts(packet, 0)) return {};
            chips.pid_filter.Apply();
            return Acknowledgement(code, kAck);
        case kResume:
            if (!Counts(packet, 0)) return {};
            return Acknowledgement(code, kAck);
        case kI2cWrite:
            return I2cWrite(packet, chips, now);
        case kI2cRead:
            return I2cRead(packet, chips);
        case kDemodWrite:
            if (!Counts(packet, 3) || packet[2] != kDemodulatorBus) return {};
            chips.demodulator.Write(packet[3], packet[4], now);
            return std::vector<uint8_t>{kDemodWrite, kAck, 0, 0};
        case kDemodRead:
            if (!Counts(packet, 2) || packet[2] != kDemodulatorBus) return {};
            // The read answer puts the status first and the value second, without echoing the
            // command byte.
            return std::vector<uint8_t>{kAck, chips.demodulator.Read(packet[3], now), 0, 0, 0};
        case kMessageRead:
            return chips.message_peer.HandleRead(packet);
        default:
            if (code >= kFirstMessageFrame && code <= kLastMessageFrame) {
                return chips.message_peer.HandleFrame(packet);
            }
            return {};
    }
}

}  // namespace receiver
