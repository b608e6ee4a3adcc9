#include "receiver/air/plan_json_text.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace receiver {

namespace {

using nlohmann::json;

// Error id of nlohmann's out_of_range for a number that does not fit a double.
constexpr int kNumberOverflow = 406;

// Builds the document and keeps track of where in it the reader is, so that a
// number the parser cannot hold is reported with its field's name.
class PathTrackingBuilder : public nlohmann::json_sax<json> {
  public:
    json Take() { return std::move(root_); }

    bool null() override { return Put(nullptr); }
    bool boolean(bool value) override { return Put(value); }
    bool number_integer(number_integer_t value) override { return Put(value); }
    bool number_unsigned(number_unsigned_t value) override { return Put(value); }
    bool number_float(number_float_t value, const string_t&) override { return Put(value); }
    bool string(string_t& value) override { return Put(std::move(value)); }
    bool binary(binary_t& value) override { return Put(json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return Open(json::object()); }
    bool key(string_t& value) override {
        open_.back().key = value;
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(json::array()); }
    bool end_array() override { return Close(); }

    bool parse_error(std::size_t, const std::string& last_token,
                     const nlohmann::detail::exception& error) override {
        if (error.id == kNumberOverflow) {
            throw std::runtime_error("broadcast plan: " + Where() + ": number out of range (got " +
                                     last_token + ")");
        }
        throw std::runtime_error(std::string("broadcast plan: not JSON: ") + error.what());
    }

  private:
    struct Level {
        json* container;
        std::string name;  // of the container, as a field path
        std::string key;   // objects: the key of the value being read
    };

    // The path of the value being read now.
    std::string Where() const {
        if (open_.empty()) return "plan";
        const Level& level = open_.back();
        if (level.container->is_array()) {
            return level.name + "[" + std::to_string(level.container->size()) + "]";
        }
        return level.name.empty() ? level.key : level.name + "." + level.key;
    }

    json* Slot() {
        if (open_.empty()) return &root_;
        Level& level = open_.back();
        if (level.container->is_array()) {
            level.container->push_back(nullptr);
            return &level.container->back();
        }
        return &(*level.container)[level.key];
    }

    bool Put(json value) {
        *Slot() = std::move(value);
        return true;
    }

    bool Open(json empty) {
        std::string name = open_.empty() ? std::string() : Where();
        json* slot = Slot();
        *slot = std::move(empty);
        open_.push_back({slot, std::move(name), {}});
        return true;
    }

    bool Close() {
        open_.pop_back();
        return true;
    }

    json root_;
    std::vector<Level> open_;
};

}  // namespace

json ReadPlanJson(const std::string& text) {
    PathTrackingBuilder builder;
    json::sax_parse(text, &builder);
    return builder.Take();
}

}  // namespace receiver
