/*
 * Reads, writes and checks broadcast plans. JSON input goes through Fields, which reads each
 * object's keys with type and range checks and refuses any key nobody asked for. MultiplexFromJson
 * and ContentFromJson build each multiplex; then ValidateBroadcastPlan re-checks the values and
 * the spacing between frequencies, and CheckPlanSources opens each named transport file. Writing
 * runs the same validation before producing JSON. Each refusal is a std::runtime_error naming the
 * field path, such as multiplexes[2].pull_in, and the file loader puts the plan's path in front.
 */
#include "receiver/air/broadcast_plan.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "receiver/air/air_interface.h"
#include "receiver/air/plan_json_text.h"
#include "receiver/ts/transport_file.h"

namespace receiver {

namespace {

using nlohmann::json;

// PIDs are 13-bit fields in a transport-stream packet, so 0x1FFF is the largest.
constexpr uint16_t kHighestPid = 0x1FFF;
constexpr uint32_t kHighestPacketRate = 1000000;
constexpr uint32_t kHighestPullIn = 0x7FFFFFFF;  // half the carrier word's circle
constexpr double kLowestLevelDbm = -130.0;
constexpr double kHighestLevelDbm = 20.0;
constexpr double kLowestCnrDb = -20.0;
constexpr double kHighestCnrDb = 100.0;

// Every refusal reads "broadcast plan: <field>: <why>", for example "broadcast plan:
// multiplexes[0].mode_select: must be between 0 and 2 (got 3)".
[[noreturn]] void Refuse(const std::string& field, const std::string& why) {
    throw std::runtime_error("broadcast plan: " + field + ": " + why);
}

// Item("multiplexes", 2) gives "multiplexes[2]".
std::string Item(const std::string& list, size_t index) {
    return list + "[" + std::to_string(index) + "]";
}

void CheckRange(const std::string& field, double value, double low, double high) {
    // Written as a negated in-range test so that NaN, which fails every comparison, is refused as
    // well. Whole 32-bit values are exact in a double.
    if (!(value >= low && value <= high)) {
        std::ostringstream why;
        why.precision(12);  // whole 32-bit values print in full
        why << "must be between " << low << " and " << high << " (got " << value << ")";
        Refuse(field, why.str());
    }
}

void CheckPidCount(const std::string& field, size_t count) {
    if (count > kMaxContentPids) {
        Refuse(field, "must hold at most " + std::to_string(kMaxContentPids) + " PIDs (got " +
                          std::to_string(count) + ")");
    }
}

// One synthesizer setting must never capture two multiplexes. Reports the pair
// a check of every pair in list order would meet first: the lowest index that
// has a later multiplex too close, and the lowest such later one.
void CheckSpacing(const std::vector<Multiplex>& list) {
    // 500 kHz: a synthesizer halfway between two multiplexes 500 kHz apart lies 250 kHz from each,
    // and the capture range includes its edges, so any pair 500 kHz apart or closer is refused.
    const uint64_t spacing_khz = 2 * kCaptureRangeHz / 1000;
    // Sorts list indices by frequency, so neighbours in frequency become neighbours in order; the
    // list itself is not reordered.
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&list](size_t a, size_t b) {
        return list[a].frequency_khz < list[b].frequency_khz;
    });
    auto khz = [&](size_t position) { return uint64_t{list[order[position]].frequency_khz}; };
    // The multiplexes too close to one form a window of the sorted order; both
    // window edges only move up as the frequency does, so the highest list
    // index in each window comes from a monotonic queue.
    size_t first = order.size();  // lowest list index with a later neighbour too close
    size_t first_position = 0;
    size_t low = 0;
    size_t high = 0;             // one past the window
    std::deque<size_t> highest;  // positions in the window, list indices falling
    for (size_t position = 0; position < order.size(); ++position) {
        // Drops positions more than 500 kHz below the current one. Frequencies only rise along the
        // order, so low never passes position.
        while (khz(position) - khz(low) > spacing_khz) {
            if (!highest.empty() && highest.front() == low) highest.pop_front();
            ++low;
        }
        // Admits positions up to 500 kHz above the current one. The current position always joins,
        // so highest is never empty at the test below.
        while (high < order.size() && khz(high) - khz(position) <= spacing_khz) {
            while (!highest.empty() && order[highest.back()] <= order[high]) highest.pop_back();
            highest.push_back(high++);
        }
        const size_t index = order[position];
        // The window's largest list index exceeds this one exactly when some later multiplex lies
        // within 500 kHz. With frequencies 600000, 700000 and 600400 kHz, position 0 holds index 0
        // and its window holds index 2, so first becomes 0.
        if (order[highest.front()] > index && index < first) {
            first = index;
            first_position = position;
        }
    }
    // No pair lies too close.
    if (first == order.size()) return;
    size_t later = order.size();
    // Walks out from first's position on both sides, while within 500 kHz, looking for the lowest
    // later list index. The post-decrement test visits position - 1 down to 0 without wrapping
    // below zero. In the example later becomes 2, and the refusal names
    // multiplexes[2].frequency_khz.
    for (size_t position = first_position;
         position-- > 0 && khz(first_position) - khz(position) <= spacing_khz;) {
        if (order[position] > first) later = std::min(later, order[position]);
    }
    for (size_t position = first_position + 1;
         position < order.size() && khz(position) - khz(first_position) <= spacing_khz;
         ++position) {
        if (order[position] > first) later = std::min(later, order[position]);
    }
    const uint32_t a = list[first].frequency_khz;
    const uint32_t b = list[later].frequency_khz;
    Refuse(Item("multiplexes", later) + ".frequency_khz",
           std::to_string(b) + " kHz lies within " + std::to_string(spacing_khz) + " kHz of " +
               Item("multiplexes", first) + " (" + std::to_string(a) + " kHz)");
}

// Applies the limits that reading enforces, so a plan built in code is held to them too.
// carrier_word and measured_offset go unchecked because reading accepts every 32-bit value for
// them.
void ValidateMultiplex(const Multiplex& mux, const std::string& at) {
    CheckRange(at + ".frequency_khz", mux.frequency_khz, 1, std::numeric_limits<uint32_t>::max());
    CheckRange(at + ".mode_select", mux.mode_select, 0, 2);
    CheckRange(at + ".r18_bit0", mux.r18_bit0, 0, 1);
    CheckRange(at + ".r19_bit0", mux.r19_bit0, 0, 1);
    CheckRange(at + ".pull_in", mux.pull_in, 0, kHighestPullIn);
    CheckRange(at + ".level_dbm", mux.level_dbm, kLowestLevelDbm, kHighestLevelDbm);
    CheckRange(at + ".error_rate", mux.error_rate, 0.0, 1.0);
    CheckRange(at + ".cnr_db", mux.cnr_db, kLowestCnrDb, kHighestCnrDb);
    CheckRange(at + ".measured_mode", mux.measured_mode, 0, kHighestMeasuredMode);
    CheckRange(at + ".packet_rate", mux.packet_rate, 1, kHighestPacketRate);
    CheckRange(at + ".bit_rate", mux.bit_rate, kLowestBitRate, kHighestBitRate);
    CheckPidCount(at + ".content.pids", mux.content.pids.size());
    for (size_t i = 0; i < mux.content.pids.size(); ++i) {
        CheckRange(Item(at + ".content.pids", i), mux.content.pids[i], 0, kHighestPid);
    }
}

// --------------------------------------------------------------- reading

bool IsBeyondIntegers(double value) {
    // 1e20 passes this test and is then refused as out of range; 2.5 and infinity fail it.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    return std::isfinite(value) && std::floor(value) == value && std::fabs(value) >= kTwoTo63;
}

// Walks one JSON object, refusing fields nobody asked for once done.
class Fields {
  public:
    // Keeps a reference to object, which must outlive this Fields. A non-object is refused before
    // any key is read.
    Fields(const json& object, std::string at) : object_(object), at_(std::move(at)) {
        if (!object_.is_object()) Refuse(Name(), "must be an object");
    }

    // Records the key as asked for even when it is absent, so Finish refuses only keys that no
    // reader asked about.
    const json* Find(const std::string& key) {
        seen_.push_back(key);
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    const json& Require(const std::string& key) {
        const json* value = Find(key);
        if (value == nullptr) Refuse(Field(key), "missing");
        return *value;
    }

    // key serves only to name the field in messages, which lets ContentFromJson pass "pids[3]" for
    // one element of a list.
    int64_t Integer(const std::string& key, const json& value, int64_t low, int64_t high) {
        // A whole number past 64 bits reads as a floating-point one: it is out
        // of range rather than fractional.
        if (value.is_number_float() && IsBeyondIntegers(value.get<double>())) {
            Refuse(Field(key), "must be between " + std::to_string(low) + " and " +
                                   std::to_string(high) + " (got " + value.dump() + ")");
        }
        if (!value.is_number_integer()) Refuse(Field(key), "must be a whole number");
        // Unsigned numbers past the signed range fail the range check below.
        const int64_t number = value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX
                                   ? INT64_MAX
                                   : value.get<int64_t>();
        // The unsigned clamp makes, for instance, 2^63 read as INT64_MAX and fail here, while the
        // message still shows the number as written, through dump().
        if (number < low || number > high) {
            Refuse(Field(key), "must be between " + std::to_string(low) + " and " +
                                   std::to_string(high) + " (got " + value.dump() + ")");
        }
        return number;
    }

    // Range-checks before the cast, so the cast only wraps values the range allows past T:
    // measured_offset -1 becomes 4294967295. An absent optional key leaves *out at its default.
    template <typename T>
    void Read(const std::string& key, T* out, bool required, int64_t low, int64_t high) {
        const json* value = required ? &Require(key) : Find(key);
        if (value != nullptr) *out = static_cast<T>(Integer(key, *value, low, high));
    }

    // Accepts integer and floating JSON numbers alike and checks no range; ValidateBroadcastPlan
    // does that once the whole plan has been read.
    void ReadNumber(const std::string& key, double* out) {
        const json* value = Find(key);
        if (value == nullptr) return;
        if (!value->is_number()) Refuse(Field(key), "must be a number");
        *out = value->get<double>();
    }

    // Must run after every Find for this object, or keys read later would be refused as unknown.
    void Finish() const {
        for (const auto& [key, value] : object_.items()) {
            if (std::find(seen_.begin(), seen_.end(), key) == seen_.end()) {
                Refuse(Field(key), "unknown field");
            }
        }
    }

    // At the top level at_ is empty, so fields are named "multiplexes" rather than ".multiplexes".
    std::string Field(const std::string& key) const { return at_.empty() ? key : at_ + "." + key; }
    std::string Name() const { return at_.empty() ? "plan" : at_; }

  private:
    const json& object_;
    std::string at_;
    std::vector<std::string> seen_;
};

constexpr int64_t kWord = std::numeric_limits<uint32_t>::max();

// Both keys are optional. The PID count is checked before any element is read, so an overlong list
// is refused for its length.
MultiplexContent ContentFromJson(const json& value, const std::string& at) {
    MultiplexContent content;
    Fields fields(value, at);
    if (const json* name = fields.Find("name")) {
        if (!name->is_string()) Refuse(fields.Field("name"), "must be a string");
        content.name = name->get<std::string>();
    }
    if (const json* pids = fields.Find("pids")) {
        if (!pids->is_array()) Refuse(fields.Field("pids"), "must be a list");
        CheckPidCount(fields.Field("pids"), pids->size());
        for (size_t i = 0; i < pids->size(); ++i) {
            content.pids.push_back(
                static_cast<uint16_t>(fields.Integer(Item("pids", i), (*pids)[i], 0, kHighestPid)));
        }
    }
    fields.Finish();
    return content;
}

// A relative path is the plan's own: it is taken from the plan's folder.
std::string SourceFromJson(const json& value, const std::string& field,
                           const std::string& base_dir) {
    if (!value.is_string()) Refuse(field, "must be a string");
    const std::filesystem::path path = value.get<std::string>();
    if (path.empty()) Refuse(field, "must name a file");
    // An empty base_dir keeps a relative path relative to the current folder; base_dir "plans"
    // with "a.ts" gives "plans/a.ts".
    if (base_dir.empty() || path.is_absolute()) return path.string();
    return (std::filesystem::path(base_dir) / path).string();
}

Multiplex MultiplexFromJson(const json& value, const std::string& at, const std::string& base_dir) {
    Multiplex mux;
    Fields fields(value, at);
    // Five keys are required; every other key that is absent keeps the default from Multiplex's
    // initialisers.
    fields.Read("frequency_khz", &mux.frequency_khz, true, 1, kWord);
    fields.Read("mode_select", &mux.mode_select, true, 0, 2);
    fields.Read("r18_bit0", &mux.r18_bit0, true, 0, 1);
    fields.Read("r19_bit0", &mux.r19_bit0, true, 0, 1);
    fields.Read("carrier_word", &mux.carrier_word, true, 0, kWord);
    // Offsets read naturally as signed numbers; they wrap like the words.
    fields.Read("measured_offset", &mux.measured_offset, false, -(kWord / 2) - 1, kWord);
    fields.Read("pull_in", &mux.pull_in, false, 0, kHighestPullIn);
    fields.ReadNumber("level_dbm", &mux.level_dbm);
    fields.ReadNumber("error_rate", &mux.error_rate);
    fields.ReadNumber("cnr_db", &mux.cnr_db);
    fields.Read("measured_mode", &mux.measured_mode, false, 0, kHighestMeasuredMode);
    fields.Read("packet_rate", &mux.packet_rate, false, 1, kHighestPacketRate);
    fields.Read("bit_rate", &mux.bit_rate, false, kLowestBitRate, kHighestBitRate);
    if (const json* content = fields.Find("content")) {
        mux.content = ContentFromJson(*content, fields.Field("content"));
    }
    if (const json* source = fields.Find("source")) {
        mux.source = SourceFromJson(*source, fields.Field("source"), base_dir);
    }
    fields.Finish();
    return mux;
}

}  // namespace

bool MultiplexContent::operator==(const MultiplexContent& other) const {
    return name == other.name && pids == other.pids;
}

// Compares every field, the doubles exactly.
bool Multiplex::operator==(const Multiplex& other) const {
    return frequency_khz == other.frequency_khz && mode_select == other.mode_select &&
           r18_bit0 == other.r18_bit0 && r19_bit0 == other.r19_bit0 &&
           carrier_word == other.carrier_word && measured_offset == other.measured_offset &&
           pull_in == other.pull_in && level_dbm == other.level_dbm &&
           error_rate == other.error_rate && cnr_db == other.cnr_db &&
           measured_mode == other.measured_mode && packet_rate == other.packet_rate &&
           bit_rate == other.bit_rate && content == other.content && source == other.source;
}

bool BroadcastPlan::operator==(const BroadcastPlan& other) const {
    return counter_start == other.counter_start && multiplexes == other.multiplexes;
}

// Range errors in any multiplex come before spacing, so a spacing refusal always concerns in-range
// values.
void ValidateBroadcastPlan(const BroadcastPlan& plan) {
    for (size_t i = 0; i < plan.multiplexes.size(); ++i) {
        ValidateMultiplex(plan.multiplexes[i], Item("multiplexes", i));
    }
    CheckSpacing(plan.multiplexes);
}

// Only sources that name a file are opened. The file's own error text is kept, prefixed with the
// multiplex's field.
void CheckPlanSources(const BroadcastPlan& plan) {
    for (size_t i = 0; i < plan.multiplexes.size(); ++i) {
        const std::string& source = plan.multiplexes[i].source;
        if (source.empty()) continue;
        try {
            TransportFile::Open(source);
        } catch (const std::runtime_error& error) {
            Refuse(Item("multiplexes", i) + ".source", error.what());
        }
    }
}

// Refusals come in this order: a bad multiplex before an unknown top-level key, then ranges and
// spacing, and source files last.
BroadcastPlan BroadcastPlanFromJson(const json& value, const std::string& base_dir) {
    BroadcastPlan plan;
    Fields fields(value, "");
    fields.Read("counter_start", &plan.counter_start, false, 0, kWord);
    const json& list = fields.Require("multiplexes");
    if (!list.is_array()) Refuse("multiplexes", "must be a list");
    for (size_t i = 0; i < list.size(); ++i) {
        plan.multiplexes.push_back(MultiplexFromJson(list[i], Item("multiplexes", i), base_dir));
    }
    fields.Finish();
    ValidateBroadcastPlan(plan);
    CheckPlanSources(plan);
    return plan;
}

// Refuses an invalid plan before writing anything; source files are not opened here.
json BroadcastPlanToJson(const BroadcastPlan& plan) {
    ValidateBroadcastPlan(plan);
    json list = json::array();
    for (const Multiplex& mux : plan.multiplexes) {
        // measured_offset is written signed, so 4294967295 comes out as -1, inside the range that
        // reading accepts. content is always written; source only when set.
        json entry = {
            {"frequency_khz", mux.frequency_khz},
            {"mode_select", mux.mode_select},
            {"r18_bit0", mux.r18_bit0},
            {"r19_bit0", mux.r19_bit0},
            {"carrier_word", mux.carrier_word},
            {"measured_offset", static_cast<int32_t>(mux.measured_offset)},
            {"pull_in", mux.pull_in},
            {"level_dbm", mux.level_dbm},
            {"error_rate", mux.error_rate},
            {"cnr_db", mux.cnr_db},
            {"measured_mode", mux.measured_mode},
            {"packet_rate", mux.packet_rate},
            {"bit_rate", mux.bit_rate},
            {"content", {{"name", mux.content.name}, {"pids", mux.content.pids}}},
        };
        if (!mux.source.empty()) entry["source"] = mux.source;
        list.push_back(std::move(entry));
    }
    return {{"counter_start", plan.counter_start}, {"multiplexes", std::move(list)}};
}

BroadcastPlan ParseBroadcastPlan(const std::string& text, const std::string& base_dir) {
    return BroadcastPlanFromJson(ReadPlanJson(text), base_dir);
}

// The plan's folder is the path's parent, which is empty for a bare file name and so means the
// current folder. Errors from parsing get the path in front, as in "plans/a.json: broadcast plan:
// ..."; the cannot-read error already names the path.
BroadcastPlan LoadBroadcastPlanFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("broadcast plan: cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    try {
        return ParseBroadcastPlan(text.str(), std::filesystem::path(path).parent_path().string());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
}

}  // namespace receiver
