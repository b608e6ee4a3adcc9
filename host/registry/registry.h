// The registry: an in-memory tree of keys and values. Key and value names
// compare without regard to case and keep the case they were created with.
// Paths are absolute, "\Registry\Machine\SOFTWARE\...". The platform's
// registry calls (ZwOpenKey, ZwQueryValueKey, RtlQueryRegistryValues,
// IoOpenDeviceRegistryKey) work on this tree; tests and the tool fill it from
// C++ or from a .reg file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace host {

class Verifier;

struct RegistryValue {
    ULONG type = REG_NONE;
    std::vector<uint8_t> data;
};

// Where the platform keeps the device (hardware) and driver (software) keys of
// a device instance.
constexpr char kEnumRoot[] = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\";
constexpr char kMediaClassRoot[] =
    "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
    "{4d36e96c-e325-11ce-bfc1-08002be10318}\\";

class Registry {
  public:
    explicit Registry(Verifier& verifier);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // ---- keys and values from C++ (paths absolute; missing keys are created
    // by the setters)
    void CreateKey(const std::string& path);
    bool KeyExists(const std::string& path) const;
    // Deletes the key and everything below it; false when it did not exist.
    bool DeleteKey(const std::string& path);
    std::vector<std::string> SubKeys(const std::string& path) const;
    std::vector<std::string> ValueNames(const std::string& path) const;

    void SetValue(const std::string& path, const std::string& name, ULONG type,
                  std::vector<uint8_t> data);
    // REG_SZ (or REG_EXPAND_SZ) from UTF-8 text, stored as UTF-16LE with its NUL.
    void SetString(const std::string& path, const std::string& name, const std::string& text,
                   ULONG type = REG_SZ);
    void SetMultiString(const std::string& path, const std::string& name,
                        const std::vector<std::string>& texts);
    void SetDword(const std::string& path, const std::string& name, uint32_t value);
    void SetQword(const std::string& path, const std::string& name, uint64_t value);
    void SetBinary(const std::string& path, const std::string& name, std::vector<uint8_t> data);
    std::optional<RegistryValue> GetValue(const std::string& path, const std::string& name) const;
    // The text of a REG_SZ/REG_EXPAND_SZ value as UTF-8, without the NUL.
    std::optional<std::string> GetString(const std::string& path, const std::string& name) const;
    std::optional<uint32_t> GetDword(const std::string& path, const std::string& name) const;
    bool DeleteValue(const std::string& path, const std::string& name);

    // ---- .reg files ("Windows Registry Editor Version 5.00"). Bad input throws
    // std::runtime_error naming the source and the line.
    void LoadRegFile(const std::string& file_path);
    void LoadRegText(const std::string& text, const std::string& source_name = "<text>");

    // ---- device keys
    // "\Registry\Machine\SYSTEM\CurrentControlSet\Enum\<instance>\Device Parameters"
    static std::string DeviceKeyPath(const std::string& instance_path);
    // "...\Control\Class\{4d36e96c-...}\<nnnn>", one number per instance path,
    // given out in the order instances first ask.
    std::string DriverKeyPath(const std::string& instance_path);

    // ---- handles (the platform functions' side)
    // A new handle for the key at `path` (which must exist), or NULL.
    HANDLE OpenHandle(const std::string& path);
    // The key path a handle stands for; nullopt for an unknown handle.
    std::optional<std::string> HandlePath(HANDLE handle) const;
    bool CloseHandle(HANDLE handle);
    size_t OpenHandles() const;
    // One line per handle not closed: "registry: handle 0x... to <path> not closed".
    std::vector<std::string> OutstandingReport() const;

    // ---- observation
    // Called with the function's name ("ZwClose", ...) as each platform
    // registry call begins, so that a test can look at the driver's state
    // between its calls. Runs on the calling thread; no registry lock held.
    void SetCallObserver(std::function<void(const char* function)> observer);
    void NotifyCall(const char* function);

  private:
    struct Key;
    Key* Find(const std::string& path) const;
    Key* FindOrCreate(const std::string& path);

    Verifier& verifier_;
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<Key> root_;
    std::map<uintptr_t, std::string> handles_;
    uintptr_t next_handle_ = 0;
    std::map<std::string, unsigned> driver_key_numbers_;  // by lower-case instance path
    std::function<void(const char*)> call_observer_;
};

}  // namespace host
