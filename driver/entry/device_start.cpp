// Start: configure the bridge, then either load a cold bridge with its
// firmware or bring a warm one into service (front end, status polling, filter
// factory, device interface).
#include "driver/device/device_context.h"
#include "driver/entry/device_callbacks.h"
#include "driver/filter/filter_descriptors.h"
#include "driver/frontend/demodulator.h"
#include "driver/frontend/firmware.h"
#include "driver/frontend/front_end.h"
#include "driver/frontend/tuner.h"
#include "driver/stream/ts_ring_buffer.h"
#include "driver/support/driver_pool.h"
#include "driver/usb/usb_bridge.h"

namespace {

const char kChipSet[] = "TKB7031A+LGS8G75+MAX2165";

NTSTATUS CreateFilterFactory(PKSDEVICE Device, DeviceContext* Context) {
    // Kernel streaming keeps a factory until the device goes away; a second
    // one after Stop and Start would show the receiver twice.
    if (Context->FilterFactory) return STATUS_SUCCESS;
    PKSFILTERFACTORY factory = nullptr;
    NTSTATUS status =
        BdaCreateFilterFactoryEx(Device, &InitialFilterDescriptor, &BdaFilterTemplate, &factory);
    if (!NT_SUCCESS(status)) return status;
    if (factory) {
        // Graph builders read the cached pin data: it must list both pins.
        BdaFilterFactoryUpdateCacheData(factory, &TemplateFilterDescriptor);
        Context->FilterFactory = factory;
    }
    return STATUS_SUCCESS;
}

VOID EnableDeviceInterface(PKSDEVICE Device, DeviceContext* Context) {
    if (Context->InterfaceRegistered) return;
    // The name of an earlier registration (before a Stop) is replaced.
    if (Context->InterfaceName.Buffer) {
        RtlFreeUnicodeString(&Context->InterfaceName);
        RtlZeroMemory(&Context->InterfaceName, sizeof(Context->InterfaceName));
    }
    NTSTATUS status = IoRegisterDeviceInterface(
        Device->PhysicalDeviceObject, &kReceiverInterfaceClass, nullptr, &Context->InterfaceName);
    // A failed registration does not fail the start, but there is then no
    // name to enable or, at Stop, to disable.
    if (!NT_SUCCESS(status)) return;
    IoSetDeviceInterfaceState(&Context->InterfaceName, TRUE);
    Context->InterfaceRegistered = 1;
}

// Another receiver may be tuning: the demodulator and tuner set-up runs
// under the front end's lock.
bool InitializeFrontEnd(PKSDEVICE Device) {
    AcquireFrontEnd(Device);
    WriteUCharNoFence(&GetDeviceContext(Device)->SignalStatus.Locked, 0);
    bool ready = DemodInit() == FeOk && static_cast<LONG>(TunerInit()) > 0;
    ReleaseFrontEnd();
    return ready;
}

NTSTATUS StartWarmDevice(PKSDEVICE Device, DeviceContext* Context) {
    Context->IsWarm = 1;
    DbgPrint("%s Build Version:1.8.36.148(For 64Bits System) , Build Time: %s,%s  \r\n",
             kDebugPrefix, __DATE__, __TIME__);
    DbgPrint("%s *** DMB-T : %s ***  \r\n", kDebugPrefix, kChipSet);

    if (!InitializeFrontEnd(Device)) return STATUS_INSUFFICIENT_RESOURCES;
    DbgPrint("KA7P310M Device Wroking... \r\n");

    StartStatusRead(Context->Bridge);

    NTSTATUS status = CreateFilterFactory(Device, Context);
    if (!NT_SUCCESS(status)) return status;

    EnableDeviceInterface(Device, Context);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS DeviceStart(PKSDEVICE Device, PIRP Irp, PCM_RESOURCE_LIST TranslatedResources,
                     PCM_RESOURCE_LIST UntranslatedResources) {
    UNREFERENCED_PARAMETER(Irp);
    UNREFERENCED_PARAMETER(TranslatedResources);
    UNREFERENCED_PARAMETER(UntranslatedResources);
    DeviceContext* context = GetDeviceContext(Device);
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;

    // A Start after a Stop (or after a failed Start) replaces the transport of
    // the earlier one, so that the device holds one bridge and one ring.
    QuiesceDevice(Device);
    ReleaseTransport(context);

    // The bridge's construction submits requests, which need Started.
    WriteULongNoFence(&context->Started, 1);

    UsbBridge* bridge = static_cast<UsbBridge*>(AllocateNonPaged(sizeof(UsbBridge)));
    if (!bridge) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(bridge, sizeof(UsbBridge));
    UsbBridgeConstruct(bridge, Device);
    context->Bridge = bridge;
    // The configuration chose the identity the firmware is to present once the
    // device descriptor was read. The image is one for all devices: written
    // under the front end's lock, another receiver's download never reads it
    // half-written.
    if (bridge->Descriptors && bridge->Descriptors->DeviceDescriptor) {
        AcquireFrontEnd(Device);
        WriteFirmwareIdentity(bridge->FirmwareVendorId, bridge->FirmwareProductId);
        ReleaseFrontEnd();
    }

    TsRingBuffer* ring = static_cast<TsRingBuffer*>(AllocateNonPaged(sizeof(TsRingBuffer)));
    if (!ring) return STATUS_INSUFFICIENT_RESOURCES;
    ring->Size = kTsRingSize;
    RingReset(ring);
    context->TsRing = ring;

    if (!bridge->Ready) return STATUS_INSUFFICIENT_RESOURCES;

    if (CheckWarm(bridge) != STATUS_END_OF_FILE) {
        // The firmware makes the device present itself anew; the next Add and
        // Start meet it warm.
        context->IsWarm = 0;
        return LoadFirmware(Device) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    return StartWarmDevice(Device, context);
}
