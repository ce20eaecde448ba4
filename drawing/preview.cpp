// The path preview: an SVG picture of the moves the machine makes.
//
// The grid is shown as on screen, row 0 at the top; each machine position is
// the centre of its cell. The path runs from the origin through every point in
// order and back: a move at the low Z (where the tool works) is drawn solid and
// dark, a move at the high Z dashed and light, and a move that goes down or up
// on the way dotted in a third colour.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "drawing/drawing.h"
#include "drawing/machine.h"
#include "quern/querntext.h"

namespace {

// The layout, in picture units.
constexpr int CELL = 10;                // one grid cell
constexpr int MARGIN = 20;              // left and right of the grid, and below it
constexpr int TOP = 86;                 // above the grid, for the heading and the legend
constexpr int WIDTH = 2 * MARGIN + GRID_COLUMNS * CELL;
constexpr int HEIGHT = TOP + GRID_ROWS * CELL + MARGIN;
constexpr int HEADING_BASELINE = 28;
constexpr int LEGEND_Y = 50;            // the legend's first row of sample strokes
constexpr int LEGEND_ROW = 18;          // from one row of the legend to the next
constexpr int LEGEND_TEXT_DROP = 4;     // from a stroke down to the baseline of its words
constexpr int LEGEND_STROKE = 30;       // the length of a sample stroke
constexpr int LEGEND_GAP = 6;           // between a stroke and its words
constexpr int LEGEND_SECOND = 400;      // where an entry of the second column starts, from the margin
constexpr int GRID_LINE_EVERY = 10;     // cells between the faint grid lines
constexpr int ORIGIN_MARK = 8;          // the side of the square at the origin
constexpr int LABEL_RIGHT = 3;          // a point's label, right of its mark
constexpr int LABEL_ABOVE = 3;          // ... its baseline above the mark
constexpr int LABEL_BELOW = 12;         // ... or below, where above would leave the grid
constexpr int LABEL_STACK = 9;          // between the labels of points in one cell

constexpr std::string_view STYLE = R"(<style>
text { font-family: sans-serif; fill: #222; }
.heading { font-size: 18px; font-weight: bold; }
.legend { font-size: 12px; }
.area { fill: #fff; stroke: #555; }
.grid { fill: none; stroke: #e4e4e4; }
.low, .solid { stroke: #222; stroke-width: 2; }
.high, .dashed { stroke: #9ab; stroke-width: 1.5; stroke-dasharray: 6 4; }
.descent, .rise, .dotted { stroke: #d70; stroke-width: 2; stroke-dasharray: 2 3; }
.origin { fill: none; stroke: #222; }
.point circle { fill: #c30; }
.point text { font-size: 9px; fill: #c30; }
</style>
)";

// The centre of cell (x, y) in picture units.
int PictureX(int32_t x) { return MARGIN + CELL * x + CELL / 2; }
int PictureY(int32_t y) { return TOP + CELL * y + CELL / 2; }

struct Attribute {
    std::string_view name;
    std::string value;
};

Attribute Attr(std::string_view name, int value) { return {name, std::to_string(value)}; }
Attribute Attr(std::string_view name, std::string_view value) { return {name, std::string(value)}; }

// One element, <name a="v">content</name>, or <name a="v"/> without content.
// Values and content are the caller's markup, already escaped.
std::string Element(std::string_view name, std::initializer_list<Attribute> attributes,
                    std::optional<std::string_view> content = std::nullopt) {
    std::string xml = "<" + std::string(name);
    for (const Attribute& a : attributes) xml += " " + std::string(a.name) + "=\"" + a.value + "\"";
    if (!content) return xml + "/>";
    return xml + ">" + std::string(*content) + "</" + std::string(name) + ">";
}

// The length of the UTF-8 character at the front of bytes when XML 1.0 can
// carry it; 0 for control bytes, broken or overlong sequences, surrogates and
// U+FFFE, U+FFFF.
size_t XmlCharLength(std::string_view bytes) {
    size_t length = Utf8Length(bytes);
    auto lead = static_cast<unsigned char>(bytes[0]);
    if (length == 1) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    bool non_character =
        length == 3 && bytes.substr(0, 2) == "\xEF\xBF" && static_cast<unsigned char>(bytes[2]) >= 0xBE;
    return non_character ? 0 : length;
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

// The class that draws a move of the kind.
std::string_view MoveClass(MoveKind kind) {
    switch (kind) {
    case WORK: return "move low";
    case TRAVEL: return "move high";
    case DESCENT: return "move descent";
    case RISE: return "move rise";
    }
    return "move";
}

std::string Line(std::string_view classes, int x1, int y1, int x2, int y2) {
    return Element("line", {Attr("class", classes), Attr("x1", x1), Attr("y1", y1), Attr("x2", x2), Attr("y2", y2)});
}

std::string Text(std::string_view classes, int x, int y, std::string_view xml) {
    return Element("text", {Attr("class", classes), Attr("x", x), Attr("y", y)}, xml);
}

// One entry of the legend: a sample stroke, or none, and its words, in row
// (0 or 1) and column (0 or 1).
std::string LegendEntry(int row, int column, std::string_view stroke, std::string_view words) {
    int x = MARGIN + column * LEGEND_SECOND;
    int y = LEGEND_Y + row * LEGEND_ROW;
    std::string entry;
    if (!stroke.empty()) entry = Line(stroke, x, y, x + LEGEND_STROKE, y) + "\n";
    return entry + Text("legend", x + LEGEND_STROKE + LEGEND_GAP, y + LEGEND_TEXT_DROP, words) + "\n";
}

// The heading and the legend above the grid. A machine's program goes down
// and up at the points themselves, where a ring shows it.
std::string Heading(std::string_view title, bool machine) {
    return Text("heading", MARGIN, HEADING_BASELINE, title) + "\n" +
           LegendEntry(0, 0, "solid", "solid = low Z (tool down, working)") +
           LegendEntry(0, 1, "dashed", "dashed = high Z (tool up)") +
           LegendEntry(1, 0, "dotted",
                       machine ? "dotted ring = the tool goes to work or stops at a point"
                               : "dotted = Z changes on the way (going down or up)") +
           LegendEntry(1, 1, "", "U1, D2... = points in order");
}

// The grid area with a faint line every few cells.
std::string Area() {
    std::string lines;
    for (int x = GRID_LINE_EVERY; x < GRID_COLUMNS; x += GRID_LINE_EVERY)
        lines += "M" + std::to_string(MARGIN + CELL * x) + " " + std::to_string(TOP) + "v" +
                 std::to_string(GRID_ROWS * CELL);
    for (int y = GRID_LINE_EVERY; y < GRID_ROWS; y += GRID_LINE_EVERY)
        lines += "M" + std::to_string(MARGIN) + " " + std::to_string(TOP + CELL * y) + "h" +
                 std::to_string(GRID_COLUMNS * CELL);
    return Element("rect", {Attr("class", "area"), Attr("x", MARGIN), Attr("y", TOP),
                            Attr("width", GRID_COLUMNS * CELL), Attr("height", GRID_ROWS * CELL)}) +
           "\n" + Element("path", {Attr("class", "grid"), Attr("d", lines)}) + "\n";
}

// A ring around the centre of a cell, where the tool goes to work or stops.
constexpr int RING = 5;

// The moves from the origin through every point and back to the origin.
std::string Moves(const std::vector<PathMove>& moves, const Point& origin) {
    std::string svg = Element("rect", {Attr("class", "origin"), Attr("x", PictureX(origin.x) - ORIGIN_MARK / 2),
                                       Attr("y", PictureY(origin.y) - ORIGIN_MARK / 2), Attr("width", ORIGIN_MARK),
                                       Attr("height", ORIGIN_MARK)}) +
                      "\n";
    for (const PathMove& move : moves) {
        bool in_place = move.from == move.to && (move.kind == DESCENT || move.kind == RISE);
        if (in_place)
            svg += Element("circle", {Attr("class", MoveClass(move.kind)), Attr("cx", PictureX(move.to.x)),
                                      Attr("cy", PictureY(move.to.y)), Attr("r", RING), Attr("fill", "none")});
        else
            svg += Line(MoveClass(move.kind), PictureX(move.from.x), PictureY(move.from.y), PictureX(move.to.x),
                        PictureY(move.to.y));
        svg += "\n";
    }
    return svg;
}

// Each point marked with its letter and its number in the order placed. The
// labels of points in one cell stand one above the other, in order, so that
// none hides another.
std::string Points(const std::vector<Point>& points) {
    std::vector<int> labels_in_cell(GRID_COLUMNS * GRID_ROWS);
    std::string svg;
    for (size_t i = 0; i < points.size(); ++i) {
        int x = PictureX(points[i].x);
        int y = PictureY(points[i].y);
        int stacked = LABEL_STACK * labels_in_cell[points[i].y * GRID_COLUMNS + points[i].x]++;
        int label_y = y - LABEL_ABOVE - stacked >= TOP ? y - LABEL_ABOVE - stacked : y + LABEL_BELOW + stacked;
        std::string label = PointLetter(points[i]) + std::to_string(i + 1);
        std::string mark = Element("circle", {Attr("cx", x), Attr("cy", y), Attr("r", "2.5")}) +
                           Text("label", x + LABEL_RIGHT, label_y, label) + "\n";
        svg += Element("g", {Attr("class", "point")}, mark) + "\n";
    }
    return svg;
}

}  // namespace

std::string SvgText(const Drawing& drawing, std::string_view name, const std::optional<Machine>& machine) {
    size_t count = drawing.points.size();
    std::string title = XmlText(name) + ": " + PointCount(count);
    if (machine) title += " for the machine " + XmlText(machine->name);
    std::vector<PathMove> moves =
        machine ? MachinePathMoves(*machine, drawing.points) : PathMoves(drawing.format, drawing.points);
    Point origin = machine ? MachineHome(*machine) : Point{0, 0, 0};
    std::string body = "\n" + Element("title", {}, title) + "\n" + std::string(STYLE) +
                       Heading(title, machine.has_value()) + Area() + Moves(moves, origin) + Points(drawing.points);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
           Element("svg", {Attr("xmlns", "http://www.w3.org/2000/svg"), Attr("width", WIDTH), Attr("height", HEIGHT),
                           Attr("viewBox", "0 0 " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT))},
                   body) +
           "\n";
}

std::string SvgText(const Drawing& drawing, std::string_view name) { return SvgText(drawing, name, std::nullopt); }
