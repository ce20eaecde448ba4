// Where the screen mode puts things on a terminal of a given size.
#include "front/screen/screenlayout.h"

#include <algorithm>
#include <string>

#include "editor/editor.h"
#include "front/screen/screenmode.h"
#include "front/session/keys.h"
#include "front/session/session.h"
#include "quern/querntext.h"

namespace {

constexpr char PROGRAM[] = "Penwold";
constexpr char SEPARATOR[] = " | ";

// The widest a key list's names take, with the blank after them.
constexpr size_t NAMES_WIDTH = 10;

// The text a binding has on a banner: its fuller one over the whole grid,
// and where the banner has room for keys of a higher rank than its own.
constexpr const char* BannerText(const KeyBinding& binding, bool whole, int rank) {
    return binding.fuller && (whole || rank > binding.rank) ? binding.fuller : binding.banner;
}

// Whether the banner over the whole grid, or the one that keeps the keys up
// to rank, names binding.
constexpr bool OnBanner(const KeyBinding& binding, bool whole, int rank) {
    return binding.banner && (whole ? binding.over_grid : binding.rank <= rank);
}

constexpr size_t GridBannerLength() {
    size_t length = std::char_traits<char>::length(PROGRAM);
    for (const KeyBinding& binding : KEY_BINDINGS)
        if (OnBanner(binding, true, 0))
            length += std::char_traits<char>::length(SEPARATOR) +
                      std::char_traits<char>::length(BannerText(binding, true, 0));
    return length;
}
static_assert(GridBannerLength() <= GRID_COLUMNS, "the banner over the whole grid is no wider than the grid");

// The rank of the keys that the widest banner keeps.
constexpr int HighestRank() {
    int highest = 0;
    for (const KeyBinding& binding : KEY_BINDINGS)
        if (binding.banner) highest = std::max(highest, binding.rank);
    return highest;
}

// The banner over the whole grid, or the one that names the keys up to rank;
// the keys of rank 0 alone go without the program's name.
std::string Banner(bool whole, int rank) {
    std::string banner = whole || rank > 0 ? PROGRAM : "";
    for (const KeyBinding& binding : KEY_BINDINGS) {
        if (!OnBanner(binding, whole, rank)) continue;
        if (!banner.empty()) banner += SEPARATOR;
        banner += BannerText(binding, whole, rank);
    }
    return banner;
}

// Whether the whole grid shows on a terminal of columns by rows, laid out as
// on one of 98 by 51.
bool WholeGridFits(int columns, int rows) { return columns >= GRID_COLUMNS && rows >= SCREEN_ROWS; }

// "0-78": the first and last of the cells on an axis of cells that a view
// from first shows in size screen cells.
std::string ShownRange(int first, int size, int cells) {
    return std::to_string(std::max(first, 0)) + "-" + std::to_string(std::min(first + size, cells) - 1);
}

// The status line in short words, for a terminal too narrow for the line mode's.
std::string ShortStatus() {
    return "Points " + std::to_string(numpoints) + " X " + std::to_string(X) + " Y " + std::to_string(Y) + " step " +
           std::to_string(step) + " pen " + std::to_string(down);
}

}  // namespace

bool TooSmall(int columns, int rows) { return columns < SCREEN_MIN_COLUMNS || rows < SCREEN_MIN_ROWS; }

std::string TooSmallText(int columns, int rows) {
    return "This terminal is " + std::to_string(columns) + " columns by " + std::to_string(rows) +
           " rows; penwold --screen needs " + std::to_string(SCREEN_MIN_COLUMNS) + " by " +
           std::to_string(SCREEN_MIN_ROWS) + ".\nMake it larger, or press q to quit.\n";
}

int Follow(int first, int c, int cells, int size, int margin) {
    if (size >= cells + 2) return -1;  // the grid and both its edges
    if (size >= cells) return 0;       // the grid, and its far edge if there is room
    margin = std::min(margin, (size - 1) / 2);
    first = std::min(first, c - margin);
    first = std::max(first, c + margin - size + 1);
    return std::clamp(first, -1, cells + 1 - size);
}

View ViewFor(int columns, int rows, int message_rows, int left, int top, int margin) {
    if (WholeGridFits(columns, rows)) return {true, 0, 0, columns, GRID_ROWS, SCREEN_GRID_TOP};
    View view{false, 0, 0, columns, rows - SCREEN_GRID_TOP - message_rows, SCREEN_GRID_TOP};
    view.left = Follow(left, X, GRID_COLUMNS, view.columns, margin);
    view.top = Follow(top, Y, GRID_ROWS, view.rows, margin);
    return view;
}

std::string BannerFor(int columns, bool whole) {
    if (whole) return Banner(true, 0);
    for (int rank = HighestRank(); rank > 0; --rank)
        if (std::string banner = Banner(false, rank); Columns(banner) <= columns) return banner;
    return Banner(false, 0);
}

std::string StatusFor(int columns, const View& view, const std::vector<std::string>& machine) {
    std::string status = StatusLine();
    if (view.whole && machine.empty()) return status + MachineOnStatus();
    std::string with_machine = status;
    for (const std::string& part : machine) with_machine += "  " + part;
    // Shorter words where the line mode's status does not fit alone, or
    // leaves too little room for the machine's parts.
    if (Columns(status) > columns || Columns(with_machine) > columns) status = ShortStatus();
    for (const std::string& part : machine) {
        if (Columns(status + "  " + part) > columns) return status;
        status += "  " + part;
    }
    if (view.whole) return status;
    // The columns and rows in view where they fit, and the profile's name
    // after them where it fits too.
    std::string shown = "  cols " + ShownRange(view.left, view.columns, GRID_COLUMNS) + " rows " +
                        ShownRange(view.top, view.rows, GRID_ROWS);
    if (Columns(status + shown) > columns) return status;
    status += shown;
    if (!machine.empty()) return status;
    return Columns(status + MachineOnStatus()) <= columns ? status + MachineOnStatus() : status;
}

int Columns(std::string_view text) {
    int columns = 0;
    for (char c : text) columns += !Utf8Continues(c);
    return columns;
}

size_t BytesInColumns(std::string_view text, int columns) {
    size_t i = 0;
    for (int taken = 0; i < text.size(); ++i)
        if (!Utf8Continues(text[i]) && taken++ == columns) break;
    return i;
}

int MessageRows(int columns, int rows, std::string_view text, bool prompt) {
    if (prompt) return 1;
    int most = WholeGridFits(columns, rows) ? rows - SCREEN_MESSAGE_ROW : MESSAGE_ROWS;
    return std::clamp((Columns(text) + columns - 1) / std::max(columns, 1), 1, most);
}

std::vector<std::string_view> MessageLines(std::string_view text, int columns, int rows) {
    std::vector<std::string_view> lines;
    for (int i = 0; i < rows && !text.empty(); ++i) {
        size_t bytes = BytesInColumns(text, columns);
        lines.push_back(text.substr(0, bytes));
        text.remove_prefix(bytes);
    }
    return lines;
}

std::pair<std::string_view, int> PromptShown(std::string_view text, int columns) {
    int end = Columns(text);
    if (end < columns) return {text, end};
    text.remove_prefix(BytesInColumns(text, end - columns + 1));
    return {text, columns - 1};
}

KeyListPage KeyListFor(int rows, int page) {
    std::vector<std::string> keys;
    for (const KeyBinding& binding : KEY_BINDINGS) {
        if (!binding.names) continue;
        std::string names = binding.names;
        names.resize(std::max(names.size() + 1, NAMES_WIDTH), ' ');
        keys.push_back("  " + names + binding.does);
    }
    return ListFor("Keys", keys, rows, page);
}

KeyListPage ListFor(std::string_view name, const std::vector<std::string>& items, int rows, int page) {
    int per_page = std::max(rows - 1, 1);  // a row for the heading
    int pages = std::max((static_cast<int>(items.size()) + per_page - 1) / per_page, 1);
    page = std::clamp(page, 0, pages - 1);
    std::string heading = std::string(name) + " (any key closes this list):";
    if (pages > 1)
        heading = std::string(name) + ", page " + std::to_string(page + 1) + " of " + std::to_string(pages) +
                  (page + 1 < pages ? " (any key shows more):" : " (any key closes this list):");
    std::vector<std::string> lines = {heading};
    auto first = items.begin() + page * per_page;
    lines.insert(lines.end(), first, first + std::min<std::ptrdiff_t>(per_page, items.end() - first));
    size_t width = heading.size();
    for (const std::string& line : items) width = std::max(width, line.size());
    for (std::string& line : lines) line.resize(width + 1, ' ');
    return {lines, pages};
}
