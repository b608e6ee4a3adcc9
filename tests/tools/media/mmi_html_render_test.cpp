// The HTML page dmbt mmi writes, as a browser shows it: Debian's headless
// chromium loads it, and a probe script added for the test writes what the
// browser rendered into the DOM it dumps (the page's visible text, each
// link's address, each image's decoded width). Runs a real process, once.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/report/exit_status.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;

constexpr char kProbe[] =
    "<script>window.addEventListener('load', () => {"
    " const body = document.body;"
    " body.setAttribute('data-text', body.innerText);"
    " body.setAttribute('data-links', Array.from(document.links, link =>"
    "   link.textContent + ' -> ' + link.getAttribute('href')).join(' | '));"
    " body.setAttribute('data-images', Array.from(document.images, image =>"
    "   image.alt + ' ' + image.naturalWidth + 'x' + image.naturalHeight).join(' | '));"
    "});</script>";

std::string Chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (std::filesystem::exists(path)) return path;
    return "";
}

std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    ::pclose(pipe);
    return out;
}

TEST(MmiHtmlRenderTest, ABrowserShowsTheTextTheButtonsAsLinksAndTheImage) {
    const std::string chromium = Chromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";

    const std::string folder = test_support::ScratchDir() + "dmbt_render/";
    std::filesystem::create_directories(folder);
    const std::string page = folder + "setup.html";
    DmbtRun run =
        RunDmbt({"mmi", "setup", "--follow", "cmd=LFILE;filename=Setup.mcml", "-o", page});
    ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.err;
    EXPECT_NE(run.out.find("1 image"), std::string::npos) << run.out;

    std::ifstream in(page, std::ios::binary);
    std::string html(std::istreambuf_iterator<char>(in), {});
    const size_t end = html.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    html.insert(end, kProbe);
    const std::string probe = folder + "probe.html";
    std::ofstream(probe, std::ios::binary) << html;

    const std::string dom =
        // A browser that never finishes loading must not hold the suite up.
        Output("timeout 120 " + chromium +
               " --headless --no-sandbox --disable-gpu --user-data-dir=" + folder +
               "profile --virtual-time-budget=5000 --dump-dom file://" + probe + " 2>/dev/null");
    ASSERT_NE(dom.find("data-text="), std::string::npos) << "the probe did not run:\n" << dom;
    EXPECT_NE(dom.find("DMB-TH receiver setup"), std::string::npos) << dom;
    EXPECT_NE(dom.find("Scan the air for channels, or check where the antenna stands."),
              std::string::npos);
    const std::string command = "PBDA://98CE9729-3A3C-41bd-AAE9-22AC9C237298/GPNVSCMD.do?";
    EXPECT_NE(dom.find("Scan for channels -&gt; " + command + "cmd=SCAN;filename=Scan.mcml"),
              std::string::npos)
        << dom;
    EXPECT_NE(dom.find("Place the antenna -&gt; " + command + "cmd=LFILE;filename=Antenna.mcml"),
              std::string::npos)
        << dom;
    // The image decoded from its inline data: the asset is 4 by 4 pixels.
    EXPECT_NE(dom.find("data-images=\"Logo.png 4x4\""), std::string::npos) << dom;
}

}  // namespace
