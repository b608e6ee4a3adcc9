/*
 * Draws an SVG bar chart of a scan with one column per channel. Each column has a strength bar,
 * coloured by whether the tuner locked. A locked channel also gets a quality bar beside it and its
 * service names written upward above both. Every element is a string from Format, appended in
 * drawing order, so later elements lie over earlier ones. Figures above 100 are drawn at 100, and
 * the picture widens by kColumn for each channel.
 */
#include "tools/dmbt/scan/band_plot.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "tools/dmbt/report/markup_text.h"

namespace dmbt {

namespace {

// The picture's geometry, in pixels; the figures run from 0 to 100.
constexpr int kLeft = 56;
constexpr int kRight = 24;
constexpr int kTop = 150;    // room for the names above the bars
constexpr int kPlot = 200;   // the height of 100
constexpr int kBottom = 70;  // room for the frequencies below
// Each column holds two kBar bars side by side, centred, with (22 - 16) / 2 = 3 pixels on either
// side.
constexpr int kColumn = 22;
constexpr int kBar = 8;
constexpr int kMostFigure = 100;

constexpr char kStrengthColour[] = "#9aa5b1";
constexpr char kLockedColour[] = "#1f6fb2";
constexpr char kQualityColour[] = "#2e9e4f";

// The attribute lets the compiler check every template against its arguments.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Clamps to 100, then scales to pixels: 50 gives 100 pixels, and 250 gives the full 200.
int Height(uint32_t figure) {
    return static_cast<int>(std::min<uint32_t>(figure, kMostFigure)) * kPlot / kMostFigure;
}

// Named programs are joined with ", " in table order; when none has a name, the tune's multiplex
// text is shown instead.
std::string Names(const ScannedChannel& channel) {
    std::string names;
    for (const ProgramInfo& program : channel.tables.programs) {
        if (!program.name.empty()) names += (names.empty() ? "" : ", ") + program.name;
    }
    return names.empty() ? channel.tune.multiplex : names;
}

}  // namespace

std::string BandPlotSvg(const std::vector<ScannedChannel>& channels, const std::string& title) {
    // Margins plus one column per channel: 3 channels give 56 + 24 + 66 = 146 pixels. The height
    // is always 420, and base is the y of figure 0, since SVG's y grows downward.
    const int width = kLeft + kRight + kColumn * static_cast<int>(channels.size());
    const int height = kTop + kPlot + kBottom;
    const int base = kTop + kPlot;
    std::string svg = Format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
        "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"11\">\n",
        width, height, width, height);
    svg += Format("<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", width, height);
    svg += Format("<text x=\"%d\" y=\"18\" font-size=\"14\" font-weight=\"bold\">%s</text>\n",
                  kLeft, EscapeMarkup(title).c_str());
    svg += Format(
        "<g font-size=\"11\"><rect x=\"%d\" y=\"28\" width=\"10\" height=\"10\" fill=\"%s\"/>"
        "<text x=\"%d\" y=\"37\">strength, no lock</text>"
        "<rect x=\"%d\" y=\"28\" width=\"10\" height=\"10\" fill=\"%s\"/>"
        "<text x=\"%d\" y=\"37\">strength, locked</text>"
        "<rect x=\"%d\" y=\"28\" width=\"10\" height=\"10\" fill=\"%s\"/>"
        "<text x=\"%d\" y=\"37\">quality</text></g>\n",
        kLeft, kStrengthColour, kLeft + 14, kLeft + 130, kLockedColour, kLeft + 144, kLeft + 250,
        kQualityColour, kLeft + 264);
    // The scale: 0, 25, ... 100.
    for (int figure = 0; figure <= kMostFigure; figure += 25) {
        // y shrinks as the figure grows: 0 lands on base (350), 25 on 300 and 100 on 150.
        const int y = base - figure * kPlot / kMostFigure;
        svg += Format(
            "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#dddddd\"/>"
            "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%d</text>\n",
            kLeft, y, width - kRight, y, kLeft - 6, y + 4, figure);
    }
    for (size_t i = 0; i < channels.size(); ++i) {
        const ScannedChannel& channel = channels[i];
        // The 3-pixel inset centres the pair of bars: the third channel (i = 2) starts at 56 + 44
        // + 3 = 103.
        const int x = kLeft + kColumn * static_cast<int>(i) + (kColumn - 2 * kBar) / 2;
        const bool locked = channel.tune.locked;
        const int strength = Height(channel.tune.signal.strength);
        // A bar grows up from base, so its top is base minus its height.
        svg += Format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", x,
                      base - strength, kBar, strength, locked ? kLockedColour : kStrengthColour);
        const double mhz = channel.tune.requested_khz / 1000.0;
        const int label_x = x + kBar;
        // Turned a quarter-turn counter-clockwise and anchored at its end, so the label reads
        // upward and finishes just under the axis. %.3g keeps three significant digits, so 473143
        // kHz shows as "473".
        svg += Format(
            "<text transform=\"translate(%d %d) rotate(-90)\" text-anchor=\"end\">%.3g</text>\n",
            label_x + 4, base + 6, mhz);
        // An unlocked channel stops here, with no quality bar and no names.
        if (!locked) continue;
        const int quality = Height(channel.tune.signal.quality);
        svg += Format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n",
                      x + kBar, base - quality, kBar, quality, kQualityColour);
        // The names begin 6 pixels above the taller of the two bars and, with no text-anchor, run
        // upward from there.
        const int top = base - std::max(strength, quality) - 6;
        svg += Format(
            "<text class=\"locked\" transform=\"translate(%d %d) rotate(-90)\" "
            "font-weight=\"bold\">%s</text>\n",
            label_x + 4, top, EscapeMarkup(Names(channel)).c_str());
    }
    // Centred over the plot's span between the two margins.
    svg += Format("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">channel (MHz)</text>\n",
                  kLeft + (width - kLeft - kRight) / 2, height - 6);
    svg += "</svg>\n";
    return svg;
}

}  // namespace dmbt
