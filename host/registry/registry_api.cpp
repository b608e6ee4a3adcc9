// The platform's registry entry points, on the host's in-memory registry.
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/io/file_system.h"
#include "host/io/io_manager.h"
#include "host/kernel/irql.h"
#include "host/kernel/pool.h"
#include "host/kernel/text.h"
#include "host/registry/registry.h"
#include "host/verifier/verifier.h"

namespace {

// Offsets of the variable parts in the value information classes.
constexpr ULONG kBasicHeader = 12;  // TitleIndex, Type, NameLength; Name
// The fixed fields written below lie before these offsets: TitleIndex, Type and DataLength for the
// partial class; TitleIndex, Type, DataOffset, DataLength and NameLength (offsets 0 to 16) for the
// full class.
constexpr ULONG kFullHeader = FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name);
constexpr ULONG kPartialHeader = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);

// Each call resolves the registry of whichever host is current at the time of the call.
host::Registry& TheRegistry() {
    return host::Host::Current().registry();
}

// The result only records that a report was made; every caller in this file proceeds anyway.
bool CheckPassive(const char* function) {
    KIRQL irql = host::CurrentIrql();
    if (irql == PASSIVE_LEVEL) return true;
    host::Host::Current().verifier().Report(
        "IRQL", std::string(function) + " at IRQL " + std::to_string(irql) +
                    ": registry services run at PASSIVE_LEVEL only");
    return false;
}

void ReportUnknownHandle(const char* function, HANDLE handle) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", handle);
    host::Host::Current().verifier().Report(
        "registry", std::string(function) + " with " + text + ", which is not an open key handle");
}

// memcpy stores the ULONG without requiring the offset to be aligned.
void PutUlong(PVOID buffer, ULONG offset, ULONG value) {
    std::memcpy(static_cast<uint8_t*>(buffer) + offset, &value, sizeof value);
}

// Counts bytes including the terminating NUL. In multi mode it continues until an empty string, so
// the closing NUL is counted too: u"a\0b\0\0" is 2 + 2 + 1 = 5 units, 10 bytes. A null text counts
// 0.
ULONG WideBytes(const WCHAR* text, bool multi) {
    if (text == nullptr) return 0;
    size_t units = 0;
    for (;;) {
        size_t length = 0;
        while (text[units + length] != 0) ++length;
        units += length + 1;
        if (!multi || length == 0) break;
    }
    return static_cast<ULONG>(units * sizeof(WCHAR));
}

bool IsStringType(ULONG type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The key path a RtlQueryRegistryValues call names, or false for a handle
// that is not open.
bool QueryBasePath(ULONG relative_to, PCWSTR path, std::string* base) {
    // Stripping the two flags leaves the relative-to index into kRoots. Index 0 and any index past
    // the table use Path as given.
    ULONG root = relative_to & ~(RTL_REGISTRY_OPTIONAL | RTL_REGISTRY_HANDLE);
    // With RTL_REGISTRY_HANDLE, Path carries an open key handle, not text.
    if (relative_to & RTL_REGISTRY_HANDLE) {
        std::optional<std::string> opened =
            TheRegistry().HandlePath(reinterpret_cast<HANDLE>(const_cast<PWSTR>(path)));
        if (!opened) return false;
        *base = *opened;
        return true;
    }
    static const char* const kRoots[] = {
        "",
        "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\",
        "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\",
        "\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\",
        "\\Registry\\Machine\\Hardware\\DeviceMap\\",
        "\\Registry\\User\\.Default\\",
    };
    *base = (root < sizeof kRoots / sizeof kRoots[0] ? kRoots[root] : "") + host::WideToUtf8(path);
    return true;
}

// Stores one value the way RTL_QUERY_REGISTRY_DIRECT asks.
NTSTATUS StoreDirect(PRTL_QUERY_REGISTRY_TABLE entry, ULONG type, const uint8_t* data, ULONG length,
                     const host::CallSite& site) {
    // String types fill the UNICODE_STRING that EntryContext points to.
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        auto* target = static_cast<PUNICODE_STRING>(entry->EntryContext);
        // The length includes the NUL and must fit the USHORT MaximumLength.
        if (length > 0xFFFE) return STATUS_BUFFER_TOO_SMALL;
        if (target->Buffer == nullptr) {
            // Room for the text and its NUL, from the pool: the caller frees it
            // with RtlFreeUnicodeString.
            void* buffer = host::Host::Current().pool().Allocate(
                PagedPool, length, host::kRegistryTag, site, "RtlQueryRegistryValues");
            if (buffer == nullptr) return STATUS_NO_MEMORY;
            target->Buffer = static_cast<PWSTR>(buffer);
            // A buffer allocated here is sized exactly to the data, NUL included.
            target->MaximumLength = static_cast<USHORT>(length);
        } else if (length > target->MaximumLength) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(target->Buffer, data, length);
        // Length excludes the final NUL: the six bytes of "ab" plus NUL give Length 4. For
        // REG_MULTI_SZ the whole list is copied and only the last NUL is left out.
        target->Length = static_cast<USHORT>(length - sizeof(WCHAR));
        return STATUS_SUCCESS;
    }
    // Values of up to four bytes, a REG_DWORD for instance, are copied straight into EntryContext;
    // zero-length data copies nothing.
    if (length <= sizeof(ULONG)) {
        if (length != 0) std::memcpy(entry->EntryContext, data, length);
        return STATUS_SUCCESS;
    }
    // A larger value goes into a buffer whose first LONG gives its size: a
    // negative size asks for the bare data, a positive one for the length and
    // type ahead of the data.
    LONG size;
    std::memcpy(&size, entry->EntryContext, sizeof size);
    auto* out = static_cast<uint8_t*>(entry->EntryContext);
    if (size < 0) {
        // With a size of -16, up to 16 bytes of data are accepted and copied over the size field
        // itself.
        if (static_cast<int64_t>(length) > -static_cast<int64_t>(size))
            return STATUS_BUFFER_TOO_SMALL;
        if (length != 0) std::memcpy(out, data, length);
        return STATUS_SUCCESS;
    }
    // With a positive size, the data needs eight more bytes for its length and type. A size of 16
    // holds 8 bytes of data; 9 bytes are refused.
    if (static_cast<int64_t>(length) + 2 * sizeof(ULONG) > static_cast<uint64_t>(size))
        return STATUS_BUFFER_TOO_SMALL;
    PutUlong(out, 0, length);
    PutUlong(out, sizeof(ULONG), type);
    std::memcpy(out + 2 * sizeof(ULONG), data, length);
    return STATUS_SUCCESS;
}

NTSTATUS Deliver(PRTL_QUERY_REGISTRY_TABLE entry, const std::u16string& name, ULONG type,
                 std::vector<uint8_t> data, PVOID context, const host::CallSite& site) {
    // Strings travel with their NUL, whether or not the stored data had one.
    if (IsStringType(type)) {
        // An odd length is padded to a whole code unit before looking for the NUL.
        if (data.size() % 2 != 0) data.push_back(0);
        // Data not already ending in a zero code unit gets one appended, so empty string data
        // becomes 00 00.
        if (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) {
            data.push_back(0);
            data.push_back(0);
        }
        if (type != REG_MULTI_SZ) {
            // The text ends at its first NUL.
            for (size_t i = 0; i + 1 < data.size(); i += 2) {
                if (data[i] == 0 && data[i + 1] == 0) {
                    data.resize(i + 2);
                    break;
                }
            }
        }
    }
    auto length = static_cast<ULONG>(data.size());
    // DIRECT entries are stored into EntryContext and never reach QueryRoutine.
    if (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) {
        return StoreDirect(entry, type, data.data(), length, site);
    }
    if (entry->QueryRoutine == nullptr) return STATUS_SUCCESS;
    // A copy gives the routine a NUL-terminated buffer that lives for the whole call; empty data
    // is passed as nullptr.
    std::u16string value_name = name;
    return entry->QueryRoutine(const_cast<PWSTR>(value_name.c_str()), type,
                               data.empty() ? nullptr : data.data(), length, context,
                               entry->EntryContext);
}

}  // namespace

extern "C" {

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                   POBJECT_ATTRIBUTES ObjectAttributes) {
    UNREFERENCED_PARAMETER(DesiredAccess);
    // The call proceeds at any IRQL, after a report. DesiredAccess is ignored and no access checks
    // are made.
    CheckPassive("ZwOpenKey");
    TheRegistry().NotifyCall("ZwOpenKey");
    if (KeyHandle == nullptr || ObjectAttributes == nullptr ||
        ObjectAttributes->ObjectName == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::string name = host::UnicodeStringToUtf8(ObjectAttributes->ObjectName);
    std::string path;
    // A relative open joins the root handle's path and the name. A relative name may not start
    // with '\', and an absolute one must.
    if (ObjectAttributes->RootDirectory != nullptr) {
        std::optional<std::string> root = TheRegistry().HandlePath(ObjectAttributes->RootDirectory);
        if (!root) {
            ReportUnknownHandle("ZwOpenKey", ObjectAttributes->RootDirectory);
            return STATUS_INVALID_HANDLE;
        }
        if (!name.empty() && name[0] == '\\') return STATUS_OBJECT_NAME_INVALID;
        path = *root + "\\" + name;
    } else {
        if (name.empty() || name[0] != '\\') return STATUS_OBJECT_NAME_INVALID;
        path = name;
    }
    // ZwOpenKey never creates keys; OpenHandle gives NULL for a missing one.
    HANDLE handle = TheRegistry().OpenHandle(path);
    if (handle == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    *KeyHandle = handle;
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
    CheckPassive("ZwQueryValueKey");
    TheRegistry().NotifyCall("ZwQueryValueKey");
    host::Registry& registry = TheRegistry();
    std::optional<std::string> path = registry.HandlePath(KeyHandle);
    if (!path) {
        ReportUnknownHandle("ZwQueryValueKey", KeyHandle);
        return STATUS_INVALID_HANDLE;
    }
    std::string name = host::UnicodeStringToUtf8(ValueName);
    // A handle keeps its path after DeleteKey, so the key is looked up again here.
    if (!registry.KeyExists(*path)) return STATUS_OBJECT_NAME_NOT_FOUND;  // deleted while open
    std::optional<host::RegistryValue> value = registry.GetValue(*path, name);
    if (!value) return STATUS_OBJECT_NAME_NOT_FOUND;

    // The stored name's UTF-16 form, as the value information carries it.
    std::u16string stored_name;
    // The name returned is the stored spelling, matched by lower-casing; the caller's spelling may
    // differ from it.
    for (const std::string& candidate : registry.ValueNames(*path))
        if (host::LowerAscii(candidate) == host::LowerAscii(name))
            stored_name = host::Utf8ToUtf16(candidate);
    auto name_bytes = static_cast<ULONG>(stored_name.size() * sizeof(WCHAR));
    auto data_bytes = static_cast<ULONG>(value->data.size());

    ULONG header;
    ULONG needed;
    ULONG data_offset = 0;
    switch (KeyValueInformationClass) {
        case KeyValueBasicInformation:
            header = kBasicHeader;
            needed = header + name_bytes;
            break;
        case KeyValueFullInformation:
            header = kFullHeader;
            // The data starts at the next multiple of 8 past the name: with a 20-byte header and a
            // 6-byte name, 26 rounds up to 32.
            data_offset = (header + name_bytes + 7) & ~7u;
            needed = data_offset + data_bytes;
            break;
        case KeyValuePartialInformation:
            header = kPartialHeader;
            needed = header + data_bytes;
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    // ResultLength receives the full size even when the buffer is too small, so a caller can ask
    // with Length 0 and then allocate.
    if (ResultLength != nullptr) *ResultLength = needed;
    // Below the fixed header nothing is written.
    if (Length < header || KeyValueInformation == nullptr) return STATUS_BUFFER_TOO_SMALL;

    PutUlong(KeyValueInformation, 0, 0);  // TitleIndex
    PutUlong(KeyValueInformation, 4, value->type);
    auto* out = static_cast<uint8_t*>(KeyValueInformation);
    switch (KeyValueInformationClass) {
        case KeyValueBasicInformation:
            PutUlong(out, 8, name_bytes);
            // With room for the header but not for all of it, the fixed fields are filled and
            // STATUS_BUFFER_OVERFLOW is returned.
            if (Length < needed) return STATUS_BUFFER_OVERFLOW;
            if (name_bytes != 0) std::memcpy(out + header, stored_name.data(), name_bytes);
            break;
        case KeyValueFullInformation:
            PutUlong(out, 8, data_offset);
            PutUlong(out, 12, data_bytes);
            PutUlong(out, 16, name_bytes);
            if (Length < needed) return STATUS_BUFFER_OVERFLOW;
            if (name_bytes != 0) std::memcpy(out + header, stored_name.data(), name_bytes);
            // Zeroes the alignment padding between the name and the data.
            std::memset(out + header + name_bytes, 0, data_offset - header - name_bytes);
            if (data_bytes != 0) std::memcpy(out + data_offset, value->data.data(), data_bytes);
            break;
        // Only KeyValuePartialInformation reaches here, since the first switch returned for any
        // other class.
        default:
            PutUlong(out, 8, data_bytes);
            if (Length < needed) return STATUS_BUFFER_OVERFLOW;
            if (data_bytes != 0) std::memcpy(out + header, value->data.data(), data_bytes);
            break;
    }
    return STATUS_SUCCESS;
}

// Closes a key or a file handle alike, as the platform's object manager does.
NTSTATUS ZwClose(HANDLE Handle) {
    CheckPassive("ZwClose");
    // File handles are tried first. Only a handle the file system does not know is treated as a
    // key handle, and only then is the observer notified.
    if (host::Host::Current().files().Close(Handle)) return STATUS_SUCCESS;
    TheRegistry().NotifyCall("ZwClose");
    if (!TheRegistry().CloseHandle(Handle)) {
        ReportUnknownHandle("ZwClose", Handle);
        return STATUS_INVALID_HANDLE;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                PVOID Context, PVOID Environment) {
    UNREFERENCED_PARAMETER(Environment);
    // The caller's site is recorded so that pool buffers StoreDirect allocates are attributed to
    // the driver.
    host::CallSite site = host::CallSite::Capture(__builtin_return_address(0), true);
    CheckPassive("RtlQueryRegistryValues");
    TheRegistry().NotifyCall("RtlQueryRegistryValues");
    host::Registry& registry = TheRegistry();
    std::string base;
    if (!QueryBasePath(RelativeTo, Path, &base)) {
        ReportUnknownHandle("RtlQueryRegistryValues",
                            reinterpret_cast<HANDLE>(const_cast<PWSTR>(Path)));
        return STATUS_INVALID_HANDLE;
    }
    // RTL_REGISTRY_OPTIONAL makes the key itself optional: a missing key
    // reads nothing, not even the defaults, and is no error.
    if (!registry.KeyExists(base))
        return (RelativeTo & RTL_REGISTRY_OPTIONAL) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;

    // key is the current focus for the entries: SUBKEY moves it to a subkey of base, and TOPKEY
    // moves it back.
    std::string key = base;
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable;
         entry->QueryRoutine != nullptr || entry->Name != nullptr; ++entry) {
        if (entry->Flags & RTL_QUERY_REGISTRY_TOPKEY) key = base;
        if (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
            key = base + "\\" + host::WideToUtf8(entry->Name);
            // A missing subkey fails the whole query only for a REQUIRED entry; otherwise the
            // entry is skipped.
            if (!registry.KeyExists(key)) {
                if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
                continue;
            }
            // A SUBKEY entry without a routine only moves the focus for the entries after it.
            if (entry->QueryRoutine == nullptr) continue;  // only moves the focus
        }
        // NOVALUE calls the routine once, with no value and no data.
        if (entry->Flags & RTL_QUERY_REGISTRY_NOVALUE) {
            if (entry->QueryRoutine == nullptr) continue;
            NTSTATUS status = entry->QueryRoutine(entry->Name, REG_NONE, nullptr, 0, Context,
                                                  entry->EntryContext);
            if (!NT_SUCCESS(status)) return status;
            continue;
        }
        // A nameless entry, or a SUBKEY entry whose Name named the subkey, enumerates every value
        // of the focused key in lower-cased name order. The first failing status stops the query.
        if (entry->Name == nullptr || (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY)) {
            // Every value of the key, one call each.
            for (const std::string& name : registry.ValueNames(key)) {
                std::optional<host::RegistryValue> value = registry.GetValue(key, name);
                if (!value) continue;
                NTSTATUS status = Deliver(entry, host::Utf8ToUtf16(name), value->type,
                                          std::move(value->data), Context, site);
                if (!NT_SUCCESS(status)) return status;
            }
            continue;
        }
        std::string name = host::WideToUtf8(entry->Name);
        std::optional<host::RegistryValue> value = registry.GetValue(key, name);
        NTSTATUS status;
        if (value) {
            status = Deliver(entry, host::Utf8ToUtf16(name), value->type, std::move(value->data),
                             Context, site);
        } else if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        } else if (entry->DefaultType == REG_NONE) {
            continue;
        } else {
            // DefaultLength 0 for a string type means measuring DefaultData up to its NUL, or up
            // to the empty string for REG_MULTI_SZ.
            ULONG length = entry->DefaultLength;
            if (length == 0 && IsStringType(entry->DefaultType))
                length = WideBytes(static_cast<const WCHAR*>(entry->DefaultData),
                                   entry->DefaultType == REG_MULTI_SZ);
            const auto* bytes = static_cast<const uint8_t*>(entry->DefaultData);
            // A null DefaultData delivers empty data.
            std::vector<uint8_t> data(bytes, bytes == nullptr ? bytes : bytes + length);
            status = Deliver(entry, host::Utf8ToUtf16(name), entry->DefaultType, std::move(data),
                             Context, site);
        }
        if (!NT_SUCCESS(status)) return status;
        // DELETE removes the value only after a successful delivery, and not when a default stood
        // in for it.
        if (value && (entry->Flags & RTL_QUERY_REGISTRY_DELETE)) registry.DeleteValue(key, name);
    }
    return STATUS_SUCCESS;
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, PHANDLE DevInstRegKey) {
    UNREFERENCED_PARAMETER(DesiredAccess);
    CheckPassive("IoOpenDeviceRegistryKey");
    TheRegistry().NotifyCall("IoOpenDeviceRegistryKey");
    // The instance path comes from the physical device object under DeviceObject.
    PDEVICE_OBJECT pdo = host::PhysicalDeviceOf(DeviceObject);
    std::string instance = pdo == nullptr ? std::string() : host::InstancePath(pdo);
    if (instance.empty()) {
        host::Host::Current().verifier().Report(
            "registry",
            "IoOpenDeviceRegistryKey of a device object that belongs to no "
            "plug-and-play device (no instance path)");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    host::Registry& registry = TheRegistry();
    std::string path;
    // The hardware-profile bit is masked off, so it selects the same key as without it.
    switch (DevInstKeyType & ~static_cast<ULONG>(PLUGPLAY_REGKEY_CURRENT_HWPROFILE)) {
        case PLUGPLAY_REGKEY_DEVICE:
            path = host::Registry::DeviceKeyPath(instance);
            break;
        case PLUGPLAY_REGKEY_DRIVER:
            path = registry.DriverKeyPath(instance);
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    // The key is created on demand, so the OpenHandle that follows always finds it.
    registry.CreateKey(path);
    *DevInstRegKey = registry.OpenHandle(path);
    return STATUS_SUCCESS;
}

VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    // The string points at SourceString; nothing is copied.
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    if (SourceString == nullptr) {
        DestinationString->Length = 0;
        DestinationString->MaximumLength = 0;
        return;
    }
    size_t units = 0;
    while (SourceString[units] != 0) ++units;
    // The longest text a UNICODE_STRING can count, with room for its NUL.
    constexpr size_t kMaxUnits = 0xFFFC / sizeof(WCHAR);
    // Capped so that MaximumLength fits a USHORT: 0x7FFE units give Length 0xFFFC and
    // MaximumLength 0xFFFE.
    if (units > kMaxUnits) units = kMaxUnits;
    DestinationString->Length = static_cast<USHORT>(units * sizeof(WCHAR));
    DestinationString->MaximumLength =
        static_cast<USHORT>(DestinationString->Length + sizeof(WCHAR));
}

VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    // Only a non-null buffer goes back to the pool.
    if (UnicodeString->Buffer != nullptr) {
        host::Host::Current().pool().Free(
            UnicodeString->Buffer, false, 0,
            host::CallSite::Capture(__builtin_return_address(0), true), "RtlFreeUnicodeString");
    }
    // The fields are cleared, so a second call frees nothing.
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = 0;
    UnicodeString->MaximumLength = 0;
}

}  // extern "C"
