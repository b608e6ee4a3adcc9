// The built-in air. Each multiplex is placed so that a receiver only locks it
// by one particular way through its search, and a receiver that gets any step
// wrong (a setting, a carrier step, the order of its attempts, its error-rate
// bound) misses it. The search it is meant for:
//   - five settings tried in turn, written here as (mode select, 0x18 bit 0):
//     (2, 0), (0, 0), (1, 1), the last two, (2, 1) and (0, 1), only once a
//     signal was seen; each with two values of 0x19 bit 0;
//   - the first carrier the demodulator measures becomes the base of the carrier
//     words, tried as base, base + 0x113F10 and base + 0x89F88;
//   - with mode select 1, carrier words measured + 240179 and measured - 480358;
//   - lock confirmed by at most one packet in ten in error.
// Frequencies are on the 8 MHz channel raster unless said otherwise; 554 MHz
// is left empty, as is 466 MHz, where a receiver parks its tuner.
//
// Every multiplex is clean (the default carrier to noise), reports measured
// mode 0 and sits well above the receiver's sensitivity, so that only the
// settings and figures named here decide its lock.
#include "receiver/content/default_plan.h"

#include <atomic>
#include <cstdio>

namespace receiver {

namespace {

constexpr uint32_t kCarrierSearchStep = 240179;
constexpr uint32_t kAcquisitionMode1Offset = 0x113F10;
constexpr uint32_t kAcquisitionMode2Offset = 0x89F88;

// Tables, service information, one video and one audio stream.
MultiplexContent Service(const char* name, uint16_t pmt) {
    return {name,
            {0x0000, 0x0010, 0x0011, pmt, static_cast<uint16_t>(pmt + 1),
             static_cast<uint16_t>(pmt + 2)}};
}

Multiplex Mux(uint32_t mhz, uint8_t mode_select, uint8_t r18, uint8_t r19, uint32_t carrier,
              MultiplexContent content) {
    Multiplex mux;
    mux.frequency_khz = mhz * 1000;
    mux.mode_select = mode_select;
    mux.r18_bit0 = r18;
    mux.r19_bit0 = r19;
    mux.carrier_word = carrier;
    mux.content = std::move(content);
    return mux;
}

BroadcastPlan Build() {
    BroadcastPlan plan;
    auto& air = plan.multiplexes;

    // Won by the first setting, (2, 0), with 0x19 bit 0 clear: the first try of
    // the whole search. Mode select 2. On a whole multiple of 6 MHz, so the
    // synthesizer's fraction is zero.
    air.push_back(Mux(474, 2, 0, 0, 0x2D2E6B43, Service("City News", 0x0100)));
    air.back().level_dbm = -52.0;

    // Won by the second setting, (0, 0), but only in its second attempt, with
    // 0x19 bit 0 set. Mode select 0.
    air.push_back(Mux(482, 0, 0, 1, 0x2A69E0D3, Service("Sports", 0x0110)));
    air.back().level_dbm = -58.0;

    // Won by the third setting, (1, 1), in its first attempt, which for mode
    // select 1 sets 0x19 bit 0. Mode select 1.
    air.push_back(Mux(490, 1, 1, 1, 0x2E513270, Service("Movies", 0x0120)));
    air.back().level_dbm = -61.0;

    // Won by the fourth setting, (2, 1): mode select 2 shows the signal under
    // the first setting already, but 0x18 bit 0 must be set. A receiver that
    // stops after the first three settings misses it.
    air.push_back(Mux(498, 2, 1, 0, 0x326A3A45, Service("Music", 0x0130)));
    air.back().level_dbm = -64.0;

    // Won by the fifth setting, (0, 1), seen under the second setting.
    air.push_back(Mux(506, 0, 1, 0, 0x28C5C7FD, Service("Kids", 0x0140)));
    air.back().level_dbm = -57.0;

    // Mode select 1 whose measured carrier is 480358 above the real one: the
    // measured word, and measured + 240179, both miss; only measured - 480358
    // lands within pull-in, and with 0x19 bit 0 clear, so in the second attempt.
    air.push_back(Mux(514, 1, 1, 0, 0x2928B2F3, Service("Weather", 0x0150)));
    air.back().measured_offset = static_cast<uint32_t>(-2 * int64_t{kCarrierSearchStep});
    air.back().level_dbm = -66.0;

    // Mode select 1 measured 240179 below the real carrier: only measured +
    // 240179 decodes, in the first attempt.
    air.push_back(Mux(522, 1, 1, 1, 0x3092F902, Service("Shopping", 0x0160)));
    air.back().measured_offset = kCarrierSearchStep;
    air.back().level_dbm = -63.0;

    // Carrier 0x113F10 above the measured word: nothing with the measured word
    // decodes; the second round of the search (base + 0x113F10) does, with the
    // second setting (0, 0) in its first attempt.
    air.push_back(Mux(530, 0, 0, 0, 0x29818E81, Service("Education", 0x0170)));
    air.back().measured_offset = kAcquisitionMode1Offset;
    air.back().level_dbm = -60.0;

    // Carrier 0x89F88 above the measured word, mode select 2 with 0x18 bit 0
    // set: only the third round (base + 0x89F88) reaches it, and within that
    // round the fourth setting (2, 1), in its second attempt.
    air.push_back(Mux(538, 2, 1, 1, 0x2DD9DC9F, Service("Drama", 0x0180)));
    air.back().measured_offset = kAcquisitionMode2Offset;
    air.back().level_dbm = -62.0;

    // Decodes with the first setting, but one packet in five is in error: a
    // receiver that checks the error rate never calls it locked.
    air.push_back(Mux(546, 2, 0, 0, 0x31531985, Service("Noisy Relay", 0x0190)));
    air.back().error_rate = 0.2;
    air.back().level_dbm = -88.0;

    // Weak, with one packet in twenty in error: within the one-in-ten bound, so
    // it locks, and its signal figures differ from the clean ones.
    air.push_back(Mux(562, 0, 0, 0, 0x28ED9047, Service("Hill Relay", 0x01A0)));
    air.back().error_rate = 0.05;
    air.back().level_dbm = -80.0;

    // Off the raster, 150 kHz above 570 MHz: captured from a synthesizer set to
    // 570 MHz, at a level lowered by the offset.
    air.push_back(Mux(570, 2, 0, 0, 0x301E74E0, Service("Offset Relay", 0x01B0)));
    air.back().frequency_khz += 150;
    air.back().level_dbm = -55.0;

    // The top edge of the tuner's range: still reachable.
    air.push_back(Mux(880, 0, 0, 0, 0x2B6F675C, Service("Top Band", 0x01C0)));
    air.back().level_dbm = -59.0;

    // On the air, but where the tuner cannot synthesize: never detected.
    air.push_back(Mux(440, 2, 0, 0, 0x2899950D, Service("Below Band", 0x01D0)));
    air.push_back(Mux(890, 2, 0, 0, 0x29600A35, Service("Above Band", 0x01E0)));
    return plan;
}

struct BuiltIn {
    std::shared_ptr<const BroadcastPlan> plan;
    ChannelStreams streams;
};

// Null until the built-in plan is made.
std::atomic<const BroadcastPlan*> made_plan{nullptr};

const BuiltIn& TheBuiltIn() {
    static const BuiltIn built_in = [] {
        BroadcastPlan plan = SyntheticBroadcastPlan();
        BuiltIn made;
        made.streams = AttachChannelStreams(&plan, ChannelStreamDirectory());
        if (!made.streams.note.empty()) std::fprintf(stderr, "%s\n", made.streams.note.c_str());
        made.plan = std::make_shared<const BroadcastPlan>(std::move(plan));
        made_plan = made.plan.get();
        return made;
    }();
    return built_in;
}

}  // namespace

BroadcastPlan SyntheticBroadcastPlan() {
    BroadcastPlan plan = Build();
    ValidateBroadcastPlan(plan);
    return plan;
}

std::shared_ptr<const BroadcastPlan> DefaultBroadcastPlan() {
    return TheBuiltIn().plan;
}

bool IsDefaultBroadcastPlan(const BroadcastPlan* plan) {
    return plan != nullptr && plan == made_plan.load();
}

const ChannelStreams& DefaultPlanChannelStreams() {
    return TheBuiltIn().streams;
}

}  // namespace receiver
