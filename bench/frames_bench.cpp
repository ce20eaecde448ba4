// Frame throughput of the editor with its output into a pipe, next to the
// floor: the same bytes written into a pipe one frame per write() call.
//
// The key script has 20,000 keys and leaves about 3,000 points on the table,
// so a frame cost that grew with the table would show. Run with `make bench`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view FRAME_START =
    "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nPenwold CAD";

// 20,000 keys drawn with a fixed seed: 15% spaces, the rest moves and pen flips.
std::string KeyScript() {
    std::string keys;
    uint32_t seed = 12345;
    while (keys.size() < 19999) {
        seed = seed * 1664525u + 1013904223u;
        uint32_t r = (seed >> 16) % 100;
        keys += r < 15 ? ' ' : r < 35 ? 'e' : r < 55 ? 'a' : r < 75 ? 'o' : r < 95 ? ',' : 'p';
    }
    return keys + 'q';
}

// The file holding the key script, made by main.
std::string key_file;

// Reads fd to its end and gives the bytes (or only their count when keep is false).
std::string Drain(int fd, size_t& total, bool keep) {
    std::string bytes;
    static char buf[1 << 16];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        total += static_cast<size_t>(n);
        if (keep) bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

// The number of write system calls an exited, not yet reaped child made.
long WritesOf(pid_t pid) {
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long value = -1;
    while (io >> key >> value)
        if (key == "syscw:") break;
    waitpid(pid, nullptr, 0);
    return value;
}

// Runs the editor on the key script; its output comes back through a pipe.
std::string RunEditor(size_t& total, long& writes, bool keep) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(open(key_file.c_str(), O_RDONLY), 0);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(PENWOLD_BINARY, "penwold", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string bytes = Drain(out[0], total, keep);
    close(out[0]);
    writes = WritesOf(pid);
    return bytes;
}

// The editor's output for the key script cut into its frames (and the final clear).
const std::vector<std::string>& Frames() {
    static std::vector<std::string> frames = [] {
        size_t total = 0;
        long writes = 0;
        std::string out = RunEditor(total, writes, true);
        std::vector<std::string> cut;
        size_t start = 0;
        for (size_t next; (next = out.find(FRAME_START, start + 1)) != std::string::npos; start = next)
            cut.push_back(out.substr(start, next - start));
        cut.push_back(out.substr(start, out.size() - start - 32));
        cut.push_back(out.substr(out.size() - 32));
        return cut;
    }();
    return frames;
}

void BM_Editor(benchmark::State& state) {
    size_t total = 0;
    long writes = 0;
    for (auto _ : state) RunEditor(total, writes, false);
    double frames = static_cast<double>(Frames().size() - 1);
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["writes_per_frame"] = static_cast<double>(writes) / frames;
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

void BM_FloorOneWritePerFrame(benchmark::State& state) {
    const std::vector<std::string>& frames = Frames();
    size_t total = 0;
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0) std::abort();
        pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            for (const std::string& frame : frames)
                if (write(out[1], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) _exit(1);
            _exit(0);
        }
        close(out[1]);
        Drain(out[0], total, false);
        close(out[0]);
        waitpid(pid, nullptr, 0);
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames.size() - 1),
                                                  benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

BENCHMARK(BM_Editor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorOneWritePerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    key_file = "/tmp/penwold-bench-keys-" + std::to_string(getpid());
    std::ofstream(key_file, std::ios::binary) << KeyScript();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(key_file.c_str());
}
