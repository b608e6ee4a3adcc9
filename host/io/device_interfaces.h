// Device interfaces: the symbolic links under which clients find a device.
// A name is derived from the PDO's instance path, the interface class and the
// reference string, so the same PDO and class always yield the same name.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace host {

class Verifier;

struct DeviceInterface {
    std::string name;  // "\??\USB#VID_5D2E&PID_0B41#...#{c82357cb-...}"
    GUID interface_class{};
    std::string instance_path;
    bool enabled = false;
};

class DeviceInterfaces {
  public:
    explicit DeviceInterfaces(Verifier& verifier);

    // The platform entry points' work.
    NTSTATUS Register(PDEVICE_OBJECT pdo, const GUID* interface_class, PUNICODE_STRING reference,
                      PUNICODE_STRING symbolic_link);
    NTSTATUS SetState(PUNICODE_STRING symbolic_link, BOOLEAN enable);

    std::vector<DeviceInterface> List() const;
    // The interfaces of a class that are enabled, as a client enumerating them sees.
    std::vector<std::string> EnabledOfClass(const GUID& interface_class) const;

    static std::string GuidText(const GUID& guid);  // "{c82357cb-9b4e-4149-88e1-bfd5d393728d}"

  private:
    Verifier& verifier_;
    mutable std::mutex mutex_;
    std::vector<DeviceInterface> interfaces_;
};

}  // namespace host
