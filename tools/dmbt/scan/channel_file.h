// The channel file of the Linux DVB tools (libdvbv5's "DVBv5" format), as
// dvbv5-zap and dvb-format-convert read it, for DMB-T/H:
//
//   [City News]
//           SERVICE_ID = 256
//           VIDEO_PID = 257
//           AUDIO_PID = 258
//           FREQUENCY = 474000000
//           BANDWIDTH_HZ = 8000000
//           DELIVERY_SYSTEM = DTMB
//
// One entry a service; FREQUENCY in Hz. Reading takes the keys it knows and
// lets the others be, as those tools do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/dmbt/stream/psi_report.h"

namespace dmbt {

constexpr char kDtmbDeliverySystem[] = "DTMB";

// A scan of the whole band writes a few KiB; dvbv5-scan's files for every
// multiplex a country has stay well under a MiB. Past this it is no channel
// file, and reading it whole would only take memory.
constexpr size_t kChannelFileMaxBytes = 16 * 1024 * 1024;

struct ChannelEntry {
    std::string name;
    uint32_t frequency_khz = 0;
    uint32_t bandwidth_hz = 0;
    uint16_t service_id = 0;
    std::vector<uint16_t> video_pids;
    std::vector<uint16_t> audio_pids;
    std::string delivery_system = kDtmbDeliverySystem;
};

// The entries of a multiplex's services, from its tables.
std::vector<ChannelEntry> ChannelEntries(uint32_t frequency_khz, const PsiTables& tables);

std::string ChannelFileText(const std::vector<ChannelEntry>& entries);
// Throws UsageError ("--channels: FILE: line 4: ...") for what is not a
// channel file: a key outside an entry, a line that is not KEY = VALUE, a
// number that does not read, an entry without a frequency.
std::vector<ChannelEntry> ParseChannelFile(const std::string& text, const std::string& source);
// Reads the file as ReadInputFile does (input_file.h), naming --channels.
std::vector<ChannelEntry> LoadChannelFile(const std::string& path);

}  // namespace dmbt
