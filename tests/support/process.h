// Runs a program and collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;       // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// env entries replace or add variables; an empty value removes one.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {},
                         const std::string& cwd = "");

std::vector<std::string> ReadLines(const std::string& path);

// "" when PROGRAM is on PATH; otherwise one line that names it and the command
// that installs it (the test set: scripts/bootstrap.sh test). Tests that need
// a tool fail with it: REQUIRE_TOOL("faketime", "faketime").
std::string MissingTool(const std::string& program, const std::string& package);
#define REQUIRE_TOOL(program, package)                                         \
    do {                                                                       \
        std::string missing_tool_ = MissingTool(program, package);             \
        if (!missing_tool_.empty())                                            \
            GTEST_FAIL() << missing_tool_;                                     \
    } while (0)

// What the Windows C run-time writes for a text written in text mode.
std::string Crlf(const std::string& text);
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);
