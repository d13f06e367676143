// Moves the calling test process into a mount namespace of its own in which
// /tmp is a new tmpfs: what the test mounts or leaves there is gone with it,
// and it sees no other process's files. Root only.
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
