// korvel-usb-drive without a kernel: the Bulk-Only wire format and
// descriptors, and the server over pipes that hand out the host's packets
// and keep what the device sent: data, CSWs, usb-storage's REQUEST SENSE,
// and the three ways the drive restarts after flashing.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "sim/tcmu/cd_target.h"
#include "sim/tcmu/drive_service.h"
#include "sim/usb/bot_server.h"
#include "sim/usb/bulk_only.h"

namespace {

using usbdrive::Restart;
using usbdrive::Served;

// Builds a 31-byte Bulk-Only CBW: the CBW signature, then tag and transfer length as little-endian
// 32-bit words, the direction flag, LUN 0, the CDB's own length, then the CDB zero-padded to 16
// bytes. For kTur, byte 14 is 6 and the CDB area is sixteen zero bytes.
std::vector<uint8_t> Cbw(uint32_t tag, uint32_t length, bool in, std::vector<uint8_t> cdb)
{
    std::vector<uint8_t> b = {0x55, 0x53, 0x42, 0x43};
    // Tag first, then length, each low byte first, filling bytes 4 to 11.
    for (uint32_t v : {tag, length})
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(v >> (8 * i)));
    // Bit 7 of the flags byte marks device-to-host data, so a command with no data is sent as out.
    b.push_back(in ? 0x80 : 0x00);
    b.push_back(0);
    b.push_back((uint8_t)cdb.size());
    // Resizing the by-value copy pads the CDB area without touching the caller's vector, while
    // byte 14 keeps the real length.
    cdb.resize(16, 0);
    b.insert(b.end(), cdb.begin(), cdb.end());
    return b;
}

// A decoded CSW. Status -1 is what a packet that is not a CSW yields, so a comparison with 0 or 1
// fails instead of matching default zeros.
struct Csw {
    uint32_t tag = 0, residue = 0;
    int status = -1;
};

Csw ParseCsw(const std::vector<uint8_t>& b)
{
    Csw c;
    // A packet of the wrong size or signature returns the default Csw.
    if (b.size() != usbdrive::kCswSize || b[0] != 0x55 || b[3] != 0x53)
        return c;
    // Reads a little-endian 32-bit word: tag at offset 4, residue at 8, and the status byte
    // follows at 12.
    auto le = [&](size_t at) {
        return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
               (uint32_t)b[at + 3] << 24;
    };
    c.tag = le(4);
    c.residue = le(8);
    c.status = b[12];
    return c;
}

// Each ReadOut takes one whole queued host packet, and each WriteIn is kept as its own entry. So
// pipes.in holds data and CSWs as separate packets, in the order the server wrote them.
class FakePipes : public usbdrive::BulkPipes {
public:
    std::deque<std::vector<uint8_t>> out;   // what the host sends, packet by transfer
    std::vector<std::vector<uint8_t>> in;   // what the device sent
    // Counts down; while it is positive WriteIn records nothing, so a failed phase leaves pipes.in
    // unchanged.
    int failWrites = 0;                     // the next writes fail with ESHUTDOWN

    long ReadOut(uint8_t* buffer, size_t size) override
    {
        // FunctionFS would wait for a zero-length packet that never comes.
        if (size == 0) {
            ADD_FAILURE() << "a read of no bytes";
            return -EIO;
        }
        // With no packet queued the read reports the pipe as gone, which is how ServeOne returns
        // PipeFailed once the host has nothing left to send.
        if (out.empty())
            return -ESHUTDOWN;
        std::vector<uint8_t> p = out.front();
        out.pop_front();
        // A packet longer than the buffer is cut and its tail is lost, since it is popped either
        // way.
        size_t n = std::min(size, p.size());
        std::copy(p.begin(), p.begin() + n, buffer);
        return (long)n;
    }
    long WriteIn(const uint8_t* data, size_t size) override
    {
        if (failWrites > 0) {
            failWrites--;
            return -ESHUTDOWN;
        }
        // Returning the full size tells the server that every byte went out.
        in.emplace_back(data, data + size);
        return (long)size;
    }
};

// Stacks the path a command takes: a CdTarget model, a DriveService over it, and a BotServer over
// the fake pipes, all reading the one microsecond clock nowUs.
class BotTest : public ::testing::Test {
protected:
    // Must run before Send. Calling it again replaces target, service and server, but pipes and
    // log persist until the caller clears them.
    void Make(Restart restart = Restart::Report, uint32_t restartMs = 0)
    {
        simdrive::Setup setup;
        simdrive::ModelSetup("kt72m", &setup);
        // A flash of 100 ms keeps the restart test short: it advances nowUs by exactly that much
        // to end flashing.
        setup.flashDurationMs = 100;
        target = std::make_unique<tcmudrive::CdTarget>(setup, std::vector<sim::Fault>{});
        // The lambdas read through this pointer on each call, so raising nowUs moves the service's
        // clock and the server's clock together.
        uint64_t* clock = &nowUs;
        service = std::make_unique<tcmudrive::DriveService>(
            target.get(), [this](const std::string& line) { log.push_back(line); },
            tcmudrive::ServerClock{[clock] { return *clock; }, {}});
        service->Start();
        usbdrive::BotTiming timing;
        timing.nowUs = [clock] { return *clock; };
        // Copied from the setup so the server and the model agree on when flashing ends.
        timing.flashDurationMs = setup.flashDurationMs;
        timing.restart = restart;
        timing.restartMs = restartMs;
        server = std::make_unique<usbdrive::BotServer>(&pipes, service.get(), nullptr, timing);
    }

    // One command from the host; its data-out, if any, follows the CBW.
    Served Send(std::vector<uint8_t> cdb, uint32_t length, bool in,
                std::vector<uint8_t> dataOut = {})
    {
        // Pre-increment gives each command a new tag, 0x101 first, and leaves tag equal to the one
        // the CSW must echo.
        pipes.out.push_back(Cbw(++tag, length, in, std::move(cdb)));
        if (!dataOut.empty())
            pipes.out.push_back(std::move(dataOut));
        int error = 0;
        // Each command adds 1 ms, so every timed check lands 1 ms past the explicit jumps the
        // tests make.
        nowUs += 1000;
        return server->ServeOne(&error);
    }
    // Reads only the last packet written, which is the CSW after a served command; with nothing
    // written it gives status -1.
    Csw LastCsw() const { return pipes.in.empty() ? Csw() : ParseCsw(pipes.in.back()); }
    std::string LastCmd() const
    {
        // rfind at position 0 only tests whether the line starts with "cmd ", which skips event
        // lines logged in between.
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->rfind("cmd ", 0) == 0)
                return *it;
        return "(none)";
    }

    // The whole download and its commit, as korvel sends them.
    void DownloadAndCommit()
    {
        ASSERT_EQ(Send({0x3B, 0x06, 0x67, 0, 0, 0, 0, 0, 0, 0x0B, 0, 0}, 0, false),
                  Served::Command);
        ASSERT_EQ(LastCsw().status, 0) << LastCmd();
        // One WRITE BUFFER per kPiece bytes, all filled with 0xA5, until kBody is covered. Bits 16
        // to 23 and 8 to 15 of the offset go into CDB bytes 3 and 4.
        for (uint32_t offset = 0; offset < simdrive::Drive::kBody;
             offset += simdrive::Drive::kPiece) {
            Send({0x3B, 0x06, 0x00, (uint8_t)(offset >> 16), (uint8_t)(offset >> 8), 0, 0, 0x40,
                  0, 0, 0, 0},
                 simdrive::Drive::kPiece, false,
                 std::vector<uint8_t>(simdrive::Drive::kPiece, 0xA5));
            ASSERT_EQ(LastCsw().status, 0) << LastCmd();
        }
        ASSERT_EQ(Send({0x3B, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0x12}, 0, false),
                  Served::Command);
        ASSERT_EQ(LastCsw().status, 0) << LastCmd();
        // After the last command the model must be flashing, which the restart test then waits
        // out.
        ASSERT_TRUE(target->Model().Flashing());
    }

    FakePipes pipes;
    std::unique_ptr<tcmudrive::CdTarget> target;
    std::unique_ptr<tcmudrive::DriveService> service;
    std::unique_ptr<usbdrive::BotServer> server;
    std::vector<std::string> log;
    uint64_t nowUs = 1000000;
    // The first Send uses tag 0x101.
    uint32_t tag = 0x100;
};

// TEST UNIT READY. kSense is REQUEST SENSE with an allocation length of 18, the size of
// fixed-format sense data.
const std::vector<uint8_t> kTur = {0x00, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kSense = {0x03, 0, 0, 0, 18, 0};

TEST(BulkOnly, DescriptorsDescribeOneBulkOnlyInterfaceAtTwoSpeeds)
{
    std::vector<uint8_t> d = usbdrive::FunctionDescriptors();
    // A 20-byte header, then for each speed one interface descriptor (9 bytes) and two endpoint
    // descriptors (7 each): 20 + 2 × 23 = 66.
    ASSERT_EQ(d.size(), 20u + 2 * (9 + 7 + 7));
    EXPECT_EQ(d[0], 3);                   // v2 magic
    EXPECT_EQ(d[4], d.size());            // whole length
    EXPECT_EQ(d[8], 3);                   // full and high speed
    EXPECT_EQ(d[12], 3);
    EXPECT_EQ(d[16], 3);
    // The full-speed set starts right after the header, at 20, and the high-speed set 23 bytes
    // later, at 43.
    for (size_t at : {(size_t)20, (size_t)43}) {
        SCOPED_TRACE(at);
        // Interface 0, alternate 0, two endpoints, class 0x08 mass storage, subclass 0x06 SCSI
        // transparent, protocol 0x50 Bulk-Only, string index 1.
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + at, d.begin() + at + 9),
                  (std::vector<uint8_t>{9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 1}));
        // The endpoint address is at offset 2 of each endpoint descriptor and the attributes at 3,
        // where 0x02 means bulk.
        EXPECT_EQ(d[at + 9 + 2], 0x81);   // ep1: bulk IN
        EXPECT_EQ(d[at + 16 + 2], 0x02);  // ep2: bulk OUT
        EXPECT_EQ(d[at + 9 + 3], 0x02);
        EXPECT_EQ(d[at + 16 + 3], 0x02);
    }
    // wMaxPacketSize is little-endian at offset 4: 64 bytes at full speed, 512 at high speed.
    EXPECT_EQ(d[20 + 9 + 4], 64);                 // full speed
    EXPECT_EQ(d[43 + 9 + 4] | d[43 + 9 + 5] << 8, 512);   // high speed
    std::vector<uint8_t> s = usbdrive::FunctionStrings();
    EXPECT_EQ(s[0], 2);
    EXPECT_EQ(s[4], s.size());
    // After the 16-byte strings header comes the language code 0x0409, US English, and the last
    // string must end in its zero byte.
    EXPECT_EQ(s[16] | s[17] << 8, 0x0409);
    EXPECT_EQ(s.back(), 0);
}

TEST(BulkOnly, OnlyValidCbwsAreTaken)
{
    struct Case {
        const char* what;
        // Byte 0 can mean "no change" because no case alters the first signature byte.
        size_t byte;   // changed byte; 0 = none
        uint8_t value;
        size_t size;
        bool valid;
    };
    const Case cases[] = {
        {"valid", 0, 0, 31, true},
        {"short", 0, 0, 30, false},
        {"long", 0, 0, 32, false},
        {"signature", 3, 0x44, 31, false},
        {"reserved flag bits", 12, 0x01, 31, false},
        {"LUN over 15", 13, 0x10, 31, false},
        {"no CDB", 14, 0, 31, false},
        {"CDB over 16", 14, 17, 31, false},
        {"CDB of 16", 14, 16, 31, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The base is a valid INQUIRY CBW asking for 36 bytes in; each case changes one byte or
        // the size.
        std::vector<uint8_t> b = Cbw(0x12345678, 36, true, {0x12, 0, 0, 0, 36, 0});
        if (c.byte != 0)
            b[c.byte] = c.value;
        // Truncates for "short" and appends one zero for "long", leaving every other byte valid.
        b.resize(c.size, 0);
        usbdrive::Cbw cbw;
        ASSERT_EQ(usbdrive::ParseCbw(b.data(), b.size(), &cbw), c.valid);
        if (c.valid) {
            EXPECT_EQ(cbw.tag, 0x12345678u);
            EXPECT_EQ(cbw.length, 36u);
            EXPECT_TRUE(cbw.dataIn);
            // "CDB of 16" claims 16 bytes and the zero padding fills them, so the parsed CDB has
            // 16 bytes instead of 6.
            EXPECT_EQ(cbw.cdb.size(), c.byte == 14 ? 16u : 6u);
        }
    }
}

TEST_F(BotTest, DataInIsPaddedToWhatTheHostAskedAndTheResidueSaysSo)
{
    Make();
    // INQUIRY with allocation length 0xC0, which is 192, and the same transfer length.
    ASSERT_EQ(Send({0x12, 0, 0, 0, 0xC0, 0}, 192, true), Served::Command);
    // Exactly two writes: the padded data, then the CSW.
    ASSERT_EQ(pipes.in.size(), 2u);
    EXPECT_EQ(pipes.in[0].size(), 192u);
    // Bytes 8 to 15 of INQUIRY data hold the vendor identification.
    EXPECT_EQ(std::string((const char*)pipes.in[0].data() + 8, 8), "VARNOLT ");
    // Bytes past the model's 96 are zero padding.
    EXPECT_EQ(pipes.in[0][191], 0);
    Csw csw = LastCsw();
    EXPECT_EQ(csw.tag, tag);
    EXPECT_EQ(csw.status, 0);
    EXPECT_EQ(csw.residue, 192u - 96u);   // the model's INQUIRY data is 96 bytes
    EXPECT_NE(LastCmd().find("len=6 cdb=12 00 00 00 c0 00 dir=in xfer=192 -> good in=96 (model)"),
              std::string::npos)
        << LastCmd();
}

TEST_F(BotTest, ControlsWithoutDataGoOutAsDataOut)
{
    Make();
    // A WRITE BUFFER with a transfer length of 0 has no data phase, yet it is logged as an out
    // command.
    ASSERT_EQ(Send({0x3B, 0x06, 0x67, 0, 0, 0, 0, 0, 0, 0x0B, 0, 0}, 0, false), Served::Command);
    EXPECT_EQ(LastCsw().status, 0) << LastCmd();
    EXPECT_EQ(LastCsw().residue, 0u);
    EXPECT_NE(LastCmd().find("dir=out xfer=0 -> good (model)"), std::string::npos) << LastCmd();
}

TEST_F(BotTest, RequestSenseAfterAFailedCswGetsTheFailedCommandsSense)
{
    Make();
    ASSERT_EQ(Send(kTur, 0, false), Served::Command);
    EXPECT_EQ(LastCsw().status, 1);   // no disc: NOT READY 3A/01
    // After the failed CSW, the server answers REQUEST SENSE from the sense it kept for the failed
    // command, without passing it to the drive.
    ASSERT_EQ(Send(kSense, 18, true), Served::Command);
    // The packets so far: the TUR's CSW, the sense data, and its CSW.
    ASSERT_EQ(pipes.in.size(), 3u);
    const std::vector<uint8_t>& sense = pipes.in[1];
    // Fixed-format sense: the key at byte 2, ASC at 12, ASCQ at 13.
    EXPECT_EQ(sense[2], 0x02);
    EXPECT_EQ(sense[12], 0x3A);
    EXPECT_EQ(sense[13], 0x01);
    EXPECT_EQ(LastCsw().status, 0);
    EXPECT_EQ(LastCsw().residue, 0u);
    EXPECT_NE(LastCmd().find("from=usb-storage[-1] by=other len=6 cdb=03 00 00 00 12 00 dir=in "
                             "xfer=18 -> good in=18 (auto-sense)"),
              std::string::npos)
        << LastCmd();
    // Asked again, the sense is gone: the drive answers it, with none.
    ASSERT_EQ(Send(kSense, 18, true), Served::Command);
    // pipes.in[3] is the second sense data, after three earlier packets; key 0 means no sense.
    EXPECT_EQ(pipes.in[3][2], 0x00);
    EXPECT_NE(LastCmd().find("(handler)"), std::string::npos) << LastCmd();
}

TEST_F(BotTest, ABulkOnlyResetDropsTheSenseOfTheCommandInProgress)
{
    Make();
    ASSERT_EQ(Send(kTur, 0, false), Served::Command);
    // Called where a Bulk-Only reset would arrive, between the failed TUR and the host's REQUEST
    // SENSE.
    server->DropCommand();
    ASSERT_EQ(Send(kSense, 18, true), Served::Command);
    // in[0] is the TUR's CSW, so in[1] is the sense data, now with key 0.
    EXPECT_EQ(pipes.in[1][2], 0x00);
}

TEST_F(BotTest, APipeThatFailsLosesTheCommandAndTheNextCbwIsServed)
{
    Make();
    // One failing write: the INQUIRY data phase fails and no CSW is written.
    pipes.failWrites = 1;
    int error = 0;
    pipes.out.push_back(Cbw(1, 36, true, {0x12, 0, 0, 0, 36, 0}));
    EXPECT_EQ(server->ServeOne(&error), Served::PipeFailed);
    EXPECT_EQ(error, ESHUTDOWN);
    // The queue is now empty, so the read fails and nothing is written.
    EXPECT_EQ(server->ServeOne(&error), Served::PipeFailed);   // nothing more sent
    EXPECT_EQ(Send({0x12, 0, 0, 0, 36, 0}, 36, true), Served::Command);
    EXPECT_EQ(LastCsw().status, 0);
    // Three bytes are too short for a CBW.
    pipes.out.push_back({0x55, 0x53, 0x42});
    EXPECT_EQ(server->ServeOne(&error), Served::BadCbw);
}

TEST_F(BotTest, TheRestartAsEachKindOfUsbDriveMakesIt)
{
    struct Case {
        Restart restart;
        const char* event;
        Served atRestart;
        bool unansweredWhile;   // commands within the stall go unanswered
    };
    // Report answers normally and passes on the reset sense. Stall and Disconnect end ServeOne
    // with Restarted and leave the command unanswered.
    const Case cases[] = {{Restart::Report, "", Served::Command, false},
                          {Restart::Stall, "event restart t=", Served::Restarted, true},
                          {Restart::Disconnect, "event restart t=", Served::Restarted, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.restart);
        // The fixture persists across the loop, so pipes and log are reset before Make rebuilds
        // target, service and server.
        pipes = FakePipes();
        log.clear();
        // The 5000 ms restart window is what the later jumps of 4000 and 1000 ms straddle.
        Make(c.restart, 5000);
        DownloadAndCommit();
        Send(kTur, 0, false);   // still flashing: NOT READY 04/08
        EXPECT_NE(LastCmd().find("sense 02/04/08"), std::string::npos) << LastCmd();
        nowUs += 100 * 1000;    // the flashing's 100 ms are over
        size_t sent = pipes.in.size();
        // With the 100 ms of flashing over, this is the command at which each mode shows its
        // restart.
        EXPECT_EQ(Send(kTur, 0, false), c.atRestart);
        if (c.atRestart == Served::Command) {
            EXPECT_NE(LastCmd().find("sense 06/29/00"), std::string::npos) << LastCmd();
            continue;
        }
        EXPECT_EQ(pipes.in.size(), sent) << "the command at the restart stays unanswered";
        EXPECT_NE(log.back().find(c.event), std::string::npos) << log.back();
        EXPECT_NE(log.back().find(c.restart == Restart::Stall ? " mode=stall unanswered=00 00"
                                                              : " mode=disconnect unanswered="),
                  std::string::npos)
            << log.back();
        // Counted from the restart, 4000 ms plus Send's 1 ms puts this command at 4001 ms. That is
        // inside the 5000 ms window, so Stall drops it while Disconnect already answers it.
        nowUs += 4000 * 1000;
        EXPECT_EQ(Send(kTur, 0, false),
                  c.unansweredWhile ? Served::Dropped : Served::Command);
        if (c.unansweredWhile) {
            EXPECT_EQ(pipes.in.size(), sent);
            // Another 1000 ms plus 1 reaches 5002 ms, past the window, so the command is served.
            nowUs += 1000 * 1000;
            EXPECT_EQ(Send(kTur, 0, false), Served::Command);
        }
        // Back: the reset report goes to the first command after it.
        EXPECT_EQ(LastCsw().status, 1);
        EXPECT_NE(LastCmd().find("sense 06/29/00"), std::string::npos) << LastCmd();
        EXPECT_FALSE(target->Model().Flashing());
    }
}

}  // namespace
