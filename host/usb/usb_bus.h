// The USB bus driver: ports with simulated devices attached, each with its
// physical device object; URB dispatch; pipes; the transfer trace.
#pragma once

namespace host::usb {

class UsbBus {
public:
    UsbBus();
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;
};

}  // namespace host::usb
