/*
 * Keeps one record per IRP address: its origin, whether the host pool allocated it, whether a
 * driver holds it and whether a threaded request was taken back. It also keeps a bounded memory of
 * recently freed addresses. Every query and update takes the one mutex. The IRP entry points drive
 * the state: OnAllocated on allocation, OnCalled on dispatch, OnCompleting at the walk and OnFreed
 * before the pool free. A pool free listener drops the records inside any freed block and reports
 * IRPs freed the wrong way.
 */
#include "host/io/irp_tracker.h"

#include <cstdio>

#include "host/kernel/pool.h"
#include "host/kernel/text.h"
#include "host/verifier/verifier.h"

namespace host {

IrpTracker::IrpTracker(Verifier& verifier, Pool& pool) : verifier_(verifier), pool_(pool) {
    // Each pool free comes through OnPoolFree, including frees of blocks that never held an IRP.
    pool_.AddFreeListener([this](void* begin, size_t size) { OnPoolFree(begin, size); });
}

IrpTracker::~IrpTracker() = default;

bool IrpTracker::IsLiveIrp(const void* irp) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = irps_.find(AddressKey(irp));
    return found != irps_.end() && found->second.host_allocated;
}

bool IrpTracker::IsKnownIrp(const void* irp) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return irps_.count(AddressKey(irp)) != 0;
}

bool IrpTracker::IsInFlight(const IRP* irp) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = irps_.find(AddressKey(irp));
    return found != irps_.end() && found->second.in_flight;
}

bool IrpTracker::IsThreaded(const IRP* irp) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = irps_.find(AddressKey(irp));
    return found != irps_.end() && found->second.origin == Origin::Threaded;
}

void IrpTracker::OnTakenBack(PIRP irp) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = irps_.find(AddressKey(irp));
    if (found != irps_.end()) found->second.taken_back = true;
}

bool IrpTracker::IsTakenBack(const IRP* irp) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = irps_.find(AddressKey(irp));
    return found != irps_.end() && found->second.taken_back;
}

// The site is copied under the lock and formatted after it; an unknown IRP gets a default
// CallSite's description.
std::string IrpTracker::DescribeSite(const IRP* irp) const {
    CallSite site;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = irps_.find(AddressKey(irp));
        if (found != irps_.end()) site = found->second.site;
    }
    return site.Describe();
}

size_t IrpTracker::LiveIrps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& entry : irps_)
        if (entry.second.host_allocated) ++count;
    return count;
}

// Live records are copied under the lock; StackCount is then read from each IRP's own memory
// outside it.
std::vector<std::string> IrpTracker::OutstandingReport() const {
    std::vector<std::pair<uintptr_t, IrpState>> live;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : irps_)
            if (entry.second.host_allocated) live.push_back(entry);
    }
    std::vector<std::string> lines;
    for (const auto& entry : live) {
        const IRP* irp = reinterpret_cast<const IRP*>(entry.first);
        lines.push_back(
            "irp: IRP " + AddressText(irp) + " with " + std::to_string(irp->StackCount) +
            " stack location(s) allocated at " + entry.second.site.Describe() +
            (entry.second.in_flight ? ", still inside a driver" : ", not inside a driver") +
            " and never freed");
    }
    return lines;
}

void IrpTracker::OnAllocated(PIRP irp, Origin origin, const CallSite& site) {
    std::lock_guard<std::mutex> lock(mutex_);
    freed_.erase(AddressKey(irp));
    // operator[] then a full reset: an earlier record at this address, such as one from
    // IoInitializeIrp, is replaced entirely.
    IrpState& state = irps_[AddressKey(irp)];
    state = IrpState{};
    state.origin = origin;
    state.host_allocated = true;
    state.site = site;
}

void IrpTracker::OnFreed(PIRP irp) {
    constexpr size_t kFreedIrpsRemembered = 1024;
    std::lock_guard<std::mutex> lock(mutex_);
    irps_.erase(AddressKey(irp));
    // freed_ maps an address to the sequence number of its latest free, and freed_order_ keeps the
    // last 1024 frees in order. Dropping the oldest erases its map entry only if the numbers
    // match, so an address freed as #5 and again as #900 keeps freed_[A] = 900 when (A, 5) falls
    // out.
    ++frees_;
    freed_[AddressKey(irp)] = frees_;
    freed_order_.emplace_back(AddressKey(irp), frees_);
    if (freed_order_.size() > kFreedIrpsRemembered) {
        auto oldest = freed_order_.front();
        freed_order_.pop_front();
        auto entry = freed_.find(oldest.first);
        if (entry != freed_.end() && entry->second == oldest.second) freed_.erase(entry);
    }
}

void IrpTracker::OnInitialized(PIRP irp) {
    std::lock_guard<std::mutex> lock(mutex_);
    IrpState& state = irps_[AddressKey(irp)];
    state.in_flight = false;
}

void IrpTracker::OnCalled(PIRP irp) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] creates a record for an IRP never seen before, such as a host IRP, with only
    // these two fields set by this call.
    IrpState& state = irps_[AddressKey(irp)];
    state.in_flight = true;
    state.taken_back = false;
}

void IrpTracker::OnCompleting(PIRP irp) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = irps_.find(AddressKey(irp));
    if (found != irps_.end()) found->second.in_flight = false;
}

void IrpTracker::OnHostIrp(PIRP irp) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both are erased, so a host IRP placed where a freed pool IRP was is neither reported as
    // freed nor treated as pool-allocated.
    freed_.erase(AddressKey(irp));
    irps_.erase(AddressKey(irp));
}

void IrpTracker::OnHostIrpGone(PIRP irp) {
    std::lock_guard<std::mutex> lock(mutex_);
    irps_.erase(AddressKey(irp));
}

bool IrpTracker::WasFreed(const void* irp) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return freed_.count(AddressKey(irp)) != 0;
}

void IrpTracker::OnPoolFree(void* begin, size_t size) {
    uintptr_t first = AddressKey(begin);
    uintptr_t end = first + size;
    std::vector<std::string> problems;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // irps_ is ordered by address, so the loop covers exactly the records inside the block: a
        // block at 0x1000 of 0x200 bytes covers 0x1000 through 0x11ff.
        for (auto it = irps_.lower_bound(first); it != irps_.end() && it->first < end;) {
            // IoFreeIrp forgets an IRP before it releases the block, so an
            // allocated IRP seen here went back to the pool some other way.
            if (it->second.host_allocated) {
                problems.push_back("IRP " + AddressText(reinterpret_cast<void*>(it->first)) +
                                   " allocated at " + it->second.site.Describe() +
                                   " released with ExFreePool instead of IoFreeIrp");
            } else if (it->second.in_flight) {
                problems.push_back("pool block " + AddressText(begin) +
                                   " freed while it holds IRP " +
                                   AddressText(reinterpret_cast<void*>(it->first)) +
                                   ", which is still inside a driver");
            }
            it = irps_.erase(it);
        }
    }
    // Reported after the lock is released, so the verifier runs without the tracker's mutex held.
    for (const std::string& problem : problems) verifier_.Report("irp", problem);
}

}  // namespace host
