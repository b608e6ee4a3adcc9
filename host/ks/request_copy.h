// A request's header and data buffer as a handler sees them: copies in host
// memory that the IRP points at while the handler runs (Type3InputBuffer,
// UserBuffer and SystemBuffer), so that what goes back to the caller is at
// most its own buffer's length, and a handler that writes past the data
// buffer's end is caught by a guard instead of corrupting the caller.
#pragma once

#include <vector>

#include "platform/ks.h"

namespace host::ks {

class RequestCopy {
  public:
    explicit RequestCopy(PIRP irp);
    ~RequestCopy();
    RequestCopy(const RequestCopy&) = delete;
    RequestCopy& operator=(const RequestCopy&) = delete;

    ULONG request_length() const { return request_length_; }
    // The request, zero-padded well beyond its length.
    PKSIDENTIFIER request() { return reinterpret_cast<PKSIDENTIFIER>(request_.data()); }
    template <class T>
    T* request_as() {
        return reinterpret_cast<T*>(request_.data());
    }
    ULONG data_length() const { return data_length_; }
    // Null when the caller passed no data buffer.
    void* data() { return data_length_ == 0 ? nullptr : data_.data(); }

    // A get's data buffer is output only: the platform hands the handler
    // memory that held anything, not the caller's bytes. Fills it with a
    // pattern of this request's own, so that CopyBack can tell the bytes
    // the handler reports but never wrote.
    void FillOutputWithPattern();

    // Puts the handler's output (at most the caller's length) back in the
    // caller's buffer and reports a write past the end of the data buffer,
    // and reported bytes that still hold the pattern.
    void CopyBack(ULONG bytes, const char* handler);

  private:
    PIRP irp_;
    PVOID caller_request_;
    PVOID caller_data_;
    PVOID caller_system_buffer_;
    ULONG request_length_;
    ULONG data_length_;
    std::vector<uint64_t> request_;
    std::vector<uint64_t> data_;
    uint64_t pattern_seed_ = 0;
    bool output_only_ = false;
};

// The platform's check of a data buffer against what an item needs: none
// given answers the size (STATUS_BUFFER_OVERFLOW, Information = need); a
// shorter one is refused (STATUS_BUFFER_TOO_SMALL). STATUS_SUCCESS when it fits.
NTSTATUS CheckDataLength(PIRP irp, ULONG have, ULONG need);

// An error status (both severity bits set), as opposed to success, an
// informational status or a warning such as STATUS_BUFFER_OVERFLOW.
inline bool IsError(NTSTATUS status) {
    return NT_ERROR(status);
}

}  // namespace host::ks
