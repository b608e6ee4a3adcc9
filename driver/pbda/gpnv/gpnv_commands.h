// Command addresses of the GPNV service: a GetValue name made of the command
// prefix and parameters "key=value" separated by ";", such as
// "cmd=LFILE;filename=Setup.mcml". LFILE answers a page file of the
// command-file folder; SCAN answers one with its placeholders filled.
#pragma once

#include "driver/pbda/gpnv/gpnv_answer.h"
#include "driver/pbda/gpnv/gpnv_table.h"

inline constexpr WCHAR kGPNVCommandPrefix[] = u"PBDA://" GPNV_TUNER_ID u"/GPNVSCMD.do?";
constexpr SIZE_T kGPNVCommandPrefixChars = sizeof(kGPNVCommandPrefix) / sizeof(WCHAR) - 1;
// A command is read from the first characters of the name only.
constexpr SIZE_T kGPNVCommandTextChars = 255;

// The value of Key (which includes its "=", matched with case) in the
// parameters after the prefix of Command: up to the next ";" or the end. An
// empty value counts as none. Value receives at most ValueChars - 1
// characters and a NUL; false, with Value empty, when there is no value.
bool GetCommandParameter(PCWSTR Command, PCWSTR Key, PWSTR Value, SIZE_T ValueChars);
// Key's value equals Expected without regard to case; a key without value
// never matches.
bool MatchCommandParameter(PCWSTR Command, PCWSTR Key, PCWSTR Expected);

enum GPNVCommandOutcome {
    GPNVCommandAnswered,  // *Answer holds a text or, when nothing could be read, nothing
    GPNVNotACommand,      // the name is to be reported as not found
};

// Carries out the command in Name (NameChars characters, beginning with the
// prefix). PASSIVE_LEVEL: reads page files.
GPNVCommandOutcome RunGPNVCommand(PKSDEVICE Device, PCWSTR Name, SIZE_T NameChars,
                                  GPNVAnswer* Answer);
