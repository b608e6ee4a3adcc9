// A device as the PBDA page service sees it: a KSDEVICE with a zeroed
// DeviceContext and a plug-and-play PDO (whose driver key holds the device
// parameters), the instance key in the registry, and a drive for page files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/device/device_context.h"
#include "host/io/file_system.h"
#include "host/io/io_manager.h"
#include "host/kernel/debug_log.h"
#include "host/kernel/text.h"
#include "host/registry/registry.h"
#include "platform/ks.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_drive.h"

class PbdaDeviceTest : public HostTest {
  protected:
    static constexpr char kInstancePath[] = "USB\\VID_5D2E&PID_0B41\\5&1a2b3c4d&0&1";
    static constexpr char kInstanceKey[] =
        "\\Registry\\Machine\\System\\CurrentControlSet\\PQXRTuner\\ROOT_MEDIA_0000";

    PbdaDeviceTest() : context_(std::make_unique<DeviceContext>()) {
        bus_ = host::CreateDriverObject("\\Driver\\usbhub");
        pdo_ = host::CreateDeviceObject(bus_, 1, 0);
        host::SetInstancePath(pdo_, kInstancePath);
        device_.Context = context_.get();
        device_.PhysicalDeviceObject = pdo_;
        host().files().SetRoot(drive_.root());
    }
    ~PbdaDeviceTest() override { host::DeleteDriverObject(bus_); }

    PKSDEVICE device() { return &device_; }
    DeviceContext& context() { return *context_; }
    host::Registry& registry() { return host().registry(); }
    std::string DriverKey() { return registry().DriverKeyPath(kInstancePath); }
    void SetInstanceValue(const std::string& name, const std::string& text) {
        registry().SetString(kInstanceKey, name, text);
    }

    std::string DebugText() { return host().debug_log().Text(); }
    std::vector<std::string> DebugLines() { return host().debug_log().Lines(); }
    void ClearDebug() { host().debug_log().Clear(); }

    static std::string Utf8(const WCHAR* text) { return host::WideToUtf8(text); }

    TempDrive drive_;

  private:
    std::unique_ptr<DeviceContext> context_;
    KSDEVICE device_{};
    PDRIVER_OBJECT bus_ = nullptr;
    PDEVICE_OBJECT pdo_ = nullptr;
};
