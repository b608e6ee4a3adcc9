// Asset addresses of the GPNV service: the asset prefix and a name that
// stands for the file "Images\<name>" of the command-file folder. Asset files
// are UTF-16 text (an image in Base64) starting with a byte-order mark,
// which the answer leaves out.
#pragma once

#include "driver/pbda/gpnv/gpnv_answer.h"
#include "driver/pbda/gpnv/gpnv_table.h"

inline constexpr WCHAR kGPNVAssetPrefix[] =
    u"PBDA://" GPNV_TUNER_ID u"/" GPNV_VENDOR_LABEL u"/NV/Variable/MCE/Assets/Base64Binary/";
constexpr SIZE_T kGPNVAssetPrefixChars = sizeof(kGPNVAssetPrefix) / sizeof(WCHAR) - 1;
// "Images\" and the asset name, cut to this many characters.
constexpr SIZE_T kGPNVAssetPathChars = 161;

// The asset Name (NameChars characters, after the prefix) as its answer: the
// text after the byte-order mark, with the string size the file's size in
// bytes; an empty answer when the file cannot be read. PASSIVE_LEVEL.
VOID ReadAsset(PKSDEVICE Device, PCWSTR Name, SIZE_T NameChars, GPNVAnswer* Answer);
