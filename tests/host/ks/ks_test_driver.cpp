/*
 * This minidriver's behaviour is steered by the shared g_script, and every callback appends what
 * it saw to the script's log. The entry points hand KsInitializeDriver a device dispatch table.
 * Add gives each device a pool-allocated TestContext, Start and Stop work on that context, and
 * Remove frees it. Start reads the device descriptor, records its ids and may configure the device
 * to find its pipes. It then either sends one bulk packet and returns, or leaves an interrupt read
 * pending and may create a BDA filter factory. Stop cancels that read and waits until its
 * completion routine has freed the IRP.
 */
#include "tests/host/ks/ks_test_driver.h"

#include <cstring>
#include <new>

#include "platform/usb.h"
#include "tests/host/test_driver_support.h"

namespace ks_test {

// All callbacks read their choices from this single global and append their observations to it.
DriverScript g_script;

namespace {

using test_driver::Hex;
using test_driver::SyncUrb;

constexpr ULONG kTag = 0x74736554;  // "Test"

// Configure fills in the pipe handles. read is non-null only while the interrupt read is pending:
// StartRead sets it and ReadDone clears it. The URB and the buffer live here so they outlive
// StartRead until the read completes.
struct TestContext {
    USBD_PIPE_HANDLE interrupt_in = nullptr;
    USBD_PIPE_HANDLE bulk_out = nullptr;
    PIRP read = nullptr;
    URB read_urb;
    uint8_t read_buffer[64];
    KEVENT read_done;
};

void Log(const std::string& text) {
    g_script.log.push_back(text);
}

// The descriptor is read in two steps. The first 9 bytes give the total length in bytes 2 and 3,
// low byte first, so 0x20 and 0x00 mean 32 bytes. The whole descriptor is then read into a buffer
// of that size.
NTSTATUS Configure(PKSDEVICE device, TestContext* context) {
    uint8_t header[9];
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, header, nullptr,
                                 sizeof header, nullptr);
    NTSTATUS status = SyncUrb(device, &urb);
    // A failed header read returns before any pool is allocated.
    if (!NT_SUCCESS(status)) return status;
    ULONG total = header[2] | header[3] << 8;
    auto* configuration = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
        ExAllocatePoolWithTag(NonPagedPool, total, kTag));
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, configuration, nullptr,
                                 total, nullptr);
    status = SyncUrb(device, &urb);
    if (NT_SUCCESS(status)) {
        USBD_INTERFACE_LIST_ENTRY list[2] = {};
        list[0].InterfaceDescriptor =
            USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, 1, -1, -1, -1);
        PURB select = USBD_CreateConfigurationRequestEx(configuration, list);
        status = SyncUrb(device, select);
        for (ULONG i = 0; i < list[0].Interface->NumberOfPipes; ++i) {
            const USBD_PIPE_INFORMATION& pipe = list[0].Interface->Pipes[i];
            if (pipe.PipeType == UsbdPipeTypeInterrupt) context->interrupt_in = pipe.PipeHandle;
            // Address 0x01 has the direction bit clear, so this is OUT endpoint 1.
            if (pipe.EndpointAddress == 0x01) context->bulk_out = pipe.PipeHandle;
        }
        ExFreePool(select);
    }
    // The descriptor copy is freed whether or not the configuration succeeded.
    ExFreePool(configuration);
    return status;
}

// The IRP was allocated by StartRead, so it is freed here. Clearing read tells Stop and Remove
// that nothing is pending, and the event releases Stop's wait. STATUS_MORE_PROCESSING_REQUIRED
// keeps the I/O manager from touching the freed IRP.
NTSTATUS ReadDone(PDEVICE_OBJECT, PIRP irp, PVOID context_pointer) {
    auto* context = static_cast<TestContext*>(context_pointer);
    Log("read done " + Hex(irp->IoStatus.Status));
    IoFreeIrp(irp);
    context->read = nullptr;
    KeSetEvent(&context->read_done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void StartRead(PKSDEVICE device, TestContext* context) {
    // The event is reset to not signaled for each new read, so Stop waits only for this read's
    // completion.
    KeInitializeEvent(&context->read_done, NotificationEvent, FALSE);
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(device->NextDeviceObject->StackSize + 1), FALSE);
    auto& bulk = context->read_urb.UrbBulkOrInterruptTransfer;
    std::memset(&context->read_urb, 0, sizeof context->read_urb);
    bulk.Hdr.Length = sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER);
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    bulk.PipeHandle = context->interrupt_in;
    // With short transfers allowed, a packet shorter than the 64-byte buffer still completes the
    // read.
    bulk.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    bulk.TransferBuffer = context->read_buffer;
    bulk.TransferBufferLength = sizeof context->read_buffer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &context->read_urb;
    // The routine runs on success, error and cancel, so read_done is always signaled. Stop's wait
    // depends on that.
    IoSetCompletionRoutine(irp, &ReadDone, context, TRUE, TRUE, TRUE);
    // read is set before the IRP goes down because the completion can run inside IofCallDriver and
    // clear it there.
    context->read = irp;
    IofCallDriver(device->NextDeviceObject, irp);
}

NTSTATUS Add(PKSDEVICE device) {
    Log("Add");
    // A scripted failure returns before allocating, which leaves device->Context unset. Remove
    // allows for a null context.
    if (!NT_SUCCESS(g_script.add_status)) return g_script.add_status;
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(TestContext), kTag);
    auto* context = new (memory) TestContext{};
    device->Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS Start(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    Log("Start at IRQL " + std::to_string(KeGetCurrentIrql()) + ", minor " +
        std::to_string(IoGetCurrentIrpStackLocation(irp)->MinorFunction));
    auto* context = static_cast<TestContext*>(device->Context);
    USB_DEVICE_DESCRIPTOR descriptor{};
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &descriptor, nullptr,
                                 sizeof descriptor, nullptr);
    NTSTATUS status = SyncUrb(device, &urb);
    if (!NT_SUCCESS(status)) return status;
    g_script.vendor_seen = descriptor.idVendor;
    g_script.product_seen = descriptor.idProduct;

    // The firmware path needs the bulk OUT pipe and a kept read needs the interrupt pipe. Either
    // one makes Start configure the device first.
    if (descriptor.idProduct == g_script.firmware_product || g_script.keep_read) {
        status = Configure(device, context);
        if (!NT_SUCCESS(status)) return status;
    }
    // The firmware path sends its packet and reports success. It skips the read and the factory,
    // and it ignores start_status.
    if (descriptor.idProduct == g_script.firmware_product) {
        uint8_t packet[3] = {0xA0, 0x00, 0x01};
        URB out{};
        auto& bulk = out.UrbBulkOrInterruptTransfer;
        bulk.Hdr.Length = sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER);
        bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        bulk.PipeHandle = context->bulk_out;
        bulk.TransferBuffer = packet;
        bulk.TransferBufferLength = sizeof packet;
        Log("firmware sent " + Hex(SyncUrb(device, &out)));
        return STATUS_SUCCESS;
    }
    if (g_script.keep_read) StartRead(device, context);
    // The factory is created from the initial descriptor and the template, and its cache data is
    // then refreshed from the template's filter descriptor.
    if (g_script.create_factory) {
        PKSFILTERFACTORY factory = nullptr;
        status =
            BdaCreateFilterFactoryEx(device, &kInitialFilterDescriptor, &kFilterTemplate, &factory);
        if (!NT_SUCCESS(status)) return status;
        BdaFilterFactoryUpdateCacheData(factory, kFilterTemplate.pFilterDescriptor);
    }
    // A scripted failure is returned only after the read and the factory are already set up.
    return g_script.start_status;
}

void Stop(PKSDEVICE device, PIRP) {
    Log("Stop");
    auto* context = static_cast<TestContext*>(device->Context);
    // Stop waits until ReadDone has freed the IRP, so no read is pending once Stop returns.
    if (context->read != nullptr) {
        IoCancelIrp(context->read);
        KeWaitForSingleObject(&context->read_done, Executive, KernelMode, FALSE, nullptr);
    }
    // The old IRQL is never restored, so Stop returns to its caller still at dispatch level.
    if (g_script.stop_returns_raised) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
    }
}

void Remove(PKSDEVICE device, PIRP) {
    auto* context = static_cast<TestContext*>(device->Context);
    // The context is null when Add failed or when Remove has already run.
    Log(context != nullptr && context->read != nullptr ? "Remove with a read pending" : "Remove");
    if (context != nullptr) ExFreePoolWithTag(context, kTag);
    device->Context = nullptr;
}

NTSTATUS QueryCapabilities(PKSDEVICE, PIRP, PDEVICE_CAPABILITIES capabilities) {
    Log("QueryCapabilities removable " + std::to_string(capabilities->Removable));
    return STATUS_SUCCESS;
}

void SetPower(PKSDEVICE, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
    Log("SetPower " + std::to_string(to) + " from " + std::to_string(from) + ", IRP state " +
        std::to_string(IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.DeviceState));
}

KSDEVICE_DISPATCH MakeDispatch() {
    KSDEVICE_DISPATCH dispatch{};
    dispatch.Add = &Add;
    dispatch.Start = &Start;
    dispatch.Stop = &Stop;
    dispatch.Remove = &Remove;
    dispatch.QueryCapabilities = &QueryCapabilities;
    dispatch.SetPower = &SetPower;
    return dispatch;
}

// Only Add is set, and it allocates no context, so this device runs with no other callbacks.
KSDEVICE_DISPATCH MakeAddOnlyDispatch() {
    KSDEVICE_DISPATCH dispatch{};
    dispatch.Add = [](PKSDEVICE) -> NTSTATUS {
        Log("Add");
        return STATUS_SUCCESS;
    };
    return dispatch;
}

// Both tables are built during static initialization, before any entry point can pass them to
// KsInitializeDriver.
const KSDEVICE_DISPATCH kTestDispatch = MakeDispatch();
const KSDEVICE_DISPATCH kAddOnlyDispatch = MakeAddOnlyDispatch();

}  // namespace

// Each descriptor points at its dispatch table and supplies no filter descriptors of its own.
const KSDEVICE_DESCRIPTOR kTestDeviceDescriptor = {&kTestDispatch, 0, nullptr, 0, 0};
const KSDEVICE_DESCRIPTOR kAddOnlyDeviceDescriptor = {&kAddOnlyDispatch, 0, nullptr, 0, 0};
const KSFILTER_DESCRIPTOR kInitialFilterDescriptor{};
const KSFILTER_DESCRIPTOR kTemplateFilterDescriptor{};
const BDA_FILTER_TEMPLATE kFilterTemplate = {&kTemplateFilterDescriptor, 0, nullptr};

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
    return KsInitializeDriver(driver, registry_path, &kTestDeviceDescriptor);
}

NTSTATUS AddOnlyDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
    return KsInitializeDriver(driver, registry_path, &kAddOnlyDeviceDescriptor);
}

// This entry fails at once without registering any dispatch table.
NTSTATUS FailingDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
    return STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace ks_test
