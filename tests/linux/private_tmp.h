// Moves the calling test process into a mount namespace of its own in which
// /tmp is a new tmpfs: what the test mounts or leaves there is gone with it,
// and it sees no other process's files. Root only. A test that entered one
// leaves it with LeavePrivateTmp, so that the tests after it in the same
// process see /tmp again.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/process.h"

// The top folder of this build's checkout when it lies under /tmp (a clone
// in /tmp, say); "" otherwise. A private /tmp keeps it reachable.
inline std::string CheckoutUnderTmp(void)
{
    std::string build = KORVEL_BUILD_DIR;
    if (build.rfind("/tmp/", 0) != 0)
        return "";
    return build.substr(0, build.find('/', 5));
}

inline void EnterPrivateTmp(unsigned long flags, const std::string& options)
{
    // Root and a / that is a mount point are needed: a plain chroot has none.
    const char* lacks = "this machine cannot make a private mount namespace here: run the tests "
                        "as root, outside a plain chroot";
    if (unshare(CLONE_NEWNS) != 0)
        GTEST_FAIL() << lacks << " (unshare: " << strerror(errno) << ")";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_FAIL() << lacks << " (private /: " << strerror(errno) << ")";
    std::string checkout = CheckoutUnderTmp();
    int held = -1;
    if (!checkout.empty()) {
        held = open(checkout.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0) << checkout << ": " << strerror(errno);
    }
    // Made writable first, so that the checkout's folder can be made in it.
    ASSERT_EQ(mount("korvel-test", "/tmp", "tmpfs", flags & ~MS_RDONLY, options.c_str()), 0)
        << "tmpfs on /tmp: " << strerror(errno);
    if (held >= 0) {
        std::string from = "/proc/self/fd/" + std::to_string(held);
        ASSERT_EQ(mkdir(checkout.c_str(), 0755), 0) << checkout << ": " << strerror(errno);
        ASSERT_EQ(mount(from.c_str(), checkout.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
            << "binding " << checkout << " back: " << strerror(errno);
        close(held);
    }
    if (flags & MS_RDONLY) {
        ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT | flags, options.c_str()), 0)
            << "read-only /tmp: " << strerror(errno);
    }
}

// What a test left in its private /tmp: the names there, apart from the
// checkout's own folder.
inline std::vector<std::string> NamesInTmp(void)
{
    std::vector<std::string> names;
    std::string checkout = CheckoutUnderTmp();
    for (const std::string& name : ListDir("/tmp"))
        if (checkout.empty() || "/tmp/" + name != checkout)
            names.push_back(name);
    return names;
}

// Detaches the private /tmp (and whatever the test mounted inside it); the
// namespace's own /tmp, the machine's, shows again.
inline void LeavePrivateTmp(void)
{
    umount2("/tmp", MNT_DETACH);
}

// Enters a private /tmp and leaves it when the scope ends.
class PrivateTmpScope {
public:
    PrivateTmpScope() = default;
    ~PrivateTmpScope()
    {
        if (entered_)
            LeavePrivateTmp();
    }
    void Enter(unsigned long flags, const std::string& options)
    {
        EnterPrivateTmp(flags, options);
        entered_ = !::testing::Test::HasFatalFailure();
    }

private:
    bool entered_ = false;
};
