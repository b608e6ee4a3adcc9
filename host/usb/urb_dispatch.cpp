// IRP_MJ_INTERNAL_DEVICE_CONTROL of the bus: URB validation and submission.
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/io/host_irp.h"
#include "host/io/io_manager.h"
#include "host/usb/bus_records.h"
#include "host/usb/configuration_descriptor.h"
#include "host/usb/usb_bus.h"
#include "host/usb/usbd_status.h"
#include "host/verifier/verifier.h"

namespace host::usb {

namespace {

// Called with the cancel spin lock held; the lock is released at the IRQL saved in the IRP before
// the IRP goes to the bus's OnCancel, so OnCancel runs without it.
VOID CancelRoutine(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Host::Current().usb().OnCancel(irp);
}

Scheduler& Clock() {
    return Host::Current().scheduler();
}

// Bulk-or-interrupt URBs start as Bulk, and ValidateLocked makes them Interrupt once the pipe type
// is known; an unlisted function yields Invalid, which ValidateLocked answers with
// USBD_STATUS_INVALID_URB_FUNCTION.
TransferKind KindOfFunction(USHORT function) {
    switch (function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
            return TransferKind::Descriptor;
        case URB_FUNCTION_SELECT_CONFIGURATION:
            return TransferKind::Select;
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            return TransferKind::Bulk;
        case URB_FUNCTION_ISOCH_TRANSFER:
            return TransferKind::Isoch;
        case URB_FUNCTION_ABORT_PIPE:
            return TransferKind::Abort;
        case URB_FUNCTION_RESET_PIPE:
            return TransferKind::Reset;
        default:
            return TransferKind::Invalid;
    }
}

// Flags without the IN bit, including zero, mean Out.
Direction DirectionOfFlags(ULONG flags) {
    return (flags & USBD_TRANSFER_DIRECTION_IN) != 0 ? Direction::In : Direction::Out;
}

// Bit 7 of the address gives the direction: 0x81 is In, 0x02 is Out.
Direction DirectionOfEndpoint(uint8_t address) {
    return USB_ENDPOINT_DIRECTION_IN(address) ? Direction::In : Direction::Out;
}

std::string PointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

// The name of a request's completion event, for the scheduler's reports.
std::string CompletionLabel(const Request& request) {
    return "usb: complete " + DescribeRequest(request.kind, request.endpoint, request.direction) +
           " of port " + std::to_string(request.port);
}

}  // namespace

// Reading packet i is in bounds only once ValidateIsochLocked has checked that Length covers
// NumberOfPackets descriptors.
PUSBD_ISO_PACKET_DESCRIPTOR IsoPackets(PURB urb) {
    return reinterpret_cast<PUSBD_ISO_PACKET_DESCRIPTOR>(
        reinterpret_cast<uint8_t*>(urb) + offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket));
}

// Rejected IRPs are completed before returning; accepted ones are marked pending, stored in
// requests_ under a fresh id and in by_irp_, given a cancel routine, then handed to the device
// model or given a completion event. Every accepted request returns STATUS_PENDING, whatever its
// later result.
NTSTATUS UsbBus::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    Request request;
    request.irp = irp;
    // Kept for OutstandingReport, which prints how long each request has waited.
    request.submitted = Clock().Now();

    Lock lock(mutex_);
    auto found = by_pdo_.find(device);
    PURB urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
    // An unknown PDO, another control code or a null URB is refused with no request record: a null
    // URB gets STATUS_INVALID_PARAMETER, the rest STATUS_INVALID_DEVICE_REQUEST. The lock is
    // dropped before completion.
    if (found == by_pdo_.end() ||
        stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB ||
        urb == nullptr) {
        lock.unlock();
        NTSTATUS status = urb == nullptr ? STATUS_INVALID_PARAMETER : STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = 0;
        IofCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    BusDevice* target = found->second;
    request.urb = urb;
    request.device_serial = target->serial;
    request.port = target->port;
    request.kind = KindOfFunction(urb->UrbHeader.Function);

    // Validation comes before the presence check, so a malformed URB to a departed device fails
    // with its own status; valid is set only after it passes.
    USBD_STATUS invalid = ValidateLocked(target, urb, &request);
    if (invalid != USBD_STATUS_SUCCESS) return CompleteAtOnce(lock, irp, request, invalid);
    request.valid = true;
    if (!target->present) return CompleteAtOnce(lock, irp, request, USBD_STATUS_DEVICE_GONE);
    // An IRP already cancelled completes with USBD_STATUS_CANCELED and is never queued.
    if (IrpCancelled(irp)) return CompleteAtOnce(lock, irp, request, USBD_STATUS_CANCELED);

    IoMarkIrpPending(irp);
    uint64_t id = next_request_++;
    request.id = id;
    std::vector<Request> orphans;
    // An abort withdraws the other requests on its pipe before it is queued itself; they are
    // completed with USBD_STATUS_CANCELED once the lock is dropped.
    if (request.kind == TransferKind::Abort) AbortPipeLocked(request, &orphans);
    Request& pending = requests_.emplace(id, std::move(request)).first->second;
    by_irp_[irp] = id;
    // The cancel routine is armed only once the request is in requests_ and by_irp_, so a later
    // cancel can find it. If requests come back, this one was taken out of requests_, which is why
    // pending is read only when the list is empty.
    std::vector<Request> cancelled = ArmCancelLocked(irp);

    // A request cancelled while it was being set up never reaches the device.
    if (cancelled.empty()) {
        // Descriptor, select, abort and reset requests are answered by CompletionEvent after the
        // control latency, under the same label CompletionLabel builds.
        if (pending.kind == TransferKind::Bulk || pending.kind == TransferKind::Interrupt ||
            pending.kind == TransferKind::Isoch) {
            StartDataTransferLocked(id);
        } else {
            pending.state = RequestState::Control;
            pending.event = ScheduleLocked(
                control_latency_, [this, id] { CompletionEvent(id); },
                "usb: complete " +
                    DescribeRequest(pending.kind, pending.endpoint, pending.direction) +
                    " of port " + std::to_string(pending.port));
        }
    }
    // Both lists complete after the lock is released, so their completion routines run without it.
    lock.unlock();
    CompleteOrphans(orphans, USBD_STATUS_CANCELED);
    CompleteOrphans(cancelled, USBD_STATUS_CANCELED);
    return STATUS_PENDING;
}

// Returns this IRP's request only when the IRP was cancelled and the routine was taken back here;
// the caller then completes it with USBD_STATUS_CANCELED.
std::vector<Request> UsbBus::ArmCancelLocked(PIRP irp) {
    IoSetCancelRoutine(irp, &CancelRoutine);
    // IoCancelIrp sets Cancel before it looks for a routine: if it came before
    // the one just set, it found none; if it came after, it took this one and
    // the routine ends the request.
    if (!IrpCancelled(irp) || IoSetCancelRoutine(irp, nullptr) == nullptr) return {};
    return TakeRequestsLocked([irp](const Request& r) { return r.irp == irp; }, true);
}

// FinishLocked turns the USBD status into the NTSTATUS put on the IRP; the caller's lock is left
// unlocked, and Dispatch returns right after.
NTSTATUS UsbBus::CompleteAtOnce(Lock& lock, PIRP irp, Request& request, USBD_STATUS status) {
    NTSTATUS result = FinishLocked(request, status);
    lock.unlock();
    irp->IoStatus.Status = result;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return result;
}

// The pipe of a data transfer, in the direction its flags ask for.
USBD_STATUS UsbBus::BindDataPipeLocked(BusDevice* device, USBD_PIPE_HANDLE handle, ULONG flags,
                                       ULONG length, Request* request) {
    // Stored before the lookup so a verifier report from LookupPipeLocked names the request's
    // direction.
    request->direction = DirectionOfFlags(flags);
    request->requested = length;
    Pipe* pipe = LookupPipeLocked(device, handle, *request);
    if (pipe == nullptr) return USBD_STATUS_INVALID_PIPE_HANDLE;
    request->pipe = pipe;
    request->endpoint = pipe->endpoint.address;
    // IN flags on pipe 0x02, or no IN flag on pipe 0x81, give USBD_STATUS_INVALID_PARAMETER.
    if (request->direction != DirectionOfEndpoint(pipe->endpoint.address))
        return USBD_STATUS_INVALID_PARAMETER;
    return USBD_STATUS_SUCCESS;
}

// Each case first makes sure Length covers the structure it reads, then fills the request's
// endpoint, direction, length and pipe; the first failure is returned.
USBD_STATUS UsbBus::ValidateLocked(BusDevice* device, PURB urb, Request* request) {
    USHORT length = urb->UrbHeader.Length;
    switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
            if (length < sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST))
                return USBD_STATUS_INVALID_PARAMETER;
            const auto& get = urb->UrbControlDescriptorRequest;
            // Descriptor reads use the default control endpoint, recorded as 0x80: endpoint 0, In.
            request->endpoint = 0x80;
            request->direction = Direction::In;
            request->requested = get.TransferBufferLength;
            // A zero-length read may have a null buffer; any other length needs one.
            if (get.TransferBufferLength != 0 && get.TransferBuffer == nullptr)
                return USBD_STATUS_INVALID_PARAMETER;
            return USBD_STATUS_SUCCESS;
        }
        case URB_FUNCTION_SELECT_CONFIGURATION:
            return ValidateSelectLocked(urb);
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
            if (length < sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER))
                return USBD_STATUS_INVALID_PARAMETER;
            const auto& transfer = urb->UrbBulkOrInterruptTransfer;
            USBD_STATUS status =
                BindDataPipeLocked(device, transfer.PipeHandle, transfer.TransferFlags,
                                   transfer.TransferBufferLength, request);
            if (!USBD_SUCCESS(status)) return status;
            // An interrupt pipe makes the kind Interrupt, a bulk pipe leaves Bulk, and any other
            // pipe type is refused.
            if (request->pipe->endpoint.type == UsbdPipeTypeInterrupt)
                request->kind = TransferKind::Interrupt;
            else if (request->pipe->endpoint.type != UsbdPipeTypeBulk)
                return USBD_STATUS_INVALID_PARAMETER;
            if (transfer.TransferBufferLength != 0 && transfer.TransferBuffer == nullptr)
                return USBD_STATUS_INVALID_PARAMETER;
            return USBD_STATUS_SUCCESS;
        }
        case URB_FUNCTION_ISOCH_TRANSFER: {
            // Only the part before the packet array is checked here; ValidateIsochLocked checks
            // the array once NumberOfPackets is known.
            if (length < offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket))
                return USBD_STATUS_INVALID_PARAMETER;
            const auto& transfer = urb->UrbIsochronousTransfer;
            USBD_STATUS status =
                BindDataPipeLocked(device, transfer.PipeHandle, transfer.TransferFlags,
                                   transfer.TransferBufferLength, request);
            if (!USBD_SUCCESS(status)) return status;
            if (request->pipe->endpoint.type != UsbdPipeTypeIsochronous)
                return USBD_STATUS_INVALID_PARAMETER;
            return ValidateIsochLocked(urb, request);
        }
        // Abort and reset need only a live pipe of this device; no direction or buffer is checked.
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_RESET_PIPE: {
            if (length < sizeof(struct _URB_PIPE_REQUEST)) return USBD_STATUS_INVALID_PARAMETER;
            Pipe* pipe = LookupPipeLocked(device, urb->UrbPipeRequest.PipeHandle, *request);
            if (pipe == nullptr) return USBD_STATUS_INVALID_PIPE_HANDLE;
            request->pipe = pipe;
            request->endpoint = pipe->endpoint.address;
            return USBD_STATUS_SUCCESS;
        }
        default:
            return USBD_STATUS_INVALID_URB_FUNCTION;
    }
}

// Runs at dispatch and again in SelectConfigurationLocked just before it writes into the URB. A
// null descriptor needs only the fixed part; otherwise one interface record must fit and the
// descriptor must be well formed.
USBD_STATUS UsbBus::ValidateSelectLocked(PURB urb) {
    USHORT length = urb->UrbHeader.Length;
    const size_t fixed = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    const size_t interface_header = offsetof(USBD_INTERFACE_INFORMATION, Pipes);
    if (length < fixed) return USBD_STATUS_INVALID_PARAMETER;
    const USB_CONFIGURATION_DESCRIPTOR* configuration =
        urb->UrbSelectConfiguration.ConfigurationDescriptor;
    if (configuration == nullptr) return USBD_STATUS_SUCCESS;  // unconfigures the device
    if (length < fixed + interface_header) return USBD_STATUS_INVALID_PARAMETER;
    if (!IsWellFormedConfiguration(configuration)) return USBD_STATUS_INVALID_PARAMETER;

    const uint8_t* base = reinterpret_cast<const uint8_t*>(urb);
    // Each record needs its header inside Length, its own Length at least a header and not past
    // the URB's end, and an interface and alternate setting found in the descriptor. Since every
    // record is at least a header long, offset always advances.
    for (size_t offset = fixed; offset < length;) {
        if (offset + interface_header > length) return USBD_STATUS_INVALID_PARAMETER;
        const auto* info = reinterpret_cast<const USBD_INTERFACE_INFORMATION*>(base + offset);
        if (info->Length < interface_header || offset + info->Length > length)
            return USBD_STATUS_INVALID_PARAMETER;
        InterfaceInfo found;
        if (!FindInterface(configuration, info->InterfaceNumber, info->AlternateSetting, &found))
            return USBD_STATUS_INVALID_PARAMETER;
        // Room for every pipe of the interface, or the pipe list would be
        // written past what the caller owns.
        if (info->Length < GET_USBD_INTERFACE_SIZE(found.endpoints.size()))
            return USBD_STATUS_INVALID_PARAMETER;
        offset += info->Length;
    }
    return USBD_STATUS_SUCCESS;
}

// A packet runs from its Offset to the next packet's Offset, the last one to the buffer's end;
// offsets must not decrease and must lie inside the buffer. The array size is worked out in 64
// bits, so a huge NumberOfPackets cannot wrap past the Length check.
USBD_STATUS UsbBus::ValidateIsochLocked(PURB urb, Request* request) {
    const auto& transfer = urb->UrbIsochronousTransfer;
    ULONG packets = transfer.NumberOfPackets;
    if (packets == 0 ||
        urb->UrbHeader.Length < offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket) +
                                    uint64_t(packets) * sizeof(USBD_ISO_PACKET_DESCRIPTOR))
        return USBD_STATUS_INVALID_PARAMETER;
    if (transfer.TransferBufferLength == 0 || transfer.TransferBuffer == nullptr)
        return USBD_STATUS_INVALID_PARAMETER;
    const USBD_ISO_PACKET_DESCRIPTOR* packet = IsoPackets(urb);
    uint32_t smallest = UINT32_MAX;
    for (ULONG i = 0; i < packets; ++i) {
        ULONG end = i + 1 < packets ? packet[i + 1].Offset : transfer.TransferBufferLength;
        if (packet[i].Offset >= transfer.TransferBufferLength || end < packet[i].Offset ||
            end > transfer.TransferBufferLength)
            return USBD_STATUS_INVALID_PARAMETER;
        if (end - packet[i].Offset < smallest) smallest = end - packet[i].Offset;
    }
    // For a 300-byte buffer with offsets 0, 150 and 200 the packets are 150, 50 and 100 bytes, so
    // iso_slot is 50; StartDataTransferLocked passes it on as the packet size.
    request->iso_slot = smallest;
    return USBD_STATUS_SUCCESS;
}

// A null handle fails without a report. Any other fails, with a report, when the bus never issued
// it, when its pipe has another device's serial (also a device re-attached on the same port), or
// when the pipe was retired.
Pipe* UsbBus::LookupPipeLocked(BusDevice* device, USBD_PIPE_HANDLE handle, const Request& request) {
    if (handle == nullptr) return nullptr;
    // Every data transfer passes here: the report's text is made only for a
    // handle that is wrong.
    auto report = [&](const std::string& why) {
        Host::Current().verifier().Report(
            "usb", DescribeRequest(request.kind, request.endpoint, request.direction) +
                       " for port " + std::to_string(device->port) + " names pipe handle " +
                       PointerText(handle) + why);
    };
    auto it = pipes_.find(handle);
    if (it == pipes_.end()) {
        report(", which the bus never gave out");
        return nullptr;
    }
    Pipe* pipe = it->second.get();
    if (pipe->device_serial != device->serial) {
        report(" of the device on port " + std::to_string(pipe->port));
        return nullptr;
    }
    if (!pipe->live) {
        report(" of a configuration that was replaced");
        return nullptr;
    }
    return pipe;
}

// faults_ is keyed by the 1-based count of data transfers, so a fault registered n transfers ahead
// is found here on exactly that transfer. OUT data is copied from the caller's buffer; IN passes
// only a length.
void UsbBus::StartDataTransferLocked(uint64_t id) {
    Request& request = requests_.at(id);
    ++data_transfers_;
    auto fault = faults_.find(data_transfers_);
    BusDevice* device = FindBySerialLocked(request.device_serial);

    Transfer transfer;
    transfer.id = id;
    transfer.endpoint = request.endpoint;
    transfer.type = static_cast<uint8_t>(request.pipe->endpoint.type);
    if (request.kind == TransferKind::Isoch) {
        const auto& iso = request.urb->UrbIsochronousTransfer;
        transfer.iso_packets = iso.NumberOfPackets;
        transfer.iso_packet_size = request.iso_slot;
        if (request.direction == Direction::Out) {
            const auto* data = static_cast<const uint8_t*>(iso.TransferBuffer);
            request.out_data.assign(data, data + iso.TransferBufferLength);
        } else {
            transfer.in_length = iso.TransferBufferLength;
        }
    } else {
        const auto& bulk = request.urb->UrbBulkOrInterruptTransfer;
        if (request.direction == Direction::Out) {
            const auto* data = static_cast<const uint8_t*>(bulk.TransferBuffer);
            if (data != nullptr) request.out_data.assign(data, data + bulk.TransferBufferLength);
        } else {
            transfer.in_length = bulk.TransferBufferLength;
        }
    }
    transfer.out_data = request.out_data;

    // A fault with a non-negative answer_limit, as ShortenNthTransfer records, only caps the
    // answer: it is stored and removed, and fault is reset so the transfer still reaches the
    // device.
    if (fault != faults_.end() && fault->second.answer_limit >= 0) {
        request.answer_limit = fault->second.answer_limit;
        faults_.erase(fault);
        fault = faults_.end();
    }
    if (fault != faults_.end()) {
        Fault injected = fault->second;
        faults_.erase(fault);
        // A stalled transfer never reaches the device and gets no completion event; it stays in
        // requests_ as Stalled.
        if (injected.stall) {
            request.state = RequestState::Stalled;
            return;
        }
        // An injected status is delivered after the device's wire latency without the device
        // seeing the transfer.
        request.state = RequestState::Answered;
        request.result.status = static_cast<TransferStatus>(injected.status);
        request.event = ScheduleLocked(
            WireLatency(device->speed), [this, id] { CompletionEvent(id); },
            CompletionLabel(request));
        return;
    }
    // Set before Submit because OnDeviceComplete takes answers only for AtDevice requests.
    request.state = RequestState::AtDevice;
    // The device may answer from inside Submit, or even leave the bus; the
    // request is looked up again afterwards by whoever needs it.
    device->model->Submit(transfer);
}

// IN data longer than requested is reported and cut, then any answer_limit cuts further: 64 bytes
// asked, 100 returned and a limit of 10 leave 10 bytes, with a report.
void UsbBus::OnDeviceComplete(uint64_t serial, uint64_t transfer_id, TransferResult result) {
    Lock lock(mutex_);
    auto it = requests_.find(transfer_id);
    // A transfer withdrawn by a cancel or an abort may still be answered by a
    // device that had not seen the withdrawal yet; that answer goes nowhere.
    if (it == requests_.end() || it->second.device_serial != serial ||
        it->second.state != RequestState::AtDevice)
        return;
    Request& request = it->second;
    BusDevice* device = FindBySerialLocked(serial);
    if (request.direction == Direction::In && result.in_data.size() > request.requested) {
        Host::Current().verifier().Report(
            "usb device", "port " + std::to_string(request.port) + " answered " +
                              DescribeRequest(request.kind, request.endpoint, request.direction) +
                              " with " + std::to_string(result.in_data.size()) +
                              " bytes, more than the " + std::to_string(request.requested) +
                              " asked for");
        result.in_data.resize(request.requested);
    }
    if (request.answer_limit >= 0 &&
        result.in_data.size() > static_cast<size_t>(request.answer_limit))
        result.in_data.resize(static_cast<size_t>(request.answer_limit));
    request.result = std::move(result);
    request.state = RequestState::Answered;
    request.event = ScheduleLocked(
        WireLatency(device->speed), [this, transfer_id] { CompletionEvent(transfer_id); },
        CompletionLabel(request));
}

// Withdraws every request on the aborted pipe except aborts and resets and hands them back for
// Dispatch to complete with USBD_STATUS_CANCELED after it drops the lock.
void UsbBus::AbortPipeLocked(Request& abort, std::vector<Request>* orphans) {
    Pipe* pipe = abort.pipe;
    std::vector<Request> taken = TakeRequestsLocked(
        [pipe](const Request& r) {
            return r.pipe == pipe && r.kind != TransferKind::Abort && r.kind != TransferKind::Reset;
        },
        false);
    for (Request& request : taken) {
        WithdrawLocked(request);
        orphans->push_back(std::move(request));
    }
}

}  // namespace host::usb
