#include "driver/pbda/gpnv/gpnv_commands.h"

#include "driver/device/page_files.h"
#include "driver/pbda/gpnv/page_names.h"
#include "driver/pbda/gpnv/scan_page.h"
#include "driver/support/bounded_strings.h"
#include "driver/support/wide_text.h"

namespace {

constexpr WCHAR kCommandKey[] = u"cmd=";
constexpr WCHAR kFileNameKey[] = u"filename=";

// The first occurrence of Key in Text, or null.
PCWSTR FindText(PCWSTR Text, PCWSTR Key) {
    for (; *Text != 0; ++Text) {
        SIZE_T i = 0;
        while (Key[i] != 0 && Text[i] == Key[i]) ++i;
        if (Key[i] == 0) return Text;
    }
    return nullptr;
}

// The parameters start right after the prefix; a shorter text has none.
PCWSTR Parameters(PCWSTR Command) {
    SIZE_T chars = 0;
    while (chars < kGPNVCommandPrefixChars && Command[chars] != 0) ++chars;
    return Command + chars;
}

// The page file named by "filename=": an empty answer when it cannot be read.
// A name that could reach outside the command-file folder is not looked up.
VOID LoadCommandPage(PKSDEVICE Device, PCWSTR Command, GPNVAnswer* Answer) {
    WCHAR fileName[kGPNVCommandTextChars + 1];
    GetCommandParameter(Command, kFileNameKey, fileName, kGPNVCommandTextChars + 1);
    if (!IsNameInsideFolder(fileName)) return;
    PWSTR text = nullptr;
    ULONG bytes = 0;
    if (!NT_SUCCESS(LoadPageFile(Device, CommandPageFolder, fileName, &text, &bytes))) return;
    Answer->Block = text;
    Answer->Text = text;
    // The text ends at its first NUL; the page reader always leaves one.
    Answer->StringBytes = static_cast<ULONG>((WideLength(text) + 1) * sizeof(WCHAR));
}

}  // namespace

bool GetCommandParameter(PCWSTR Command, PCWSTR Key, PWSTR Value, SIZE_T ValueChars) {
    if (ValueChars == 0) return false;
    Value[0] = 0;
    PCWSTR found = FindText(Parameters(Command), Key);
    if (!found) return false;
    PCWSTR start = found + WideLength(Key);
    SIZE_T chars = 0;
    while (start[chars] != 0 && start[chars] != u';' && chars + 1 < ValueChars) {
        Value[chars] = start[chars];
        ++chars;
    }
    Value[chars] = 0;
    return chars != 0;
}

bool MatchCommandParameter(PCWSTR Command, PCWSTR Key, PCWSTR Expected) {
    WCHAR value[kGPNVCommandTextChars + 1];
    if (!GetCommandParameter(Command, Key, value, kGPNVCommandTextChars + 1)) return false;
    return EqualsNoCase(value, WideLength(value), Expected);
}

GPNVCommandOutcome RunGPNVCommand(PKSDEVICE Device, PCWSTR Name, SIZE_T NameChars,
                                  GPNVAnswer* Answer) {
    Answer->Block = nullptr;
    Answer->Text = nullptr;
    Answer->StringBytes = 0;
    WCHAR command[kGPNVCommandTextChars + 1];
    SIZE_T chars = NameChars < kGPNVCommandTextChars ? NameChars : kGPNVCommandTextChars;
    RtlCopyMemory(command, Name, chars * sizeof(WCHAR));
    command[chars] = 0;

    if (MatchCommandParameter(command, kCommandKey, u"LFILE")) {
        LoadCommandPage(Device, command, Answer);
        return GPNVCommandAnswered;
    }
    if (MatchCommandParameter(command, kCommandKey, u"SCAN")) {
        LoadCommandPage(Device, command, Answer);
        if (Answer->Block) FillScanPage(Answer->Block);
        return GPNVCommandAnswered;
    }
    return GPNVNotACommand;
}
