// The demux nodes a transport output pin controls: PID filter maps, unmaps
// and lists, table sections, the MUX node's PID lists and the TS selector,
// with counts, size fields, node ids and buffer sizes from the input; now and
// then a node, set or id the pin's topology does not have.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_session.h"

namespace {

constexpr int kMaxOperations = 16;
constexpr ULONG kTsSelectorNode = 2;
constexpr ULONG kMuxNode = 5;
constexpr ULONG kTableSectionNode = 6;
constexpr ULONG kPidFilterNode = 7;

ULONG NodeId(FuzzedDataProvider& input, ULONG usual) {
    return input.ConsumeIntegralInRange<int>(0, 7) != 0 ? usual
                                                        : input.ConsumeIntegralInRange<ULONG>(0, 9);
}

ULONG PropertyFlags(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
        case 1:
            return KSPROPERTY_TYPE_SET;
        case 2:
            return KSPROPERTY_TYPE_GET;
        case 3:
            return KSPROPERTY_TYPE_BASICSUPPORT;
        default:
            return input.ConsumeIntegral<ULONG>();
    }
}

// A PID map or unmap (type, count, PIDs), a list, or a table section
// (primary, secondary, length, section bytes), the fields from the input.
void NodeProperty(FuzzedDataProvider& input, const host::ks::PinHandle& pin) {
    const bool table = input.ConsumeBool();
    const GUID& set = table ? KSPROPSETID_BdaTableSection : KSPROPSETID_BdaPIDFilter;
    ULONG node = NodeId(input, table ? kTableSectionNode : kPidFilterNode);
    ULONG id = table ? KSPROPERTY_BDA_TABLE_SECTION
                     : input.ConsumeIntegralInRange<ULONG>(KSPROPERTY_BDA_PIDFILTER_MAP_PIDS,
                                                           KSPROPERTY_BDA_PIDFILTER_LIST_PIDS);
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0) id = input.ConsumeIntegralInRange<ULONG>(0, 8);
    ULONG flags = PropertyFlags(input);
    uint32_t length = fuzz::ConsumeLength(input, {0, 4, 8, 12, 16, 20}, 0x2000);
    std::vector<uint8_t> data(length, 0);
    if (length >= 4) fuzz::PutU32(data, 0, input.ConsumeIntegralInRange<uint32_t>(0, 0x50));
    if (length >= 8)
        fuzz::PutU32(data, 4, input.ConsumeBool() ? input.ConsumeIntegralInRange<uint32_t>(0, 16)
                                                  : input.ConsumeIntegral<uint32_t>());
    if (length >= 12)
        fuzz::PutU32(data, 8,
                     fuzz::ConsumeLength(input, {4, 29, 1391, 1392, 4096}, 0xFFFFFFFF));
    if (length > 12) {
        std::vector<uint8_t> rest = input.ConsumeBytes<uint8_t>(length - 12);
        std::copy(rest.begin(), rest.end(), data.begin() + 12);
    }
    // The topology flag is what makes it a node request; now and then it is missing.
    if (input.ConsumeIntegralInRange<int>(0, 15) != 0) flags |= KSPROPERTY_TYPE_TOPOLOGY;
    fuzz::Send(pin, IOCTL_KS_PROPERTY, fuzz::NodePropertyRequest(node, set, id, flags, {}),
               std::move(data));
}

// A MUX get or set (size field, then items of PID, program and PID type) or
// a TS selector set or get, with a request padded to any length.
void NodeMethod(FuzzedDataProvider& input, const host::ks::PinHandle& pin) {
    const bool mux = input.ConsumeIntegralInRange<int>(0, 2) != 0;
    const GUID& set = mux ? KSMETHODSETID_BdaMux : KSMETHODSETID_BdaTSSelector;
    ULONG node = NodeId(input, mux ? kMuxNode : kTsSelectorNode);
    ULONG id = input.ConsumeIntegralInRange<ULONG>(0, 1);
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0) id = input.ConsumeIntegralInRange<ULONG>(0, 6);
    ULONG flags = KSMETHOD_TYPE_SEND | KSMETHOD_TYPE_TOPOLOGY;
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0) flags = input.ConsumeIntegral<ULONG>();

    std::vector<uint8_t> tail;
    if (mux) {
        uint32_t entries = input.ConsumeIntegralInRange<uint32_t>(0, 12);
        uint32_t size_field = entries * 8;
        if (input.ConsumeIntegralInRange<int>(0, 3) == 0)
            size_field = fuzz::ConsumeLength(input, {0, 8, 800000}, 0xFFFFFFFF);
        fuzz::PutU32(tail, 0, size_field);
        for (uint32_t i = 0; i < entries; ++i) {
            fuzz::PutU32(tail, 4 + 8 * i, input.ConsumeIntegral<uint32_t>());
            fuzz::PutU32(tail, 8 + 8 * i, input.ConsumeBool() ? input.ConsumeIntegralInRange<uint32_t>(0, 4)
                                                              : input.ConsumeIntegral<uint32_t>());
        }
    } else {
        fuzz::PutU32(tail, 0, input.ConsumeIntegral<uint32_t>());
    }
    size_t request_bytes = input.ConsumeIntegralInRange<int>(0, 3) != 0
                               ? 40
                               : input.ConsumeIntegralInRange<size_t>(0, 64);
    std::vector<uint8_t> request =
        fuzz::NodeMethodRequest(node, set, id, flags, tail, request_bytes);
    if (request.size() > request_bytes && request_bytes < sizeof(KSM_NODE) &&
        input.ConsumeBool())
        request.resize(request_bytes);  // a request shorter than its header
    uint32_t output = fuzz::ConsumeLength(input, {0, 4, 8, 12, 22, 27, 28}, 0x1000);
    fuzz::Send(pin, IOCTL_KS_METHOD, request, fuzz::ConsumeBuffer(input, output));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    fuzz::Session& session = fuzz::Session::Get();
    session.Begin();
    {
        host::ks::FilterHandle filter = session.OpenFilter();
        host::ks::PinHandle transport = session.TransportPin(filter);
        // Through the antenna pin the same nodes are not in its topology.
        host::ks::PinHandle antenna;
        if (input.ConsumeIntegralInRange<int>(0, 7) == 0) antenna = session.AntennaPin(filter);
        for (int i = 0; i < kMaxOperations && input.remaining_bytes() > 0; ++i) {
            const host::ks::PinHandle& pin =
                antenna.IsOpen() && input.ConsumeIntegralInRange<int>(0, 3) == 0 ? antenna
                                                                                 : transport;
            if (input.ConsumeBool()) {
                NodeProperty(input, pin);
            } else {
                NodeMethod(input, pin);
            }
        }
        antenna.Close();
        transport.Close();
        filter.Close();
    }
    session.End();
    return 0;
}
