#include "host/usb/usb_bus.h"

namespace host::usb {

UsbBus::UsbBus() = default;
UsbBus::~UsbBus() = default;

}  // namespace host::usb
