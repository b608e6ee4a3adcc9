// What the page service answers a GetValue with when the name is a command
// or an asset address: a text read from the command-file folder, or an
// empty answer. The text lives in the pool block of the page file as read.
#pragma once

#include "driver/support/driver_pool.h"

struct GPNVAnswer {
    PWSTR Block;        // the page file as read; null for an empty answer
    PCWSTR Text;        // where the answer's string starts inside Block
    ULONG StringBytes;  // the string size the reply reports; 0 when empty
};

inline VOID FreeGPNVAnswer(GPNVAnswer* Answer) {
    if (Answer->Block) FreeNonPaged(Answer->Block);
    Answer->Block = nullptr;
    Answer->Text = nullptr;
    Answer->StringBytes = 0;
}
