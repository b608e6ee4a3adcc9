// The bus's record of every request it finished: what was asked, what moved
// and how it ended. Tests compare exact packets with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/nt_base.h"

namespace host::usb {

using PortId = uint32_t;
constexpr PortId kAnyPort = 0;

enum class TransferKind { Descriptor, Select, Bulk, Interrupt, Isoch, Abort, Reset, Invalid };
enum class Direction { None, In, Out };

struct TraceEntry {
    uint64_t time_ns = 0;       // when the request completed
    uint64_t submitted_ns = 0;  // when the bus received it
    PortId port = 0;
    TransferKind kind = TransferKind::Invalid;
    uint8_t endpoint = 0;  // endpoint address; 0x00/0x80 for control requests
    Direction direction = Direction::None;
    uint32_t requested = 0;  // bytes asked for (IN) or offered (OUT)
    uint32_t actual = 0;     // bytes moved
    NTSTATUS status = STATUS_SUCCESS;
    int32_t usbd_status = 0;
    std::vector<uint8_t> data;  // OUT: what was sent; IN: what arrived

    bool is_data() const {
        return kind == TransferKind::Bulk || kind == TransferKind::Interrupt ||
               kind == TransferKind::Isoch;
    }
};

const char* KindName(TransferKind kind);
const char* DirectionName(Direction direction);
// "bulk IN ep 0x81", "descriptor", "abort ep 0x86".
std::string DescribeRequest(TransferKind kind, uint8_t endpoint, Direction direction);
// One line for logs: "1.000250 s port 1 bulk IN ep 0x81 512/512 0x00000000".
std::string Describe(const TraceEntry& entry);

}  // namespace host::usb
