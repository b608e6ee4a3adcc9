// Compile-time construction of the images the driver carries for the bridge
// and the demodulator: a writer that lays bytes down at addresses, a few 8051
// instruction encoders for the programs, and the CRC both boot loaders check.
#pragma once

#include "platform/nt_base.h"

template <ULONG Size>
struct ImageBytes {
    UCHAR Bytes[Size];
};

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no
// final xor. The bridge's boot loader and the demodulator both check it over
// everything but the last two bytes, which hold it big-endian.
constexpr USHORT Crc16CcittFalse(const UCHAR* Data, ULONG Length) {
    USHORT crc = 0xFFFF;
    for (ULONG i = 0; i < Length; ++i) {
        crc = static_cast<USHORT>(crc ^ (Data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<USHORT>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

constexpr UCHAR kCrcCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(Crc16CcittFalse(kCrcCheckInput, sizeof(kCrcCheckInput)) == 0x29B1,
              "CRC-16/CCITT-FALSE check value");

template <ULONG Size>
constexpr USHORT ImageTrailer(const ImageBytes<Size>& Image) {
    return static_cast<USHORT>((Image.Bytes[Size - 2] << 8) | Image.Bytes[Size - 1]);
}

template <ULONG Size>
constexpr bool ImageCrcHolds(const ImageBytes<Size>& Image) {
    return Crc16CcittFalse(Image.Bytes, Size - 2) == ImageTrailer(Image);
}

// An 8051 program starts with LJMP (0x02) to its entry point, which must lie
// inside the program.
constexpr UCHAR kOpLjmp = 0x02;

template <ULONG Size>
constexpr bool ImageStartsWithJumpInside(const ImageBytes<Size>& Image) {
    ULONG target = (static_cast<ULONG>(Image.Bytes[1]) << 8) | Image.Bytes[2];
    return Image.Bytes[0] == kOpLjmp && target >= 3 && target < Size - 2;
}

// Not constexpr: reaching it while an image is built fails the build.
inline void BranchOutOfReach() {}

template <ULONG Size>
class ImageWriter {
  public:
    constexpr explicit ImageWriter(UCHAR Fill) : m_Image{}, m_Position(0) {
        for (ULONG i = 0; i < Size; ++i) m_Image.Bytes[i] = Fill;
    }

    constexpr ULONG Here() const { return m_Position; }
    constexpr void Origin(ULONG Address) { m_Position = Address; }

    template <typename... Values>
    constexpr void Emit(Values... Bytes) {
        const UCHAR list[] = {static_cast<UCHAR>(Bytes)...};
        for (UCHAR byte : list) m_Image.Bytes[m_Position++] = byte;
    }

    constexpr void EmitLe16(ULONG Value) { Emit(Value & 0xFF, (Value >> 8) & 0xFF); }
    constexpr void Patch(ULONG Address, UCHAR Value) { m_Image.Bytes[Address] = Value; }

    // 8051 control transfers; relative ones are measured from the next instruction.
    constexpr void Ljmp(ULONG Target) { Emit(kOpLjmp, Target >> 8, Target & 0xFF); }
    constexpr void Sjmp(ULONG Target) { Emit(0x80, Relative(Target, 2)); }
    constexpr void Jnz(ULONG Target) { Emit(0x70, Relative(Target, 2)); }
    constexpr void Jz(ULONG Target) { Emit(0x60, Relative(Target, 2)); }
    constexpr void DjnzR0(ULONG Target) { Emit(0xD8, Relative(Target, 2)); }
    constexpr void JnbBit(UCHAR Bit, ULONG Target) { Emit(0x30, Bit, Relative(Target, 3)); }
    constexpr void Lcall(ULONG Target) { Emit(0x12, Target >> 8, Target & 0xFF); }
    constexpr void Ret() { Emit(0x22); }
    constexpr void Reti() { Emit(0x32); }

    // Stores the CRC of everything before the last two bytes in those two.
    constexpr ImageBytes<Size> Sealed() {
        USHORT crc = Crc16CcittFalse(m_Image.Bytes, Size - 2);
        m_Image.Bytes[Size - 2] = static_cast<UCHAR>(crc >> 8);
        m_Image.Bytes[Size - 1] = static_cast<UCHAR>(crc & 0xFF);
        return m_Image;
    }

    constexpr ImageBytes<Size> Finished() const { return m_Image; }

  private:
    constexpr UCHAR Relative(ULONG Target, ULONG Length) const {
        LONG offset = static_cast<LONG>(Target) - static_cast<LONG>(m_Position + Length);
        if (offset < -128 || offset > 127) BranchOutOfReach();
        return static_cast<UCHAR>(offset & 0xFF);
    }

    ImageBytes<Size> m_Image;
    ULONG m_Position;
};

// A constant-initialised array must be spelled as a list of its elements; these
// spell a built image element by element (no code runs at load time).
#define IMAGE_BYTES_1(image, at) (image).Bytes[(at)]
#define IMAGE_BYTES_10(image, at)                                       \
    IMAGE_BYTES_1(image, (at) + 0), IMAGE_BYTES_1(image, (at) + 1),     \
        IMAGE_BYTES_1(image, (at) + 2), IMAGE_BYTES_1(image, (at) + 3), \
        IMAGE_BYTES_1(image, (at) + 4), IMAGE_BYTES_1(image, (at) + 5), \
        IMAGE_BYTES_1(image, (at) + 6), IMAGE_BYTES_1(image, (at) + 7), \
        IMAGE_BYTES_1(image, (at) + 8), IMAGE_BYTES_1(image, (at) + 9)
#define IMAGE_BYTES_100(image, at)                                          \
    IMAGE_BYTES_10(image, (at) + 0), IMAGE_BYTES_10(image, (at) + 10),      \
        IMAGE_BYTES_10(image, (at) + 20), IMAGE_BYTES_10(image, (at) + 30), \
        IMAGE_BYTES_10(image, (at) + 40), IMAGE_BYTES_10(image, (at) + 50), \
        IMAGE_BYTES_10(image, (at) + 60), IMAGE_BYTES_10(image, (at) + 70), \
        IMAGE_BYTES_10(image, (at) + 80), IMAGE_BYTES_10(image, (at) + 90)
#define IMAGE_BYTES_1000(image, at)                                             \
    IMAGE_BYTES_100(image, (at) + 0), IMAGE_BYTES_100(image, (at) + 100),       \
        IMAGE_BYTES_100(image, (at) + 200), IMAGE_BYTES_100(image, (at) + 300), \
        IMAGE_BYTES_100(image, (at) + 400), IMAGE_BYTES_100(image, (at) + 500), \
        IMAGE_BYTES_100(image, (at) + 600), IMAGE_BYTES_100(image, (at) + 700), \
        IMAGE_BYTES_100(image, (at) + 800), IMAGE_BYTES_100(image, (at) + 900)
