// The kernel's pool: every block is tracked with its size, tag, pool type and
// the site that allocated it, so that a leak names its owner and misuse (double
// free, a foreign pointer, a wrong tag, the wrong IRQL) is reported where it
// happens. New blocks are filled with a non-zero pattern because the platform's
// pool is not zeroed either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/kernel/call_site.h"
#include "platform/kernel.h"

namespace host {

class Verifier;

// A tag as it reads in memory: MakeTag("XTKP") == 0x504B5458.
constexpr ULONG MakeTag(const char (&text)[5]) {
    return static_cast<ULONG>(static_cast<uint8_t>(text[0])) |
           static_cast<ULONG>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<uint8_t>(text[3])) << 24;
}
// The four bytes of a tag in memory order; unprintable bytes as '.'.
std::string TagText(ULONG tag);

// Tags of the blocks the host itself allocates on the driver's behalf.
constexpr ULONG kIrpTag = MakeTag("Irp ");
constexpr ULONG kRegistryTag = MakeTag("Reg ");
constexpr ULONG kInterfaceTag = MakeTag("DevI");

constexpr uint8_t kFreshPoolFill = 0xCD;

struct PoolBlock {
    void* address = nullptr;
    size_t size = 0;
    ULONG tag = 0;
    POOL_TYPE type = NonPagedPool;
    CallSite site;
    uint64_t sequence = 0;  // 1 for the first allocation of the host
};

class Pool {
  public:
    explicit Pool(Verifier& verifier);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // The platform entry points land here; `function` names the entry point
    // in reports.
    void* Allocate(POOL_TYPE type, size_t size, ULONG tag, const CallSite& site,
                   const char* function = "ExAllocatePoolWithTag");
    // The same, naming the site by one return address.
    void* Allocate(POOL_TYPE type, size_t size, ULONG tag, const void* site,
                   const char* function = "ExAllocatePoolWithTag") {
        return Allocate(type, size, tag, CallSite::Capture(site, false), function);
    }
    // `tag` is checked when `check_tag` is true (ExFreePoolWithTag).
    void Free(void* block, bool check_tag, ULONG tag, const CallSite& site, const char* function);

    // Fault injection. The n-th allocation from now (1-based) returns NULL.
    void FailNthAllocation(uint64_t n);
    // Every allocation with this tag returns NULL until ClearFaults.
    void FailAllocationsWithTag(ULONG tag);
    // The n-th allocation from now (1-based) made from within `function` (a
    // driver function's name, as reports print it) returns NULL. Unlike a
    // count of every allocation, it picks the same allocation whatever other
    // processors allocate meanwhile.
    void FailNthAllocationFrom(const std::string& function, uint64_t n);
    void ClearFaults();

    bool IsLiveBlock(const void* address) const;
    size_t OutstandingBlocks() const;
    size_t OutstandingBytes() const;
    size_t OutstandingBytes(ULONG tag) const;
    uint64_t AllocationCount() const;  // successful and failed, since the host began
    std::vector<PoolBlock> Blocks() const;

    // One line per live block: "pool: 146 bytes tag 'XTKP' allocated at
    // ReadDriverParameter+0x4c".
    std::vector<std::string> OutstandingReport() const;

    // Called with the range of every block just before it is released, so
    // that objects embedded in it (held mutexes, armed timers) can be checked.
    using FreeListener = std::function<void(void* begin, size_t size)>;
    void AddFreeListener(FreeListener listener);

  private:
    Verifier& verifier_;
    mutable std::mutex mutex_;
    std::map<uintptr_t, PoolBlock> blocks_;
    std::vector<FreeListener> free_listeners_;
    uint64_t allocation_count_ = 0;
    uint64_t fail_at_ = 0;  // allocation count that fails; 0 = none
    std::string fail_function_;
    uint64_t fail_function_left_ = 0;  // allocations from fail_function_ until the failing one
    std::vector<ULONG> failing_tags_;
    // Recently freed blocks, to tell a double free from a foreign pointer.
    std::map<uintptr_t, PoolBlock> freed_;
    std::deque<std::pair<uintptr_t, uint64_t>> freed_order_;  // address, sequence
    // Small freed blocks (IRPs, URBs, work items) are held back before the
    // allocator may hand their memory out again, so that a stale pointer
    // still finds the freed block and is reported, not a new one it would
    // corrupt; a block written after its free is reported when it leaves.
    std::deque<PoolBlock> quarantine_;

    void ReleaseQuarantined(const PoolBlock& block);
};

}  // namespace host
