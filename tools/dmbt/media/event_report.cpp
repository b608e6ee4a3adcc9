/*
 * Turns delivered media-center events into aligned text lines and into a JSON array. Detail picks
 * one description per record in a fixed order: a decoded MMI-open record, else the debug text in
 * quotes, else "no data", else the byte count and hex dump. The JSON form always carries the raw
 * hex data and adds the decoded MMI fields and the debug text beside it.
 */
#include "tools/dmbt/media/event_report.h"

#include "tools/dmbt/session/number_words.h"

namespace dmbt {

namespace {

std::string Detail(const DeliveredEvent& event) {
    const PendingRecord& record = event.record;
    if (IsMmiOpen(record.type)) {
        const MmiOpen open = ParseMmiOpen(record.data);
        return "dialog " + std::to_string(open.dialog) + ", request " +
               std::to_string(open.request) + ", dialog type " + GuidText(open.dialog_type) +
               ", url " + open.url;
    }
    if (event.debug_text) return "\"" + *event.debug_text + "\"";
    if (record.data.empty()) return "no data";
    return std::to_string(record.data.size()) + " bytes: " + HexBytes(record.data);
}

}  // namespace

std::string EventsText(const std::vector<DeliveredEvent>& events) {
    std::string text;
    for (const DeliveredEvent& event : events) {
        std::string id = "event " + std::to_string(event.record.id);
        // Pads the id to at least 10 characters so the kinds line up: "event 7" gains three
        // spaces, "event 12345" is left as it is.
        id.resize(std::max<size_t>(id.size(), 10), ' ');
        text += "  " + id + " " + EventKind(event.record.type) + ": " + Detail(event) + "\n";
    }
    // With no events the whole text is the single line "none".
    if (events.empty()) text = "  none\n";
    return text;
}

nlohmann::json EventsJson(const std::vector<DeliveredEvent>& events) {
    nlohmann::json list = nlohmann::json::array();
    for (const DeliveredEvent& event : events) {
        const PendingRecord& record = event.record;
        nlohmann::json item = {{"id", record.id},
                               {"kind", EventKind(record.type)},
                               {"type", GuidText(record.type)},
                               {"data", HexBytes(record.data)}};
        // The decoded fields are added next to "data", which still holds the raw bytes.
        if (IsMmiOpen(record.type)) {
            const MmiOpen open = ParseMmiOpen(record.data);
            item["dialog"] = open.dialog;
            item["request"] = open.request;
            item["dialog_type"] = GuidText(open.dialog_type);
            item["url"] = open.url;
        }
        if (event.debug_text) item["debug_text"] = *event.debug_text;
        list.push_back(item);
    }
    return list;
}

}  // namespace dmbt
