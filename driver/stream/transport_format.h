// The transport stream as the output pin carries it: 188-byte packets cut
// into frames of 512 packets.
#pragma once

#include "platform/nt_base.h"

constexpr ULONG kTsPacketBytes = 188;
constexpr ULONG kTsFramePackets = 512;
constexpr ULONG kTsFrameBytes = kTsPacketBytes * kTsFramePackets;  // 96,256 (0x17800)
