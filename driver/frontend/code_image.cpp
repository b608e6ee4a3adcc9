// Image 2: the bridge's 8051 program. The boot loader runs it only when it
// starts with a long jump into the image and its CRC trailer matches.
#include "driver/frontend/firmware.h"
#include "driver/frontend/image_builder.h"

namespace {

// 8051 special function registers and bits the program touches.
constexpr UCHAR kSfrSp = 0x81;
constexpr UCHAR kSfrTmod = 0x89;
constexpr UCHAR kSfrTl0 = 0x8A;
constexpr UCHAR kSfrTh0 = 0x8C;
constexpr UCHAR kBitTr0 = 0x8C;
constexpr UCHAR kBitEa = 0xAF;
constexpr UCHAR kBitEt0 = 0xA9;

// Interrupt vectors sit 8 bytes apart from 0x0003; only timer 0 is used.
constexpr ULONG kVectorTimer0 = 0x000B;
constexpr ULONG kIdleVectors[] = {
    0x0003,  // external 0
    0x0013,  // external 1
    0x001B,  // timer 1
    0x0023,  // serial port
    0x002B,  // timer 2
};

constexpr ULONG kEntry = 0x0080;
constexpr ULONG kTimer0Handler = 0x0100;
constexpr ULONG kCommandPoll = 0x0140;

// Internal RAM the program keeps its state in.
constexpr UCHAR kTickCounter = 0x30;
constexpr UCHAR kCommandFlagBit = 0x00;  // bit-addressable 0x20.0: a command is waiting
constexpr UCHAR kCommandsServed = 0x31;
constexpr UCHAR kStackBase = 0x5F;

// Unused program memory keeps the erased value.
constexpr UCHAR kErased = 0xFF;

constexpr ImageBytes<kCodeImageSize> BuildCodeImage() {
    ImageWriter<kCodeImageSize> w(kErased);

    w.Ljmp(kEntry);  // reset vector

    // Interrupts the firmware does not use return at once.
    for (ULONG vector : kIdleVectors) {
        w.Origin(vector);
        w.Reti();
    }
    w.Origin(kVectorTimer0);
    w.Ljmp(kTimer0Handler);

    w.Origin(kEntry);
    w.Emit(0x75, kSfrSp, kStackBase);  // MOV SP,#stack
    w.Emit(0x78, 0x7F);                // MOV R0,#0x7F
    w.Emit(0xE4);                      // CLR A
    ULONG clearRam = w.Here();
    w.Emit(0xF6);  // MOV @R0,A
    w.DjnzR0(clearRam);
    w.Emit(0x75, kSfrTmod, 0x01);  // timer 0: 16-bit mode
    w.Emit(0x75, kSfrTh0, 0x00);
    w.Emit(0x75, kSfrTl0, 0x00);
    w.Emit(0xD2, kBitTr0);  // SETB TR0
    w.Emit(0xD2, kBitEt0);  // SETB ET0
    w.Emit(0xD2, kBitEa);   // SETB EA
    ULONG mainLoop = w.Here();
    w.JnbBit(kCommandFlagBit, mainLoop);
    w.Lcall(kCommandPoll);
    w.Sjmp(mainLoop);

    w.Origin(kTimer0Handler);
    w.Emit(0xC0, 0xE0);          // PUSH ACC
    w.Emit(0x05, kTickCounter);  // INC tick counter
    w.Emit(0xD0, 0xE0);          // POP ACC
    w.Reti();

    w.Origin(kCommandPoll);
    w.Emit(0xC2, kCommandFlagBit);  // CLR command flag
    w.Emit(0x05, kCommandsServed);  // INC commands served
    w.Emit(0xD2, kBitEa);           // SETB EA: a command handler may have masked them
    w.Ret();
    return w.Sealed();
}

constexpr ImageBytes<kCodeImageSize> kBuilt = BuildCodeImage();
static_assert(ImageStartsWithJumpInside(kBuilt), "starts with a long jump into the image");
static_assert(ImageCrcHolds(kBuilt), "CRC trailer matches");

#define CODE_IMAGE_BYTES                                                                         \
    IMAGE_BYTES_1000(kBuilt, 0), IMAGE_BYTES_1000(kBuilt, 1000), IMAGE_BYTES_1000(kBuilt, 2000), \
        IMAGE_BYTES_100(kBuilt, 3000), IMAGE_BYTES_100(kBuilt, 3100),                            \
        IMAGE_BYTES_100(kBuilt, 3200), IMAGE_BYTES_100(kBuilt, 3300),                            \
        IMAGE_BYTES_10(kBuilt, 3400), IMAGE_BYTES_10(kBuilt, 3410), IMAGE_BYTES_1(kBuilt, 3420), \
        IMAGE_BYTES_1(kBuilt, 3421), IMAGE_BYTES_1(kBuilt, 3422), IMAGE_BYTES_1(kBuilt, 3423),   \
        IMAGE_BYTES_1(kBuilt, 3424), IMAGE_BYTES_1(kBuilt, 3425), IMAGE_BYTES_1(kBuilt, 3426),   \
        IMAGE_BYTES_1(kBuilt, 3427), IMAGE_BYTES_1(kBuilt, 3428)

constexpr UCHAR kListed[] = {CODE_IMAGE_BYTES};
static_assert(sizeof(kListed) == kCodeImageSize, "every byte of the image is listed");

}  // namespace

const UCHAR CodeImage[kCodeImageSize] = {CODE_IMAGE_BYTES};
