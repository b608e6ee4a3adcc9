// A client's view of a device's kernel-streaming graph, for tests and dmbt:
// open a filter of a device, create pins on it, set their states, get and set
// properties (on the filter, and on nodes through the pin that controls
// them), call methods, intersect data ranges, enable events and watch them
// fire, attach a consumer to an output pin's frames, close.
//
// Every call goes the platform's way: it builds an IRP (create, close, or a
// device control with the request in Type3InputBuffer and the data in
// UserBuffer) and sends it through the I/O manager to the device
// (file_objects.h). Each returns the NTSTATUS and, for device controls, the
// bytes returned (IoStatus.Information). Clients call from PASSIVE_LEVEL at
// top level, never from inside a driver callback.
//
// Handles are move-only and close themselves when destroyed. A filter's
// IRP_MJ_CLOSE waits for the pins created on it to close.
#pragma once

#include <memory>

#include "host/ks/file_objects.h"
#include "host/ks/frame_consumer.h"
#include "host/ks/frame_pool.h"

namespace host::ks {

// One enabled event and what the client watches of it.
class EventRegistration {
  public:
    EventRegistration() = default;
    ~EventRegistration();
    EventRegistration(EventRegistration&&) noexcept = default;
    EventRegistration& operator=(EventRegistration&& other) noexcept;
    EventRegistration(const EventRegistration&) = delete;
    EventRegistration& operator=(const EventRegistration&) = delete;

    bool IsEnabled() const;
    // Times KsGenerateEvent signalled it.
    uint64_t Signals() const;
    // Of those, the ones given while the signalling thread held a spin lock.
    uint64_t SignalsUnderSpinLock() const;
    // The client's event is set (it stays set until ResetSignal).
    bool Signalled() const;
    void ResetSignal();
    // IOCTL_KS_DISABLE_EVENT naming this registration.
    IoResult Disable();
    PKSEVENT_ENTRY entry() const;

  private:
    friend class KsHandle;
    struct State {
        KSEVENTDATA data{};  // the client's; its address names the registration
        KEVENT event{};
    };
    FilePtr file_;
    std::unique_ptr<State> state_;
    std::shared_ptr<EventEntryObject> entry_;
};

class KsHandle {
  public:
    KsHandle() = default;
    explicit KsHandle(FilePtr file) : file_(std::move(file)) {}
    ~KsHandle();
    KsHandle(KsHandle&&) noexcept = default;
    KsHandle& operator=(KsHandle&& other) noexcept;
    KsHandle(const KsHandle&) = delete;
    KsHandle& operator=(const KsHandle&) = delete;

    bool IsOpen() const;
    PFILE_OBJECT file_object() const { return file_.get(); }

    // Any request: `request` is the header (KSPROPERTY, KSP_NODE, KSP_PIN,
    // KSMETHOD, KSM_BDA_PIN_PAIR...) with whatever follows it.
    IoResult Request(ULONG ioctl, const void* request, ULONG request_length, void* data,
                     ULONG data_length) const;
    IoResult Property(const GUID& set, ULONG id, ULONG flags, void* data, ULONG length) const;
    IoResult GetProperty(const GUID& set, ULONG id, void* data, ULONG length) const;
    IoResult SetProperty(const GUID& set, ULONG id, const void* data, ULONG length) const;
    IoResult Method(const GUID& set, ULONG id, ULONG flags, void* data, ULONG length) const;

    // KSEVENTF_EVENT_OBJECT with a KEVENT the registration owns (or
    // KSEVENTF_EVENT_HANDLE naming it). `result` gets the enable's outcome;
    // the registration is enabled only when it succeeded.
    EventRegistration EnableEvent(const GUID& set, ULONG id, IoResult* result,
                                  ULONG notification = KSEVENTF_EVENT_OBJECT) const;

    // IRP_MJ_CLOSE once nothing opened on this handle remains open.
    void Close();

  protected:
    EventRegistration Enable(const void* request, ULONG request_length, IoResult* result,
                             ULONG notification) const;
    FilePtr file_;
};

class PinHandle : public KsHandle {
  public:
    PinHandle() = default;
    explicit PinHandle(FilePtr file) : KsHandle(std::move(file)) {}

    // KSPROPERTY_CONNECTION_STATE: the host walks one state at a time.
    IoResult SetState(KSSTATE state) const;
    KSSTATE State(IoResult* result = nullptr) const;

    // Node requests (KSP_NODE / KSM_NODE / KSE_NODE with the TOPOLOGY flag).
    IoResult NodeProperty(ULONG node, const GUID& set, ULONG id, ULONG flags, void* data,
                          ULONG length) const;
    IoResult GetNodeProperty(ULONG node, const GUID& set, ULONG id, void* data, ULONG length) const;
    IoResult SetNodeProperty(ULONG node, const GUID& set, ULONG id, const void* data,
                             ULONG length) const;
    IoResult NodeMethod(ULONG node, const GUID& set, ULONG id, ULONG flags, void* data,
                        ULONG length) const;
    EventRegistration EnableNodeEvent(ULONG node, const GUID& set, ULONG id,
                                      IoResult* result) const;

    // Completed frames go to `consumer` from now on (null: nobody; frames are
    // then given back at once). False for a pin without frames.
    bool AttachConsumer(std::shared_ptr<FrameConsumer> consumer) const;
    FrameStats Frames() const;
    PKSPIN ks_pin() const;
};

class FilterHandle : public KsHandle {
  public:
    FilterHandle() = default;
    explicit FilterHandle(FilePtr file) : KsHandle(std::move(file)) {}

    // IRP_MJ_CREATE on the device for its factory `factory_index`.
    static FilterHandle Open(DeviceHandle device, ULONG factory_index, NTSTATUS* status);

    // IRP_MJ_CREATE with a connect request for pin type `pin_id` in `format`
    // (a KSDATAFORMAT, or a longer format starting with one).
    PinHandle CreatePin(ULONG pin_id, const void* format, ULONG format_size,
                        NTSTATUS* status) const;
    // KSPROPERTY_PIN_DATAINTERSECTION with one data range.
    IoResult Intersect(ULONG pin_id, const KSDATARANGE& range, void* data, ULONG length) const;
    IoResult PinTypes(ULONG* count) const;
    PKSFILTER ks_filter() const;
};

}  // namespace host::ks
