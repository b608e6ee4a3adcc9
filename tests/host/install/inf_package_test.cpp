// The installation package (media/dmbt.inf) against what the driver and the
// receiver are: every unit's hardware id is a model, the page service it
// installs is the one the .reg installs, and the interfaces it describes are
// the ones the driver's filter factory registers. Then the INF reader's
// syntax and its refusals, each naming the line at fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "driver/filter/filter_descriptors.h"
#include "host/install/inf_installer.h"
#include "host/install/page_service.h"
#include "host/io/device_interfaces.h"
#include "host/io/file_system.h"
#include "host/kernel/text.h"
#include "host/registry/registry.h"
#include "receiver/unit/receiver.h"
#include "tests/host/kernel_test.h"
#include "tests/support/temp_drive.h"

namespace {

// The device instance key that the page service values are written under; Snapshot reads it and
// Wipe deletes it.
constexpr char kInstanceKey[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\PQXRTuner\\ROOT_MEDIA_0000";
constexpr char kInstancePath[] = "USB\\VID_5D2E&PID_0B41\\1";

// Reads in binary mode so contents compare byte for byte, line endings included.
std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Hex is upper case and padded to four digits, so vendor 0x5D2E and product 0xB41 give
// "USB\VID_5D2E&PID_0B41": 21 characters plus the terminator, inside the 32-byte buffer.
std::string HardwareId(const receiver::UsbIdentity& identity) {
    char text[32];
    std::snprintf(text, sizeof(text), "USB\\VID_%04X&PID_%04X", identity.vendor_id,
                  identity.product_id);
    return text;
}

class InfPackageTest : public KernelTest {
  protected:
    // Installation copies land under the temporary drive, which Snapshot walks.
    InfPackageTest() { host().files().SetRoot(drive_.root()); }

    // What an installation left: the instance key's values and every file
    // of the drive, by '/'-separated path.
    struct Machine {
        std::map<std::string, host::RegistryValue> values;
        std::map<std::string, std::string> files;
    };
    // Registry values come only from the instance key. Files come from the whole drive, keyed by
    // their path relative to the root with '/' separators, so two installs compare as plain maps.
    Machine Snapshot() {
        Machine machine;
        for (const std::string& name : host().registry().ValueNames(kInstanceKey))
            machine.values[name] = *host().registry().GetValue(kInstanceKey, name);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(drive_.root()))
            if (entry.is_regular_file())
                machine.files[std::filesystem::relative(entry.path(), drive_.root())
                                  .generic_string()] = ReadWhole(entry.path());
        return machine;
    }
    // Removes what an install left, the instance key and the page service folder, so the .reg
    // install that follows starts from nothing.
    void Wipe() {
        host().registry().DeleteKey(kInstanceKey);
        std::filesystem::remove_all(std::filesystem::path(drive_.root()) /
                                    host::kPageServiceDriveFolder);
    }

    TempDrive drive_;
};

TEST_F(InfPackageTest, EveryUnitTheReceiverBuildsIsAModelOfThePackage) {
    // Covers both numbered variants and the ROM variant; SCOPED_TRACE names the one that fails.
    for (int variant : {1, 2, receiver::kRomUnitVariant}) {
        SCOPED_TRACE(variant);
        auto unit = receiver::Receiver::Create({.variant = variant});
        auto face = unit->PowerOn();
        std::string id = HardwareId(unit->Identity());
        // The unit's own identity is the hardware id, and "\1" appended to it is the instance
        // path. The report must name the amd64 install section, the dmbt service, its binary
        // copied to the system files, and the driver key's NTMPDriver value.
        host::InfInstallReport report = host::InstallFromInf(host(), id, id + "\\1");
        EXPECT_EQ(report.install_section, "Dmbt.Install.NTamd64");
        EXPECT_EQ(report.service, "dmbt");
        EXPECT_EQ(report.service_binary, "%12%\\dmbt.sys");
        EXPECT_EQ(report.system_files, std::vector<std::string>({"12\\dmbt.sys"}));
        EXPECT_EQ(host().registry().GetString(report.driver_key, "NTMPDriver"), "dmbt.sys");
    }
}

TEST_F(InfPackageTest, ThePackageInstallsThePageServiceExactlyAsTheRegFileDoes) {
    host::InfInstallReport report =
        host::InstallFromInf(host(), "usb\\vid_0572&pid_6688", kInstancePath);
    Machine from_inf = Snapshot();
    Wipe();
    host::InstallPageService(host());
    Machine from_reg = Snapshot();

    // Exactly three values are expected. Each value the .reg file writes must exist with the same
    // type and data, and equal counts rule out extra values from the INF.
    ASSERT_EQ(from_inf.values.size(), 3u);
    for (const auto& [name, value] : from_reg.values) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(from_inf.values.count(name));
        EXPECT_EQ(from_inf.values[name].type, value.type);
        EXPECT_EQ(from_inf.values[name].data, value.data);
    }
    EXPECT_EQ(from_inf.values.size(), from_reg.values.size());
    // Both installs leave the same files with the same bytes, and the report lists as many drive
    // files as the .reg install left.
    EXPECT_EQ(from_inf.files, from_reg.files);
    EXPECT_EQ(report.drive_files.size(), from_reg.files.size());

    // Each folder value names, on the drive, the folder its pages went to.
    const std::map<std::string, std::vector<std::string>> pages = {
        {"MCMLFilePath", {"DiagnosticsPage.mcml", "DiagnosticsReady.mcml"}},
        {"CNMCMLFile", {"Setup.mcml", "Antenna.mcml", "Scan.mcml", "Images\\Logo.png"}},
    };
    for (const auto& [value, files] : pages) {
        std::string folder = *host().registry().GetString(kInstanceKey, value);
        ASSERT_EQ(folder.rfind("\\??\\C:\\", 0), 0u) << folder;
        ASSERT_EQ(folder.back(), '\\') << "the driver appends names without a separator";
        for (const std::string& file : files) {
            std::string path = folder.substr(7) + file;
            std::replace(path.begin(), path.end(), '\\', '/');
            EXPECT_TRUE(from_inf.files.count(path)) << path;
        }
    }
    EXPECT_EQ(host().registry().GetString(kInstanceKey, "GPNVConfig"), "1")
        << "the dialogs stay available";
}

TEST_F(InfPackageTest, TheInterfacesAreTheFilterFactorysCategoriesAndReference) {
    host::InfInstallReport report =
        host::InstallFromInf(host(), "USB\\VID_5D2E&PID_0B48", kInstancePath);
    // This is the descriptor the driver's filter factory registers. Its categories, in order, are
    // the expected interface classes, and every interface shares its one ReferenceGuid.
    const KSFILTER_DESCRIPTOR& filter = InitialFilterDescriptor;
    ASSERT_EQ(report.interfaces.size(), filter.CategoriesCount);
    for (ULONG i = 0; i < filter.CategoriesCount; ++i) {
        SCOPED_TRACE(i);
        // The INF's text is lowered before it is compared with GuidText's output.
        EXPECT_EQ(host::LowerAscii(report.interfaces[i].category),
                  host::DeviceInterfaces::GuidText(filter.Categories[i]));
        EXPECT_EQ(host::LowerAscii(report.interfaces[i].reference),
                  host::DeviceInterfaces::GuidText(*filter.ReferenceGuid));
        EXPECT_EQ(report.interfaces[i].section, "Dmbt.FilterInterface");
    }
}

TEST_F(InfPackageTest, TheReaderTakesTheFormatsQuotingCommentsAndSubstitutions) {
    // The text mixes CRLF and LF lines, a ';' comment line, a trailing comment, a quoted value and
    // a %Name% key. It also has quoted fields holding ',' and ';', doubled quotes, %%, a '\'
    // continuation and a line without '='.
    const std::string text =
        "; a comment line\r\n"
        "[version]\r\n"
        "Signature = \"$Windows NT$\"   ; trailing comment\r\n"
        "[Demo]\n"
        "%Name% = first, \"a, b; c\", \"say \"\"hi\"\"\", 100%%, %12%\\x.sys\n"
        "joined = one, \\\n"
        "         two\n"
        "bare, fields\n"
        "[STRINGS]\n"
        "name = \"Quoted ; Name\"\n";
    host::InfFile inf = host::InfFile::FromText(text, "demo.inf");
    // Section and key names match regardless of case: [version] is found as VERSION and as
    // Version, and Signature is found as signature.
    ASSERT_TRUE(inf.HasSection("VERSION"));
    EXPECT_EQ(inf.Value("Version", "signature"), "$Windows NT$");
    const std::vector<host::InfEntry>& demo = inf.Section("demo");
    ASSERT_EQ(demo.size(), 3u);
    EXPECT_EQ(demo[0].line, 5);
    EXPECT_EQ(demo[0].key, "Quoted ; Name");
    // Inside quotes ',' and ';' stay part of the field, a doubled quote becomes one quote, %%
    // becomes one '%', and %12% is left as written.
    EXPECT_EQ(demo[0].fields,
              std::vector<std::string>({"first", "a, b; c", "say \"hi\"", "100%", "%12%\\x.sys"}));
    // A continued entry keeps the line it starts on and takes its fields from both lines.
    EXPECT_EQ(demo[1].line, 6);
    EXPECT_EQ(demo[1].fields, std::vector<std::string>({"one", "two"}));
    // A line without '=' has an empty key, and all of its text becomes fields.
    EXPECT_EQ(demo[2].key, "");
    EXPECT_EQ(demo[2].fields, std::vector<std::string>({"bare", "fields"}));
}

// Each case changes one piece of text in the real package so that reading or installing it must
// fail with a given error.
struct BrokenPackage {
    const char* what;
    const char* from;   // a line of media/dmbt.inf ...
    const char* to;     // ... and what it becomes
    bool names_line;    // the error names the (last) line of `to`
    const char* error;  // the error's start, after the source and line
};

class InfPackageErrorTest : public InfPackageTest,
                            public testing::WithParamInterface<BrokenPackage> {};

TEST_P(InfPackageErrorTest, IsRefusedNamingTheLine) {
    const BrokenPackage& broken = GetParam();
    std::string text = ReadWhole(host::SourceInfPath());
    // Only the first occurrence is replaced. A `from` that is absent fails the case rather than
    // testing the unchanged package.
    size_t at = text.find(broken.from);
    ASSERT_NE(at, std::string::npos) << broken.from;
    text.replace(at, std::string(broken.from).size(), broken.to);
    auto to_end = text.begin() + static_cast<std::ptrdiff_t>(at + std::string(broken.to).size());
    // The expected line is the last line of the replacement: the newlines up to the end of `to`,
    // plus one. For "[Dmbt.ImageFiles]\nLogo.gif", the newline inside it moves the count onto
    // Logo.gif's line.
    int line = 1 + static_cast<int>(std::count(text.begin(), to_end, '\n'));
    // An error with a line reads "broken.inf:N: ...", and one without reads "broken.inf: ...".
    // Only the start is compared, so a message may go on, as the missing-file case's message does
    // with its path.
    std::string expected = broken.names_line
                               ? "broken.inf:" + std::to_string(line) + ": " + broken.error
                               : std::string("broken.inf: ") + broken.error;
    try {
        // Reading and installing both sit inside the try, since some cases are refused by the
        // reader and others by the install.
        host::InfFile inf = host::InfFile::FromText(text, "broken.inf", host::SourceMediaFolder());
        host::InstallFromInf(host(), inf, "USB\\VID_5D2E&PID_0B41", kInstancePath);
        ADD_FAILURE() << broken.what << ": installed";
    } catch (const host::InfError& error) {
        EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected)
            << broken.what << ": " << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packages, InfPackageErrorTest,
    testing::Values(
        BrokenPackage{"a hardware id no model names", "USB\\VID_5D2E&PID_0B41",
                      "USB\\VID_5D2E&PID_0B42", false,
                      "no model names the hardware id USB\\VID_5D2E&PID_0B41"},
        BrokenPackage{"an AddReg naming a section that is missing",
                      "AddReg    = Dmbt.DriverReg,Dmbt.PageServiceReg",
                      "AddReg    = Dmbt.DriverReg,Dmbt.PageServiceRegs", true,
                      "no section [Dmbt.PageServiceRegs]"},
        BrokenPackage{"a quote left open", "GPNVConfig,0x00000000,\"1\"",
                      "GPNVConfig,0x00000000,\"1", true, "a quote is not closed"},
        BrokenPackage{"a string [Strings] lacks", "MCMLFilePath,0x00000000,%PageFolder%",
                      "MCMLFilePath,0x00000000,%PageFoldr%", true,
                      "no string %PageFoldr% in [Strings]"},
        BrokenPackage{"flags this machine does not take", "CNMCMLFile,0x00000000,",
                      "CNMCMLFile,0x00000008,", true, "the flags 0x00000008 are not taken here"},
        BrokenPackage{"a REG_DWORD that is no number", "GPNVConfig,0x00000000,\"1\"",
                      "GPNVConfig,0x00010001,\"one\"", true,
                      "a REG_DWORD value that is not one 32-bit number"},
        BrokenPackage{"a registry root this machine does not take",
                      "HKLM,%PageServiceKey%,GPNVConfig", "HKCU,%PageServiceKey%,GPNVConfig", true,
                      "the registry root \"HKCU\" is not taken here"},
        BrokenPackage{"a file the package does not list", "[Dmbt.ImageFiles]\nLogo.png",
                      "[Dmbt.ImageFiles]\nLogo.gif", true,
                      "no [SourceDisksFiles] entry for Logo.gif"},
        BrokenPackage{"a listed file the package lacks", "Logo.png              = 1,pages",
                      "Logo.png              = 1,gone", true, "the package has no "},
        BrokenPackage{"another signature", "\"$WINDOWS NT$\"", "\"$CHICAGO$\"", true,
                      "the Signature is not \"$WINDOWS NT$\""},
        BrokenPackage{"a section name without its bracket", "[Dmbt.Service]", "[Dmbt.Service", true,
                      "a section name without its ']'"}));

}  // namespace
