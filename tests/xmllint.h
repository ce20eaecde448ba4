// Checks an XML file with xmllint, a real XML parser, for the tests of the
// path preview.
#ifndef XMLLINT_H
#define XMLLINT_H

#include <cstdio>
#include <filesystem>
#include <string>

// What xmllint printed, errors included, and its exit status.
struct LintResult {
    std::string said;
    int status;
};

// Runs xmllint with args on the file at path.
inline LintResult XmlLint(const std::string& args, const std::filesystem::path& path) {
    std::string command = "xmllint " + args + " '" + path.string() + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {"cannot run xmllint", -1};
    std::string said;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) said.append(chunk, got);
    return {said, pclose(pipe)};
}

// The value of an XPath expression on the file at path, without the line end
// xmllint prints after it.
inline std::string XPath(const std::filesystem::path& path, const std::string& expression) {
    std::string value = XmlLint("--xpath \"" + expression + "\"", path).said;
    if (value.ends_with('\n')) value.pop_back();
    return value;
}

#endif
