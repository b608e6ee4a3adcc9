/*
 * Implements the in-memory registry as a tree of Key nodes under root_. Each subkey and value is
 * filed under its ASCII-lower-cased name and keeps the spelling it was created with. Every public
 * call takes the recursive mutex and walks the tree, through Find when nothing may be created and
 * through FindOrCreate when missing components should be made. The typed setters encode their data
 * as little-endian or UTF-16LE bytes and funnel into SetValue, and the getters decode what
 * GetValue copies out. Handles live in a separate map from a made-up address to the key's path as
 * spelled when opened, so deleting a key leaves its handles in place.
 */
#include "host/registry/registry.h"

#include <cstdio>
#include <cstring>

#include "host/kernel/text.h"
#include "host/verifier/verifier.h"

namespace host {

// The subkeys map owns its children, so erasing one entry destroys the whole branch below it;
// values maps a lower-cased name to the pair of the name as first set and the value.
struct Registry::Key {
    std::string name;                                     // as created
    std::map<std::string, std::unique_ptr<Key>> subkeys;  // by lower-case name
    std::map<std::string, std::pair<std::string, RegistryValue>>
        values;  // lower-case -> name, value
};

namespace {

// Components of a path; empty ones (a leading, doubled or trailing '\') are
// skipped, so "\Registry\Machine\X\" names the same key as "\Registry\Machine\X".
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last component has no trailing '\' to flush it; "\A\\B\" yields {"A", "B"}.
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Each code unit becomes two bytes, low byte first, with no terminating NUL, which callers append;
// u"A" gives 41 00.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

// Kernel handles have the top bit set on the platform.
constexpr uintptr_t kFirstHandle = 0xFFFFFFFF80000000ull;

}  // namespace

// The root is an unnamed Key; an empty path or "\" alone resolves to it because SplitPath yields
// no components.
Registry::Registry(Verifier& verifier) : verifier_(verifier), root_(std::make_unique<Key>()) {}

Registry::~Registry() = default;

// Callers hold mutex_. Each component is compared lower-cased, so "\REGISTRY\machine" finds a key
// created as "\Registry\Machine". The result is nullptr as soon as one component is missing.
Registry::Key* Registry::Find(const std::string& path) const {
    Key* key = root_.get();
    for (const std::string& part : SplitPath(path)) {
        auto found = key->subkeys.find(LowerAscii(part));
        if (found == key->subkeys.end()) return nullptr;
        key = found->second.get();
    }
    return key;
}

Registry::Key* Registry::FindOrCreate(const std::string& path) {
    Key* key = root_.get();
    for (const std::string& part : SplitPath(path)) {
        // operator[] inserts an empty pointer for an unknown name, which is filled next; an
        // existing key keeps its original spelling.
        std::unique_ptr<Key>& child = key->subkeys[LowerAscii(part)];
        if (!child) {
            child = std::make_unique<Key>();
            child->name = part;
        }
        key = child.get();
    }
    return key;
}

void Registry::CreateKey(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    FindOrCreate(path);
}

bool Registry::KeyExists(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Find(path) != nullptr;
}

bool Registry::DeleteKey(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> parts = SplitPath(path);
    // The root cannot be deleted: an empty path or "\" returns false.
    if (parts.empty()) return false;
    Key* key = root_.get();
    // Walks only to the parent of the last component, since the erase below must happen in the
    // parent's map.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto found = key->subkeys.find(LowerAscii(parts[i]));
        if (found == key->subkeys.end()) return false;
        key = found->second.get();
    }
    // Erasing the owning pointer frees the key and everything below it; handles opened on it stay
    // in handles_.
    return key->subkeys.erase(LowerAscii(parts.back())) != 0;
}

std::vector<std::string> Registry::SubKeys(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> names;
    // Names come out in the order of their lower-cased forms, spelled as created; a missing key
    // gives an empty list.
    if (Key* key = Find(path))
        for (const auto& entry : key->subkeys) names.push_back(entry.second->name);
    return names;
}

std::vector<std::string> Registry::ValueNames(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> names;
    if (Key* key = Find(path))
        for (const auto& entry : key->values) names.push_back(entry.second.first);
    return names;
}

void Registry::SetValue(const std::string& path, const std::string& name, ULONG type,
                        std::vector<uint8_t> data) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Key* key = FindOrCreate(path);
    auto& slot = key->values[LowerAscii(name)];
    // The first spelling of a value name is kept; setting it again in different case replaces only
    // the type and data.
    if (slot.first.empty()) slot.first = name;
    slot.second = RegistryValue{type, std::move(data)};
}

void Registry::SetString(const std::string& path, const std::string& name, const std::string& text,
                         ULONG type) {
    std::vector<uint8_t> data = Utf16Bytes(Utf8ToUtf16(text));
    // Appends one UTF-16 NUL, so "ab" is stored as 61 00 62 00 00 00, six bytes.
    data.push_back(0);
    data.push_back(0);
    SetValue(path, name, type, std::move(data));
}

void Registry::SetMultiString(const std::string& path, const std::string& name,
                              const std::vector<std::string>& texts) {
    std::vector<uint8_t> data;
    for (const std::string& text : texts) {
        std::vector<uint8_t> bytes = Utf16Bytes(Utf8ToUtf16(text));
        data.insert(data.end(), bytes.begin(), bytes.end());
        data.push_back(0);
        data.push_back(0);
    }
    // Each string carries its own NUL and the list ends with one more; {"a", "b"} gives 61 00 00
    // 00 62 00 00 00 00 00, and an empty list gives just 00 00.
    data.push_back(0);
    data.push_back(0);
    SetValue(path, name, REG_MULTI_SZ, std::move(data));
}

void Registry::SetDword(const std::string& path, const std::string& name, uint32_t value) {
    std::vector<uint8_t> data(4);
    // Little-endian: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
    SetValue(path, name, REG_DWORD, std::move(data));
}

void Registry::SetQword(const std::string& path, const std::string& name, uint64_t value) {
    std::vector<uint8_t> data(8);
    for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
    SetValue(path, name, REG_QWORD, std::move(data));
}

void Registry::SetBinary(const std::string& path, const std::string& name,
                         std::vector<uint8_t> data) {
    SetValue(path, name, REG_BINARY, std::move(data));
}

std::optional<RegistryValue> Registry::GetValue(const std::string& path,
                                                const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Key* key = Find(path);
    if (key == nullptr) return std::nullopt;
    auto found = key->values.find(LowerAscii(name));
    if (found == key->values.end()) return std::nullopt;
    // Returns a copy, so the caller may keep it while the tree changes.
    return found->second.second;
}

std::optional<std::string> Registry::GetString(const std::string& path,
                                               const std::string& name) const {
    std::optional<RegistryValue> value = GetValue(path, name);
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
    std::u16string text;
    // Reads little-endian pairs up to the first NUL code unit; a trailing odd byte is ignored, and
    // data without a NUL is read to its end.
    for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(value->data[i] | value->data[i + 1] << 8);
        if (c == 0) break;
        text += c;
    }
    return Utf16ToUtf8(text);
}

std::optional<uint32_t> Registry::GetDword(const std::string& path, const std::string& name) const {
    std::optional<RegistryValue> value = GetValue(path, name);
    // Only a REG_DWORD of exactly four bytes qualifies; any other length gives nullopt.
    if (!value || value->type != REG_DWORD || value->data.size() != 4) return std::nullopt;
    // The top byte is widened to uint32_t before the 24-bit shift, so setting the sign bit happens
    // in unsigned arithmetic.
    return static_cast<uint32_t>(value->data[0] | value->data[1] << 8 | value->data[2] << 16 |
                                 static_cast<uint32_t>(value->data[3]) << 24);
}

bool Registry::DeleteValue(const std::string& path, const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Key* key = Find(path);
    // False both for a missing key and for a missing value.
    return key != nullptr && key->values.erase(LowerAscii(name)) != 0;
}

std::string Registry::DeviceKeyPath(const std::string& instance_path) {
    return std::string(kEnumRoot) + instance_path + "\\Device Parameters";
}

std::string Registry::DriverKeyPath(const std::string& instance_path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // emplace leaves an existing entry alone, so an instance keeps its first number, whatever case
    // its path is spelled in later. A new instance gets the count of those before it: the first is
    // "0000", the second "0001".
    auto inserted = driver_key_numbers_.emplace(LowerAscii(instance_path),
                                                static_cast<unsigned>(driver_key_numbers_.size()));
    char number[8];
    // The modulo keeps the number to four digits, which with the NUL fills the eight-byte buffer.
    std::snprintf(number, sizeof number, "%04u", inserted.first->second % 10000);
    return std::string(kMediaClassRoot) + number;
}

HANDLE Registry::OpenHandle(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A missing key gives NULL without using up a handle number.
    if (Find(path) == nullptr) return nullptr;
    // The handle names the key as it was created, whatever the caller's spelling.
    std::string canonical;
    Key* key = root_.get();
    for (const std::string& part : SplitPath(path)) {
        // This find cannot fail, because Find has just succeeded under the same lock.
        key = key->subkeys.find(LowerAscii(part))->second.get();
        canonical += "\\" + key->name;
    }
    // Opening the root itself names it "\".
    if (canonical.empty()) canonical = "\\";
    // Handles step by 4 from kFirstHandle, so the first is kFirstHandle + 4 and the second
    // kFirstHandle + 8. Numbers are not reused after CloseHandle.
    uintptr_t handle = kFirstHandle + 4 * ++next_handle_;
    handles_.emplace(handle, canonical);
    return reinterpret_cast<HANDLE>(handle);
}

std::optional<std::string> Registry::HandlePath(HANDLE handle) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto found = handles_.find(reinterpret_cast<uintptr_t>(handle));
    if (found == handles_.end()) return std::nullopt;
    return found->second;
}

// False for a handle that was never given out or was already closed.
bool Registry::CloseHandle(HANDLE handle) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return handles_.erase(reinterpret_cast<uintptr_t>(handle)) != 0;
}

size_t Registry::OpenHandles() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return handles_.size();
}

std::vector<std::string> Registry::OutstandingReport() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> lines;
    // The map orders entries by handle value, which is the order the handles were opened.
    for (const auto& entry : handles_) {
        char handle[32];
        std::snprintf(handle, sizeof handle, "0x%llx",
                      static_cast<unsigned long long>(entry.first));
        lines.push_back(std::string("registry: handle ") + handle + " to " + entry.second +
                        " not closed");
    }
    return lines;
}

void Registry::SetCallObserver(std::function<void(const char* function)> observer) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    call_observer_ = std::move(observer);
}

void Registry::NotifyCall(const char* function) {
    std::function<void(const char*)> observer;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // The observer is copied under the lock and called after the lock is released. Other
        // threads can use the registry meanwhile, and the observer may replace itself through
        // SetCallObserver.
        observer = call_observer_;
    }
    if (observer) observer(function);
}

}  // namespace host
