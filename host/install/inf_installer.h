// Sets a simulated machine up for one device from an installation package
// (INF), the way the platform's setup would: the models section that names
// the hardware id gives the install section; its AddReg entries fill the
// registry (HKR: the device's driver key; HKLM: the machine's keys) and its
// CopyFiles entries put the files meant for the system drive (directory id
// 24) on the host's drive, in the form InstallPageService stores them.
// Files for the system's own folders (the driver binary) are only checked
// and listed. Include and Needs name sections of the platform's own INFs,
// which come with the platform and are not read here.
#pragma once

#include <string>
#include <vector>

#include "host/install/inf_file.h"

namespace host {

class Host;

// The package beside the page files in the source tree's media folder.
std::string SourceInfPath();

// The 64-bit platform's decoration of models and install sections.
constexpr char kInfPlatformDecoration[] = "NTamd64";

struct InfInterface {
    std::string category;   // the interface class GUID as the INF writes it
    std::string reference;  // the reference string
    std::string section;    // its add-interface section
};

struct InfInstallReport {
    std::string hardware_id;
    std::string description;                // the model's description
    std::string install_section;            // as found, decorated where the INF decorates it
    std::string driver_key;                 // the key HKR stood for
    std::vector<std::string> drive_files;   // written, '/'-separated below the drive's root
    std::vector<std::string> system_files;  // "<dirid>\<name>": for the system's folders
    std::vector<InfInterface> interfaces;
    std::string service;         // the AddService name
    std::string service_binary;  // its ServiceBinary, directory id kept
};

// Installs `hardware_id` (matched without regard to case) for the device
// instance `instance_path`, whose driver key HKR names. Throws InfError naming
// the line: a missing section, a hardware id the INF does not name, a bad
// line, a registry root or flag this machine does not take, a source file the
// package lacks. What was done before the error stays done.
InfInstallReport InstallFromInf(Host& host, const InfFile& inf, const std::string& hardware_id,
                                const std::string& instance_path);
InfInstallReport InstallFromInf(Host& host, const std::string& hardware_id,
                                const std::string& instance_path,
                                const std::string& inf_path = SourceInfPath());

}  // namespace host
