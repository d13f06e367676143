// A test guest's run of one scenario (tests/realstack/run-guest.sh) and what
// it left: the programs' reports and transcripts, and the drive's log of
// every command with its sender.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

// One line of korvel-tcmu-drive's command log.
struct Command {
    std::string comm;
    int pid = -1;
    bool byKorvel = false;
    size_t length = 0;
    std::string cdb;
    std::string dir;
    std::string sum;
    std::string result;   // "good" or "status 02 sense KK/AA/QQ"
    std::string line;
};

// The value of " key=value" in a line; "" when absent.
std::string Field(const std::string& line, const std::string& key);
std::vector<Command> ParseCommands(const std::string& text);
std::string ReadFile(const std::string& path);
std::string Trim(std::string s);

struct Guest {
    std::string dir;
    ProcessResult runner;

    std::string Read(const std::string& name) const;
    // RUN.report as key -> value.
    std::map<std::string, std::string> Report(const std::string& run) const;
    std::vector<Command> Commands(const std::string& drive) const;
    // The commands of korvel's own (by=korvel, or queued and of its shape: ParseCommands).
    std::vector<Command> Korvel(const std::string& drive) const;
    // The value of the run's one sample; "(none)" without one.
    std::string Sample(const std::string& run) const;
};

// Boots the guest for one scenario; its results stay in the build tree
// (build/realstack/out/SCENARIO), its console too. Where several tests check
// one scenario, CTest boots its guest once as their fixture's setup
// (tests/CMakeLists.txt) and names it in KORVEL_BOOTED_GUEST: that guest's
// results are read, not made again.
Guest Boot(const std::string& scenario, int boundSeconds);

#define ASSERT_BOOTED(g)                                                                   \
    ASSERT_EQ((g).runner.exitCode, 0) << (g).runner.out << (g).runner.err                   \
                                      << "\nconsole: " << (g).dir << "/console.log"
