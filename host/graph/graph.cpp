/*
 * Every property, method and event call builds a KS identifier header and sends it through
 * Request, then SendIoControl, on the handle's file object. An event registration keeps its
 * KSEVENTDATA and KEVENT in a heap State, so the addresses given to the driver survive moves. The
 * entry found after a successful enable is what IsEnabled and the signal counters read.
 * Destructors and move-assignment disable or close only while the Host exists, so handles
 * outliving the host send nothing.
 */
#include "host/graph/graph.h"

#include <cstring>
#include <vector>

#include "host/host.h"
#include "host/ks/ks_dispatch.h"

namespace host::ks {

namespace {

KSIDENTIFIER Identifier(const GUID& set, ULONG id, ULONG flags) {
    KSIDENTIFIER identifier{};
    identifier.Set = set;
    identifier.Id = id;
    identifier.Flags = flags;
    return identifier;
}

}  // namespace

// ---------------------------------------------------------------- EventRegistration

EventRegistration::~EventRegistration() {
    if (IsEnabled() && Host::Exists()) Disable();
}

EventRegistration& EventRegistration::operator=(EventRegistration&& other) noexcept {
    if (this != &other) {
        // The old registration is disabled before being overwritten. Assigning an empty
        // registration therefore disables the pending event.
        if (IsEnabled() && Host::Exists()) Disable();
        file_ = std::move(other.file_);
        state_ = std::move(other.state_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

bool EventRegistration::IsEnabled() const {
    // This reads the driver-side entry's flag. A failed enable leaves entry_ null, so the
    // registration reads as not enabled.
    return entry_ != nullptr && entry_->enabled;
}

uint64_t EventRegistration::Signals() const {
    return entry_ == nullptr ? 0 : entry_->signals.load();
}

uint64_t EventRegistration::SignalsUnderSpinLock() const {
    return entry_ == nullptr ? 0 : entry_->signals_under_spin_lock.load();
}

bool EventRegistration::Signalled() const {
    // The KEVENT is a NotificationEvent, so it stays signalled after a wait until ResetSignal
    // clears it.
    return state_ != nullptr && state_->event.Header.SignalState != 0;
}

void EventRegistration::ResetSignal() {
    if (state_ != nullptr) KeClearEvent(&state_->event);
}

IoResult EventRegistration::Disable() {
    if (!IsEnabled()) return IoResult{STATUS_NOT_FOUND, 0};
    // The driver identifies the registration by the KSEVENTDATA address, so the same state_->data
    // passed at enable is passed here.
    return SendIoControl(file_, IOCTL_KS_DISABLE_EVENT, &state_->data, sizeof(KSEVENTDATA), nullptr,
                         0);
}

PKSEVENT_ENTRY EventRegistration::entry() const {
    return entry_ == nullptr ? nullptr : entry_->entry();
}

// ---------------------------------------------------------------- KsHandle

KsHandle::~KsHandle() {
    // This is skipped when the file's handle_closed is already set, so a handle that was Closed is
    // not closed twice.
    if (file_ != nullptr && !file_->handle_closed && Host::Exists()) CloseHandle(file_);
}

KsHandle& KsHandle::operator=(KsHandle&& other) noexcept {
    if (this != &other) {
        // The current file is closed before the other's is taken, so the old one is not leaked
        // open.
        Close();
        file_ = std::move(other.file_);
    }
    return *this;
}

bool KsHandle::IsOpen() const {
    // This is false once close_sent is set, even though file_ is still held.
    return file_ != nullptr && file_->open && !file_->close_sent;
}

void KsHandle::Close() {
    if (file_ != nullptr && !file_->handle_closed && Host::Exists()) CloseHandle(file_);
}

IoResult KsHandle::Request(ULONG ioctl, const void* request, ULONG request_length, void* data,
                           ULONG data_length) const {
    return SendIoControl(file_, ioctl, request, request_length, data, data_length);
}

IoResult KsHandle::Property(const GUID& set, ULONG id, ULONG flags, void* data,
                            ULONG length) const {
    KSPROPERTY property = Identifier(set, id, flags);
    return Request(IOCTL_KS_PROPERTY, &property, sizeof property, data, length);
}

IoResult KsHandle::GetProperty(const GUID& set, ULONG id, void* data, ULONG length) const {
    return Property(set, id, KSPROPERTY_TYPE_GET, data, length);
}

IoResult KsHandle::SetProperty(const GUID& set, ULONG id, const void* data, ULONG length) const {
    // Request takes one mutable data buffer for both directions, hence the cast.
    return Property(set, id, KSPROPERTY_TYPE_SET, const_cast<void*>(data), length);
}

IoResult KsHandle::Method(const GUID& set, ULONG id, ULONG flags, void* data, ULONG length) const {
    KSMETHOD method = Identifier(set, id, flags);
    return Request(IOCTL_KS_METHOD, &method, sizeof method, data, length);
}

EventRegistration KsHandle::EnableEvent(const GUID& set, ULONG id, IoResult* result,
                                        ULONG notification) const {
    KSEVENT event = Identifier(set, id, KSEVENT_TYPE_ENABLE);
    return Enable(&event, sizeof event, result, notification);
}

EventRegistration KsHandle::Enable(const void* request, ULONG request_length, IoResult* result,
                                   ULONG notification) const {
    EventRegistration registration;
    // The state lives on the heap so the event and data addresses handed to the driver stay valid
    // when the registration is moved out.
    registration.state_ = std::make_unique<EventRegistration::State>();
    KeInitializeEvent(&registration.state_->event, NotificationEvent, FALSE);
    KSEVENTDATA& data = registration.state_->data;
    data.NotificationType = notification;
    if (notification == KSEVENTF_EVENT_HANDLE)
        data.EventHandle.Event = &registration.state_->event;
    else
        data.EventObject.Event = &registration.state_->event;
    *result = Request(IOCTL_KS_ENABLE_EVENT, request, request_length, &data, sizeof data);
    // file_ is set even on failure. entry_ then stays null, so Disable returns STATUS_NOT_FOUND
    // without sending anything.
    registration.file_ = file_;
    // The driver's entry is found by the address of this registration's KSEVENTDATA.
    if (NT_SUCCESS(result->status)) registration.entry_ = FindEnabledEvent(file_, &data);
    return registration;
}

// ---------------------------------------------------------------- PinHandle

IoResult PinHandle::SetState(KSSTATE state) const {
    return SetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &state, sizeof state);
}

KSSTATE PinHandle::State(IoResult* result) const {
    // KSSTATE_STOP is returned when the get fails. The caller sees the failure only through
    // `result`.
    KSSTATE state = KSSTATE_STOP;
    IoResult got =
        GetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &state, sizeof state);
    if (result != nullptr) *result = got;
    return state;
}

IoResult PinHandle::NodeProperty(ULONG node, const GUID& set, ULONG id, ULONG flags, void* data,
                                 ULONG length) const {
    KSP_NODE request{};
    // The TOPOLOGY flag tells the dispatch that a NodeId follows the property header.
    request.Property = Identifier(set, id, flags | KSPROPERTY_TYPE_TOPOLOGY);
    request.NodeId = node;
    return Request(IOCTL_KS_PROPERTY, &request, sizeof request, data, length);
}

IoResult PinHandle::GetNodeProperty(ULONG node, const GUID& set, ULONG id, void* data,
                                    ULONG length) const {
    return NodeProperty(node, set, id, KSPROPERTY_TYPE_GET, data, length);
}

IoResult PinHandle::SetNodeProperty(ULONG node, const GUID& set, ULONG id, const void* data,
                                    ULONG length) const {
    return NodeProperty(node, set, id, KSPROPERTY_TYPE_SET, const_cast<void*>(data), length);
}

IoResult PinHandle::NodeMethod(ULONG node, const GUID& set, ULONG id, ULONG flags, void* data,
                               ULONG length) const {
    KSM_NODE request{};
    request.Method = Identifier(set, id, flags | KSMETHOD_TYPE_TOPOLOGY);
    request.NodeId = node;
    return Request(IOCTL_KS_METHOD, &request, sizeof request, data, length);
}

EventRegistration PinHandle::EnableNodeEvent(ULONG node, const GUID& set, ULONG id,
                                             IoResult* result) const {
    KSE_NODE request{};
    request.Event = Identifier(set, id, KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY);
    request.NodeId = node;
    return Enable(&request, sizeof request, result, KSEVENTF_EVENT_OBJECT);
}

bool PinHandle::AttachConsumer(std::shared_ptr<FrameConsumer> consumer) const {
    // False for a filter handle, or a pin without a frame pool.
    if (file_ == nullptr || file_->pin == nullptr || file_->pin->frames == nullptr) return false;
    file_->pin->frames->AttachConsumer(std::move(consumer));
    return true;
}

FrameStats PinHandle::Frames() const {
    if (file_ == nullptr || file_->pin == nullptr || file_->pin->frames == nullptr) return {};
    return file_->pin->frames->Stats();
}

PKSPIN PinHandle::ks_pin() const {
    return file_ == nullptr || file_->pin == nullptr ? nullptr : &file_->pin->ks;
}

// ---------------------------------------------------------------- FilterHandle

FilterHandle FilterHandle::Open(DeviceHandle device, ULONG factory_index, NTSTATUS* status) {
    NTSTATUS ignored;
    // `ignored` lets callers pass a null status.
    return FilterHandle(OpenFilterFile(device, factory_index, status ? status : &ignored));
}

PinHandle FilterHandle::CreatePin(ULONG pin_id, const void* format, ULONG format_size,
                                  NTSTATUS* status) const {
    NTSTATUS ignored;
    return PinHandle(OpenPinFile(file_, pin_id, format, format_size, status ? status : &ignored));
}

IoResult FilterHandle::Intersect(ULONG pin_id, const KSDATARANGE& range, void* data,
                                 ULONG length) const {
    // A FormatSize smaller than KSDATARANGE is raised to it. A larger one means `range` heads a
    // longer structure, which is copied whole.
    ULONG range_size =
        range.FormatSize < sizeof(KSDATARANGE) ? sizeof(KSDATARANGE) : range.FormatSize;
    // The buffer is held in uint64_t words for 8-byte alignment. With a 64-byte KSDATARANGE: (32 +
    // 8 + 64 + 7) / 8 = 13 words.
    std::vector<uint64_t> request((sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + range_size + 7) / 8);
    auto* pin = reinterpret_cast<KSP_PIN*>(request.data());
    pin->Property =
        Identifier(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET);
    pin->PinId = pin_id;
    auto* list = reinterpret_cast<KSMULTIPLE_ITEM*>(pin + 1);
    // Size covers the KSMULTIPLE_ITEM header itself plus the one range.
    list->Size = sizeof(KSMULTIPLE_ITEM) + range_size;
    list->Count = 1;
    std::memcpy(list + 1, &range, range_size);
    // The exact length is sent, not the rounded-up vector size.
    return Request(IOCTL_KS_PROPERTY, request.data(),
                   sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + range_size, data, length);
}

IoResult FilterHandle::PinTypes(ULONG* count) const {
    return GetProperty(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, count, sizeof *count);
}

PKSFILTER FilterHandle::ks_filter() const {
    return file_ == nullptr || file_->filter == nullptr ? nullptr : &file_->filter->ks;
}

}  // namespace host::ks
