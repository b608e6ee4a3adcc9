// What the driver reads from the registry, and so what each value a .reg file
// stored means to it: loaded (the driver reads it and acts on it), a warning
// (read, but likely not as meant), ignored (nothing reads it), or deleted.
// The driver reads two keys: the settings key, whose USB_VID and USB_PID
// change the identity the downloaded firmware presents, and the page
// service's instance key, with the REG_SZ values GPNVConfig, MCMLFilePath and
// CNMCMLFile.
#pragma once

#include <string>
#include <vector>

#include "host/registry/reg_file.h"

namespace dmbt {

constexpr char kSettingsKey[] =
    "\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022";
constexpr char kInstanceKeyParent[] = "\\Registry\\Machine\\System\\CurrentControlSet\\PQXRTuner";
constexpr char kInstanceKeyName[] = "ROOT_MEDIA_0000";

struct SettingNote {
    enum class Verdict { Loaded, Warning, Ignored, Deleted };

    int line = 0;
    std::string key;
    std::string name;  // "@" for a key's default value; empty for a deleted key
    std::string type;  // "REG_DWORD", ...; empty for deletions
    std::string data;  // as a .reg file writes it: dword:00001234, "text", hex:01,02
    Verdict verdict = Verdict::Ignored;
    std::string why;
};

const char* VerdictName(SettingNote::Verdict verdict);

// One note per step of the file, in its order.
std::vector<SettingNote> ReviewRegFile(const host::RegFileReport& report);

}  // namespace dmbt
