/*
 * Turns trace entries into readable text. KindName and DirectionName give a fixed word for each
 * enum value, falling back to "invalid" and to the empty string for Invalid, None or any value
 * outside the enum. DescribeRequest joins the kind, direction and endpoint, and Describe wraps
 * that in time, port, byte counts and status to make one log line.
 */
#include "host/usb/usb_trace.h"

#include <cstdio>

namespace host::usb {

const char* KindName(TransferKind kind) {
    switch (kind) {
        case TransferKind::Descriptor:
            return "descriptor";
        case TransferKind::Select:
            return "select";
        case TransferKind::Bulk:
            return "bulk";
        case TransferKind::Interrupt:
            return "interrupt";
        case TransferKind::Isoch:
            return "isoch";
        case TransferKind::Abort:
            return "abort";
        case TransferKind::Reset:
            return "reset";
        case TransferKind::Invalid:
            break;
    }
    return "invalid";
}

const char* DirectionName(Direction direction) {
    switch (direction) {
        case Direction::In:
            return "IN";
        case Direction::Out:
            return "OUT";
        case Direction::None:
            break;
    }
    return "";
}

std::string DescribeRequest(TransferKind kind, uint8_t endpoint, Direction direction) {
    std::string text = KindName(kind);
    // Descriptor, select and invalid requests are not on a pipe, so they get neither direction nor
    // endpoint; an Abort with Direction::None and endpoint 0x86 gives "abort ep 0x86".
    bool on_pipe = kind != TransferKind::Descriptor && kind != TransferKind::Select &&
                   kind != TransferKind::Invalid;
    if (direction != Direction::None && on_pipe) {
        text += ' ';
        text += DirectionName(direction);
    }
    if (on_pipe) {
        // Every transfer is named, so this stays clear of the formatter.
        static constexpr char kHex[] = "0123456789abcdef";
        text += " ep 0x";
        // The high nibble, then the low one, so there are always two lowercase digits: 0x81 gives
        // "81" and 0 gives "00".
        text += kHex[endpoint >> 4];
        text += kHex[endpoint & 0xF];
    }
    return text;
}

std::string Describe(const TraceEntry& entry) {
    char head[64];
    // The time is split into whole seconds and microseconds, dropping the nanoseconds below a
    // microsecond: 1000250000 ns gives "1.000250 s".
    std::snprintf(head, sizeof head, "%llu.%06llu s port %u ",
                  static_cast<unsigned long long>(entry.time_ns / 1000000000ull),
                  static_cast<unsigned long long>(entry.time_ns % 1000000000ull / 1000ull),
                  entry.port);
    char tail[48];
    // Bytes moved over bytes asked, then the NTSTATUS as eight hex digits, e.g. " 512/512
    // 0x00000000".
    std::snprintf(tail, sizeof tail, " %u/%u 0x%08X", entry.actual, entry.requested,
                  static_cast<uint32_t>(entry.status));
    return head + DescribeRequest(entry.kind, entry.endpoint, entry.direction) + tail;
}

}  // namespace host::usb
