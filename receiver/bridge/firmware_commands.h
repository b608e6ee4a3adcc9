// The bridge firmware's command set: one packet written to the command
// endpoint, at most one response packet queued for the response endpoint.
// Byte 0 is the command, byte 1 counts the bytes that follow it; bytes past
// those carry no meaning (the vendor pass-through pads its packets to 64).
//
//   0x03 PID table (see pid_filter.h)   -> {0x03, 0 taken / 1 refused, 0, 0, 0}
//   0x06 0x00 apply the loaded table    -> {0x06, 0, 0, 0, 0}
//   0x09 0x00 resume                    -> {0x09, 0, 0, 0, 0}
//   0x04 n+1 addr data[n]  I2C write; data[0] is the register
//                                       -> {0x04, 0 ack / 1 nak, 0, 0}
//   0x84 0x03 addr reg count  I2C read  -> count + 1 bytes: status (0 ack, 1 nak),
//                                          then the data (0x00 on a nak)
//   0x05 0x03 0x02 reg value  demodulator register write -> {0x05, 0, 0, 0}
//   0x85 0x02 0x02 reg x      demodulator register read  -> {0, value, 0, 0, 0}
//   0xF1..0xF4 message frames, 0xE5 message reads (see message_peer.h) -> 64 bytes
//
// The demodulator sits on the bridge's second bus, selected by the 0x02 byte;
// the first bus has the tuner at 0xC0. A PID table is acknowledged even when it
// is refused (the acknowledgement says so). Any other packet, one whose count
// byte claims more bytes than were written, or whose fixed bytes are wrong, is
// not answered.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "receiver/bridge/message_peer.h"
#include "receiver/bridge/pid_filter.h"
#include "receiver/chips/demodulator_model.h"
#include "receiver/chips/tuner_model.h"

namespace receiver {

struct FrontEndChips {
    DemodulatorModel& demodulator;
    TunerModel& tuner;
    PidFilter& pid_filter;
    MessagePeer& message_peer;
};

std::optional<std::vector<uint8_t>> RunFirmwareCommand(const std::vector<uint8_t>& packet,
                                                       const FrontEndChips& chips, uint64_t now);

}  // namespace receiver
