/*
 * Parses the files a guest's run of a scenario leaves under its directory: the drive's command log
 * into Command records, and RUN.report into a key-value map. Every Guest reader goes through Read,
 * so each call reads the file again. Boot either reuses a guest the fixture already booted,
 * judging it by runner.txt, or runs run-guest.sh and keeps that process's result.
 */
#include "tests/realstack/guest.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

std::string Field(const std::string& line, const std::string& key)
{
    // The leading space keeps "len" from matching "xlen=". For "cmd from=sg_inq[42] len=6 ...",
    // Field(line, "len") skips the key plus two characters and returns "6", stopping at the next
    // space or line end.
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 2;
    size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::vector<Command> ParseCommands(const std::string& text)
{
    std::vector<Command> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("cmd ", 0) != 0)
            continue;
        Command c;
        c.line = line;
        std::string from = Field(line, "from");
        // Splitting "sg_inq[42]" at its last '[' gives comm "sg_inq" and pid 42; with no bracket
        // the whole field is the comm and pid stays -1.
        size_t bracket = from.rfind('[');
        c.comm = from.substr(0, bracket);
        c.pid = bracket == std::string::npos ? -1 : atoi(from.c_str() + bracket + 1);
        c.length = (size_t)atoi(Field(line, "len").c_str());
        // A command queued while another is in flight (usb-storage takes one
        // at a time; the kernel's own media poll may be the other) is
        // dispatched later by kblockd's worker, "kworker/N:MH": korvel's
        // are known there by their 12-byte CDBs, which no other sender in
        // the guest uses.
        bool queued = c.comm.rfind("kworker/", 0) == 0 && !c.comm.empty() && c.comm.back() == 'H';
        c.byKorvel = Field(line, "by") == "korvel" || (queued && c.length == 12);
        // The CDB runs from " cdb=" to " dir=", because its bytes are separated by spaces and
        // Field would stop after the first.
        size_t cdb = line.find(" cdb=") + 5;
        c.cdb = line.substr(cdb, line.find(" dir=") - cdb);
        c.dir = Field(line, "dir");
        c.sum = Field(line, "sum");
        size_t arrow = line.find(" -> ") + 4;
        std::string result = line.substr(arrow);
        if (result.rfind("good", 0) == 0)
            c.result = "good";
        else
            c.result = result.substr(0, result.find(" info"));
        out.push_back(c);
    }
    return out;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string Guest::Read(const std::string& name) const
{
    return ReadFile(dir + "/" + name);
}

std::map<std::string, std::string> Guest::Report(const std::string& run) const
{
    std::map<std::string, std::string> r;
    std::istringstream in(Read(run + ".report"));
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at the last '=' lets a key hold '=' itself; lines without one are dropped, and
        // a repeated key keeps its last value.
        size_t eq = line.rfind('=');
        if (eq != std::string::npos)
            r[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return r;
}

std::vector<Command> Guest::Commands(const std::string& drive) const
{
    return ParseCommands(Read(drive + ".commands"));
}

std::vector<Command> Guest::Korvel(const std::string& drive) const
{
    std::vector<Command> k;
    for (const Command& c : Commands(drive))
        if (c.byKorvel)
            k.push_back(c);
    return k;
}

std::string Guest::Sample(const std::string& run) const
{
    // The map is ordered by key, so with several sample keys the alphabetically first one is
    // returned.
    for (const auto& [key, value] : Report(run))
        if (key.rfind("sample ", 0) == 0)
            return value;
    return "(none)";
}

Guest Boot(const std::string& scenario, int boundSeconds)
{
    Guest g;
    g.dir = std::string(KORVEL_BUILD_DIR) + "/realstack/out/" + scenario;
    const char* booted = getenv("KORVEL_BOOTED_GUEST");
    if (booted && scenario == booted) {
        std::string runner = ReadFile(g.dir + "/runner.txt");
        // Only the exact line "runner-exit=0" counts; a missing runner.txt reads as empty and
        // gives exit code 1.
        g.runner.exitCode = runner.find("runner-exit=0\n") != std::string::npos ? 0 : 1;
        g.runner.out = "the guest of " + scenario + " was booted by this test's fixture: " +
                       g.dir + "/runner.txt holds\n" + runner;
        return g;
    }
    g.runner = RunProcess({"sh", std::string(KORVEL_SOURCE_DIR) + "/tests/realstack/run-guest.sh",
                           scenario, g.dir, std::to_string(boundSeconds)});
    return g;
}

