// How fast the sender streams a drawing to a GRBL controller that answers at
// once: the controller double of harness/grbldouble.h, on a pseudo-terminal,
// with every move and answer instant, so that only the sender and the
// terminal set the pace. Measured next to the byte rate of a 115,200-baud
// serial line (11,520 bytes a second), which is what a real controller is
// fed through: the sender must never be the limit.
//
// Each iteration sends the 4,096-point drawing as the plotter's G-code (about
// 8,200 lines) to a fresh double; the time is from the first line's arrival
// to the last one's. The program and the double share one processor core.
// The status reports the sender asks for five times a second go out beside
// the lines: the gaps between two lines with a status request in them are
// measured apart from the other gaps between the lines of two answers (the
// round trips: lines that leave in one write arrive microseconds apart), to
// show that a request never holds a line back.
// Run with `make bench`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "harness/grbldouble.h"
#include "harness/process.h"

namespace {

constexpr double SERIAL_BYTES_PER_SECOND = 115200.0 / 10;  // 8N1: ten bits a byte

// Lines closer than this came in one write.
constexpr double ONE_WRITE_US = 5;

// The drawing: 4,096 points over the whole grid, in the default G-code form.
std::string DrawingFile() {
    static std::string path = [] {
        char name[] = "/tmp/penwold-send-bench-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        std::string text = "G20\nG0 X0 Y0 Z0\n";
        std::mt19937 random(4096);
        std::uniform_int_distribution<int> x(0, 97), y(0, 47), down(0, 1);
        for (int i = 0; i < 4096; ++i)
            text += "G0 X " + std::to_string(x(random)) + " Y " + std::to_string(y(random)) + " Z " +
                    std::to_string(down(random) ? 5 : 0) + "\n";
        text += "G0 X0 Y0 Z0\n";
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

// Keeps this process, and so the program it starts, on the first core it may use.
void UseOneCore() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void BM_StreamToDouble(benchmark::State& state) {
    UseOneCore();
    std::string drawing = DrawingFile();
    double lines = 0, bytes = 0, seconds = 0;
    std::vector<double> round_trips, gaps_with_request;
    for (auto _ : state) {
        GrblDouble grbl;
        GrblDoubleOptions options;
        options.keep_times = true;
        options.on_fault = [](const std::string& what) {
            std::fprintf(stderr, "the controller double: %s\n", what.c_str());
            std::abort();
        };
        if (!StartGrblDouble(grbl, options)) std::abort();
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        Child child = Launch(PENWOLD_BINARY,
                             {.args = {"-m", "plotter", "--send", grbl.path, drawing}, .input = null, .merged = true});
        close(null);
        if (child.pid < 0) std::abort();
        int streams[1] = {child.output};  // the progress, read and dropped
        while (streams[0] >= 0) DrainOnce(streams, -1, [](size_t, std::string_view) {});
        close(child.output);
        int wstatus = 0;
        waitpid(child.pid, &wstatus, 0);
        StopGrblDouble(grbl);
        if (ExitStatus(wstatus) != 0) {
            state.SkipWithError("the sender failed");
            break;
        }
        const GrblDoubleRecord& record = grbl.record;
        double took = record.line_times.back() - record.line_times.front();
        state.SetIterationTime(took);
        seconds += took;
        lines += static_cast<double>(record.line_times.size());
        for (size_t i = 1; i < record.lines.size(); ++i) bytes += static_cast<double>(record.lines[i].size() + 1);
        size_t request = 0;
        for (size_t i = 0; i + 1 < record.line_times.size(); ++i) {
            double from = record.line_times[i], to = record.line_times[i + 1];
            while (request < record.request_times.size() && record.request_times[request] < from) ++request;
            bool asked = request < record.request_times.size() && record.request_times[request] < to;
            double gap = (to - from) * 1e6;
            if (asked) gaps_with_request.push_back(gap);
            else if (gap >= ONE_WRITE_US) round_trips.push_back(gap);
        }
    }
    state.counters["lines_per_s"] = lines / seconds;
    state.counters["bytes_per_s"] = bytes / seconds;
    state.counters["times_115200_baud"] = bytes / seconds / SERIAL_BYTES_PER_SECOND;
    auto most = [](const std::vector<double>& values) {
        return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    };
    state.counters["round_trip_median_us"] = Median(round_trips);
    state.counters["round_trip_max_us"] = most(round_trips);
    state.counters["requests"] = static_cast<double>(gaps_with_request.size());
    state.counters["with_request_median_us"] = Median(gaps_with_request);
    state.counters["with_request_max_us"] = most(gaps_with_request);
}

BENCHMARK(BM_StreamToDouble)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink(DrawingFile().c_str());
    return 0;
}
