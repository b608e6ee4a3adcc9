/*
 * Gives a handler private copies of a request's header and data buffer and checks what it did with
 * them. The constructor copies the caller's bytes into zero-padded and guard-tailed vectors, then
 * points the IRP's Type3InputBuffer, UserBuffer and SystemBuffer at those copies. The destructor
 * puts the caller's pointers back, so a RequestCopy must live across the whole handler call. In
 * between, FillOutputWithPattern may mark the data buffer for a get, and CopyBack checks the
 * pattern and the guard before copying out.
 */
#include "host/ks/request_copy.h"

#include <atomic>
#include <cstring>
#include <string>

#include "host/ks/driver_call.h"

namespace host::ks {

namespace {

// Zeros after the request, so a handler that reads a longer header than the caller sent sees zeros
// instead of other memory; a 24-byte request gets Words(88), which is 11 words.
constexpr ULONG kRequestPadding = 64;
constexpr ULONG kGuardBytes = 32;
constexpr uint8_t kGuardFill = 0xA5;

size_t Words(size_t bytes) {
    return (bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t);
}

// The pattern's word at an index: a mix of the request's seed and the index,
// so that no two requests and no two words of one request look alike.
uint64_t PatternWord(uint64_t seed, size_t index) {
    uint64_t z = seed + 0x9E3779B97F4A7C15ull * (index + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::atomic<uint64_t> g_next_pattern_seed{0x5DEECE66Dull};

}  // namespace

RequestCopy::RequestCopy(PIRP irp) : irp_(irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    caller_request_ = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    caller_data_ = irp->UserBuffer;
    caller_system_buffer_ = irp->AssociatedIrp.SystemBuffer;
    // A null pointer counts as length 0 whatever the stack says, so nothing is copied from it.
    request_length_ =
        caller_request_ == nullptr ? 0 : stack->Parameters.DeviceIoControl.InputBufferLength;
    data_length_ =
        caller_data_ == nullptr ? 0 : stack->Parameters.DeviceIoControl.OutputBufferLength;

    request_.assign(Words(request_length_ + kRequestPadding), 0);
    if (request_length_ != 0) std::memcpy(request_.data(), caller_request_, request_length_);
    // The guard also fills the rounding to whole words: 13 data bytes take Words(45) = 6 words, so
    // bytes 13 to 47 all hold the guard.
    data_.assign(Words(data_length_ + kGuardBytes), 0);
    auto* bytes = reinterpret_cast<uint8_t*>(data_.data());
    std::memset(bytes + data_length_, kGuardFill, data_.size() * sizeof(uint64_t) - data_length_);
    if (data_length_ != 0) std::memcpy(bytes, caller_data_, data_length_);

    // UserBuffer and SystemBuffer both name the one data copy, or null when data_length is 0.
    stack->Parameters.DeviceIoControl.Type3InputBuffer = request_.data();
    irp->UserBuffer = data();
    irp->AssociatedIrp.SystemBuffer = data();
}

RequestCopy::~RequestCopy() {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp_);
    stack->Parameters.DeviceIoControl.Type3InputBuffer = caller_request_;
    irp_->UserBuffer = caller_data_;
    irp_->AssociatedIrp.SystemBuffer = caller_system_buffer_;
}

NTSTATUS CheckDataLength(PIRP irp, ULONG have, ULONG need) {
    // Example: have 0, need 8 gives STATUS_BUFFER_OVERFLOW with Information 8; have 4, need 8
    // gives STATUS_BUFFER_TOO_SMALL with Information 0.
    if (have >= need) return STATUS_SUCCESS;
    if (have == 0) {
        irp->IoStatus.Information = need;
        return STATUS_BUFFER_OVERFLOW;
    }
    irp->IoStatus.Information = 0;
    return STATUS_BUFFER_TOO_SMALL;
}

void RequestCopy::FillOutputWithPattern() {
    // Each call takes a fresh counter value, so no two requests share a seed. Only data_length
    // bytes are written, which leaves the guard intact; a last partial word gets just its
    // remaining bytes.
    pattern_seed_ = g_next_pattern_seed.fetch_add(1) * 0xD1B54A32D192ED03ull;
    output_only_ = true;
    for (size_t i = 0; i < Words(data_length_); ++i) {
        uint64_t word = PatternWord(pattern_seed_, i);
        size_t bytes = data_length_ - i * sizeof(uint64_t);
        std::memcpy(reinterpret_cast<uint8_t*>(data_.data()) + i * sizeof(uint64_t), &word,
                    bytes < sizeof(uint64_t) ? bytes : sizeof(uint64_t));
    }
}

void RequestCopy::CopyBack(ULONG bytes, const char* handler) {
    auto* copy = reinterpret_cast<const uint8_t*>(data_.data());
    if (output_only_) {
        // Only what the caller can receive is checked, and only the first untouched word is
        // reported: 13 reported bytes check word 0 alone.
        ULONG reported = bytes < data_length_ ? bytes : data_length_;
        // Whole words only: a handler may write a byte that happens to match.
        for (size_t i = 0; (i + 1) * sizeof(uint64_t) <= reported; ++i) {
            uint64_t word;
            std::memcpy(&word, copy + i * sizeof(uint64_t), sizeof word);
            if (word == PatternWord(pattern_seed_, i)) {
                ReportKs(std::string(handler) + " reported " + std::to_string(reported) +
                         " bytes but never wrote bytes " + std::to_string(i * sizeof(uint64_t)) +
                         " to " + std::to_string((i + 1) * sizeof(uint64_t) - 1) +
                         ": the caller would get kernel memory");
                break;
            }
        }
    }
    for (size_t i = data_length_; i < data_.size() * sizeof(uint64_t); ++i) {
        if (copy[i] != kGuardFill) {
            ReportKs(std::string(handler) + " wrote past the end of its " +
                     std::to_string(data_length_) + "-byte data buffer");
            break;
        }
    }
    // The guard has been checked over every tail byte by now; the caller then gets at most its own
    // length, written to its original UserBuffer.
    if (bytes > data_length_) bytes = data_length_;
    if (bytes != 0) std::memcpy(caller_data_, copy, bytes);
}

}  // namespace host::ks
