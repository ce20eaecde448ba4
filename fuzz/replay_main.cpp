// Runs the fuzz target once on each file named on the command line, or on
// every file in each folder named, so that a corpus replays without libFuzzer.
//
// Each input runs in a child process whose temporary folder is one that this
// program made and removes at the end, so an input that breaks the target is
// named, and leaves nothing behind, however the child ended.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

// Runs the target on the bytes of path in a child; true when it came back.
bool Replays(const fs::path& path) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        std::ifstream in(path, std::ios::binary);
        std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        std::exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::fprintf(stderr, "fuzz replay: %s failed (%s %d)\n", path.c_str(),
                 WIFSIGNALED(status) ? "signal" : "status",
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (fs::is_directory(argv[i]))
            for (const auto& entry : fs::directory_iterator(argv[i])) inputs.push_back(entry.path());
        else
            inputs.push_back(argv[i]);
    }
    std::sort(inputs.begin(), inputs.end());

    std::string scratch = (fs::temp_directory_path() / "penwold-replay-XXXXXX").string();
    if (!mkdtemp(scratch.data())) return 1;
    setenv("TMPDIR", scratch.c_str(), 1);
    size_t failed = 0;
    for (const fs::path& path : inputs) failed += !Replays(path);
    fs::remove_all(scratch);

    std::fprintf(stderr, "replayed %zu inputs, %zu failed\n", inputs.size(), failed);
    return inputs.empty() || failed > 0 ? 1 : 0;
}
