// The path preview: an SVG picture of the moves the machine makes.
//
// The grid is shown as on screen, row 0 at the top; each machine position is
// the centre of its cell. The path runs from the origin through every point in
// order and back: a move at the low Z (where the tool works) is drawn solid and
// dark, a move at the high Z dashed and light.
#include <cstdint>
#include <string>
#include <string_view>

#include "editor/penwold.h"
#include "quern/querntermgrx.h"

namespace {

constexpr int CELL = 10;    // picture units per grid cell
constexpr int LEFT = 20;    // margin left and right of the grid, and below it
constexpr int TOP = 70;     // room above the grid for the heading and the legend
constexpr int WIDTH = 2 * LEFT + RESX * CELL;
constexpr int HEIGHT = TOP + RESY * CELL + LEFT;

constexpr std::string_view STYLE = R"(<style>
text { font-family: sans-serif; fill: #222; }
.heading { font-size: 18px; font-weight: bold; }
.legend { font-size: 12px; }
.area { fill: #fff; stroke: #555; }
.grid { fill: none; stroke: #e4e4e4; }
.low, .solid { stroke: #222; stroke-width: 2; }
.high, .dashed { stroke: #9ab; stroke-width: 1.5; stroke-dasharray: 6 4; }
.origin { fill: none; stroke: #222; }
.point circle { fill: #c30; }
.point text { font-size: 9px; fill: #c30; }
</style>
)";

std::string Num(int value) { return std::to_string(value); }

// The centre of cell (x, y) in picture units.
int PictureX(int32_t x) { return LEFT + CELL * x + CELL / 2; }
int PictureY(int32_t y) { return TOP + CELL * y + CELL / 2; }

// The length of the UTF-8 character at the front of bytes when XML 1.0 can
// carry it; 0 for control bytes, broken or overlong sequences, surrogates and
// U+FFFE, U+FFFF.
size_t XmlCharLength(std::string_view bytes) {
    unsigned char lead = bytes[0];
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead >= 0xF8 || bytes.size() < length) return 0;
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        unsigned char next = bytes[i];
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3F);
    }
    constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code < SMALLEST[length] || code > 0x10FFFF || surrogate || code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

// Any bytes as XML character data: markup characters escaped, and every byte
// XML cannot carry replaced by '?'.
std::string XmlText(std::string_view bytes) {
    std::string text;
    while (!bytes.empty()) {
        size_t length = XmlCharLength(bytes);
        if (length == 0) {
            text += '?';
            length = 1;
        } else if (bytes[0] == '&') {
            text += "&amp;";
        } else if (bytes[0] == '<') {
            text += "&lt;";
        } else if (bytes[0] == '>') {
            text += "&gt;";
        } else if (bytes[0] == '"') {
            text += "&quot;";
        } else if (bytes[0] == '\'') {
            text += "&apos;";
        } else {
            text += bytes.substr(0, length);
        }
        bytes.remove_prefix(length);
    }
    return text;
}

// Whether move i (0 to the number of points) travels at the low Z, where the
// tool works. Move i < n goes to point i, move n back to the origin. A G-code
// line moves X, Y and Z together, so a move runs to its point's Z, and the
// closing home line to Z 0. An OpenSBP jog "J2" moves X and Y only, at the Z
// the point before set (high before the first, after "MH"); the point's own Z
// follows on the spot.
bool TravelsLow(const Drawing& drawing, size_t i) {
    const std::vector<Point>& points = drawing.points;
    if (drawing.format == OPENSBP) return i > 0 && points[i - 1].down == 0;
    return i == points.size() || points[i].down == 0;
}

std::string Line(std::string_view classes, int x1, int y1, int x2, int y2) {
    return "<line class=\"" + std::string(classes) + "\" x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" +
           Num(x2) + "\" y2=\"" + Num(y2) + "\"/>\n";
}

std::string Text(std::string_view classes, int x, int y, std::string_view xml) {
    return "<text class=\"" + std::string(classes) + "\" x=\"" + Num(x) + "\" y=\"" + Num(y) + "\">" +
           std::string(xml) + "</text>\n";
}

// The heading and the legend above the grid.
std::string Heading(std::string_view title) {
    std::string svg = Text("heading", LEFT, 28, title);
    svg += Line("solid", LEFT, 52, LEFT + 30, 52);
    svg += Text("legend", LEFT + 36, 56, "solid = low Z (tool down, working)");
    svg += Line("dashed", LEFT + 290, 52, LEFT + 320, 52);
    svg += Text("legend", LEFT + 326, 56, "dashed = high Z (tool up); U1, D2... = points in order");
    return svg;
}

// The grid area with a faint line every 10 cells.
std::string Area() {
    std::string svg = "<rect class=\"area\" x=\"" + Num(LEFT) + "\" y=\"" + Num(TOP) + "\" width=\"" +
                      Num(RESX * CELL) + "\" height=\"" + Num(RESY * CELL) + "\"/>\n<path class=\"grid\" d=\"";
    for (int x = 10; x < RESX; x += 10) svg += "M" + Num(LEFT + CELL * x) + " " + Num(TOP) + "v" + Num(RESY * CELL);
    for (int y = 10; y < RESY; y += 10) svg += "M" + Num(LEFT) + " " + Num(TOP + CELL * y) + "h" + Num(RESX * CELL);
    return svg + "\"/>\n";
}

// The moves from the origin through every point and back to the origin.
std::string Moves(const Drawing& drawing) {
    std::string svg = "<rect class=\"origin\" x=\"" + Num(PictureX(0) - 4) + "\" y=\"" + Num(PictureY(0) - 4) +
                      "\" width=\"8\" height=\"8\"/>\n";
    Point from{0, 0, 0};
    for (size_t i = 0; i <= drawing.points.size(); ++i) {
        Point to = i < drawing.points.size() ? drawing.points[i] : Point{0, 0, 0};
        svg += Line(TravelsLow(drawing, i) ? "move low" : "move high", PictureX(from.x), PictureY(from.y),
                    PictureX(to.x), PictureY(to.y));
        from = to;
    }
    return svg;
}

// Each point marked with its letter and its number in the order placed. The
// labels of points in one cell stand one above the other, in order, so that
// none hides another.
std::string Points(const std::vector<Point>& points) {
    std::vector<int> labels_in_cell(RESX * RESY);
    std::string svg;
    for (size_t i = 0; i < points.size(); ++i) {
        int x = PictureX(points[i].x);
        int y = PictureY(points[i].y);
        int stacked = 9 * labels_in_cell[points[i].y * RESX + points[i].x]++;
        // Upwards from the point, or downwards where that would leave the grid.
        int label_y = y - 3 - stacked >= TOP ? y - 3 - stacked : y + 12 + stacked;
        std::string label = (points[i].down == 0 ? "U" : "D") + std::to_string(i + 1);
        svg += "<g class=\"point\"><circle cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"2.5\"/>" +
               Text("label", x + 3, label_y, label) + "</g>\n";
    }
    return svg;
}

}  // namespace

std::string SvgText(const Drawing& drawing, std::string_view name) {
    size_t count = drawing.points.size();
    std::string title = XmlText(name) + ": " + std::to_string(count) + (count == 1 ? " point" : " points");
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(WIDTH) + "\" height=\"" + Num(HEIGHT) +
           "\" viewBox=\"0 0 " + Num(WIDTH) + " " + Num(HEIGHT) + "\">\n";
    svg += "<title>" + title + "</title>\n";
    svg += STYLE;
    svg += Heading(title);
    svg += Area();
    svg += Moves(drawing);
    svg += Points(drawing.points);
    return svg + "</svg>\n";
}
