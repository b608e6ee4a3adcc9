/*
 * Installs a driver package from a parsed INF into the simulated machine and reports what it did.
 * Run checks the [Version] signature, finds the model whose hardware ids include the given one,
 * picks the decorated install section, then runs its CopyFiles and AddReg directives in file order
 * before reading the .Interfaces and .Services sections. Registry values go straight into the
 * host's registry, and files bound for the system drive root are copied from the package folder to
 * the drive, while files for any other directory are only listed. The service check reads that
 * list, so copying has to come before AddServices.
 */
#include "host/install/inf_installer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "host/host.h"
#include "host/install/page_service.h"
#include "host/kernel/text.h"
#include "host/registry/registry.h"

namespace host {

namespace {

// The AddReg flags this machine takes: the value types, and the modifiers
// that need no more than the registry has.
constexpr uint32_t kTypeMask = 0xFFFF0001;
// Under kTypeMask (bit 0 plus the high word), 0x00010001 reads as REG_DWORD and 0x00000003 as a
// binary value with kNoClobber.
constexpr uint32_t kTypeString = 0x00000000;
constexpr uint32_t kTypeBinary = 0x00000001;
constexpr uint32_t kTypeMultiString = 0x00010000;
constexpr uint32_t kTypeDword = 0x00010001;
constexpr uint32_t kTypeExpandString = 0x00020000;
constexpr uint32_t kNoClobber = 0x00000002;
constexpr uint32_t kKeyOnly = 0x00000010;
constexpr uint32_t kKey64 = 0x00004000;

// The directory id of the system drive's root.
constexpr int kSystemDriveRoot = 24;

constexpr char kMachineRoot[] = "\\Registry\\Machine";

bool SameText(const std::string& a, const std::string& b) {
    return LowerAscii(a) == LowerAscii(b);
}

std::string Field(const InfEntry& entry, size_t index) {
    return index < entry.fields.size() ? entry.fields[index] : std::string();
}

// strtoull with base 0 reads 0x-prefixed hex, a leading 0 as octal and decimal otherwise, so
// "0x10" and "16" both give 16 and "010" gives 8; trailing text, a leading '-', overflow or a
// value above max all fail.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || text[0] == '-' || parsed > max) return false;
    *value = parsed;
    return true;
}

std::string ForwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string JoinKey(const std::string& base, const std::string& subkey) {
    return subkey.empty() ? base : base + "\\" + subkey;
}

class Installer {
  public:
    Installer(Host& host, const InfFile& inf, const std::string& instance_path)
        : host_(host), inf_(inf), instance_path_(instance_path) {}

    InfInstallReport Run(const std::string& hardware_id) {
        CheckVersion();
        report_.hardware_id = hardware_id;
        const InfEntry model = FindModel(hardware_id);
        report_.description = model.key;
        report_.install_section = DecoratedSection(Field(model, 0), model.line);
        // Directives run in the section's order, and keys other than CopyFiles and AddReg are
        // skipped.
        for (const InfEntry& entry : inf_.Section(report_.install_section)) {
            if (SameText(entry.key, "CopyFiles")) {
                for (const std::string& list : entry.fields) CopyFiles(list, entry.line);
            } else if (SameText(entry.key, "AddReg")) {
                for (const std::string& section : entry.fields) AddReg(section, entry.line);
            }
        }
        AddInterfaces(report_.install_section + ".Interfaces");
        AddServices(report_.install_section + ".Services");
        return report_;
    }

  private:
    void CheckVersion() {
        const std::vector<InfEntry>& version = inf_.Section("Version");
        std::vector<InfEntry> signature = inf_.Entries("Version", "Signature");
        // Errors about [Version] point at its first entry, or carry no line when it is empty; a
        // missing [Version] throws from Section.
        int line = version.empty() ? 0 : version[0].line;
        if (signature.empty()) inf_.Fail(line, "[Version] has no Signature");
        if (!SameText(Field(signature[0], 0), "$WINDOWS NT$"))
            inf_.Fail(signature[0].line, "the Signature is not \"$WINDOWS NT$\"");
    }

    // The models section of a manufacturer entry for this platform, or empty
    // when the manufacturer lists none for it.
    std::string ModelsSection(const InfEntry& manufacturer) const {
        std::string base = Field(manufacturer, 0);
        if (base.empty()) inf_.Fail(manufacturer.line, "a manufacturer without a models section");
        // A lone field is the undecorated models section; otherwise only a decoration whose part
        // before the first '.' equals kInfPlatformDecoration counts, e.g. "P.6.1" with platform P
        // gives base.P.6.1, and a manufacturer with no decoration for this platform returns empty
        // and is skipped.
        if (manufacturer.fields.size() == 1) return base;
        for (size_t i = 1; i < manufacturer.fields.size(); ++i) {
            const std::string& decoration = manufacturer.fields[i];
            std::string platform = decoration.substr(0, decoration.find('.'));
            if (SameText(platform, kInfPlatformDecoration)) return base + "." + decoration;
        }
        return {};
    }

    InfEntry FindModel(const std::string& hardware_id) const {
        for (const InfEntry& manufacturer : inf_.Section("Manufacturer")) {
            std::string models = ModelsSection(manufacturer);
            if (models.empty()) continue;
            for (const InfEntry& model : inf_.Section(models, manufacturer.line)) {
                // Field 0 of a model is its install section and fields 1 on are hardware ids; the
                // first model, across manufacturers in file order, that lists the id in any case
                // wins.
                if (Field(model, 0).empty())
                    inf_.Fail(model.line, "a model without an install section");
                if (model.fields.size() < 2) inf_.Fail(model.line, "a model without a hardware id");
                for (size_t i = 1; i < model.fields.size(); ++i)
                    if (SameText(model.fields[i], hardware_id)) return model;
            }
        }
        inf_.Fail(0, "no model names the hardware id " + hardware_id);
    }

    std::string DecoratedSection(const std::string& base, int line) const {
        // The most specific existing name wins: base.<platform>, then base.NT, then base itself.
        for (const std::string& name : {base + "." + kInfPlatformDecoration, base + ".NT", base})
            if (inf_.HasSection(name)) return name;
        inf_.Fail(line, "no install section [" + base + "]");
    }

    // ---- registry
    std::string KeyOf(const InfEntry& entry) {
        std::string root = Field(entry, 0);
        std::string subkey = Field(entry, 1);
        if (SameText(root, "HKR")) {
            // HKR is the device instance's driver key, asked of the registry once and kept in the
            // report for later entries.
            if (report_.driver_key.empty())
                report_.driver_key = host_.registry().DriverKeyPath(instance_path_);
            return JoinKey(report_.driver_key, subkey);
        }
        if (SameText(root, "HKLM")) {
            // Unlike HKR, HKLM needs a subkey, so no entry writes to the machine root itself.
            if (subkey.empty()) inf_.Fail(entry.line, "an HKLM entry without a key");
            return JoinKey(kMachineRoot, subkey);
        }
        inf_.Fail(entry.line, "the registry root \"" + root + "\" is not taken here");
    }

    void AddReg(const std::string& section, int asked_at) {
        Registry& registry = host_.registry();
        for (const InfEntry& entry : inf_.Section(section, asked_at)) {
            if (!entry.key.empty()) inf_.Fail(entry.line, "a registry entry with '='");
            // Fields: 0 the root, 1 the subkey, 2 the value name, 3 the flags, 4 onward the data.
            std::string key = KeyOf(entry);
            std::string name = Field(entry, 2);
            uint64_t flags = 0;
            std::string flag_text = Field(entry, 3);
            if (!flag_text.empty() && !ParseNumber(flag_text, 0xFFFFFFFF, &flags))
                inf_.Fail(entry.line, "the flags \"" + flag_text + "\" are not a number");
            // Flags 0x00010002, for example, give type 0x00010000 (multi-string) and the modifier
            // kNoClobber.
            uint32_t type = static_cast<uint32_t>(flags) & kTypeMask;
            uint32_t modifiers = static_cast<uint32_t>(flags) & ~kTypeMask;
            // Only kNoClobber, kKeyOnly and kKey64 are accepted as modifiers; any other bit
            // outside kTypeMask fails the entry.
            if (modifiers & ~(kNoClobber | kKeyOnly | kKey64))
                inf_.Fail(entry.line, "the flags " + flag_text + " are not taken here");
            // kKeyOnly creates the key and writes no value, whatever the data fields hold.
            if (modifiers & kKeyOnly) {
                registry.CreateKey(key);
                continue;
            }
            // kNoClobber leaves in place a value the registry already has.
            if ((modifiers & kNoClobber) && registry.GetValue(key, name)) continue;
            // Data starts at field 4; min keeps the start inside the vector when an entry has
            // fewer fields, giving no data.
            std::vector<std::string> values(
                entry.fields.begin() + std::min<size_t>(4, entry.fields.size()),
                entry.fields.end());
            StoreValue(entry, key, name, type, values);
        }
    }

    void StoreValue(const InfEntry& entry, const std::string& key, const std::string& name,
                    uint32_t type, const std::vector<std::string>& values) {
        Registry& registry = host_.registry();
        // With no data field, the string types store an empty string.
        std::string first = values.empty() ? std::string() : values[0];
        switch (type) {
            case kTypeString:
                registry.SetString(key, name, first, REG_SZ);
                return;
            case kTypeExpandString:
                registry.SetString(key, name, first, REG_EXPAND_SZ);
                return;
            case kTypeMultiString:
                registry.SetMultiString(key, name, values);
                return;
            case kTypeDword: {
                uint64_t number = 0;
                // Exactly one data field, read by ParseNumber in any of its bases and at most
                // 0xFFFFFFFF.
                if (values.size() != 1 || !ParseNumber(first, 0xFFFFFFFF, &number))
                    inf_.Fail(entry.line, "a REG_DWORD value that is not one 32-bit number");
                registry.SetDword(key, name, static_cast<uint32_t>(number));
                return;
            }
            case kTypeBinary: {
                std::vector<uint8_t> bytes;
                for (const std::string& text : values) {
                    uint64_t byte = 0;
                    // Each field is one hex byte without a prefix: "ff" reads as 255, while "100"
                    // (256) and "0x1" fail.
                    if (!ParseNumber("0x" + text, 0xFF, &byte))
                        inf_.Fail(entry.line, "\"" + text + "\" is not a hexadecimal byte");
                    bytes.push_back(static_cast<uint8_t>(byte));
                }
                registry.SetBinary(key, name, bytes);
                return;
            }
            default:
                inf_.Fail(entry.line, "the value type of these flags is not taken here");
        }
    }

    // ---- files
    InfEntry SourceDiskEntry(const std::string& section, const std::string& key, int asked_at) {
        // The amd64-decorated section is tried before the plain one, and only the first entry with
        // the key counts.
        for (const std::string& name : {section + "." + std::string("amd64"), section}) {
            std::vector<InfEntry> entries = inf_.Entries(name, key);
            if (!entries.empty()) return entries[0];
        }
        inf_.Fail(asked_at, "no [" + section + "] entry for " + key);
    }

    // The destination of a file list: its directory id and the folder below it.
    std::pair<int, std::string> Destination(const std::string& list, int asked_at) {
        std::vector<InfEntry> entries = inf_.Entries("DestinationDirs", list);
        // A list without its own DestinationDirs entry falls back to DefaultDestDir; field 0 is
        // the directory id and field 1 the folder below it.
        if (entries.empty()) entries = inf_.Entries("DestinationDirs", "DefaultDestDir");
        if (entries.empty()) inf_.Fail(asked_at, "no destination for [" + list + "]");
        uint64_t dirid = 0;
        if (!ParseNumber(Field(entries[0], 0), 0x7FFFFFFF, &dirid))
            inf_.Fail(entries[0].line, "a destination that is not a directory id");
        return {static_cast<int>(dirid), Field(entries[0], 1)};
    }

    void CopyFile(const std::string& list, const std::string& target, const std::string& source,
                  int line) {
        auto [dirid, folder] = Destination(list, line);
        InfEntry file = SourceDiskEntry("SourceDisksFiles", source, line);
        // Field 0 of the file's entry names its disk; both are looked up even for files that are
        // only listed, so a missing source entry fails either way.
        InfEntry disk = SourceDiskEntry("SourceDisksNames", Field(file, 0), file.line);
        // Only the system drive root (24) maps to the simulated drive; any other id is recorded as
        // "<id>\<target>", e.g. "12\x.sys", the form AddServices matches.
        if (dirid != kSystemDriveRoot) {
            report_.system_files.push_back(std::to_string(dirid) + "\\" + target);
            return;
        }
        std::filesystem::path from = inf_.folder();
        // The source path is the package folder, then the disk's path (field 3), then the file's
        // subfolder (field 1), then the source name, with '\' turned into '/'.
        for (const std::string& part : {Field(disk, 3), Field(file, 1)})
            if (!part.empty()) from /= ForwardSlashes(part);
        from /= source;
        if (!std::filesystem::is_regular_file(from))
            inf_.Fail(file.line, "the package has no " + from.string());
        // The drive path is the destination folder and target name, with forward slashes.
        std::string to = ForwardSlashes(folder.empty() ? target : folder + "\\" + target);
        StorePageFile(host_, from.string(), to);
        report_.drive_files.push_back(to);
    }

    void CopyFiles(const std::string& list, int asked_at) {
        // A leading '@' names one file directly, sent to DefaultDestDir with the same source and
        // target name.
        if (!list.empty() && list[0] == '@') {
            CopyFile("DefaultDestDir", list.substr(1), list.substr(1), asked_at);
            return;
        }
        for (const InfEntry& entry : inf_.Section(list, asked_at)) {
            std::string target = Field(entry, 0);
            if (!entry.key.empty() || target.empty())
                inf_.Fail(entry.line, "a file list entry that names no file");
            // An empty second field means the source file has the target's name.
            std::string source = Field(entry, 1).empty() ? target : Field(entry, 1);
            CopyFile(list, target, source, entry.line);
        }
    }

    // ---- interfaces and services
    void AddInterfaces(const std::string& section) {
        if (!inf_.HasSection(section)) return;
        for (const InfEntry& entry : inf_.Entries(section, "AddInterface")) {
            InfInterface added{Field(entry, 0), Field(entry, 1), Field(entry, 2)};
            if (added.category.empty()) inf_.Fail(entry.line, "an interface without a class");
            // A named interface section must exist, since Section throws otherwise; its entries
            // are not read here.
            if (!added.section.empty()) inf_.Section(added.section, entry.line);
            report_.interfaces.push_back(added);
        }
    }

    void AddServices(const std::string& section) {
        // Unlike the interfaces section, the .Services section must exist.
        const std::vector<InfEntry>& entries = inf_.Section(section);
        for (const InfEntry& entry : entries) {
            if (!SameText(entry.key, "AddService")) continue;
            report_.service = Field(entry, 0);
            int line = entry.line;
            // Field 2 names the service-install section, which must exist and hold all four keys
            // checked below.
            const std::vector<InfEntry>& service = inf_.Section(Field(entry, 2), line);
            for (const char* key : {"ServiceType", "StartType", "ErrorControl", "ServiceBinary"})
                if (!inf_.Value(Field(entry, 2), key))
                    inf_.Fail(service.empty() ? line : service[0].line,
                              std::string("the service has no ") + key);
            report_.service_binary = *inf_.Value(Field(entry, 2), "ServiceBinary");
            std::string binary = report_.service_binary;
            // For "%12%\x.sys" the name is x.sys and the first part %12%; stripping its percent
            // signs gives "12\x.sys", the form CopyFile records, compared without regard to case.
            std::string name = binary.substr(binary.find_last_of('\\') + 1);
            std::string dirid = binary.substr(0, binary.find('\\'));
            std::string copied =
                dirid.size() > 2 ? dirid.substr(1, dirid.size() - 2) + "\\" + name : name;
            bool found =
                std::any_of(report_.system_files.begin(), report_.system_files.end(),
                            [&](const std::string& file) { return SameText(file, copied); });
            // The binary must have been listed by a CopyFiles directive, which Run handles before
            // this.
            if (!found) inf_.Fail(line, "the service binary " + binary + " is not copied");
        }
        // With several AddService entries the last one's name stays in the report; with none the
        // install fails.
        if (report_.service.empty()) inf_.Fail(0, "[" + section + "] adds no service");
    }

    Host& host_;
    const InfFile& inf_;
    std::string instance_path_;
    InfInstallReport report_;
};

}  // namespace

// The INF that ships in the source media folder.
std::string SourceInfPath() {
    return SourceMediaFolder() + "/dmbt.inf";
}

InfInstallReport InstallFromInf(Host& host, const InfFile& inf, const std::string& hardware_id,
                                const std::string& instance_path) {
    // Each call builds a new Installer, so a report never carries state from an earlier install.
    return Installer(host, inf, instance_path).Run(hardware_id);
}

InfInstallReport InstallFromInf(Host& host, const std::string& hardware_id,
                                const std::string& instance_path, const std::string& inf_path) {
    return InstallFromInf(host, InfFile::FromFile(inf_path), hardware_id, instance_path);
}

}  // namespace host
