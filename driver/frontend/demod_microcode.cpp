// The demodulator's 8051 program, loaded byte by byte by DemodInit. The
// demodulator runs it only when all of it was written since the load began,
// it starts with a long jump inside the program and its CRC trailer matches.
#include "driver/frontend/demodulator.h"
#include "driver/frontend/image_builder.h"

namespace {

constexpr UCHAR kSfrSp = 0x81;
constexpr UCHAR kSfrIe = 0xA8;

constexpr ULONG kIdleVectors[] = {0x0003, 0x000B, 0x0013, 0x001B, 0x0023};
constexpr ULONG kEntry = 0x0030;

// Internal RAM: the loop counters of the equaliser's update cycle.
constexpr UCHAR kCycleCounter = 0x20;
constexpr UCHAR kCycleRollovers = 0x21;
constexpr UCHAR kStackBase = 0x40;

constexpr ImageBytes<kDemodMicrocodeSize> BuildDemodMicrocode() {
    ImageWriter<kDemodMicrocodeSize> w(0x00);  // unused memory holds NOPs

    w.Ljmp(kEntry);
    for (ULONG vector : kIdleVectors) {
        w.Origin(vector);
        w.Reti();
    }

    w.Origin(kEntry);
    w.Emit(0x75, kSfrSp, kStackBase);  // MOV SP,#stack
    w.Emit(0xE4);                      // CLR A
    w.Emit(0xF5, kSfrIe);              // MOV IE,A: runs polled, no interrupts
    w.Emit(0x78, kStackBase - 1);      // MOV R0,#top of state
    ULONG clearState = w.Here();
    w.Emit(0xF6);  // MOV @R0,A
    w.DjnzR0(clearState);
    ULONG cycle = w.Here();
    w.Emit(0x05, kCycleCounter);  // INC cycle counter
    w.Emit(0xE5, kCycleCounter);  // MOV A,cycle counter
    w.Jnz(cycle);
    w.Emit(0x05, kCycleRollovers);  // INC rollovers
    w.Sjmp(cycle);
    return w.Sealed();
}

constexpr ImageBytes<kDemodMicrocodeSize> kBuilt = BuildDemodMicrocode();
static_assert(ImageStartsWithJumpInside(kBuilt), "starts with a long jump into the program");
static_assert(ImageCrcHolds(kBuilt), "CRC trailer matches");

#define DEMOD_MICROCODE_BYTES                                                                  \
    IMAGE_BYTES_100(kBuilt, 0), IMAGE_BYTES_100(kBuilt, 100), IMAGE_BYTES_10(kBuilt, 200),     \
        IMAGE_BYTES_10(kBuilt, 210), IMAGE_BYTES_10(kBuilt, 220), IMAGE_BYTES_10(kBuilt, 230), \
        IMAGE_BYTES_10(kBuilt, 240), IMAGE_BYTES_10(kBuilt, 250), IMAGE_BYTES_1(kBuilt, 260),  \
        IMAGE_BYTES_1(kBuilt, 261)

constexpr UCHAR kListed[] = {DEMOD_MICROCODE_BYTES};
static_assert(sizeof(kListed) == kDemodMicrocodeSize, "every byte of the program is listed");

}  // namespace

const UCHAR DemodMicrocode[kDemodMicrocodeSize] = {DEMOD_MICROCODE_BYTES};
