// How requests end: after their latency, by a cancel, an abort or the
// device's departure. Whoever takes the cancel routine away from an IRP owns
// its completion, so each request completes exactly once.
#include <algorithm>
#include <cstring>

#include "host/host.h"
#include "host/kernel/irql.h"
#include "host/usb/bus_records.h"
#include "host/usb/usb_bus.h"
#include "host/usb/usbd_status.h"

namespace host::usb {

namespace {

// The current host's scheduler; the events it returns are recorded in events_ so they can be
// cancelled.
Scheduler& Clock() {
    return Host::Current().scheduler();
}

// Information is always zero: byte counts reach the caller through the URB's TransferBufferLength,
// which FinishLocked writes.
void CompleteIrp(PIRP irp, NTSTATUS status) {
    // Completion routines run at DISPATCH_LEVEL, as they do below a real bus.
    IrqlScope dispatch(DISPATCH_LEVEL);
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
}

// A packet's slot runs from its offset to the next packet's offset, and the last one runs to the
// buffer's end. Example: offsets 0, 192, 384 with a 600-byte buffer give slots 192, 192 and 216.
uint32_t SlotOf(const USBD_ISO_PACKET_DESCRIPTOR* packets, ULONG count, ULONG i,
                ULONG buffer_length) {
    ULONG end = i + 1 < count ? packets[i + 1].Offset : buffer_length;
    return end - packets[i].Offset;
}

}  // namespace

// Removes every request `which` selects from requests_ and by_irp_ and hands them back to be
// completed outside the lock. With owned false, each IRP is claimed by clearing its cancel
// routine; with owned true, the caller already holds the right to complete it.
std::vector<Request> UsbBus::TakeRequestsLocked(const std::function<bool(const Request&)>& which,
                                                bool owned) {
    std::vector<Request> taken;
    for (auto it = requests_.begin(); it != requests_.end();) {
        Request& request = it->second;
        // A request whose cancel routine is already gone is being cancelled
        // right now; its cancel routine ends it.
        if (!which(request) || (!owned && IoSetCancelRoutine(request.irp, nullptr) == nullptr)) {
            ++it;
            continue;
        }
        by_irp_.erase(request.irp);
        taken.push_back(std::move(request));
        // erase returns the following element, which keeps the iteration valid while removing.
        it = requests_.erase(it);
    }
    return taken;
}

void UsbBus::CancelEventLocked(EventId* event) {
    // Zero means no pending event, so calling this a second time does nothing.
    if (*event == 0) return;
    Clock().Cancel(*event);
    events_.erase(*event);
    *event = 0;
}

void UsbBus::WithdrawLocked(Request& request) {
    CancelEventLocked(&request.event);
    // Only a data transfer still at the device has to be withdrawn from the model; other states
    // only wait on the clock.
    if (request.state != RequestState::AtDevice) return;
    BusDevice* device = FindBySerialLocked(request.device_serial);
    if (device != nullptr && device->present) device->model->Cancel(request.id);
}

// The cancel routine's caller has already cleared the IRP's cancel routine, so the request is
// taken as owned.
void UsbBus::OnCancel(PIRP irp) {
    Lock lock(mutex_);
    std::vector<Request> taken =
        TakeRequestsLocked([irp](const Request& r) { return r.irp == irp; }, true);
    for (Request& request : taken) WithdrawLocked(request);
    // CompleteOrphans takes mutex_ itself for each request, so the lock is released first.
    lock.unlock();
    CompleteOrphans(taken, USBD_STATUS_CANCELED);
}

// Runs when a request's latency has elapsed. A request that is already gone, or whose cancel
// routine was already taken, belongs to a cancel, and this call does nothing.
void UsbBus::CompletionEvent(uint64_t id) {
    Lock lock(mutex_);
    auto it = requests_.find(id);
    if (it == requests_.end()) return;
    if (IoSetCancelRoutine(it->second.irp, nullptr) == nullptr) return;
    Request request = std::move(it->second);
    requests_.erase(it);
    by_irp_.erase(request.irp);
    // The event has just fired, so only its record is dropped; it is not cancelled on the clock.
    events_.erase(request.event);
    request.event = 0;

    std::vector<Request> orphans;
    // An injected select fault: the device is not asked, the URB tells the
    // error and the request itself reports success.
    const bool urb_only_fault =
        request.kind == TransferKind::Select && !USBD_SUCCESS(select_urb_fault_);
    USBD_STATUS status = urb_only_fault ? select_urb_fault_ : ExecuteLocked(request, &orphans);
    // The injected fault applies to one select only.
    if (urb_only_fault) select_urb_fault_ = USBD_STATUS_SUCCESS;
    // PENDING comes back only when the device gave no answer to a descriptor request.
    if (status == USBD_STATUS_PENDING) {
        // A hung device never answers this request: it waits again, now for
        // a cancel or the device's departure, with its cancel routine back.
        request.state = RequestState::Unanswered;
        PIRP irp = request.irp;
        requests_.emplace(id, std::move(request));
        by_irp_[irp] = id;
        // Whatever ArmCancelLocked hands back is completed as cancelled once the lock is released.
        std::vector<Request> cancelled = ArmCancelLocked(irp);
        lock.unlock();
        CompleteOrphans(cancelled, USBD_STATUS_CANCELED);
        return;
    }
    NTSTATUS result = FinishLocked(request, status);
    // The URB keeps the fault status, while the IRP reports success.
    if (urb_only_fault) result = STATUS_SUCCESS;
    lock.unlock();
    // Requests handed back by SelectConfigurationLocked complete as cancelled before the select's
    // own IRP does.
    CompleteOrphans(orphans, USBD_STATUS_CANCELED);
    CompleteIrp(request.irp, result);
}

// Each orphan is finished under the lock and its IRP is completed without it. The vector is
// emptied so the same requests cannot be completed twice.
void UsbBus::CompleteOrphans(std::vector<Request>& orphans, USBD_STATUS status) {
    for (Request& orphan : orphans) {
        NTSTATUS result;
        {
            Lock lock(mutex_);
            USBD_STATUS final_status = status;
            // What the device answered before it left was on the wire already:
            // the caller gets the answer, not the departure.
            if (status == USBD_STATUS_DEVICE_GONE && orphan.state == RequestState::Answered)
                final_status = FinishDataLocked(orphan);
            result = FinishLocked(orphan, final_status);
        }
        CompleteIrp(orphan.irp, result);
    }
    orphans.clear();
}

// Carries out a request whose latency has run, against the device model, and returns its USBD
// status, or PENDING when the device leaves it unanswered.
USBD_STATUS UsbBus::ExecuteLocked(Request& request, std::vector<Request>* orphans) {
    BusDevice* device = FindBySerialLocked(request.device_serial);
    // A re-enumerated device has a new serial, so requests of the old attachment end as
    // DEVICE_GONE too.
    if (device == nullptr || !device->present) return USBD_STATUS_DEVICE_GONE;
    switch (request.kind) {
        case TransferKind::Descriptor: {
            auto& get = request.urb->UrbControlDescriptorRequest;
            std::vector<uint8_t> answer;
            switch (device->model->GetDescriptor(get.DescriptorType, get.Index, get.LanguageId,
                                                 &answer)) {
                case ControlAnswer::Answered:
                    break;
                case ControlAnswer::Stalled:
                    return USBD_STATUS_STALL_PID;
                case ControlAnswer::NoAnswer:
                    return USBD_STATUS_PENDING;
            }
            // The answer is cut to the caller's buffer. Example: an 18-byte answer into an 8-byte
            // buffer copies 8 bytes and sets actual to 8.
            uint32_t count =
                static_cast<uint32_t>(std::min<size_t>(answer.size(), get.TransferBufferLength));
            if (count != 0) std::memcpy(get.TransferBuffer, answer.data(), count);
            request.actual = count;
            request.in_data.assign(answer.begin(), answer.begin() + count);
            return USBD_STATUS_SUCCESS;
        }
        case TransferKind::Select:
            return SelectConfigurationLocked(request, orphans);
        case TransferKind::Abort:
        case TransferKind::Reset:
            // Abort and reset need nothing further from the device at this point.
            return USBD_STATUS_SUCCESS;
        case TransferKind::Bulk:
        case TransferKind::Interrupt:
        case TransferKind::Isoch:
            // Data transfers use the result the device already gave and that is kept in
            // request.result.
            return FinishDataLocked(request);
        case TransferKind::Invalid:
            break;
    }
    return USBD_STATUS_INVALID_URB_FUNCTION;
}

// Moves the device's stored answer into the caller's buffer and URB fields, then returns the
// transfer's USBD status.
USBD_STATUS UsbBus::FinishDataLocked(Request& request) {
    USBD_STATUS status = UsbdFromTransferStatus(request.result.status);
    const std::vector<uint8_t>& arrived = request.result.in_data;
    if (request.kind != TransferKind::Isoch) {
        auto& transfer = request.urb->UrbBulkOrInterruptTransfer;
        if (!USBD_SUCCESS(status)) return status;
        if (request.direction == Direction::Out) {
            // On success, an OUT transfer counts as fully sent.
            request.actual = request.requested;
            return status;
        }
        uint32_t count = static_cast<uint32_t>(std::min<size_t>(arrived.size(), request.requested));
        if (count != 0) std::memcpy(transfer.TransferBuffer, arrived.data(), count);
        request.actual = count;
        // The answer is kept for the trace as it is: a stream's reads pass
        // here hundreds of times a second.
        request.in_data = std::move(request.result.in_data);
        request.in_data.resize(count);
        // Example: 512 requested, 100 arrived, no USBD_SHORT_TRANSFER_OK: the 100 bytes are still
        // copied and counted, but the status is a short-transfer error.
        if (count < request.requested && (transfer.TransferFlags & USBD_SHORT_TRANSFER_OK) == 0)
            return USBD_STATUS_ERROR_SHORT_TRANSFER;
        return status;
    }

    auto& iso = request.urb->UrbIsochronousTransfer;
    if (!USBD_SUCCESS(status)) return status;
    PUSBD_ISO_PACKET_DESCRIPTOR packets = IsoPackets(request.urb);
    ULONG count = iso.NumberOfPackets;
    uint8_t* buffer = static_cast<uint8_t*>(iso.TransferBuffer);
    size_t consumed = 0;
    uint32_t total = 0;
    ULONG errors = 0;
    for (ULONG i = 0; i < count; ++i) {
        uint32_t slot = SlotOf(packets, count, i, iso.TransferBufferLength);
        if (request.direction == Direction::Out) {
            packets[i].Length = slot;
            packets[i].Status = USBD_STATUS_SUCCESS;
            total += slot;
            continue;
        }
        IsoPacketResult answer;
        // A packet the device gave no result for is marked as not accessed.
        if (i < request.result.iso.size())
            answer = request.result.iso[i];
        else
            answer.status = static_cast<TransferStatus>(USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);
        size_t left = arrived.size() - consumed;
        // Example: a 300-byte answer in a 192-byte slot with 1000 bytes left copies 192; consumed
        // still moves by 300, so the extra 108 bytes are dropped.
        uint32_t length = static_cast<uint32_t>(std::min<size_t>({answer.length, slot, left}));
        USBD_STATUS packet_status = UsbdFromTransferStatus(answer.status);
        packets[i].Status = packet_status;
        if (USBD_SUCCESS(packet_status)) {
            if (length != 0)
                std::memcpy(buffer + packets[i].Offset, arrived.data() + consumed, length);
            request.in_data.insert(request.in_data.end(), arrived.begin() + consumed,
                                   arrived.begin() + consumed + length);
            packets[i].Length = length;
            total += length;
        } else {
            packets[i].Length = 0;
            ++errors;
        }
        // Advancing by the device's length, even for a failed packet, keeps later packets aligned
        // with their own bytes. Capping at left keeps consumed within arrived.size().
        consumed += std::min<size_t>(answer.length, left);
    }
    // ErrorCount counts failed packets, but the transfer's overall status stays as the device
    // reported it.
    iso.ErrorCount = errors;
    request.actual = total;
    request.packets_filled = true;
    return status;
}

// Writes the final status and lengths into the URB, appends a trace entry and returns the NTSTATUS
// the IRP completes with.
NTSTATUS UsbBus::FinishLocked(Request& request, USBD_STATUS status) {
    PURB urb = request.urb;
    if (urb != nullptr) urb->UrbHeader.Status = status;
    // Only a URB that passed validation gets its length fields written; any other URB gets just
    // its header status.
    if (request.valid) {
        switch (request.kind) {
            case TransferKind::Descriptor:
                urb->UrbControlDescriptorRequest.TransferBufferLength = request.actual;
                break;
            case TransferKind::Bulk:
            case TransferKind::Interrupt:
                urb->UrbBulkOrInterruptTransfer.TransferBufferLength = request.actual;
                break;
            case TransferKind::Isoch:
                urb->UrbIsochronousTransfer.TransferBufferLength = request.actual;
                // A transfer that ended before its packets were processed (on error, a cancel or
                // the device's departure) gets zero length and the final status in every packet.
                if (!request.packets_filled) {
                    PUSBD_ISO_PACKET_DESCRIPTOR packets = IsoPackets(urb);
                    ULONG count = urb->UrbIsochronousTransfer.NumberOfPackets;
                    for (ULONG i = 0; i < count; ++i) {
                        packets[i].Length = 0;
                        packets[i].Status = status;
                    }
                    urb->UrbIsochronousTransfer.ErrorCount = count;
                }
                break;
            default:
                break;
        }
    }

    TraceEntry entry;
    entry.time_ns = Clock().Now();
    entry.submitted_ns = request.submitted;
    entry.port = request.port;
    entry.kind = request.kind;
    entry.endpoint = request.endpoint;
    entry.direction = request.direction;
    entry.requested = request.requested;
    entry.actual = request.actual;
    entry.usbd_status = status;
    entry.status = NtStatusFromUsbd(status);
    // The request ends here: its bytes move into the trace.
    if (request.direction == Direction::Out) {
        // A failed OUT transfer records no data in the trace.
        if (USBD_SUCCESS(status)) entry.data = std::move(request.out_data);
    } else {
        entry.data = std::move(request.in_data);
    }
    trace_.push_back(std::move(entry));
    // A capacity of zero keeps every entry; otherwise the oldest entry is dropped.
    if (trace_capacity_ != 0 && trace_.size() > trace_capacity_) trace_.pop_front();
    return NtStatusFromUsbd(status);
}

}  // namespace host::usb
