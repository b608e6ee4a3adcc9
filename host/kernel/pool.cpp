/*
 * Tracks every live pool block in an address-keyed map under one mutex, checking IRQL and injected
 * faults on allocation and reporting NULL, double, foreign and wrongly tagged frees. A freed block
 * is copied into a bounded history of recent frees, passed to the free listeners and then
 * overwritten with a pattern. Blocks of up to 4096 bytes wait in a FIFO quarantine, poisoned for
 * ASan, until ReleaseQuarantined checks that they still hold that pattern and frees them. Faults
 * can be injected by allocation count, by tag or by the n-th allocation from one function.
 */
#include "host/kernel/pool.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/kernel/irql.h"
#include "host/verifier/verifier.h"

namespace host {

namespace {

// ReleaseQuarantined treats any byte other than this one as a write after free.
constexpr uint8_t kFreedPoolFill = 0xDD;
// Once a freed address drops out of this history, freeing it again is reported as "not a pool
// block" rather than as a double free.
constexpr size_t kFreedBlocksRemembered = 4096;
// The test is strictly greater, so a block of exactly 4096 bytes is still quarantined.
constexpr size_t kQuarantinedBlockLimit = 4096;  // bytes: larger blocks go back at once
// The 513th block pushed into quarantine forces the oldest one out.
constexpr size_t kQuarantinedBlocks = 512;

// A pool type whose low bit is set counts as paged.
bool IsPaged(POOL_TYPE type) {
    return (static_cast<int>(type) & 1) != 0;
}

std::string Hex(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

}  // namespace

// Byte 0 is the lowest byte: 0x504B5458 reads "XTKP", and a zero byte prints as '.'.
std::string TagText(ULONG tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return text;
}

Pool::Pool(Verifier& verifier) : verifier_(verifier) {}

// Freed blocks still in quarantine go through ReleaseQuarantined, so they are unpoisoned before
// free() and still checked for writes after their free.
Pool::~Pool() {
    // Whatever is left was reported by the final checks; the host owns it now.
    for (auto& entry : blocks_) std::free(entry.second.address);
    for (const PoolBlock& block : quarantine_) ReleaseQuarantined(block);
}

void* Pool::Allocate(POOL_TYPE type, size_t size, ULONG tag, const CallSite& site,
                     const char* function) {
    // IRQL problems are reported but the allocation still goes ahead. The else branch keeps one
    // call from producing two reports.
    KIRQL irql = CurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        verifier_.Report("pool", std::string(function) + " at IRQL " + std::to_string(irql) +
                                     ", above DISPATCH_LEVEL, at " + site.Describe());
    } else if (IsPaged(type) && irql > APC_LEVEL) {
        verifier_.Report("pool", std::string(function) + " of paged pool at IRQL " +
                                     std::to_string(irql) + " at " + site.Describe());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The count includes failed attempts. FailNthAllocation(3) with the count at 10 sets
        // fail_at_ to 13, and clearing it makes the fault fire once.
        ++allocation_count_;
        if (fail_at_ != 0 && allocation_count_ == fail_at_) {
            fail_at_ = 0;
            return nullptr;
        }
        // Tag faults persist until ClearFaults.
        if (std::find(failing_tags_.begin(), failing_tags_.end(), tag) != failing_tags_.end())
            return nullptr;
        // Only allocations from the chosen function decrement the counter. With n=2, the first
        // such allocation leaves 1 and succeeds; the second reaches 0, fails and disarms the
        // fault.
        if (fail_function_left_ != 0 && site.IsIn(fail_function_) && --fail_function_left_ == 0) {
            fail_function_.clear();
            return nullptr;
        }
    }
    // A zero-size request still gets its own address to key on. Its memset writes nothing.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) return nullptr;
    std::memset(memory, kFreshPoolFill, size);
    PoolBlock block;
    block.address = memory;
    block.size = size;
    block.tag = tag;
    block.type = type;
    block.site = site;
    std::lock_guard<std::mutex> lock(mutex_);
    // The sequence orders Blocks() and identifies this lifetime of the address in freed_order_.
    block.sequence = allocation_count_;
    uintptr_t key = reinterpret_cast<uintptr_t>(memory);
    // When malloc reuses an address, it is live again, so its old freed record is dropped.
    freed_.erase(key);
    blocks_.emplace(key, block);
    return memory;
}

void Pool::Free(void* address, bool check_tag, ULONG tag, const CallSite& site,
                const char* function) {
    auto where = [&site] { return " at " + site.Describe(); };
    KIRQL irql = CurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        verifier_.Report("pool", std::string(function) + " at IRQL " + std::to_string(irql) +
                                     ", above DISPATCH_LEVEL" + where());
    }
    PoolBlock block;
    std::vector<FreeListener> listeners;
    std::string problem;
    {
        // Looking the block up and taking it off the live ones is one step:
        // two processors freeing one block must see one free and one double free.
        std::lock_guard<std::mutex> lock(mutex_);
        uintptr_t key = reinterpret_cast<uintptr_t>(address);
        auto found = blocks_.find(key);
        // The address is not live, so it is NULL, a recently freed block or not a pool block at
        // all. Nothing is freed in any of these cases.
        if (found == blocks_.end()) {
            auto freed = freed_.find(key);
            if (address == nullptr) {
                problem = std::string(function) + " of NULL";
            } else if (freed != freed_.end()) {
                problem = std::string(function) + " of " + Hex(address) +
                          ", already freed: a double free of " +
                          std::to_string(freed->second.size) + " bytes tag '" +
                          TagText(freed->second.tag) + "' allocated at " +
                          freed->second.site.Describe();
            } else {
                problem =
                    std::string(function) + " of " + Hex(address) + ", which is not a pool block";
            }
        } else {
            block = found->second;
            blocks_.erase(found);
            freed_[key] = block;
            freed_order_.emplace_back(key, block.sequence);
            // Trimming keeps the history at 4096 entries: the 4097th entry drops the oldest.
            if (freed_order_.size() > kFreedBlocksRemembered) {
                auto oldest = freed_order_.front();
                freed_order_.pop_front();
                auto entry = freed_.find(oldest.first);
                // If the address was reused and freed again, freed_ holds the newer record with a
                // newer sequence. The aged-out entry must not erase that record.
                if (entry != freed_.end() && entry->second.sequence == oldest.second)
                    freed_.erase(entry);
            }
            // The listeners are copied so that they run after the mutex is released. A listener
            // calling back into the pool would otherwise deadlock on the non-recursive mutex.
            listeners = free_listeners_;
        }
    }
    if (!problem.empty()) {
        verifier_.Report("pool", problem + where());
        return;
    }
    // A tag mismatch is reported, but the block is still freed.
    if (check_tag && tag != block.tag) {
        verifier_.Report("pool", std::string(function) + " of " + Hex(address) + " with tag '" +
                                     TagText(tag) + "', but the block has tag '" +
                                     TagText(block.tag) + "'" + where());
    }
    // The paged check needs the block's type, which is known only after the lookup.
    if (IsPaged(block.type) && irql > APC_LEVEL) {
        verifier_.Report("pool", std::string(function) + " of paged pool at IRQL " +
                                     std::to_string(irql) + where());
    }
    // Listeners run before the fill, so they see the block's contents.
    for (const FreeListener& listener : listeners) listener(block.address, block.size);
    // Stale pointers read the pattern, not the old contents.
    std::memset(address, kFreedPoolFill, block.size);
    // Large blocks skip quarantine, so writes to them after their free go unchecked.
    if (block.size > kQuarantinedBlockLimit) {
        std::free(address);
        return;
    }
    ASAN_POISON_MEMORY_REGION(address, block.size);
    PoolBlock leaving;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quarantine_.push_back(block);
        // The oldest block is checked and freed outside the lock.
        if (quarantine_.size() <= kQuarantinedBlocks) return;
        leaving = quarantine_.front();
        quarantine_.pop_front();
    }
    ReleaseQuarantined(leaving);
}

void Pool::ReleaseQuarantined(const PoolBlock& block) {
    // The region is unpoisoned first, or ASan would flag the check's own reads.
    ASAN_UNPOISON_MEMORY_REGION(block.address, block.size);
    const auto* bytes = static_cast<const uint8_t*>(block.address);
    for (size_t i = 0; i < block.size; ++i) {
        if (bytes[i] == kFreedPoolFill) continue;
        verifier_.Report("pool", "pool block " + Hex(block.address) + " of " +
                                     std::to_string(block.size) + " bytes tag '" +
                                     TagText(block.tag) + "' allocated at " +
                                     block.site.Describe() + " was written after its free (byte " +
                                     std::to_string(i) + ")");
        // Only the first changed byte is reported for each block.
        break;
    }
    std::free(block.address);
}

// A new call replaces any earlier target. With n=0 the fault never fires.
void Pool::FailNthAllocationFrom(const std::string& function, uint64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_function_ = function;
    fail_function_left_ = n;
}

void Pool::FailNthAllocation(uint64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted from now. n=0 disarms the fault.
    fail_at_ = n == 0 ? 0 : allocation_count_ + n;
}

void Pool::FailAllocationsWithTag(ULONG tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_tags_.push_back(tag);
}

void Pool::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_at_ = 0;
    failing_tags_.clear();
    fail_function_.clear();
    fail_function_left_ = 0;
}

// Freed and quarantined blocks count as not live.
bool Pool::IsLiveBlock(const void* address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.count(reinterpret_cast<uintptr_t>(address)) != 0;
}

size_t Pool::OutstandingBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
}

size_t Pool::OutstandingBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t bytes = 0;
    for (const auto& entry : blocks_) bytes += entry.second.size;
    return bytes;
}

size_t Pool::OutstandingBytes(ULONG tag) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t bytes = 0;
    for (const auto& entry : blocks_)
        if (entry.second.tag == tag) bytes += entry.second.size;
    return bytes;
}

uint64_t Pool::AllocationCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return allocation_count_;
}

std::vector<PoolBlock> Pool::Blocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PoolBlock> blocks;
    for (const auto& entry : blocks_) blocks.push_back(entry.second);
    std::sort(blocks.begin(), blocks.end(),
              [](const PoolBlock& a, const PoolBlock& b) { return a.sequence < b.sequence; });
    return blocks;
}

// Blocks() takes the mutex itself, so this method must not hold it.
std::vector<std::string> Pool::OutstandingReport() const {
    std::vector<std::string> lines;
    for (const PoolBlock& block : Blocks()) {
        lines.push_back("pool: " + std::to_string(block.size) + " bytes tag '" +
                        TagText(block.tag) + "' allocated at " + block.site.Describe());
    }
    return lines;
}

void Pool::AddFreeListener(FreeListener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_listeners_.push_back(std::move(listener));
}

}  // namespace host
