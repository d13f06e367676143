// The run's record in the system log, from the real Linux programs: each run
// leaves one syslog line under the identifier "korvel", read here from a
// private /dev/log socket (tests/support/private-dev-log.sh).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

const std::string kDir = KORVEL_BUILD_DIR;
const std::string kSupport = std::string(KORVEL_SOURCE_DIR) + "/tests/support/";

// A datagram socket standing in for the system log's.
class LogSocket {
public:
    LogSocket()
    {
        dir_ = MakeTempDir("devlog");
        path_ = dir_ + "/log";
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        bound_ = fd_ >= 0 && path_.size() < sizeof(address.sun_path);
        if (bound_) {
            memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
            bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        }
    }
    ~LogSocket()
    {
        if (fd_ >= 0)
            close(fd_);
        RemoveTree(dir_);
    }
    bool Bound() const { return bound_; }
    const std::string& Path() const { return path_; }

    // Every message sent so far (syslog sends before the program goes on).
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
            out.emplace_back(buffer, (size_t)n);
        return out;
    }

private:
    std::string dir_;
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

struct RecordCase {
    const char* name;
    const char* developmentDrive;   // KORVEL_DEVELOPMENT_DRIVE; "" = unset
    int exitCode;
    const char* text;               // the record after "korvel[PID]: "
};

void PrintTo(const RecordCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RunRecordTest, OneSyslogLineUnderKorvelAtWarning)
{
    const RecordCase& c = GetParam();
    LogSocket log;
    ASSERT_TRUE(log.Bound()) << log.Path();
    // Never near a real drive: no drive at all, as in every test.
    ProcessResult r = RunProcess({"sh", kSupport + "private-dev-log.sh", log.Path(), "sh",
                                  kSupport + "without-drives.sh", kDir + "/korvel-kt72m"},
                                 {{"KORVEL_DEVELOPMENT_DRIVE", c.developmentDrive}});
    ASSERT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    std::vector<std::string> messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // <PRIORITY>TIMESTAMP korvel[PID]: TEXT, priority LOG_USER | LOG_WARNING.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(messages[0], m,
                                 std::regex("<12>[A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} korvel\\[[0-9]+\\]: "
                                            "(.*)")))
        << messages[0];
    EXPECT_EQ(m[1].str(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RunRecordTest,
    ::testing::Values(
        RecordCase{"no_target_drive", "1", 1,
                   "korvel-kt72m " KORVEL_VERSION "; drive none; revision -, image -; exit 1 "
                   "\"There is no target drive.(Model Name Not Match)\"; 0.0 s"},
        RecordCase{"development_build", "", 12,
                   "korvel-kt72m " KORVEL_VERSION "; drive none; revision -, image -; exit 12 "
                   "\"This korvel carries development test images, not the drive maker's "
                   "firmware: it updates no real drive.\"; 0.0 s"}),
    [](const ::testing::TestParamInfo<RecordCase>& i) { return std::string(i.param.name); });

}  // namespace
