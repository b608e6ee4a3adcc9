// The face a receiver unit shows on the bus. Each re-enumeration and each power
// cycle makes a new face; only the newest one speaks for the unit, an older one
// answers nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "host/usb/usb_device_model.h"

namespace receiver {

class Receiver;

class UsbFace : public host::usb::DeviceModel {
  public:
    UsbFace(std::shared_ptr<Receiver> unit, uint64_t generation);

    void Attach(host::usb::DevicePort* port) override;
    void Detach() override;
    host::usb::ControlAnswer GetDescriptor(uint8_t type, uint8_t index, uint16_t language,
                                           std::vector<uint8_t>* out) override;
    host::usb::ControlAnswer SetConfiguration(uint8_t value) override;
    bool SetInterface(uint8_t interface_number, uint8_t alternate_setting) override;
    void Submit(const host::usb::Transfer& transfer) override;
    void Cancel(uint64_t transfer_id) override;
    std::string Describe() const override;

  private:
    std::shared_ptr<Receiver> unit_;
    const uint64_t generation_;
    host::usb::DevicePort* port_ = nullptr;
};

}  // namespace receiver
