/*
 * Acts as a function driver for the tests. Each UrbRequest owns an IRP with one stack location
 * more than the PDO needs. Send fills the PDO's location with an internal device control that
 * carries the URB and registers OnComplete. Wait runs the virtual clock until OnComplete has set
 * done_, and OnComplete records the status, time and IRQL while keeping the IRP, which the
 * destructor frees. SubmitAndWait wraps this for one-shot calls, the URB builders zero a URB and
 * fill in one kind of request, and SelectAlternateOne chains two descriptor reads and a
 * select-configuration through SubmitAndWait.
 */
#include "tests/host/usb/usb_test_client.h"

#include <cstring>

#include "host/host.h"
#include "host/kernel/irql.h"

namespace usb_test {

UrbRequest::UrbRequest(PDEVICE_OBJECT pdo, PURB urb) : pdo_(pdo), urb_(urb) {
    // One location more than the PDO needs, for the test's own location that Send moves into.
    irp_ = IoAllocateIrp(static_cast<CCHAR>(pdo->StackSize + 1), FALSE);
}

UrbRequest::~UrbRequest() {
    // The IRP is freed only once OnComplete has run and set done_.
    if (irp_ != nullptr && done_) IoFreeIrp(irp_);
}

NTSTATUS UrbRequest::Send() {
    // The test's own location, so that the completion routine is given it.
    IoSetNextIrpStackLocation(irp_);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp_);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb_;
    IoSetCompletionRoutine(irp_, &UrbRequest::OnComplete, this, TRUE, TRUE, TRUE);
    return IofCallDriver(pdo_, irp_);
}

bool UrbRequest::Wait(host::VirtualTime limit) {
    host::Scheduler& clock = host::Host::Current().scheduler();
    // Returns what RunUntil returns for the predicate done_ with a deadline of limit from now.
    return clock.RunUntil([this] { return done_; }, clock.Now() + limit, "test URB");
}

NTSTATUS UrbRequest::OnComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* request = static_cast<UrbRequest*>(context);
    request->done_ = true;
    ++request->completions_;
    request->status_ = irp->IoStatus.Status;
    request->completed_at_ = host::Host::Current().scheduler().Now();
    request->completion_irql_ = KeGetCurrentIrql();
    // Stops the I/O manager's completion processing so the IRP stays with the test until the
    // destructor frees it; completions_ lets tests notice a second completion of the same IRP.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS SubmitAndWait(PDEVICE_OBJECT pdo, PURB urb) {
    UrbRequest request(pdo, urb);
    request.Send();
    // If Wait runs out of time, status() still holds its initial STATUS_PENDING.
    request.Wait();
    return request.status();
}

URB BulkUrb(USBD_PIPE_HANDLE pipe, bool in, void* buffer, ULONG length, bool short_ok) {
    URB urb{};
    auto& bulk = urb.UrbBulkOrInterruptTransfer;
    bulk.Hdr.Length = sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER);
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    bulk.PipeHandle = pipe;
    // Without USBD_SHORT_TRANSFER_OK, a read that returns fewer bytes than length fails with
    // USBD_STATUS_ERROR_SHORT_TRANSFER, as ShortTransferTest checks.
    bulk.TransferFlags = (in ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT) |
                         (short_ok ? USBD_SHORT_TRANSFER_OK : 0);
    bulk.TransferBuffer = buffer;
    bulk.TransferBufferLength = length;
    return urb;
}

URB PipeUrb(USHORT function, USBD_PIPE_HANDLE pipe) {
    URB urb{};
    urb.UrbPipeRequest.Hdr.Length = sizeof(struct _URB_PIPE_REQUEST);
    urb.UrbPipeRequest.Hdr.Function = function;
    urb.UrbPipeRequest.PipeHandle = pipe;
    return urb;
}

URB DescriptorUrb(UCHAR type, UCHAR index, void* buffer, ULONG length) {
    URB urb{};
    // Language id 0, no MDL and no linked URB; only buffer and length say where the descriptor
    // goes.
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), type, index,
                                 0, buffer, nullptr, length, nullptr);
    return urb;
}

Selection SelectAlternateOne(PDEVICE_OBJECT pdo) {
    Selection selection;
    uint8_t header[9] = {};
    URB get = DescriptorUrb(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, header, sizeof header);
    selection.status = SubmitAndWait(pdo, &get);
    if (!NT_SUCCESS(selection.status)) return selection;
    // Bytes 2 and 3 of the 9-byte header hold the little-endian total length; for TestDevice this
    // is 55, so the second read fetches the whole descriptor.
    std::vector<uint8_t> whole(header[2] | header[3] << 8);
    get = DescriptorUrb(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, whole.data(),
                        static_cast<ULONG>(whole.size()));
    selection.status = SubmitAndWait(pdo, &get);
    if (!NT_SUCCESS(selection.status)) return selection;

    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(whole.data());
    USBD_INTERFACE_LIST_ENTRY list[2] = {};
    // Finds the first interface descriptor with alternate setting 1, matching any interface
    // number, class, subclass or protocol.
    list[0].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, 1, -1, -1, -1);
    // list[1] stays zeroed, which ends the list.
    PURB select = USBD_CreateConfigurationRequestEx(configuration, list);
    selection.status = SubmitAndWait(pdo, select);
    selection.usbd_status = select->UrbHeader.Status;
    selection.configuration = select->UrbSelectConfiguration.ConfigurationHandle;
    // The copied struct has room for only one inline pipe, so the pipes, NumberOfPipes of them,
    // are copied separately into the vector.
    std::memcpy(&selection.interface, list[0].Interface, sizeof selection.interface);
    for (ULONG i = 0; i < list[0].Interface->NumberOfPipes; ++i)
        selection.pipes.push_back(list[0].Interface->Pipes[i]);
    // The select URB was allocated by USBD_CreateConfigurationRequestEx and is freed once its
    // results are copied out.
    ExFreePool(select);
    return selection;
}

}  // namespace usb_test
