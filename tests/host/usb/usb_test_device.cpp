/*
 * Implements the test device's side of the bus: descriptor answers on endpoint 0, and data
 * transfers matched against the queues the test fills. An IN transfer waits in a per-endpoint
 * queue until Serve pairs it with a queued answer, either during Submit or later when the test
 * queues data. An OUT transfer is recorded and answered either at once or after the configured
 * delay, and that answer can trigger re-enumeration. Cancel withdraws waiting IN transfers, and
 * Serve completes nothing while the device is detached.
 */
#include "tests/host/usb/usb_test_device.h"

#include <algorithm>

#include "platform/usb.h"

namespace usb_test {

using host::usb::ControlAnswer;
using host::usb::TransferResult;
using host::usb::TransferStatus;

std::vector<uint8_t> TestConfigurationDescriptor() {
    std::vector<uint8_t> d = {
        9,    2,    0,
        0,    1,    1,
        0,    0x80, 50,  // configuration 1, one interface
        9,    4,    0,
        0,    0,    0xFF,
        0,    0,    0,  // interface 0, alternate 0: no endpoints
        9,    4,    0,
        1,    4,    0xFF,
        0x12, 0x34, 0,  // interface 0, alternate 1: four endpoints
        7,    5,    kBulkIn,
        2,    0x00, 0x02,
        0,  // bulk IN 512
        7,    5,    kBulkOut,
        2,    0x00, 0x02,
        0,  // bulk OUT 512
        7,    5,    kInterruptIn,
        3,    0x40, 0x00,
        4,  // interrupt IN 64, interval 4
        7,    5,    kIsochIn,
        1,    0x00, 0x04,
        1,  // isochronous IN 1024, interval 1
    };
    // wTotalLength is filled in from the vector's size, 55 bytes here (9 + 9 + 9 + 4 × 7), so
    // adding an endpoint keeps it correct.
    d[2] = static_cast<uint8_t>(d.size());
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

ControlAnswer TestDevice::GetDescriptor(uint8_t type, uint8_t index, uint16_t,
                                        std::vector<uint8_t>* out) {
    // The hook runs before the silent and stall checks, so a test can act even on a request that
    // will get no answer.
    if (on_control) on_control();
    if (silent_) return ControlAnswer::NoAnswer;
    if (std::find(stalled_types_.begin(), stalled_types_.end(), type) != stalled_types_.end())
        return ControlAnswer::Stalled;
    switch (type) {
        // vendor_ and product_ go into bytes 8 to 11 of the device descriptor, low byte first.
        case USB_DEVICE_DESCRIPTOR_TYPE:
            *out = {18,
                    1,
                    0x00,
                    0x02,
                    0xFF,
                    0xFF,
                    0xFF,
                    64,
                    static_cast<uint8_t>(vendor_),
                    static_cast<uint8_t>(vendor_ >> 8),
                    static_cast<uint8_t>(product_),
                    static_cast<uint8_t>(product_ >> 8),
                    0x00,
                    0x01,
                    1,
                    2,
                    0,
                    1};
            return ControlAnswer::Answered;
        case USB_CONFIGURATION_DESCRIPTOR_TYPE:
            *out = TestConfigurationDescriptor();
            return ControlAnswer::Answered;
        case USB_STRING_DESCRIPTOR_TYPE: {
            // Only string index 2 is answered, index 0 included in the stalls; its length is 2 + 2
            // × 4 = 10 bytes, its type is 3, and each character is followed by a zero byte.
            if (index != 2) return ControlAnswer::Stalled;
            std::string text = "TEST";
            out->assign({static_cast<uint8_t>(2 + 2 * text.size()), 3});
            for (char c : text) {
                out->push_back(static_cast<uint8_t>(c));
                out->push_back(0);
            }
            return ControlAnswer::Answered;
        }
        default:
            return ControlAnswer::Stalled;
    }
}

void TestDevice::Submit(const host::usb::Transfer& transfer) {
    submitted.push_back(transfer);
    // IN transfers wait on their endpoint; Serve answers at once if an answer is already queued.
    if (transfer.is_in()) {
        waiting_[transfer.endpoint].push_back(transfer);
        Serve(transfer.endpoint);
        return;
    }
    received.push_back(transfer.out_data);
    TransferResult result;
    // The id and result are captured by value because the answer may run later from the scheduler.
    result.status = stall_out_ ? TransferStatus::Stall : TransferStatus::Success;
    uint64_t id = transfer.id;
    auto answer = [this, id, result] {
        host::usb::DevicePort* port = port_;
        port->Complete(id, result);
        // Re-enumeration starts only after the completion, so the acknowledged OUT transfer still
        // reaches the caller; next_ is moved out, so this happens once.
        if (next_) port->Reenumerate(std::move(next_), reenumerate_delay_ns_);
    };
    // With no delay set, the answer completes inside Submit itself.
    if (out_delay_ns_ == 0)
        answer();
    else
        port_->Schedule(out_delay_ns_, answer, "test device answers OUT");
}

void TestDevice::Cancel(uint64_t id) {
    // The id is recorded even when no waiting IN transfer matches; a matching transfer is removed
    // from whichever endpoint queue holds it.
    cancelled.push_back(id);
    for (auto& [endpoint, queue] : waiting_)
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [id](const host::usb::Transfer& t) { return t.id == id; }),
                    queue.end());
}

void TestDevice::Serve(uint8_t endpoint) {
    auto& waiting = waiting_[endpoint];
    auto& answers = answers_[endpoint];
    // Pairs the oldest waiting transfer with the oldest answer until either queue runs empty;
    // while the device is detached, both queues keep their entries.
    while (port_ != nullptr && !waiting.empty() && !answers.empty()) {
        host::usb::Transfer transfer = waiting.front();
        waiting.pop_front();
        TransferResult result = std::move(answers.front());
        answers.pop_front();
        port_->Complete(transfer.id, std::move(result));
    }
}

}  // namespace usb_test
