/*
 * Opens the media center's setup or diagnostics dialog on a receiver and reports what it shows.
 * Dialog subscribes and calls the GPNV method, then requires a dialog-requested result, a pending
 * event and an MMI-open record. It fetches the page that record names through GetValue, and can
 * follow a command address, fetch an asset or render the page as HTML. Finally it closes the
 * dialog with a MUX PID list and unsubscribes. Fetch and the checks before the page throw, failing
 * the run. Problems found later go into FilterWork::failure, so the dialog is still closed.
 */
#include "tools/dmbt/commands/mmi_command.h"

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/dmbt/commands/filter_run.h"
#include "tools/dmbt/graph/tuner_graph.h"
#include "tools/dmbt/media/event_report.h"
#include "tools/dmbt/media/html_page.h"
#include "tools/dmbt/media/mcml_page.h"
#include "tools/dmbt/media/media_center.h"
#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/report/output_file.h"
#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/report/status_text.h"
#include "tools/dmbt/session/input_file.h"

namespace dmbt {

namespace {

// An entry the MUX node takes as the end of an open dialog.
constexpr MuxEntry kDialogCloser = {168, 12095, 0};

struct MmiArgs {
    std::string dialog;
    std::string follow;
    std::string asset;
    std::string path;
    uint32_t request = 0;
};

// A command address in full, or the part after the command prefix.
std::string CommandAddress(const std::string& text) {
    // Only the exact prefixes "PBDA:" and "pbda:" mark a full address. E.g.
    // "cmd=LFILE;filename=Setup.mcml" becomes CommandPrefix() followed by that text.
    if (text.rfind("PBDA:", 0) == 0 || text.rfind("pbda:", 0) == 0) return text;
    return CommandPrefix() + text;
}

struct FetchedPage {
    std::string address;
    GpnvString value;
};

// A nonzero result throws, naming the status and its GPNV meaning. An empty text with result 0 is
// returned as a normal page.
FetchedPage Fetch(const MediaCenter& center, const std::string& address) {
    FetchedPage page{address, center.GetValue(address)};
    if (page.value.result != 0)
        throw std::runtime_error("GPNV GetValue of \"" + address + "\": result " +
                                 StatusText(static_cast<NTSTATUS>(page.value.result)) + " (" +
                                 GpnvResultMeaning(page.value.result) + ")");
    return page;
}

std::string PageText(const std::string& heading, const FetchedPage& page) {
    std::string text = heading + " " + page.address + " (" +
                       Counted(page.value.text.size(), "character", "characters") + "):\n";
    // An empty page gets a note instead of lines; the caller decides whether that fails the run.
    if (page.value.text.empty()) return text + "  (empty: no such page file)\n";
    std::string body = page.value.text;
    size_t start = 0;
    // Each line of the page is indented by two spaces. A trailing newline adds no empty line,
    // because the loop stops once start reaches the end: e.g. "a\nb\n" gives just "a" and "b".
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        text += "  " + body.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return text;
}

nlohmann::json PageJson(const FetchedPage& page) {
    return {{"address", page.address}, {"size", page.value.size}, {"text", page.value.text}};
}

FilterWork Dialog(Session& session, const MmiArgs& args, OutputFile* file) {
    FilterWork work;
    TunerGraph graph(session.device());
    MediaCenter center(graph.filter());
    center.Subscribe();

    const bool setup = args.dialog == "setup";
    const std::string method = setup ? kSetupMethod : kDiagnosticsMethod;
    const uint32_t result = center.SetValue(method, "", args.request);
    // Any result other than kDialogRequested means no dialog opened, so there is no event or page
    // to read.
    if (result != kDialogRequested)
        throw std::runtime_error("GPNV SetValue of \"" + method + "\" answered result " +
                                 std::to_string(result) +
                                 ": the dialog is not available (GPNVConfig is \"0\" or missing)");
    if (!center.TakeSignal()) throw std::runtime_error("the dialog raised no pending event");
    const std::vector<DeliveredEvent> opened = center.ReceiveEvents();
    std::optional<MmiOpen> open;
    for (const DeliveredEvent& event : opened)
        if (IsMmiOpen(event.record.type)) open = ParseMmiOpen(event.record.data);
    if (!open) throw std::runtime_error("the pending event carried no MMI-open record");

    work.text = "MMI dialog " + method + ":\n" + FieldLine("result", std::to_string(result)) +
                "Events:\n" + EventsText(opened);
    work.json["method"] = method;
    work.json["result"] = result;
    work.json["opened"] = EventsJson(opened);

    FetchedPage shown = Fetch(center, open->url);
    work.text += PageText("Page", shown);
    work.json["page"] = PageJson(shown);
    // A followed page replaces shown, so the empty-page check and the HTML below use the followed
    // page rather than the first one.
    if (!args.follow.empty()) {
        shown = Fetch(center, CommandAddress(args.follow));
        work.text += PageText("Followed", shown);
        work.json["followed"] = PageJson(shown);
    }

    if (!args.asset.empty()) {
        const FetchedPage asset = Fetch(center, AssetPrefix() + args.asset);
        work.json["asset"] = PageJson(asset);
        std::string bytes;
        // An asset whose text does not decode as base64 is written as the text itself.
        if (!DecodeBase64(asset.value.text, &bytes)) bytes = asset.value.text;
        work.text += FieldLine(
            "asset " + args.asset,
            Counted(asset.value.text.size(), "character", "characters") +
                (file ? ", " + std::to_string(bytes.size()) + " bytes to " + file->path() : ""));
        // The asset fails only when its text is empty. Otherwise, with an output file, Save's
        // returned text becomes the failure.
        if (asset.value.text.empty())
            work.failure = "the asset " + args.asset + " could not be read";
        else if (file)
            work.failure = file->Save(bytes);
    } else if (shown.value.text.empty()) {
        // The driver answers a page file it cannot read with an empty page.
        work.failure =
            "the page " + shown.address + " is empty: its page file is missing or cannot be read";
    } else if (file) {
        // Each image the page names is fetched by name. Images with a nonzero result or empty text
        // are left out of the map, and a name listed twice is stored once.
        const McmlPage page = ParseMcml(shown.value.text);
        std::map<std::string, std::string> images;
        for (const std::string& image : page.images) {
            GpnvString bytes = center.GetValue(image);
            if (bytes.result == 0 && !bytes.text.empty()) images[image] = bytes.text;
        }
        // A file that cannot be written fails the run, but the dialog is
        // still closed as the media center closes it.
        work.failure = file->Save(RenderHtml(page, shown.address, images));
        work.text +=
            FieldLine("html", file->path() + ": " + Counted(page.texts.size(), "text", "texts") +
                                  ", " + Counted(page.buttons.size(), "button", "buttons") + ", " +
                                  Counted(images.size(), "image", "images"));
        work.json["html"] = {{"file", file->path()},
                             {"texts", page.texts.size()},
                             {"buttons", page.buttons.size()},
                             {"images", images.size()}};
    }

    // The media center learns that the dialog ended from a MUX list that
    // carries one of its closing entries.
    center.SetMuxPidList(graph.transport(), {kDialogCloser});
    // Taking the signal clears it, but the closing events are read whether or not it fired. The
    // throws above skip this close; failures kept in work.failure do not.
    center.TakeSignal();
    const std::vector<DeliveredEvent> closed = center.ReceiveEvents();
    work.text += "Closed:\n" + EventsText(closed);
    work.json["closed"] = EventsJson(closed);
    center.Unsubscribe();
    return work;
}

int RunMmi(Invocation& run, const MmiArgs& args) {
    // The output path is checked against the session's files before the receiver is brought up.
    RefuseOneFileTwice(run.options.session, {{"--output", args.path}});
    std::unique_ptr<OutputFile> file;
    // file stays null without --output. It lives until RunOnReceiver returns, because the lambda
    // captures it by reference within this call.
    if (!args.path.empty()) file = std::make_unique<OutputFile>("--output", args.path);
    return RunOnReceiver(run, [&](Session& session) { return Dialog(session, args, file.get()); });
}

}  // namespace

void AddMmiCommand(CommandSet& commands) {
    auto args = std::make_shared<MmiArgs>();
    CLI::App& command = commands.Add(
        "mmi", "open the setup or diagnostics dialog as the media center does and show its page",
        [args](Invocation& run) { return RunMmi(run, *args); });
    command.add_option("DIALOG", args->dialog, "setup or diagnostics")
        ->required()
        ->check(CLI::IsMember({"setup", "diagnostics"}));
    command.add_option(
        "--follow", args->follow,
        "a command address to fetch after the page (or what follows \"GPNVSCMD.do?\", "
        "e.g. \"cmd=LFILE;filename=Setup.mcml\")");
    command.add_option("--asset", args->asset, "an image asset to fetch (e.g. Logo.png)");
    command.add_option("-o,--output", args->path,
                       "write the page shown as HTML, or with --asset the asset's bytes");
    command.add_option("--request", args->request, "the dialog request the method passes on");
}

}  // namespace dmbt
