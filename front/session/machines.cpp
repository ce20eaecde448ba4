// Finding the machine profile a person names: a file of their own in the
// configuration folder, a built-in, or a file at a path.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <variant>

#include "drawing/machine.h"
#include "front/session/session.h"
#include "quern/quernconsole.h"
#include "quern/quernfile.h"

namespace {

// The largest profile file read; a profile takes about 1 KB.
constexpr size_t MAXPROFILEBYTES = 64 << 10;

// Where a person's own profiles live: $XDG_CONFIG_HOME/penwold, or
// ~/.config/penwold; empty when neither is known.
std::string ProfileFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/penwold";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::string(home) + "/.config/penwold";
    return "";
}

// The profile in the text of the file at path, or why not.
std::variant<Machine, Failure> ReadProfile(const std::string& path, const std::string& text, const std::string& name) {
    ParsedMachine parsed = ParseMachineText(text, name);
    if (const MachineRefusal* refusal = std::get_if<MachineRefusal>(&parsed)) {
        std::string where = refusal->line == 0 ? ""
                                               : ":" + std::to_string(refusal->line) + ":" +
                                                     std::to_string(refusal->column);
        return Failed(EXIT_REFUSED, path + where, refusal->what);
    }
    return std::get<Machine>(std::move(parsed));
}

}  // namespace

std::variant<Machine, Failure> FindMachine(const std::string& name) {
    bool path_given = name.find('/') != std::string::npos;
    std::string folder = ProfileFolder();
    std::string path = path_given ? name : folder.empty() ? "" : folder + "/" + name + ".toml";
    if (!path.empty()) {
        std::variant<std::string, FileFailure> text = LoadFile(path, MAXPROFILEBYTES);
        if (const std::string* read = std::get_if<std::string>(&text)) return ReadProfile(path, *read, name);
        int err = std::get<FileFailure>(text).err;
        if (err == EFBIG)
            return Failed(EXIT_REFUSED, path,
                          "the file is larger than " + std::to_string(MAXPROFILEBYTES >> 10) + " KiB, far beyond any profile");
        if (path_given || err != ENOENT) return Failed(EXIT_REFUSED, path, "", err);
    }
    if (const Machine* built_in = BuiltInMachine(name)) return *built_in;
    std::string file = path.empty() ? "" : " and no file " + path;
    // A name such as pen.toml is more likely a file here than in the folder.
    std::string here = name.ends_with(".toml") ? "; for the file " + name + " here, give ./" + name : "";
    return Failed(EXIT_REFUSED, "", "unknown machine '" + name + "': not built in (" + BuiltInNames() + ")" + file + here);
}
