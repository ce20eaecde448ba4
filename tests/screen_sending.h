// What the tests of the screen mode at a GRBL controller share: the program
// on a pseudo-terminal read back cell by cell through libvterm, the
// controller as the double of harness/grbldouble.h on a pseudo-terminal of
// its own, and the message line, the drawing and the tool's mark as the
// screen shows them.
//
//     class ScreenReadying : public ScreenAndGrbl {};
//     GrblDouble& grbl = StartDouble();
//     Start({"--screen", "-m", "plotter", "--port", grbl.path});
//     Type(run, "c");
//     ASSERT_TRUE(MessageIs("connected; the controller is Idle")) << Message();
#ifndef SCREEN_SENDING_H
#define SCREEN_SENDING_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/run_screen.h"
#include "tests/sending.h"

struct ScreenAndGrbl : SendTest {
    // The whole grid and three rows of message below it, so that the
    // longest message shows whole.
    static constexpr int ROWS = 53;
    static constexpr int COLUMNS = 98;
    static constexpr int MESSAGE_ROW = 50;
    static constexpr char TOOL = '@';

    ScreenRun run;

    void TearDown() override {
        Stop(run);
        SendTest::TearDown();
    }

    // Starts the program with args and waits for the screen mode's first
    // frame, drawn whole.
    void Start(const std::vector<std::string>& args, const std::function<void()>& before_exec = nullptr) {
        StartOnScreen(run, dir, args, ROWS, COLUMNS, "", before_exec);
        ASSERT_TRUE(WaitFor(run, [&] { return Row(run, 1).starts_with("Number of Points: "); })) << Row(run, 0);
        while (Pump(run, 20)) {}
    }

    // The message line, all its rows as one text.
    std::string Message() {
        std::string text;
        for (int row = MESSAGE_ROW; row < ROWS; ++row) {
            std::string shown = Row(run, row);
            text += shown + std::string(COLUMNS - shown.size(), ' ');
        }
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    bool MessageIs(const std::string& text) {
        return WaitFor(run, [&] { return Message() == text; });
    }
    bool MessageHas(const std::string& part) {
        return WaitFor(run, [&] { return Has(Message(), part); });
    }

    // What shows of the drawing: the status line and every row of the grid.
    std::vector<std::string> DrawingShown() {
        std::vector<std::string> rows;
        for (int row = 1; row < MESSAGE_ROW; ++row) rows.push_back(Row(run, row));
        return rows;
    }

    // The grid cell where the tool's mark stands, or nothing.
    std::optional<Point> ToolMark() {
        for (int y = 0; y < GRID_ROWS; ++y)
            for (int x = 0; x < GRID_COLUMNS; ++x)
                if (CellAt(run, y + 2, x) == TOOL) return Point{x, y, 0};
        return std::nullopt;
    }
};

#endif
