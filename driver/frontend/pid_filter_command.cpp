// The bridge's transport-stream PID filter: a table of (slot, byte) pairs, a
// control slot, and the command that makes the firmware apply it.
#include "driver/frontend/bridge_commands.h"

namespace {

constexpr UCHAR kPidControlSlot = 0x20;
constexpr UCHAR kPidControlMode0 = 0x80;
constexpr UCHAR kPidControlMode2 = 0x81;
constexpr ULONG kPidApplyLength = 2;

}  // namespace

BOOLEAN BridgeSetPidFilter(const USHORT* Pids, ULONG Count, ULONG Mode) {
    // Only modes 0 and 2 have a control value the firmware knows, and a table
    // holds 1 to 16 entries: anything else is refused before it reaches the bridge.
    if (Mode != 0 && Mode != 2) return FALSE;
    if (Count == 0 || Count > kMaxPidTableEntries || !Pids) return FALSE;

    PKSDEVICE device = g_FrontEnd.CurrentDevice;
    UCHAR* packet = g_FrontEnd.PidCommandBuffer;
    packet[0] = BridgeCmdPidTable;
    packet[1] = static_cast<UCHAR>(4 * Count + 2);
    for (ULONG i = 0; i < Count; ++i) {
        UCHAR* entry = packet + 2 + 4 * i;
        entry[0] = static_cast<UCHAR>(2 * i);
        entry[1] = static_cast<UCHAR>(Pids[i] & 0xFF);
        entry[2] = static_cast<UCHAR>(2 * i + 1);
        entry[3] = static_cast<UCHAR>(Pids[i] >> 8);
    }
    UCHAR base = Mode == 0 ? kPidControlMode0 : kPidControlMode2;
    packet[2 + 4 * Count] = kPidControlSlot;
    packet[3 + 4 * Count] = static_cast<UCHAR>(base + 2 * (Count - 1));
    if (BridgeSendCommand(packet, 4 * Count + 4, device)) BridgeReadAck();

    // Sent even when the table was not: the firmware then re-applies the table
    // it already holds rather than staying without one.
    packet[0] = BridgeCmdPidApply;
    packet[1] = 0x00;
    if (!BridgeSendCommand(packet, kPidApplyLength, device)) return FALSE;
    return BridgeReadAck();
}
