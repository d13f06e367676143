/*
 * Runs a program with posix_spawnp and collects its output: the child gets the caller's
 * environment with the given overrides, stdin from /dev/null, and stdout and stderr through two
 * pipes that are drained together with poll until both reach end of file, after which the child is
 * reaped for its exit code. The other helpers stand alone: Crlf puts a CR before each LF,
 * MissingTool searches PATH itself, MakeTempDir uses mkdtemp, ListDir reads one directory level,
 * and RemoveTree runs rm -rf through RunProcess.
 */
#include "tests/support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env, const std::string& cwd)
{
    // Every early return hands back this value: exitCode -1 and empty output.
    ProcessResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return result;

    std::map<std::string, std::string> merged;
    // Entries without '=' are skipped. The map sorts by name, so the child's environment comes out
    // in name order.
    for (char** e = environ; *e != nullptr; e++) {
        const char* eq = strchr(*e, '=');
        if (eq != nullptr)
            merged[std::string(*e, (size_t)(eq - *e))] = eq + 1;
    }
    for (const auto& [k, v] : env) {
        // An empty value can only delete a variable; a variable cannot be set to the empty string
        // this way.
        if (v.empty())
            merged.erase(k);
        else
            merged[k] = v;
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged)
        envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    // The copy gives the non-const char* that posix_spawnp's argument array needs, and it lives
    // until the spawn returns.
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // Reading stdin gives the child an immediate end of file instead of blocking on the tester's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or read would never return 0 and the loop below would
    // not end.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    // Both pipes are read as data arrives, so a child that fills one pipe while nobody reads it
    // cannot stall.
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; i++) {
            // POLLHUP counts too, so a hung-up pipe is read once more, returns 0 and is retired. A
            // retired entry has fd -1, which poll ignores.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, (size_t)n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open--;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// "a\nb" becomes "a\r\nb"; an existing "\r\n" becomes "\r\r\n".
std::string Crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    // A file that cannot be opened yields no lines. getline drops the '\n' but keeps any '\r'.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string MissingTool(const std::string& program, const std::string& package)
{
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // The <= bound lets a trailing colon produce one last empty entry. An empty entry means the
    // current directory, so "/usr/bin:" checks /usr/bin and then ".".
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (access((dir + "/" + program).c_str(), X_OK) == 0)
            return "";
        start = end + 1;
    }
    return program + " is missing: install it with `apt-get install " + package +
           "` (or all test tools: `sh scripts/bootstrap.sh test`)";
}

std::string MakeTempDir(const std::string& tag)
{
    const char* base = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the XXXXXX in place, hence the
    // writable NUL-terminated copy. Failure returns "".
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/korvel-test-" +
                          tag + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    return mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
}

std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    // Names come in readdir's order, unsorted.
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

void RemoveTree(const std::string& path)
{
    // The empty check keeps rm -rf from being run on "". Its output and status are ignored.
    if (path.empty())
        return;
    RunProcess({"rm", "-rf", path});
}
