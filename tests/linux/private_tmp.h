// Moves the calling test process into a mount namespace of its own in which
// /tmp is a new tmpfs: what the test mounts or leaves there is gone with it,
// and it sees no other process's files. Root only. A test that entered one
// leaves it with LeavePrivateTmp, so that the tests after it in the same
// process see /tmp again.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

inline void EnterPrivateTmp(unsigned long flags, const std::string& options)
{
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << "unshare(CLONE_NEWNS): " << strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount("korvel-test", "/tmp", "tmpfs", flags, options.c_str()), 0)
        << "tmpfs on /tmp: " << strerror(errno);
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
