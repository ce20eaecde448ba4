// Scratch folders and whole files for tests: a folder is made fresh and empty
// in the temporary folder and removed with everything in it when the test
// ends, passing or failing.
#ifndef SCRATCH_H
#define SCRATCH_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

// A folder that lives as long as this record. Its path is empty when it could
// not be made.
struct ScratchFolder {
    std::filesystem::path path;

    ScratchFolder() {
        std::string name = (std::filesystem::temp_directory_path() / "penwold-test-XXXXXX").string();
        if (mkdtemp(name.data())) path = name;
    }

    ~ScratchFolder() {
        namespace fs = std::filesystem;
        if (path.empty()) return;
        // A test may have closed a folder to its owner; open each one again
        // (before the walk enters it) so that everything can be removed.
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(path, ignored))
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, ignored);
    }

    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWhole(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));
}

#endif
