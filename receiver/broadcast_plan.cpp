/*
 * Reads, checks and writes a broadcast plan: a counter start value and a list of multiplexes, each
 * with tuning and register values, reception figures and content. JSON text goes from
 * ParseBroadcastPlan, or from LoadBroadcastPlanFile, which puts the path in front of any error,
 * into BroadcastPlanFromJson. There a Fields walker for each object reads each key with a range
 * check and refuses any key it never looked up. The finished plan then passes
 * ValidateBroadcastPlan, which rechecks the multiplexes' ranges and refuses two multiplexes whose
 * frequencies lie within twice the capture range of each other. Every refusal is a
 * std::runtime_error that names the field path, such as multiplexes[2].pull_in.
 */
#include "receiver/broadcast_plan.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "receiver/air_interface.h"

namespace receiver {

namespace {

using nlohmann::json;

// 0x1FFF is the largest value a 13-bit PID field can hold; the JSON reader and the validator both
// cap PIDs with it.
constexpr uint16_t kHighestPid = 0x1FFF;
constexpr uint32_t kHighestPacketRate = 1000000;
constexpr uint32_t kHighestPullIn = 0x7FFFFFFF;  // half the carrier word's circle
constexpr double kLowestLevelDbm = -130.0;
constexpr double kHighestLevelDbm = 20.0;

// Every reading and validation error goes through here, so messages share the shape "broadcast
// plan: field: reason"; LoadBroadcastPlanFile adds the path in front.
[[noreturn]] void Refuse(const std::string& field, const std::string& why) {
    throw std::runtime_error("broadcast plan: " + field + ": " + why);
}

// Builds the path of a list element: Item("multiplexes", 2) gives multiplexes[2].
std::string Item(const std::string& list, size_t index) {
    return list + "[" + std::to_string(index) + "]";
}

void CheckRange(const std::string& field, double value, double low, double high) {
    // The test is written as a negated conjunction so that a NaN, which fails every comparison, is
    // refused too.
    if (!(value >= low && value <= high)) {
        std::ostringstream why;
        // At the default precision of 6, 4294967295 would print as 4.29497e+09.
        why.precision(12);  // whole 32-bit values print in full
        why << "must be between " << low << " and " << high << " (got " << value << ")";
        Refuse(field, why.str());
    }
}

// Rechecks ranges on any plan, whether built in code or read from JSON; `at` is the path prefix
// for messages. level_dbm and error_rate get their bounds only here, because ReadNumber does not
// check ranges.
void ValidateMultiplex(const Multiplex& mux, const std::string& at) {
    CheckRange(at + ".frequency_khz", mux.frequency_khz, 1, std::numeric_limits<uint32_t>::max());
    CheckRange(at + ".mode_select", mux.mode_select, 0, 2);
    CheckRange(at + ".r18_bit0", mux.r18_bit0, 0, 1);
    CheckRange(at + ".r19_bit0", mux.r19_bit0, 0, 1);
    CheckRange(at + ".pull_in", mux.pull_in, 0, kHighestPullIn);
    CheckRange(at + ".level_dbm", mux.level_dbm, kLowestLevelDbm, kHighestLevelDbm);
    CheckRange(at + ".error_rate", mux.error_rate, 0.0, 1.0);
    CheckRange(at + ".packet_rate", mux.packet_rate, 1, kHighestPacketRate);
    for (size_t i = 0; i < mux.content.pids.size(); ++i) {
        CheckRange(Item(at + ".content.pids", i), mux.content.pids[i], 0, kHighestPid);
    }
}

// --------------------------------------------------------------- reading

// Walks one JSON object, refusing fields nobody asked for once done.
class Fields {
  public:
    // Keeps a reference to the JSON object, so the object must outlive the walker; `at` is the
    // dotted path used in messages and is empty at the top level.
    Fields(const json& object, std::string at) : object_(object), at_(std::move(at)) {
        if (!object_.is_object()) Refuse(Name(), "must be an object");
    }

    // Records the key as seen even when it is absent, so Finish counts every key that was asked
    // about as known.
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

    // `key` serves only the message, and `value` may be any JSON element, which lets
    // ContentFromJson check list items. A float such as 3.0 is refused because is_number_integer
    // is false for it.
    int64_t Integer(const std::string& key, const json& value, int64_t low, int64_t high) {
        if (!value.is_number_integer()) Refuse(Field(key), "must be a whole number");
        // Unsigned numbers past the signed range fail the range check below.
        const int64_t number = value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX
                                   ? INT64_MAX
                                   : value.get<int64_t>();
        // Example: a ninth PID of 9000 gives "multiplexes[0].content.pids[8]: must be between 0
        // and 8191 (got 9000)".
        if (number < low || number > high) {
            Refuse(Field(key), "must be between " + std::to_string(low) + " and " +
                                   std::to_string(high) + " (got " + value.dump() + ")");
        }
        return number;
    }

    // T is the field's own type; the cast loses nothing only while the caller's low and high fit
    // within T. An absent optional key leaves *out at its default.
    template <typename T>
    void Read(const std::string& key, T* out, bool required, int64_t low, int64_t high) {
        const json* value = required ? &Require(key) : Find(key);
        if (value != nullptr) *out = static_cast<T>(Integer(key, *value, low, high));
    }

    // Takes integers and floats alike, with no range check; ValidateMultiplex applies the bounds
    // later. An absent key keeps the default.
    void ReadNumber(const std::string& key, double* out) {
        const json* value = Find(key);
        if (value == nullptr) return;
        if (!value->is_number()) Refuse(Field(key), "must be a number");
        *out = value->get<double>();
    }

    // Must run after every Find, because any key not looked up by then is refused; the error names
    // the first unknown key in the object's iteration order.
    void Finish() const {
        for (const auto& [key, value] : object_.items()) {
            if (std::find(seen_.begin(), seen_.end(), key) == seen_.end()) {
                Refuse(Field(key), "unknown field");
            }
        }
    }

    // Example: with `at` set to multiplexes[1], the key pull_in gives multiplexes[1].pull_in.
    std::string Field(const std::string& key) const { return at_.empty() ? key : at_ + "." + key; }
    std::string Name() const { return at_.empty() ? "plan" : at_; }

  private:
    const json& object_;
    std::string at_;
    std::vector<std::string> seen_;
};

// The largest 32-bit unsigned value, held as a signed number so it can serve as a bound for
// Fields::Integer.
constexpr int64_t kWord = std::numeric_limits<uint32_t>::max();

// Both keys are optional, and a missing name or pids leaves that member empty. Each PID is
// range-checked as it is read, with its message path built from the list index.
MultiplexContent ContentFromJson(const json& value, const std::string& at) {
    MultiplexContent content;
    Fields fields(value, at);
    if (const json* name = fields.Find("name")) {
        if (!name->is_string()) Refuse(fields.Field("name"), "must be a string");
        content.name = name->get<std::string>();
    }
    if (const json* pids = fields.Find("pids")) {
        if (!pids->is_array()) Refuse(fields.Field("pids"), "must be a list");
        for (size_t i = 0; i < pids->size(); ++i) {
            content.pids.push_back(
                static_cast<uint16_t>(fields.Integer(Item("pids", i), (*pids)[i], 0, kHighestPid)));
        }
    }
    fields.Finish();
    return content;
}

// Required and optional keys both go through Fields, so a multiplex object with any other key is
// refused at Finish; optional fields that are absent keep the Multiplex defaults.
Multiplex MultiplexFromJson(const json& value, const std::string& at) {
    Multiplex mux;
    Fields fields(value, at);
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
    fields.Read("packet_rate", &mux.packet_rate, false, 1, kHighestPacketRate);
    // content is optional; its nested path becomes, for example, multiplexes[0].content.
    if (const json* content = fields.Find("content")) {
        mux.content = ContentFromJson(*content, fields.Field("content"));
    }
    fields.Finish();
    return mux;
}

}  // namespace

bool MultiplexContent::operator==(const MultiplexContent& other) const {
    return name == other.name && pids == other.pids;
}

// level_dbm and error_rate are compared exactly as doubles, so values that differ only in the last
// bit are unequal.
bool Multiplex::operator==(const Multiplex& other) const {
    return frequency_khz == other.frequency_khz && mode_select == other.mode_select &&
           r18_bit0 == other.r18_bit0 && r19_bit0 == other.r19_bit0 &&
           carrier_word == other.carrier_word && measured_offset == other.measured_offset &&
           pull_in == other.pull_in && level_dbm == other.level_dbm &&
           error_rate == other.error_rate && packet_rate == other.packet_rate &&
           content == other.content;
}

bool BroadcastPlan::operator==(const BroadcastPlan& other) const {
    return counter_start == other.counter_start && multiplexes == other.multiplexes;
}

// Checks each multiplex on its own, then each unordered pair once; the first pair found too close
// is refused, and the message names the later entry.
void ValidateBroadcastPlan(const BroadcastPlan& plan) {
    for (size_t i = 0; i < plan.multiplexes.size(); ++i) {
        ValidateMultiplex(plan.multiplexes[i], Item("multiplexes", i));
    }
    // One synthesizer setting must never capture two multiplexes.
    const uint64_t spacing_hz = 2 * kCaptureRangeHz;
    for (size_t i = 0; i < plan.multiplexes.size(); ++i) {
        for (size_t j = i + 1; j < plan.multiplexes.size(); ++j) {
            const int64_t a = plan.multiplexes[i].frequency_khz;
            const int64_t b = plan.multiplexes[j].frequency_khz;
            // Works in hertz: the kHz difference times 1000 is compared with the spacing, and a
            // gap exactly equal to the spacing is refused too. With a spacing of 8000 kHz, 474000
            // and 482000 kHz clash, while 474000 and 482001 kHz pass.
            if (static_cast<uint64_t>(std::llabs(a - b)) * 1000 <= spacing_hz) {
                Refuse(Item("multiplexes", j) + ".frequency_khz",
                       std::to_string(b) + " kHz lies within " + std::to_string(spacing_hz / 1000) +
                           " kHz of " + Item("multiplexes", i) + " (" + std::to_string(a) +
                           " kHz)");
            }
        }
    }
}

// counter_start is optional, from 0 to 4294967295. multiplexes is required and must be a list, and
// an empty list is accepted. Errors inside a multiplex surface before unknown top-level keys, and
// both surface before spacing problems.
BroadcastPlan BroadcastPlanFromJson(const json& value) {
    BroadcastPlan plan;
    Fields fields(value, "");
    fields.Read("counter_start", &plan.counter_start, false, 0, kWord);
    const json& list = fields.Require("multiplexes");
    if (!list.is_array()) Refuse("multiplexes", "must be a list");
    for (size_t i = 0; i < list.size(); ++i) {
        plan.multiplexes.push_back(MultiplexFromJson(list[i], Item("multiplexes", i)));
    }
    fields.Finish();
    ValidateBroadcastPlan(plan);
    return plan;
}

// Validates before writing, so an invalid plan throws instead of producing JSON. Every field is
// written, defaults included. measured_offset goes through int32_t, so a stored 4294967295 is
// written as -1, which the reader accepts.
json BroadcastPlanToJson(const BroadcastPlan& plan) {
    ValidateBroadcastPlan(plan);
    json list = json::array();
    for (const Multiplex& mux : plan.multiplexes) {
        list.push_back({
            {"frequency_khz", mux.frequency_khz},
            {"mode_select", mux.mode_select},
            {"r18_bit0", mux.r18_bit0},
            {"r19_bit0", mux.r19_bit0},
            {"carrier_word", mux.carrier_word},
            {"measured_offset", static_cast<int32_t>(mux.measured_offset)},
            {"pull_in", mux.pull_in},
            {"level_dbm", mux.level_dbm},
            {"error_rate", mux.error_rate},
            {"packet_rate", mux.packet_rate},
            {"content", {{"name", mux.content.name}, {"pids", mux.content.pids}}},
        });
    }
    return {{"counter_start", plan.counter_start}, {"multiplexes", std::move(list)}};
}

// Only JSON syntax errors are rewrapped here; content errors arrive from BroadcastPlanFromJson
// already prefixed.
BroadcastPlan ParseBroadcastPlan(const std::string& text) {
    json value;
    try {
        value = json::parse(text);
    } catch (const json::parse_error& error) {
        throw std::runtime_error(std::string("broadcast plan: not JSON: ") + error.what());
    }
    return BroadcastPlanFromJson(value);
}

// Reads the whole file into memory before parsing, and rethrows any runtime_error with the path in
// front, for example "plan.json: broadcast plan: multiplexes[0].frequency_khz: missing".
BroadcastPlan LoadBroadcastPlanFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("broadcast plan: cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    try {
        return ParseBroadcastPlan(text.str());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
}

}  // namespace receiver
