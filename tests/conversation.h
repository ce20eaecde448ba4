// What the tests of a conversation with a controller share: in-process, on
// a clock of the test's own, each test is a table of what the controller
// says and when, what the conversation must write to the port by then, and
// what it must say.
//
//     Connection link = Connected();   // a connection that stays, ready
//     Converse(link, {{20, "", "$X\n", {}, [](Connection& l, GrblTime now) { SendLine(l, "$X", now); }},
//                     {30, "ok\r\n", "", {"$X: ok"}}});
#ifndef CONVERSATION_H
#define CONVERSATION_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "grbl/connection.h"

using namespace std::chrono_literals;

inline const GrblTime START{};
inline constexpr char PORT[] = "/dev/ttyUSB0";
inline constexpr char WELCOME[] = "\r\nGrbl 1.1h ['$' for help]\r\n";
inline constexpr char RESET[] = "\x18";

// A status report in machine positions.
inline std::string Report(const std::string& state, double x = 0, double y = 0, double z = 0,
                          const std::string& more = "") {
    auto number = [](double value) {
        std::string text = std::to_string(value);
        return text.substr(0, text.find('.') + 4);
    };
    return "<" + state + "|MPos:" + number(x) + "," + number(y) + "," + number(z) + "|FS:0,0" + more + ">\r\n";
}

// The answer to $$ of a controller that knows nothing of its travel, with more settings before its ok.
inline std::string Settings(const std::string& more = "") {
    return "$13=0\r\n$20=0\r\n$22=0\r\n$32=0\r\n$110=3000.000\r\n$111=3000.000\r\n$112=1000.000\r\n"
           "$120=200.000\r\n$121=200.000\r\n$122=100.000\r\n$130=300.000\r\n$131=180.000\r\n$132=45.000\r\n" +
           more + "ok\r\n";
}

inline std::string Oks(int n) {
    std::string oks;
    for (int i = 0; i < n; ++i) oks += "ok\r\n";
    return oks;
}

// A program's lines as its text, from the line from up to the line to.
inline std::string Text(const std::vector<std::string>& program, size_t from = 0, size_t to = SIZE_MAX) {
    std::string text;
    for (size_t i = from; i < std::min(to, program.size()); ++i) text += program[i] + "\n";
    return text;
}

// One moment of a conversation: what the person does, then what the
// controller says; what the conversation must have written since the moment
// before, and its news since then, a problem marked with "! ". A news text
// that ends in "..." stands for every text that starts so.
struct Step {
    int ms;
    std::string heard;
    std::string sent;
    std::vector<std::string> news;
    std::function<void(Connection&, GrblTime)> person = {};
};

// What the driver hands the port: all that waits, while the conversation goes on.
inline void Flush(Connection& link, std::string& written) {
    if (!ConnectionOver(link)) written += link.outgoing;
    link.outgoing.clear();
}

// Moves the conversation on to now, waking it whenever it asked to be woken.
inline void WakeUntil(Connection& link, GrblTime now, std::string& written) {
    for (int wakes = 0; wakes < 10'000 && !ConnectionOver(link); ++wakes) {
        GrblTime due = ConnectionWakeAt(link);
        if (due > now) return;
        ConnectionDue(link, due);
        Flush(link, written);
        if (ConnectionWakeAt(link) == due) return;  // nothing more to do then
    }
}

inline std::vector<std::string> TakeNews(Connection& link) {
    std::vector<std::string> news;
    for (const ConnectionNews& n : link.news) news.push_back((n.problem ? "! " : "") + n.text);
    link.news.clear();
    return news;
}

inline bool NewsMatch(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
    if (got.size() != expected.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
        const std::string& e = expected[i];
        bool prefix = e.ends_with("...");
        if (prefix ? !got[i].starts_with(e.substr(0, e.size() - 3)) : got[i] != e) return false;
    }
    return true;
}

inline std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "[" + line + "] ";
    return text;
}

// Holds the conversation of the table with link, as the driver does: what
// waits for the port goes out before anything else comes in.
inline void Converse(Connection& link, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        GrblTime now = START + std::chrono::milliseconds(step.ms);
        std::string written;
        WakeUntil(link, now, written);
        if (step.person) step.person(link, now);
        Flush(link, written);
        if (!step.heard.empty()) ConnectionHeard(link, step.heard, now);
        Flush(link, written);
        ConnectionDue(link, now);
        Flush(link, written);
        EXPECT_EQ(written, step.sent) << "at " << step.ms << " ms";
        std::vector<std::string> news = TakeNews(link);
        EXPECT_TRUE(NewsMatch(news, step.news)) << "at " << step.ms << " ms: " << Join(news);
    }
}

// The start every send shares: the welcome, the state, the settings.
inline std::vector<Step> Opening() {
    return {
        {0, WELCOME, "?", {std::string(PORT) + ": Grbl 1.1h ['$' for help]"}},
        {5, Report("Idle"), "$$\n", {}},
    };
}

inline std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A connection that stays, ready at 10 ms with an idle controller at the origin.
inline Connection Connected() {
    Connection link = NewConnection({}, PORT, START);
    link.stay = true;
    Converse(link, Opening() + std::vector<Step>{{10, Settings(), "", {"connected; the controller is Idle"}}});
    EXPECT_TRUE(ConnectionReady(link));
    return link;
}

#endif
