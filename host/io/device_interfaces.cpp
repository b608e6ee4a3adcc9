/*
 * Keeps the table behind IoRegisterDeviceInterface and IoSetDeviceInterfaceState. Register derives
 * a symbolic link name from the device's instance path, the class GUID and the reference string,
 * records the name once, and hands the caller a pool copy of it. SetState changes the enabled flag
 * of a recorded name. Names are compared without regard to ASCII case, and one mutex guards the
 * table, so List and EnabledOfClass each see a consistent copy. Both entry points report a call
 * above PASSIVE_LEVEL to the verifier but go on with it.
 */
#include "host/io/device_interfaces.h"

#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/io/io_manager.h"
#include "host/kernel/irql.h"
#include "host/kernel/pool.h"
#include "host/kernel/text.h"
#include "host/verifier/verifier.h"

namespace host {

DeviceInterfaces::DeviceInterfaces(Verifier& verifier) : verifier_(verifier) {}

// Lower-case hex inside braces, with the eight Data4 bytes split two and six.
std::string DeviceInterfaces::GuidText(const GUID& guid) {
    char text[64];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

NTSTATUS DeviceInterfaces::Register(PDEVICE_OBJECT pdo, const GUID* interface_class,
                                    PUNICODE_STRING reference, PUNICODE_STRING symbolic_link) {
    KIRQL irql = CurrentIrql();
    if (irql != PASSIVE_LEVEL) {
        verifier_.Report("IRQL", "IoRegisterDeviceInterface at IRQL " + std::to_string(irql));
    }
    PDEVICE_OBJECT physical = PhysicalDeviceOf(pdo);
    std::string instance = physical == nullptr ? std::string() : InstancePath(physical);
    // A device object without a physical device, or whose instance path is empty, gets no name; it
    // is reported and refused.
    if (instance.empty()) {
        verifier_.Report("interface",
                         "IoRegisterDeviceInterface for a device object that belongs to no "
                         "plug-and-play device (no instance path)");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    std::string name = "\\??\\" + instance;
    for (size_t i = 4; i < name.size(); ++i)
        if (name[i] == '\\') name[i] = '#';
    name += "#" + GuidText(*interface_class);
    std::string reference_text = UnicodeStringToUtf8(reference);
    if (!reference_text.empty()) name += "\\" + reference_text;

    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool known = false;
        // A repeated registration leaves the single existing entry and its enabled flag as they
        // are, but the caller still receives a fresh copy of the name.
        for (const DeviceInterface& entry : interfaces_)
            if (LowerAscii(entry.name) == LowerAscii(name)) known = true;
        if (!known) interfaces_.push_back({name, *interface_class, instance, false});
    }

    std::u16string wide = Utf8ToUtf16(name);
    // The buffer includes the terminating null: Length counts the bytes without it and
    // MaximumLength the bytes with it.
    size_t bytes = (wide.size() + 1) * sizeof(WCHAR);
    // The caller frees the name with RtlFreeUnicodeString.
    void* buffer = Host::Current().pool().Allocate(
        PagedPool, bytes, kInterfaceTag, CallSite::Capture(__builtin_return_address(0), true),
        "IoRegisterDeviceInterface");
    // The entry stays in the table even when this allocation fails.
    if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buffer, wide.c_str(), bytes);
    symbolic_link->Buffer = static_cast<PWSTR>(buffer);
    symbolic_link->Length = static_cast<USHORT>(bytes - sizeof(WCHAR));
    symbolic_link->MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceInterfaces::SetState(PUNICODE_STRING symbolic_link, BOOLEAN enable) {
    KIRQL irql = CurrentIrql();
    if (irql != PASSIVE_LEVEL) {
        verifier_.Report("IRQL", "IoSetDeviceInterfaceState at IRQL " + std::to_string(irql));
    }
    // Both sides are lowered before comparing, and only the first match is changed; a name never
    // registered returns STATUS_OBJECT_NAME_NOT_FOUND.
    std::string name = LowerAscii(UnicodeStringToUtf8(symbolic_link));
    std::lock_guard<std::mutex> lock(mutex_);
    for (DeviceInterface& entry : interfaces_) {
        if (LowerAscii(entry.name) != name) continue;
        entry.enabled = enable != FALSE;
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

std::vector<DeviceInterface> DeviceInterfaces::List() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers walk it without holding the lock.
    return interfaces_;
}

std::vector<std::string> DeviceInterfaces::EnabledOfClass(const GUID& interface_class) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const DeviceInterface& entry : interfaces_)
        if (entry.enabled && IsEqualGUID(entry.interface_class, interface_class))
            names.push_back(entry.name);
    return names;
}

}  // namespace host

extern "C" {

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                   const GUID* InterfaceClassGuid, PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName) {
    return host::Host::Current().interfaces().Register(PhysicalDeviceObject, InterfaceClassGuid,
                                                       ReferenceString, SymbolicLinkName);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
    return host::Host::Current().interfaces().SetState(SymbolicLinkName, Enable);
}

}  // extern "C"
