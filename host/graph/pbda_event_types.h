// The types the platform publishes for what a PBDA tuner filter hands the
// media center: the records of its pending events and debug data, and the
// dialog type inside an MMI-open record. A client tells records apart by them.
#pragma once

#include "platform/nt_base.h"

namespace host::ks {

// An MMI dialog opens: the record's data names the page to show.
inline constexpr GUID kMmiOpenType = {
    0x85DAC915, 0xE593, 0x410D, {0x84, 0x71, 0xD6, 0x81, 0x21, 0x05, 0xF2, 0x8E}};
// The open MMI dialog closes.
inline constexpr GUID kMmiCloseType = {
    0x676876F0, 0x1132, 0x404C, {0xA7, 0xCA, 0xE7, 0x20, 0x69, 0xA9, 0xD5, 0x4F}};
// Debug data waits to be read with the debug methods.
inline constexpr GUID kDebugAnnouncementType = {
    0x69C24F54, 0x9983, 0x497E, {0xB4, 0x15, 0x28, 0x2B, 0xE4, 0xC5, 0x55, 0xFB}};
// A GPNV value changed.
inline constexpr GUID kGpnvUpdateType = {
    0xFF75C68C, 0xF416, 0x4E7E, {0xBF, 0x17, 0x6D, 0x55, 0xC5, 0xDF, 0x15, 0x75}};
// The dialog type an MMI-open record carries.
inline constexpr GUID kMmiDialogTypeGuid = {
    0x27B378EC, 0x6F64, 0x48B9, {0x93, 0x25, 0xB9, 0xC3, 0xCD, 0xCC, 0x71, 0x8E}};

}  // namespace host::ks
