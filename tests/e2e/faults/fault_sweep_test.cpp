// Every allocation and every USB transfer of a scenario's step fails in turn,
// and the device stops answering at each transfer in turn: nothing leaks,
// hangs or breaks a lock or IRQL rule, and the device afterwards works or has
// failed cleanly. The sweep prints its case count per scenario.
#include "tests/e2e/faults/fault_sweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/nodes/demux_requests.h"
#include "tests/e2e/vendor_control/vendor_fixture.h"

namespace e2e {
namespace {

constexpr ULONG kDialogNumber = 7;

// Grows the buffer with zeros until the four bytes fit, then copies the value in host byte order;
// Put32 at offset 8 on an empty buffer leaves 12 bytes.
void Put32(Bytes& bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4, 0);
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// A vendor property on the filter; the request is the header padded to the
// property's size, the data a VendorBuffer.
void VendorProperty(FaultMachine& m, ULONG id, ULONG flags, Bytes data) {
    // The request is VendorBytes(id) bytes, zero except for the KSPROPERTY header copied to its
    // front.
    Bytes request(VendorBytes(id), 0);
    KSPROPERTY header{};
    header.Set = KSPROPSETID_VendorControl;
    header.Id = id;
    header.Flags = flags;
    std::memcpy(request.data(), &header, sizeof header);
    // The outcome is ignored: under a fault the property may fail, and the sweep judges only the
    // device's state afterwards.
    m.graph.filter.Request(IOCTL_KS_PROPERTY, request.data(), static_cast<ULONG>(request.size()),
                           data.data(), static_cast<ULONG>(data.size()));
}

// A node method through the transport pin: KSM_NODE, then `tail`.
void NodeMethod(FaultMachine& m, ULONG node, const GUID& set, ULONG id, const Bytes& tail,
                ULONG output_bytes) {
    Bytes request = NodeMethodRequest(node, set, id, tail);
    // The output is filled with 0xEE, so bytes the driver leaves unwritten are not zero.
    Bytes output(output_bytes, 0xEE);
    m.graph.transport.Request(IOCTL_KS_METHOD, request.data(), static_cast<ULONG>(request.size()),
                              output.data(), output_bytes);
}

void SetNode(FaultMachine& m, ULONG node, const GUID& set, ULONG id, Bytes data) {
    m.graph.transport.SetNodeProperty(node, set, id, data.data(), static_cast<ULONG>(data.size()));
}

// Variant 3 is warm at once, so this preparation downloads no firmware.
void WarmUnitWithGraph(FaultMachine& m) {
    m.PlugUnit(3);
    m.OpenGraphFilter();
    m.CreatePins();
}

// The pages are installed before the unit is plugged, and Subscribe comes last because it does
// nothing unless the filter opened.
void WarmUnitWithServices(FaultMachine& m) {
    m.InstallPages();
    WarmUnitWithGraph(m);
    m.Subscribe();
}

// Each row is a name, the fault-free preparation, the measured step and, where given, a shard
// count; rows without one are swept by a single test.
const SweepScenario kScenarios[] = {
    // The firmware's download makes this the longest sweep by far.
    {"PlugColdToWarm", [](FaultMachine& m) { m.LoadOnly(); },
     [](FaultMachine& m) { m.PlugUnit(1); }, 4},
    {"ResumeFromD3",
     [](FaultMachine& m) {
         m.PlugUnit(3);
         m.PowerTo(PowerDeviceD3);
     },
     [](FaultMachine& m) {
         m.PowerTo(PowerDeviceD0);
         // The 250 ms after D0 keep the resume's later transfers inside the measured step, where
         // they are counted and faulted.
         m.Advance(host::Milliseconds(250));
     }},
    {"FilterAndPins", [](FaultMachine& m) { m.PlugUnit(3); },
     [](FaultMachine& m) {
         m.OpenGraphFilter();
         m.CreatePins();
     }},
    {"TuneAndCommit", WarmUnitWithGraph, [](FaultMachine& m) { m.TuneTo(kCityNewsKhz); }, 2},
    {"CaptureStart",
     [](FaultMachine& m) {
         WarmUnitWithGraph(m);
         m.TuneTo(kCityNewsKhz);
     },
     [](FaultMachine& m) {
         // RunPins sets the transport pin to run before the antenna pin.
         m.RunPins();
         // The first reads are submitted once the bridge has restarted its stream.
         m.Advance(host::Milliseconds(200));
     }},
    {"GpnvMethods", WarmUnitWithServices,
     [](FaultMachine& m) {
         const host::ks::FilterHandle& filter = m.graph.filter;
         m.GetValue(filter, u"PBDA:/NV/Variable/Model Name");
         m.GetValue(filter, kResourcePrefix + u"Diagnostics.mcml");
         m.NameFromIndex(filter, 0);
         m.SetValue(filter, u"PBDA:/NV/Variable/Connector Id", u"7");
         m.UpdateName(filter);
     }},
    {"VendorProperties", WarmUnitWithGraph,
     [](FaultMachine& m) {
         VendorProperty(m, VendorIdDeviceInformation, KSPROPERTY_TYPE_GET,
                        Bytes(VendorBytes(VendorIdDeviceInformation), 0));
         // Fields go in at fixed offsets of a VendorBuffer; Put32 widens the buffer when an offset
         // lies past its end.
         Bytes tune = VendorBuffer(VendorIdTune, 24);
         Put32(tune, 4, kCityNewsKhz);
         Put32(tune, 8, 8);
         VendorProperty(m, VendorIdTune, KSPROPERTY_TYPE_SET, tune);
         VendorProperty(m, VendorIdSignalStatus, KSPROPERTY_TYPE_GET,
                        Bytes(VendorBytes(VendorIdSignalStatus), 0));
         Bytes pids = VendorBuffer(VendorIdPidFilter, 40);
         pids[8] = 1;
         pids[10] = 0x00;
         pids[11] = 0x01;
         VendorProperty(m, VendorIdPidFilter, KSPROPERTY_TYPE_SET, pids);
         Bytes i2c = VendorBuffer(VendorIdI2c, 272);
         Put32(i2c, 8, 0xC0);
         Put32(i2c, 12, 0x05);
         Put32(i2c, 16, 2);
         VendorProperty(m, VendorIdI2c, KSPROPERTY_TYPE_SET, i2c);
         Bytes raw = VendorBuffer(VendorIdRawCommand, 2);
         raw[4] = 0x09;
         VendorProperty(m, VendorIdRawCommand, KSPROPERTY_TYPE_SET, raw);
         Bytes message = VendorBuffer(VendorIdMessage, 1);
         Put32(message, 4, 4);
         VendorProperty(m, VendorIdMessage, KSPROPERTY_TYPE_SET, message);
     },
     2},
    {"EventingAndDebug", WarmUnitWithServices,
     [](FaultMachine& m) {
         const host::ks::FilterHandle& filter = m.graph.filter;
         m.DebugLevel(filter, 3);
         m.SetValue(filter, kSetupMethod, u"", kDialogNumber);
         m.EventData(filter, 256);
         m.EventComplete(filter, 1);
         m.DebugData(filter);
     }},
    {"DemuxNodes", WarmUnitWithServices,
     [](FaultMachine& m) {
         // Across these three writes Put32 grows the empty buffer to 12 bytes.
         Bytes list;
         Put32(list, 0, 8);
         Put32(list, 4, 0x0001'0100);
         Put32(list, 8, 0);
         NodeMethod(m, kMuxNode, KSMETHODSETID_BdaMux, KSMETHOD_BDA_MUX_SETPIDLIST, list, 4);
         NodeMethod(m, kMuxNode, KSMETHODSETID_BdaMux, KSMETHOD_BDA_MUX_GETPIDLIST, {}, 64);
         Bytes tsid;
         Put32(tsid, 0, 0x1234);
         NodeMethod(m, kTsSelectorNode, KSMETHODSETID_BdaTSSelector,
                    KSMETHOD_BDA_TS_SELECTOR_SETTSID, tsid, 8);
         NodeMethod(m, kTsSelectorNode, KSMETHODSETID_BdaTSSelector,
                    KSMETHOD_BDA_TS_SELECTOR_GETTSINFORMATION, {}, 22);
         Bytes map;
         Put32(map, 0, MEDIA_MPEG2_PSI);
         Put32(map, 4, 2);
         Put32(map, 8, 0x100);
         Put32(map, 12, 0x12);
         SetNode(m, kPidFilterNode, KSPROPSETID_BdaPIDFilter, KSPROPERTY_BDA_PIDFILTER_MAP_PIDS,
                 map);
         Bytes unmap;
         Put32(unmap, 0, 1);
         Put32(unmap, 4, 0x100);
         SetNode(m, kPidFilterNode, KSPROPSETID_BdaPIDFilter, KSPROPERTY_BDA_PIDFILTER_UNMAP_PIDS,
                 unmap);
         Bytes section;
         Put32(section, 0, 0x42);
         Put32(section, 4, 7);
         Put32(section, 8, 8);
         // The eight bytes follow the 12-byte header, making a 20-byte property buffer.
         for (uint8_t byte : {0x02, 0xB0, 0x1D, 0x00, 0x01, 0xC1, 0x00, 0x99})
             section.push_back(byte);
         SetNode(m, kTableSectionNode, KSPROPSETID_BdaTableSection, KSPROPERTY_BDA_TABLE_SECTION,
                 section);
     }},
};

// One test's part of a scenario's sweep.
struct SweepShard {
    const SweepScenario* scenario;
    unsigned index;
};

// One entry per shard index of each scenario: with the shard counts of kScenarios that gives 14
// tests, four of them for PlugColdToWarm.
std::vector<SweepShard> AllShards() {
    std::vector<SweepShard> shards;
    for (const SweepScenario& scenario : kScenarios) {
        for (unsigned index = 0; index < scenario.shards; ++index)
            shards.push_back({&scenario, index});
    }
    return shards;
}

// A scenario with several shards gets a suffix such as TuneAndCommit_Shard1of2; one with a single
// shard keeps its bare name.
std::string ShardName(const SweepShard& shard) {
    std::string name = shard.scenario->name;
    if (shard.scenario->shards > 1)
        name += "_Shard" + std::to_string(shard.index + 1) + "of" +
                std::to_string(shard.scenario->shards);
    return name;
}

// Names the shard in gtest's messages instead of dumping its bytes.
void PrintTo(const SweepShard& shard, std::ostream* out) {
    *out << ShardName(shard);
}

class FaultSweepTest : public ::testing::TestWithParam<SweepShard> {};

TEST_P(FaultSweepTest, EveryFaultOfTheStepLeavesADeviceThatWorksOrFailedCleanly) {
    // The result counts the fault-free run, so only more than 1 shows that a fault case ran.
    EXPECT_GT(SweepScenarioFaults(*GetParam().scenario, GetParam().index), 1u)
        << "the step allocated or transferred nothing";
}

// The name generator turns each parameter into its shard name, which is unique across the 14
// tests.
INSTANTIATE_TEST_SUITE_P(Steps, FaultSweepTest, ::testing::ValuesIn(AllShards()),
                         [](const ::testing::TestParamInfo<SweepShard>& info) {
                             return ShardName(info.param);
                         });

}  // namespace
}  // namespace e2e
