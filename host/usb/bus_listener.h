// Who hears about devices coming and going on the bus: the plug-and-play
// manager (host::ks::PnpHarness).
#pragma once

#include "host/usb/usb_trace.h"
#include "platform/kernel.h"

namespace host::usb {

class BusListener {
  public:
    virtual ~BusListener() = default;
    // A device presented itself; `pdo` is its new physical device object.
    virtual void DeviceArrived(PortId port, PDEVICE_OBJECT pdo) = 0;
    // The device behind `pdo` left the bus. Its pending requests have already
    // completed. The PDO stays valid until the listener calls
    // UsbBus::RemovalDone(pdo).
    virtual void DeviceLeft(PortId port, PDEVICE_OBJECT pdo) = 0;
};

}  // namespace host::usb
