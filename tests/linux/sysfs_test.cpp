/*
 * Tests the Linux sysfs and /proc helpers against a fake tree that each test builds in a temporary
 * directory passed as the root. The helpers map a drive letter to an srN index and then look under
 * class/block for that device's entry, type, USB ancestry and event polling file. Polling is
 * switched off and back on through a PollState that must outlive both calls, because the off call
 * saves the value the on call writes back. Capability and user namespace checks take the text of a
 * status or uid_map file directly, so they need no tree.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include <fstream>

#include "platform/linux/sysfs.h"
#include "tests/support/process.h"

namespace {

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override { root = MakeTempDir("sysfs"); }
    void TearDown() override { RemoveTree(root); }

    // Creates class/block/srN with a device type file and an events_poll_msecs file, each ending
    // in a newline; poll defaults to "-1".
    void AddSr(int index, const std::string& type, const std::string& poll = "-1")
    {
        std::string dir = root + "/class/block/sr" + std::to_string(index);
        RunProcess({"mkdir", "-p", dir + "/device"});
        std::ofstream(dir + "/device/type") << type << "\n";
        std::ofstream(dir + "/events_poll_msecs") << poll << "\n";
    }
    std::string Read(const std::string& path)
    {
        std::string v;
        // The result is ignored: a failed read leaves the value empty, and the tests expect a
        // value without its newline.
        ReadSysfsValue(path, &v);
        return v;
    }
    std::string root;
};

// A letter's index is its distance from 'A' (D gives 3, Z gives 25). Type 5 counts as a CD-ROM and
// type 4 does not, and sr2 has no entry at all, so it neither exists nor counts.
TEST_F(FakeSysfs, LettersStandForSrDevicesInNumberOrder)
{
    AddSr(0, "5");
    AddSr(1, "4");   // a WORM drive is no CD-ROM
    AddSr(3, "5");
    EXPECT_EQ(SrIndexOfLetter('A'), 0);
    EXPECT_EQ(SrIndexOfLetter('D'), 3);
    EXPECT_EQ(SrIndexOfLetter('Z'), 25);
    EXPECT_TRUE(SrDeviceIsCdrom(root, 0));
    EXPECT_FALSE(SrDeviceIsCdrom(root, 1));
    EXPECT_TRUE(SrDeviceExists(root, 1));
    EXPECT_FALSE(SrDeviceExists(root, 2));
    EXPECT_FALSE(SrDeviceIsCdrom(root, 2));
    EXPECT_TRUE(SrDeviceIsCdrom(root, 3));
}

// What SG_IO on a drive that was unplugged answered in the guest: ENODEV, or
// first a host error (DID_ERROR, 1007) with the device already gone.
TEST_F(FakeSysfs, AnUnpluggedDeviceIsGoneByItsErrorOrItsMissingEntry)
{
    // With sr0 present, only ENODEV and ENXIO mean the device is gone; with no sr1 entry, any
    // error does.
    AddSr(0, "5");
    struct Row {
        int index;
        uint32_t error;
        bool gone;
    } rows[] = {
        {0, ENODEV, true},  {0, ENXIO, true},   {0, 1007, false}, {0, EIO, false},
        {0, 1003, false},   {1, 1007, true},    {1, EIO, true},   {1, ENODEV, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SrDeviceGone(root, r.index, r.error), r.gone) << "sr" << r.index << " " << r.error;
}

// The test expects only the path that runs through usb1/1-1 to count; the loopback and ATA hosts
// do not, and sr3 has no link at all.
TEST_F(FakeSysfs, ADriveBelowAUsbDeviceMayLeave)
{
    // As the kernel links them: class/block/srN leads to the device's place.
    struct Row {
        int index;
        const char* place;   // nullptr: no such device
        bool usb;
    } rows[] = {
        {0, "devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0/block/sr0", true},
        {1, "devices/tcm_loop_0/tcm_loop_adapter_0/host1/target1:0:1/1:0:1:0/block/sr1", false},
        {2, "devices/pci0000:00/0000:00:1f.2/ata1/host2/target2:0:0/2:0:0:0/block/sr2", false},
        {3, nullptr, false},
    };
    // The links need class/block to exist even though no srN directory is created in it.
    RunProcess({"mkdir", "-p", root + "/class/block"});
    for (const Row& r : rows) {
        if (r.place == nullptr)
            continue;
        RunProcess({"mkdir", "-p", root + "/" + r.place});
        // The relative target climbs from class/block back to the root, so each link resolves
        // inside the fake tree.
        RunProcess({"ln", "-s", "../../" + std::string(r.place),
                    root + "/class/block/sr" + std::to_string(r.index)});
    }
    for (const Row& r : rows)
        EXPECT_EQ(SrDeviceOnUsb(root, r.index), r.usb) << "sr" << r.index;
}

// Off writes "0" and saves the old value; a second off must not save that "0" over it, so on still
// restores "2000".
TEST_F(FakeSysfs, PollingOffSavesTheValueAndOnRestoresIt)
{
    AddSr(0, "5", "2000");
    std::string path = EventsPollPath(root, 0);
    PollState state;
    EXPECT_TRUE(SetEventsPolling(path, 1, &state));
    EXPECT_EQ(Read(path), "0");
    EXPECT_TRUE(SetEventsPolling(path, 1, &state));   // a second off keeps the first value
    EXPECT_EQ(state.value, "2000");
    EXPECT_TRUE(SetEventsPolling(path, 0, &state));
    EXPECT_EQ(Read(path), "2000");
}

TEST_F(FakeSysfs, SystemDefaultValueIsRestoredToo)
{
    // "-1" is saved and written back like any other value.
    AddSr(0, "5", "-1");
    std::string path = EventsPollPath(root, 0);
    PollState state;
    SetEventsPolling(path, 1, &state);
    SetEventsPolling(path, 0, &state);
    EXPECT_EQ(Read(path), "-1");
}

// A missing file fails and saves nothing; on with nothing saved still succeeds but leaves "500" as
// it is.
TEST_F(FakeSysfs, MissingFileFailsSilentlyAndOnWithoutOffChangesNothing)
{
    PollState state;
    EXPECT_FALSE(SetEventsPolling(EventsPollPath(root, 7), 1, &state));
    EXPECT_FALSE(state.saved);
    AddSr(0, "5", "500");
    EXPECT_TRUE(SetEventsPolling(EventsPollPath(root, 0), 0, &state));
    EXPECT_EQ(Read(EventsPollPath(root, 0)), "500");
}

TEST(CapabilityTest, RawIoBitOfTheEffectiveSet)
{
    // Only the CapEff line counts and 0x20000 is its tested bit: the third case fails with the bit
    // in CapPrm and cleared in CapEff, as does text with no CapEff line.
    EXPECT_TRUE(StatusHasRawIo("Name:\tx\nCapInh:\t0000000000000000\nCapEff:\t000001ffffffffff\n"));
    EXPECT_TRUE(StatusHasRawIo("CapEff:\t0000000000020000\n"));
    EXPECT_FALSE(StatusHasRawIo("CapPrm:\t0000000000020000\nCapEff:\t000001fffffdffff\n"));
    EXPECT_FALSE(StatusHasRawIo("CapEff:\t0000000000000000\n"));
    EXPECT_FALSE(StatusHasRawIo("Name:\tx\n"));
}

TEST(CapabilityTest, OnlyTheInitialUserNamespaceCounts)
{
    struct Case {
        const char* uidMap;
        bool initial;
    };
    // Only a single line mapping 0 to 0 over 4294967295 ids counts; spacing and the final newline
    // do not matter, while a smaller count, another start, a second line or empty text all fail.
    const Case cases[] = {
        {"         0          0 4294967295\n", true},
        {"0 0 4294967295", true},
        {"         0          0          1\n", false},            // unshare -Ur
        {"         0       1000          1\n", false},            // unshare -r as a user
        {"         0     100000      65536\n", false},            // a container
        {"         0          0 4294967294\n", false},
        {"         1          1 4294967295\n", false},
        {"         0          0 4294967295\n         0          0          1\n", false},
        {"", false},                                              // unreadable
    };
    for (const Case& c : cases)
        EXPECT_EQ(UidMapIsInitial(c.uidMap), c.initial) << "\"" << c.uidMap << "\"";
}

}  // namespace
