// In-process tests of the drive access code over the simulated machine.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "drive/discovery.h"
#include "drive/media_notification.h"
#include "drive/transport.h"
#include "tests/drive/process_state.h"
#include "sim/common/text.h"
#include "sim/machine/sim_machine.h"

// The VARNOLT drive with a default revision of KT11. Each test can pass another revision.
inline simdrive::Setup Kt72mDrive(const std::string& revision = "KT11")
{
    simdrive::Setup s;
    s.vendor = "VARNOLT";
    s.product = "Optical Drive";
    s.revision = revision;
    return s;
}

// Unlike the others, this also sets firmwareProduct, to the same text as product.
inline simdrive::Setup Rq35Drive(const std::string& revision = "1.01")
{
    simdrive::Setup s;
    s.vendor = "TOLVANEK";
    s.product = "BD-RE  RQ35VW41";
    s.revision = revision;
    s.firmwareProduct = "BD-RE  RQ35VW41";
    return s;
}

inline simdrive::Setup OtherDrive()
{
    simdrive::Setup s;
    s.vendor = "ACME";
    s.product = "DVD-RW AD-7290H";
    s.revision = "1.00";
    return s;
}

// TheMachine is one object shared by every test in the process. SetUp therefore resets it and the
// globals the drive access code keeps before each test.
class SimTest : public ::testing::Test {
protected:
    // Clears the letter table and sets TargetDriveIndex to -1, so a test starts with no drive
    // chosen and with the KT72M configuration as target.
    void SetUp() override
    {
        m.Reset();
        ResetTransportState();
        ResetMediaNotificationState();
        memset(DriveLetterTable, 0, sizeof(DriveLetterTable));
        TargetDriveIndex = -1;
        TargetConfig = &kConfigurationKT72M;
    }

    // Makes the letter a CD-ROM and gives it a new Drive built from setup. Calling it again for a
    // letter replaces that letter's drive.
    void AddDrive(char letter, const simdrive::Setup& setup = Kt72mDrive())
    {
        m.At(letter).type = PLAT_DRIVE_CDROM;
        m.At(letter).drive.reset(new simdrive::Drive(setup));
    }

    // A fault string that does not parse fails the test at once. A parsed one is appended to the
    // machine's faults.
    void AddFault(const std::string& fault)
    {
        sim::Fault f;
        std::string error;
        ASSERT_TRUE(sim::ParseFault(fault, &f, &error)) << error;
        m.faults.push_back(f);
    }

    // Trace lines that start with prefix.
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        // rfind(prefix, 0) == 0 is true only when the line starts with prefix.
        for (const std::string& l : m.trace)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }

    size_t Count(const std::string& prefix) const { return Lines(prefix).size(); }

    bool LastSenseIsZero() const
    {
        for (uint8_t b : LastSense)
            if (b != 0)
                return false;
        return true;
    }

    sim::Machine& m = sim::TheMachine();
};

// One KT72M drive behind E:, already the target.
class TargetDriveTest : public SimTest {
protected:
    // E: at index 0 of DriveLetterTable, and that index is the target.
    void SetUp() override
    {
        SimTest::SetUp();
        AddDrive('E');
        DriveLetterTable[0] = 'E';
        TargetDriveIndex = 0;
    }
};
