// How the bus reports a transfer's USBD status in the request's NTSTATUS.
#pragma once

#include "host/usb/usb_device_model.h"
#include "platform/usb.h"

namespace host::usb {

NTSTATUS NtStatusFromUsbd(USBD_STATUS status);
inline USBD_STATUS UsbdFromTransferStatus(TransferStatus status) {
    return static_cast<USBD_STATUS>(status);
}

}  // namespace host::usb
