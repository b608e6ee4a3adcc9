// The kernel services the driver calls: IRQL, pool, dispatcher objects, spin
// locks, timers and delays, interlocked operations, IRPs and device objects,
// the registry, device interfaces, power and debugger output. Layouts follow
// the 64-bit platform wherever the driver embeds a structure or depends on an
// offset (IRP, IO_STACK_LOCATION, KMUTEX, KTIMER, KEY_VALUE_PARTIAL_INFORMATION).
#pragma once

#include <stdarg.h>

#include "platform/nt_base.h"

extern "C" {

// ---------------------------------------------------------------- IRQL
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
// A higher level holds off work at its own level and below. Waiting on a dispatcher object with a
// time-out needs a level below DISPATCH_LEVEL.
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2

KIRQL KeGetCurrentIrql(void);
// KeRaiseIrql stores the level it found in *OldIrql, and passing that value to KeLowerIrql
// restores it, so raise and lower calls nest in pairs.
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
VOID KeLowerIrql(KIRQL NewIrql);
// Returns the previous level, the same value KeRaiseIrql stores.
KIRQL KeRaiseIrqlToDpcLevel(void);

typedef CCHAR KPROCESSOR_MODE;
typedef enum _MODE { KernelMode, UserMode, MaximumMode } MODE;
typedef LONG KPRIORITY;
#define IO_NO_INCREMENT 0

// ---------------------------------------------------------------- doubly linked lists
inline VOID InitializeListHead(PLIST_ENTRY ListHead) {
    // An empty list is a head whose links both point to itself. Every routine below keeps the list
    // circular, so IsListEmpty only has to compare Flink with the head.
    ListHead->Flink = ListHead->Blink = ListHead;
}
inline BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead) {
    return ListHead->Flink == ListHead;
}
// TRUE when the list is empty afterwards.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
    // Unlinks Entry by joining its two neighbours, which afterwards are equal only when the head
    // is the last node left. With head H and one entry E, removing E gives next = previous = H and
    // returns TRUE; with two entries the neighbours differ and the result is FALSE.
    PLIST_ENTRY next = Entry->Flink;
    PLIST_ENTRY previous = Entry->Blink;
    previous->Flink = next;
    next->Blink = previous;
    return next == previous;
}
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead) {
    // On an empty list Flink is the head itself, so callers test IsListEmpty first; otherwise the
    // head would be unlinked from itself and returned as if it were an entry.
    PLIST_ENTRY entry = ListHead->Flink;
    RemoveEntryList(entry);
    return entry;
}
inline VOID InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    // Entry's own links are set first, then the old last node and the head are pointed at it. On
    // an empty list, last is the head, and afterwards the head and Entry form a two-node ring in
    // which each one's Flink and Blink point at the other.
    PLIST_ENTRY last = ListHead->Blink;
    Entry->Flink = ListHead;
    Entry->Blink = last;
    last->Flink = Entry;
    ListHead->Blink = Entry;
}
inline VOID InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    // The mirror of InsertTailList at the front: Entry goes between the head and the old first
    // node, which is the head itself when the list is empty.
    PLIST_ENTRY first = ListHead->Flink;
    Entry->Flink = first;
    Entry->Blink = ListHead;
    first->Blink = Entry;
    ListHead->Flink = Entry;
}

// ---------------------------------------------------------------- pool
typedef enum _POOL_TYPE {
    // NonPagedPoolNx is 512, not the number after PagedPool, so pool types cannot be treated as a
    // dense range.
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolNx = 512,
} POOL_TYPE;

// Returns NULL when the allocation fails, so every caller checks the result.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
VOID ExFreePool(PVOID P);
// The tag given here has to be the tag the block was allocated with.
VOID ExFreePoolWithTag(PVOID P, ULONG Tag);

// ---------------------------------------------------------------- dispatcher objects
typedef struct _DISPATCHER_HEADER {
    // The header shared by events, mutexes and timers. SignalState is non-zero while the object is
    // signalled, and WaitListHead holds the threads waiting on it. Four bytes, a LONG and a
    // 16-byte list head make 24 bytes, the KEVENT size asserted at the end.
    UCHAR Type;
    UCHAR Signalling;
    UCHAR Size;
    UCHAR Reserved1;
    LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

typedef struct _KTHREAD* PKTHREAD;

// A notification event stays signalled and releases every waiter until it is reset; a
// synchronization event releases one waiter and then resets itself.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

// The 24-byte header, a 16-byte list entry, the 8-byte owner and two flag bytes make 50 bytes,
// padded to the 56 asserted at the end.
typedef struct _KMUTANT {
    DISPATCHER_HEADER Header;
    LIST_ENTRY MutantListEntry;
    PKTHREAD OwnerThread;
    BOOLEAN Abandoned;
    UCHAR ApcDisable;
} KMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef struct _KDPC* PKDPC;
// A DPC routine receives its DPC, the DeferredContext given to KeInitializeDpc, and two system
// arguments.
typedef VOID KDEFERRED_ROUTINE(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                               PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData;
} KDPC, *PRKDPC;

typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;

// A 24-byte header, an 8-byte due time, a 16-byte list entry, the DPC pointer and two 4-byte
// fields make the asserted 64 bytes. Dpc is the DPC that is queued when the timer expires.
typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime;
    LIST_ENTRY TimerListEntry;
    PKDPC Dpc;
    ULONG Processor;
    LONG Period;
} KTIMER, *PKTIMER;

typedef enum _KWAIT_REASON {
    Executive = 0,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest,
} KWAIT_REASON;

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// KeSetEvent and KeResetEvent return the state the event had before the call; KeClearEvent changes
// the state without reading it.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
VOID KeClearEvent(PRKEVENT Event);
LONG KeResetEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
LONG KeReadStateMutex(PRKMUTEX Mutex);

// A relative time-out is negative, in 100-ns units; a null time-out waits forever.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);

// Each KeEnterCriticalRegion needs a matching KeLeaveCriticalRegion on the same thread. Normal
// kernel APCs are held off between the two calls.
VOID KeEnterCriticalRegion(void);
VOID KeLeaveCriticalRegion(void);

// Binds the routine and its context to a DPC before the DPC is handed to KeSetTimer or
// KeSetTimerEx.
VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// KeInitializeTimer makes a notification timer; KeInitializeTimerEx lets the caller choose the
// type.
VOID KeInitializeTimer(PKTIMER Timer);
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
// Both return TRUE when the timer was already queued and is being reset. DueTime is negative for a
// relative time, so -10,000,000 is one second from now, because 10,000,000 × 100 ns = 1 s.
// KeSetTimerEx's Period, in milliseconds, makes the timer repeat.
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// Returns TRUE when the timer was still queued and has now been taken off the queue.
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

// Interval uses the same negative, 100-ns relative form as a wait time-out.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval);
// System time counts wall-clock time in 100-ns units. Interrupt time counts 100-ns units since
// start and does not move when the clock is set, so intervals are measured with it.
VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
ULONGLONG KeQueryInterruptTime(void);

// ---------------------------------------------------------------- spin locks
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// KfAcquireSpinLock raises to DISPATCH_LEVEL and returns the level it came from, and
// KfReleaseSpinLock lowers back to that level. The AtDpcLevel pair neither raises nor lowers, so
// its callers must already run at DISPATCH_LEVEL.
KIRQL KfAcquireSpinLock(PKSPIN_LOCK SpinLock);
VOID KfReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
// The macro stores the old level through OldIrql, so callers pass the address of a KIRQL and later
// give the KIRQL itself to KeReleaseSpinLock.
#define KeAcquireSpinLock(SpinLock, OldIrql) (*(OldIrql) = KfAcquireSpinLock(SpinLock))
#define KeReleaseSpinLock(SpinLock, NewIrql) KfReleaseSpinLock((SpinLock), (NewIrql))

}  // extern "C"

// ---------------------------------------------------------------- interlocked
// Compiler intrinsics on the platform; full barriers.
inline LONG InterlockedIncrement(LONG volatile* Addend) {
    // Returns the value after adding, so incrementing 4 returns 5 and decrementing 1 returns 0,
    // which lets the caller spot a count that has reached zero.
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
    // InterlockedExchange and InterlockedExchangeAdd return the value before the change: adding 3
    // to 5 stores 8 and returns 5, unlike InterlockedIncrement.
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
    // The builtin writes the current value into Comparand when the compare fails and leaves
    // Comparand alone when it succeeds, so the old value is returned either way. With *Destination
    // 5, Comparand 5 and Exchange 9, it stores 9 and returns 5; with *Destination 7, nothing is
    // stored and 7 is returned. A result equal to the Comparand passed in means success, and the
    // strong form never fails spuriously.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange,
                                               PVOID Comparand) {
    // The pointer form works the same way: the old pointer comes back whether or not Exchange was
    // stored.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}

// Single reads and writes that another processor may make at the same time:
// each is whole (never torn) and orders nothing around it. For flags and
// counters that are read without a lock on purpose.
inline ULONG ReadULongNoFence(ULONG const volatile* Source) {
    // A flag read this way cannot publish other data: seeing it set says nothing about stores made
    // before it was set. Ordering of that kind needs the Interlocked routines above.
    return __atomic_load_n(Source, __ATOMIC_RELAXED);
}
inline VOID WriteULongNoFence(ULONG volatile* Destination, ULONG Value) {
    __atomic_store_n(Destination, Value, __ATOMIC_RELAXED);
}
inline UCHAR ReadUCharNoFence(UCHAR const volatile* Source) {
    return __atomic_load_n(Source, __ATOMIC_RELAXED);
}
inline VOID WriteUCharNoFence(UCHAR volatile* Destination, UCHAR Value) {
    __atomic_store_n(Destination, Value, __ATOMIC_RELAXED);
}

extern "C" {

// ---------------------------------------------------------------- I/O manager
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
typedef struct _IRP IRP, *PIRP;
typedef struct _FILE_OBJECT FILE_OBJECT, *PFILE_OBJECT;
typedef struct _MDL MDL, *PMDL;
typedef struct _CM_RESOURCE_LIST CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;
typedef struct _DEVICE_CAPABILITIES DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;

// A dispatch routine returns the IRP's status, or STATUS_PENDING after marking the IRP pending.
typedef NTSTATUS DRIVER_DISPATCH(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
// Returning STATUS_MORE_PROCESSING_REQUIRED keeps the IRP with the routine; any other status lets
// completion continue upward.
typedef NTSTATUS IO_COMPLETION_ROUTINE(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;
typedef VOID DRIVER_CANCEL(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_CANCEL* PDRIVER_CANCEL;
typedef NTSTATUS DRIVER_ADD_DEVICE(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT Pdo);
typedef DRIVER_ADD_DEVICE* PDRIVER_ADD_DEVICE;
typedef VOID DRIVER_UNLOAD(PDRIVER_OBJECT DriverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;
typedef NTSTATUS DRIVER_INITIALIZE(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;

// Major codes index MajorFunction in DRIVER_OBJECT. IRP_MJ_MAXIMUM_FUNCTION is the largest code,
// 0x1b, so that array has 28 entries.
#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1b
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_SURPRISE_REMOVAL 0x17
// Minor codes are read together with the major code: IRP_MN_SET_POWER shares 0x02 with
// IRP_MN_REMOVE_DEVICE, the first under IRP_MJ_POWER and the second under IRP_MJ_PNP.
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

// These are bits of IO_STACK_LOCATION.Control. IoMarkIrpPending sets the pending bit, and
// IoSetCompletionRoutine sets the invoke bits, which decide when the completion routine runs.
#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
// The device type goes in the high 16 bits, access in bits 14–15, the function in bits 2–13 and
// the method in bits 0–1. For example, CTL_CODE(0x22, 0x800, METHOD_NEITHER, FILE_ANY_ACCESS) is
// 0x220000 | 0x2000 | 3 = 0x222003.
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))

typedef enum _DEVICE_POWER_STATE {
    // Unspecified is 0, so D0 through D3 are 1 through 4 and PowerDeviceMaximum is 5.
    PowerDeviceUnspecified = 0,
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3,
    PowerDeviceMaximum
} DEVICE_POWER_STATE,
    *PDEVICE_POWER_STATE;

typedef enum _SYSTEM_POWER_STATE {
    // PowerSystemMaximum is 7, and it sizes DeviceState in DEVICE_CAPABILITIES, which is indexed
    // by system state.
    PowerSystemUnspecified = 0,
    PowerSystemWorking,
    PowerSystemSleeping1,
    PowerSystemSleeping2,
    PowerSystemSleeping3,
    PowerSystemHibernate,
    PowerSystemShutdown,
    PowerSystemMaximum
} SYSTEM_POWER_STATE;

typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState } POWER_STATE_TYPE;

// Parameters.Power.Type in the stack location tells which member holds the state.
typedef union _POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
} POWER_STATE;

struct _DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    // Nineteen one-bit flags and the 13-bit Reserved fill exactly one 32-bit ULONG.
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG WakeFromD0 : 1;
    ULONG WakeFromD1 : 1;
    ULONG WakeFromD2 : 1;
    ULONG WakeFromD3 : 1;
    ULONG HardwareDisabled : 1;
    ULONG NonDynamic : 1;
    ULONG WarmEjectSupported : 1;
    ULONG NoDisplayInUI : 1;
    ULONG Reserved1 : 1;
    ULONG Reserved : 13;
    ULONG Address;
    ULONG UINumber;
    DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
};

// MajorFunction and MinorFunction choose which Parameters member applies.
typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            // The padding ULONGs put each length and the control code in an 8-byte slot of its
            // own. That places Type3InputBuffer at 24 within Parameters and makes this struct 32
            // bytes, the largest member of the union.
            ULONG OutputBufferLength;
            ULONG POINTER_ALIGNMENT_0;
            ULONG InputBufferLength;
            ULONG POINTER_ALIGNMENT_1;
            ULONG IoControlCode;
            ULONG POINTER_ALIGNMENT_2;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PDEVICE_CAPABILITIES Capabilities;
        } DeviceCapabilities;
        struct {
            PCM_RESOURCE_LIST AllocatedResources;
            PCM_RESOURCE_LIST AllocatedResourcesTranslated;
        } StartDevice;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            ULONG ShutdownType;
        } Power;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    // Parameters starts at 8 and is 32 bytes long, so DeviceObject is at 40, FileObject at 48,
    // CompletionRoutine at 56 and Context at 64, ending at 72 = 0x48, the asserted size.
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

struct _IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    union {
        struct _IRP* MasterIrp;
        LONG IrpCount;
        PVOID SystemBuffer;
    } AssociatedIrp;
    LIST_ENTRY ThreadListEntry;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CHAR StackCount;
    CHAR CurrentLocation;
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    CCHAR ApcEnvironment;
    UCHAR AllocationFlags;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    union {
        struct {
            PVOID UserApcRoutine;
            PVOID UserApcContext;
        } AsynchronousParameters;
        LARGE_INTEGER AllocationSize;
    } Overlay;
    // IoSetCancelRoutine swaps this atomically, because the cancel path may take it from another
    // processor.
    PDRIVER_CANCEL volatile CancelRoutine;
    PVOID UserBuffer;
    union {
        struct {
            // Four pointer slots that the driver currently owning the IRP may use for its own
            // bookkeeping.
            PVOID DriverContext[4];
            PKTHREAD Thread;
            PCHAR AuxiliaryBuffer;
            LIST_ENTRY ListEntry;
            // The stack-location helpers below read and move this pointer, and they move
            // CurrentLocation along with it.
            PIO_STACK_LOCATION CurrentStackLocation;
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
        // The 88-byte Apc member is larger than the 80-byte Overlay struct, so it sets the size of
        // Tail.
        UCHAR Apc[88];
        PVOID CompletionKey;
    } Tail;
};

typedef struct _DRIVER_EXTENSION {
    PDRIVER_OBJECT DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
    ULONG Count;
    UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

struct _DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;
    PDRIVER_EXTENSION DriverExtension;
    UNICODE_STRING DriverName;
    PUNICODE_STRING HardwareDatabase;
    PVOID FastIoDispatch;
    PDRIVER_INITIALIZE DriverInit;
    PVOID DriverStartIo;
    PDRIVER_UNLOAD DriverUnload;
    // Indexed by IRP_MJ_ code, from 0 through 0x1b.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct _DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;
    PDEVICE_OBJECT AttachedDevice;
    PIRP CurrentIrp;
    PVOID Timer;
    ULONG Flags;
    ULONG Characteristics;
    PVOID Vpb;
    PVOID DeviceExtension;
    ULONG DeviceType;
    CCHAR StackSize;
    // The named fields end with StackSize at 0x4D: eight header bytes, five pointers, two ULONGs,
    // two pointers, a ULONG and a byte. The 0x150 − 0x4D = 0x103 reserved bytes bring the object
    // to the asserted 0x150.
    UCHAR Reserved[0x150 - 0x4D];  // the rest of the platform's object, unused here
};

// IoAllocateIrp returns NULL when no memory is left; an IRP obtained from it is given back with
// IoFreeIrp.
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize);
VOID IoFreeIrp(PIRP Irp);
// When the request completes, its result lands in *IoStatusBlock and Event is signalled, so a
// caller waits on Event when IoCallDriver returns STATUS_PENDING.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                   ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
                                   PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
// IofCallDriver moves the IRP to its next stack location before calling the target, which is why
// the helpers below fill that next location first.
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
BOOLEAN IoCancelIrp(PIRP Irp);
VOID IoAcquireCancelSpinLock(PKIRQL Irql);
VOID IoReleaseCancelSpinLock(KIRQL Irql);
#define IoCallDriver IofCallDriver
#define IoCompleteRequest IofCompleteRequest

}  // extern "C"

inline USHORT IoSizeOfIrp(CCHAR StackSize) {
    // Space for the IRP and StackSize stack locations: with StackSize 2, 0xD0 + 2 × 0x48 = 352
    // bytes.
    return (USHORT)(sizeof(IRP) + StackSize * sizeof(IO_STACK_LOCATION));
}
inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) {
    return Irp->Tail.Overlay.CurrentStackLocation;
}
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) {
    // Stack locations sit below the current one in memory, so the next, lower driver's location is
    // one entry down.
    return Irp->Tail.Overlay.CurrentStackLocation - 1;
}
inline VOID IoSetNextIrpStackLocation(PIRP Irp) {
    Irp->CurrentLocation--;
    Irp->Tail.Overlay.CurrentStackLocation--;
}
inline VOID IoSkipCurrentIrpStackLocation(PIRP Irp) {
    // Moving back up one location means IoCallDriver's step down lands on the current location
    // again. The lower driver then sees this driver's parameters unchanged, and no completion
    // routine is set for this level.
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
}
inline VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(Irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    // Copies the first 56 bytes, so CompletionRoutine and Context are left out. Control is then
    // cleared to drop the pending and invoke bits the copy brought along.
    RtlCopyMemory(next, current, FIELD_OFFSET(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
}
inline VOID IoMarkIrpPending(PIRP Irp) {
    // Sets the flag in the current location, the one this driver's dispatch routine is handling;
    // it goes together with returning STATUS_PENDING.
    IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED;
}
inline VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine,
                                   PVOID Context, BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError,
                                   BOOLEAN InvokeOnCancel) {
    // The routine goes into the next location, the one the lower driver gets, because it runs when
    // that driver completes the IRP. Control is cleared first; with all three BOOLEANs FALSE no
    // invoke bit is set and the routine is never called.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    next->CompletionRoutine = CompletionRoutine;
    next->Context = Context;
    next->Control = 0;
    if (InvokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
    if (InvokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
    if (InvokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
    // An atomic exchange means the setter and the cancel path cannot both get the routine. It
    // returns the routine that was there, so a caller that clears it and gets NULL back learns
    // that cancellation already took it.
    return (PDRIVER_CANCEL)InterlockedExchangePointer((PVOID volatile*)&Irp->CancelRoutine,
                                                      (PVOID)CancelRoutine);
}

extern "C" {

// ---------------------------------------------------------------- registry
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_KERNEL_HANDLE 0x00000200L

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

// The do/while(0) wrapper lets the macro stand as a single statement after an if;
// SecurityQualityOfService is always set to NULL.
#define InitializeObjectAttributes(p, n, a, r, s) \
    do {                                          \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);  \
        (p)->RootDirectory = (r);                 \
        (p)->Attributes = (a);                    \
        (p)->ObjectName = (n);                    \
        (p)->SecurityDescriptor = (s);            \
        (p)->SecurityQualityOfService = NULL;     \
    } while (0)

#define KEY_QUERY_VALUE 0x0001
// KEY_READ includes the KEY_QUERY_VALUE bit (0x20019 & 0x1 = 1), and KEY_ALL_ACCESS includes every
// bit of KEY_READ.
#define KEY_READ 0x20019
#define KEY_ALL_ACCESS 0xF003F

// The type codes are not consecutive past REG_DWORD: REG_MULTI_SZ is 7 and REG_QWORD is 11.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

typedef enum _KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation,
    KeyValueFullInformation,
    KeyValuePartialInformation,
} KEY_VALUE_INFORMATION_CLASS;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    // Data starts at 12, after three ULONGs, as asserted at the end, so a REG_DWORD value needs a
    // buffer of 12 + 4 = 16 bytes.
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

typedef struct _KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset;
    ULONG DataLength;
    ULONG NameLength;
    WCHAR Name[1];
} KEY_VALUE_FULL_INFORMATION, *PKEY_VALUE_FULL_INFORMATION;

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                   POBJECT_ATTRIBUTES ObjectAttributes);
// When Length is too small, ResultLength still reports the size needed, so a caller can query once
// for the size and then again with a buffer that large.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwClose(HANDLE Handle);

typedef NTSTATUS RTL_QUERY_REGISTRY_ROUTINE(PWSTR ValueName, ULONG ValueType, PVOID ValueData,
                                            ULONG ValueLength, PVOID Context, PVOID EntryContext);
typedef RTL_QUERY_REGISTRY_ROUTINE* PRTL_QUERY_REGISTRY_ROUTINE;

// A query table is an array of these entries, ended by one whose QueryRoutine and Name are both
// NULL.
typedef struct _RTL_QUERY_REGISTRY_TABLE {
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    PWSTR Name;
    PVOID EntryContext;
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;

#define RTL_QUERY_REGISTRY_SUBKEY 0x00000001
#define RTL_QUERY_REGISTRY_TOPKEY 0x00000002
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004
#define RTL_QUERY_REGISTRY_NOVALUE 0x00000008
#define RTL_QUERY_REGISTRY_NOEXPAND 0x00000010
// With DIRECT, the value is stored into EntryContext instead of being passed to QueryRoutine.
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020
#define RTL_QUERY_REGISTRY_DELETE 0x00000040
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100

#define RTL_REGISTRY_ABSOLUTE 0
#define RTL_REGISTRY_SERVICES 1
#define RTL_REGISTRY_CONTROL 2
#define RTL_REGISTRY_WINDOWS_NT 3
#define RTL_REGISTRY_DEVICEMAP 4
#define RTL_REGISTRY_USER 5
// HANDLE and OPTIONAL are high bits OR-ed onto a base value; with HANDLE, Path carries an open key
// handle instead of a path.
#define RTL_REGISTRY_HANDLE 0x40000000
#define RTL_REGISTRY_OPTIONAL 0x80000000

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                PVOID Context, PVOID Environment);

#define PLUGPLAY_REGKEY_DEVICE 1
#define PLUGPLAY_REGKEY_DRIVER 2
#define PLUGPLAY_REGKEY_CURRENT_HWPROFILE 4

// The handle returned through DevInstRegKey is closed with ZwClose.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, PHANDLE DevInstRegKey);

VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
// Frees the buffer of a string the system allocated, such as the link name
// IoRegisterDeviceInterface returns. A string set up by RtlInitUnicodeString points at the
// caller's text and is not passed here.
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);

// ---------------------------------------------------------------- device interfaces
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                   const GUID* InterfaceClassGuid, PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName);
// An interface is registered once, then turned on with TRUE and off with FALSE by its symbolic
// link name.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);

// ---------------------------------------------------------------- files
#define GENERIC_READ 0x80000000L
#define SYNCHRONIZE 0x00100000L
#define FILE_READ_DATA 0x0001
#define FILE_SHARE_READ 0x00000001
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_OPEN 0x00000001
// FILE_SYNCHRONOUS_IO_NONALERT makes each read finish before ZwReadFile returns, and it goes with
// SYNCHRONIZE in the desired access.
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040

typedef enum _FILE_INFORMATION_CLASS {
    // The class numbers are not consecutive.
    FileDirectoryInformation = 1,
    FileBasicInformation = 4,
    FileStandardInformation = 5,
} FILE_INFORMATION_CLASS;

typedef struct _FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    // EndOfFile is the file's size in bytes, and AllocationSize is the space reserved for it.
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
} FILE_STANDARD_INFORMATION, *PFILE_STANDARD_INFORMATION;

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                      PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                      ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength);
// ByteOffset picks where the read starts; with a synchronous handle, Event and the APC arguments
// are NULL.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                    PLARGE_INTEGER ByteOffset, PULONG Key);
NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass);

// ---------------------------------------------------------------- runtime library
// The kernel's C runtime: a generator that nobody seeds, and formatting that
// writes at most Count bytes (negative result and no terminating NUL when the
// text did not fit).
int rand(void) noexcept;
int _vsnprintf(char* Buffer, SIZE_T Count, const char* Format, va_list Arguments);
// With Count 8 and ten characters of text, 8 bytes are written, none of them a terminator, and the
// result is negative, so callers terminate the buffer themselves.
int _snprintf(char* Buffer, SIZE_T Count, const char* Format, ...);

// ---------------------------------------------------------------- debugger
// Formats as the platform does: %s, %d, %u, %x, %X, %c, %p, %S and %ws (wide text), %wZ
// (a UNICODE_STRING*), with the usual flags, width, precision and l/ll/I64 sizes.
ULONG DbgPrint(PCSTR Format, ...);

}  // extern "C"

// These are the sizes the structs above add up to, as traced at each struct; adding, removing or
// reordering a field there fails the build here.
static_assert(sizeof(IO_STACK_LOCATION) == 0x48, "stack location layout");
static_assert(sizeof(IRP) == 0xD0, "IRP layout");
static_assert(sizeof(KEVENT) == 24, "event layout");
static_assert(sizeof(KMUTEX) == 56, "mutex layout");
static_assert(sizeof(KTIMER) == 64, "timer layout");
static_assert(FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12, "value information layout");
static_assert(sizeof(DEVICE_OBJECT) == 0x150, "device object layout");
