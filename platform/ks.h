// Kernel streaming (AVStream) as the driver sees it: the device object and its
// dispatch table, filter descriptors and the driver initialisation call.
// Pins, nodes, automation tables and stream pointers join this contract as the
// driver grows into them.
#pragma once

#include "platform/kernel.h"

typedef struct _KSDEVICE KSDEVICE, *PKSDEVICE;
typedef struct _KSFILTERFACTORY KSFILTERFACTORY, *PKSFILTERFACTORY;
typedef struct _KSFILTER KSFILTER, *PKSFILTER;
typedef struct _KSPIN KSPIN, *PKSPIN;
typedef struct _KSFILTER_DISPATCH KSFILTER_DISPATCH;
typedef struct _KSAUTOMATION_TABLE KSAUTOMATION_TABLE;
typedef struct _KSPIN_DESCRIPTOR_EX KSPIN_DESCRIPTOR_EX;
typedef struct _KSNODE_DESCRIPTOR KSNODE_DESCRIPTOR;
typedef struct _KSTOPOLOGY_CONNECTION KSTOPOLOGY_CONNECTION;
typedef struct _KSCOMPONENTID KSCOMPONENTID;
typedef PVOID KSOBJECT_BAG;

typedef enum { KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN } KSSTATE, *PKSSTATE;

typedef struct _KSDEVICE_DISPATCH {
    NTSTATUS (*Add)(PKSDEVICE Device);
    NTSTATUS (*Start)(PKSDEVICE Device, PIRP Irp, PCM_RESOURCE_LIST TranslatedResourceList,
                      PCM_RESOURCE_LIST UntranslatedResourceList);
    NTSTATUS (*PostStart)(PKSDEVICE Device);
    NTSTATUS (*QueryStop)(PKSDEVICE Device, PIRP Irp);
    void (*CancelStop)(PKSDEVICE Device, PIRP Irp);
    void (*Stop)(PKSDEVICE Device, PIRP Irp);
    NTSTATUS (*QueryRemove)(PKSDEVICE Device, PIRP Irp);
    void (*CancelRemove)(PKSDEVICE Device, PIRP Irp);
    void (*Remove)(PKSDEVICE Device, PIRP Irp);
    NTSTATUS (*QueryCapabilities)(PKSDEVICE Device, PIRP Irp,
                                  PDEVICE_CAPABILITIES Capabilities);
    void (*SurpriseRemoval)(PKSDEVICE Device, PIRP Irp);
    NTSTATUS (*QueryPower)(PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE DeviceTo,
                           DEVICE_POWER_STATE DeviceFrom, SYSTEM_POWER_STATE SystemTo,
                           SYSTEM_POWER_STATE SystemFrom, ULONG Action);
    void (*SetPower)(PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE To,
                     DEVICE_POWER_STATE From);
    NTSTATUS (*QueryInterface)(PKSDEVICE Device, PIRP Irp);
} KSDEVICE_DISPATCH;

typedef struct _KSFILTER_DESCRIPTOR KSFILTER_DESCRIPTOR;

typedef struct _KSDEVICE_DESCRIPTOR {
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
    ULONG Flags;
} KSDEVICE_DESCRIPTOR;

struct _KSDEVICE {
    const KSDEVICE_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    PDEVICE_OBJECT FunctionalDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    PDEVICE_OBJECT NextDeviceObject;
    BOOLEAN Started;
    SYSTEM_POWER_STATE SystemPowerState;
    DEVICE_POWER_STATE DevicePowerState;
};

#define KSFILTER_DESCRIPTOR_VERSION ((ULONG)-1)

struct _KSFILTER_DESCRIPTOR {
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const KSCOMPONENTID* ComponentId;
};

extern "C" {

NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                            const KSDEVICE_DESCRIPTOR* Descriptor);

}  // extern "C"
