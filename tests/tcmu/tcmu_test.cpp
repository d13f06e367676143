// korvel-tcmu-drive without a kernel: the ring served from ordinary memory
// laid out as the kernel lays it out, the answers of a drive without a
// disc, faults, and the pairing of dispatch trace records with ring entries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/tcmu/cd_target.h"
#include "sim/tcmu/dispatch_trace.h"
#include "sim/tcmu/ring_server.h"
#include "tests/tcmu/ring_fixture.h"

namespace {

using tcmudrive::CdTarget;
using tcmudrive::DispatchRecord;

// Each int is cut to its low 8 bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back((uint8_t)b);
    return out;
}

simdrive::Setup Kt72m()
{
    simdrive::Setup s;
    simdrive::ModelSetup("kt72m", &s);
    return s;
}

// Records handed out in order, as the live trace would.
class FakeDispatch : public tcmudrive::DispatchSource {
public:
    // Every record gets host 3. Records queue in the matcher in the order they are added.
    void Add(const std::string& comm, int pid, std::vector<uint8_t> cdb)
    {
        DispatchRecord r;
        r.comm = comm;
        r.pid = pid;
        r.host = 3;
        r.cdb = std::move(cdb);
        matcher.Add(r);
    }
    bool Find(const uint8_t* ringCdb, uint32_t ringLength, DispatchRecord* record,
              uint32_t* dropped) override
    {
        // dropped reports how many older, unmatched records were passed over to reach the match.
        return matcher.Take(ringCdb, ringLength, record, dropped);
    }
    tcmudrive::DispatchMatcher matcher;
};

class RingTest : public ::testing::Test {
protected:
    // The mapping is a plain vector, initialised before every test with mailbox flags 0x2.
    RingTest() : map(FIXTURE_MAP_SIZE), target(Kt72m(), {}) { fixture_init(map.data(), 0x2); }

    std::unique_ptr<tcmudrive::RingServer> Server(tcmudrive::DispatchSource* source)
    {
        // Each clock reading adds 1000 to nowUs. Pauses are recorded in paused rather than slept,
        // so a test never waits and can still check the delays the server asked for.
        uint64_t* clock = &nowUs;
        auto server = std::make_unique<tcmudrive::RingServer>(
            map.data(), map.size(), &target, source,
            [this](const std::string& line) { log.push_back(line); },
            tcmudrive::ServerClock{[clock] { return *clock += 1000; },
                                   [this](uint32_t ms) { paused.push_back(ms); }});
        std::string why;
        // A failed Start is reported, but the server is still returned and the test goes on.
        EXPECT_TRUE(server->Start(&why)) << why;
        return server;
    }
    int Serve(tcmudrive::DispatchSource* source, std::string* why)
    {
        // A fresh server is built for one ServeAvailable call and destroyed on return. The tests
        // read the result as the number of entries served, or -1 for a malformed one.
        return Server(source)->ServeAvailable(why);
    }
    // A placeholder instead of an out-of-range index turns a missing line into a failed find
    // rather than a crash.
    std::string LogLine(size_t i) const { return i < log.size() ? log[i] : "(no line)"; }

    std::vector<uint8_t> map;
    CdTarget target;
    std::vector<std::string> log;
    std::vector<uint32_t> paused;
    uint64_t nowUs = 0;
};

TEST_F(RingTest, CommandIsAnsweredInPlaceAndPassed)
{
    std::vector<uint8_t> tur = Bytes({0x00, 0, 0, 0, 0, 0});
    // The pad comes first, so the command sits at offset 64 and the server has to step over a pad.
    // ServeAvailable counts both entries, hence 2, but only the command is logged.
    fixture_add_pad(map.data(), 64);
    uint32_t at = fixture_add_command(map.data(), tur.data(), 6, nullptr, 0, nullptr);
    std::string why;
    EXPECT_EQ(Serve(nullptr, &why), 2);
    EXPECT_EQ(fixture_tail(map.data()), fixture_head(map.data()));
    EXPECT_EQ(fixture_status(map.data(), at), 0x02);
    const uint8_t* sense = fixture_sense(map.data(), at);
    EXPECT_EQ(sense[2], 0x02);
    EXPECT_EQ(sense[12], 0x3A);
    EXPECT_EQ(sense[13], 0x01);   // no disc, tray closed
    ASSERT_EQ(log.size(), 1u);
    // With no dispatch source the sender is unknown, shown as ?[-1] and classed as other. The line
    // carries no-dispatch-record as the reason.
    EXPECT_NE(log[0].find("from=?[-1] by=other len=6 cdb=00 00 00 00 00 00 dir=none xfer=0 -> "
                          "status 02 sense 02/3a/01"),
              std::string::npos)
        << log[0];
    EXPECT_NE(log[0].find("no-dispatch-record"), std::string::npos);
}

TEST_F(RingTest, DataInGoesIntoTheDataAreaWithItsLength)
{
    std::vector<uint8_t> inquiry = Bytes({0x12, 0, 0, 0, 0xFF, 0});
    uint32_t lengths[] = {12, 244};   // the vendor field spans the two vectors
    // The allocation length is 0xFF and the vectors total 12 + 244 = 256, so the 96-byte answer
    // crosses from the first vector into the second at byte 12.
    uint32_t at = fixture_add_command(map.data(), inquiry.data(), 6, lengths, 2, nullptr);
    std::string why;
    ASSERT_EQ(Serve(nullptr, &why), 1) << why;
    EXPECT_EQ(fixture_status(map.data(), at), 0);
    uint32_t readLen = 0;
    EXPECT_TRUE(fixture_read_len(map.data(), at, &readLen));
    EXPECT_EQ(readLen, 96u);   // the model's INQUIRY data
    // This is the only command, so its vectors start the data area and answer offsets can be read
    // from there directly.
    const uint8_t* data = fixture_data_area(map.data());
    EXPECT_EQ(data[0], 0x05);   // CD/DVD device
    EXPECT_EQ(std::string((const char*)data + 8, 8), "VARNOLT ");
    EXPECT_EQ(std::string((const char*)data + 32, 4), "KT11");
}

TEST_F(RingTest, WholeCdbsAndSendersComeFromTheDispatchRecords)
{
    // The ring keeps 10 bytes of korvel's 12-byte WRITE BUFFER commands.
    FakeDispatch dispatch;
    std::vector<uint8_t> begin = Bytes({0x3B, 0x06, 0x67, 0, 0, 0, 0, 0, 0, 0x0B, 0, 0});
    std::vector<uint8_t> commit = Bytes({0x3B, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0x12});
    std::vector<uint8_t> kernelTur = Bytes({0x00, 0, 0, 0, 0, 0});
    dispatch.Add("korvel-kt72m", 41, begin);
    // The kernel's TEST UNIT READY is recorded under korvel's task name but should still be logged
    // as by=other.
    dispatch.Add("korvel-kt72m", 41, kernelTur);   // the kernel's, on korvel's open
    std::vector<uint8_t> body(0x4000, 0xA5);
    uint32_t lengths[] = {0x1000, 0x3000};
    fixture_add_command(map.data(), begin.data(), 10, nullptr, 0, nullptr);
    fixture_add_command(map.data(), kernelTur.data(), 6, nullptr, 0, nullptr);
    std::string why;
    auto server = Server(&dispatch);
    ASSERT_EQ(server->ServeAvailable(&why), 2) << why;
    // 128 pieces of 0x4000 bytes cover 0x200000. Bytes 3 and 4 carry offset bits 16-23 and 8-15,
    // so offset 0x14000 gives 01 40. Bytes 6-8 give the length 0x004000.
    for (uint32_t offset = 0; offset < 0x200000; offset += 0x4000) {
        std::vector<uint8_t> piece = Bytes({0x3B, 0x06, 0x00, (int)(offset >> 16),
                                            (int)((offset >> 8) & 0xFF), 0, 0x00, 0x40, 0x00, 0,
                                            0, 0});
        dispatch.Add("korvel-kt72m", 41, piece);
        fixture_add_command(map.data(), piece.data(), 10, lengths, 2, body.data());
        ASSERT_EQ(server->ServeAvailable(&why), 1) << why;
        // The data area is 65536 - 4224 = 61312 bytes, which is fewer than four 16384-byte pieces,
        // so without the reset data_used would run off the map. The same server keeps serving
        // across resets.
        fixture_init(map.data(), 0x2);   // a fresh ring for each piece keeps the fixture small
        fixture_set_tail(map.data(), 0);
    }
    EXPECT_EQ(target.Model().PiecesAccepted(), 128u);
    dispatch.Add("korvel-kt72m", 41, commit);
    uint32_t at = fixture_add_command(map.data(), commit.data(), 10, nullptr, 0, nullptr);
    ASSERT_EQ(server->ServeAvailable(&why), 1) << why;
    EXPECT_EQ(fixture_status(map.data(), at), 0) << log.back();
    EXPECT_TRUE(target.Model().Flashing());

    // The ring held 10 bytes, but the log shows all 12 from the record, and the sender as korvel.
    EXPECT_NE(LogLine(0).find("from=korvel-kt72m[41] by=korvel len=12 cdb=3b 06 67 00 00 00 00 00 "
                              "00 0b 00 00 dir=out xfer=0 -> good (model)"),
              std::string::npos)
        << LogLine(0);
    EXPECT_NE(LogLine(1).find("from=korvel-kt72m[41] by=other len=6 cdb=00 00 00 00 00 00"),
              std::string::npos)
        << LogLine(1);
    EXPECT_NE(LogLine(2).find("by=korvel len=12 cdb=3b 06 00 00 00 00 00 40 00 00 00 00 dir=out "
                              "xfer=16384 sum="),
              std::string::npos)
        << LogLine(2);
    // The commit's line is second to last; the last line is the event it triggers.
    EXPECT_NE(log[log.size() - 2].find("cdb=3b 07 00 00 00 00 00 00 00 00 1b 12"),
              std::string::npos);
    EXPECT_EQ(log.back().rfind("event flashing-started", 0), 0u) << log.back();
}

TEST_F(RingTest, SlowerDriveAnswersEachPieceLater)
{
    std::vector<uint8_t> begin = Bytes({0x3B, 0x06, 0x67, 0, 0, 0, 0, 0, 0, 0x0B});
    std::vector<uint8_t> piece = Bytes({0x3B, 0x06, 0x00, 0, 0, 0, 0x00, 0x40, 0x00, 0});
    std::vector<uint8_t> body(0x4000, 7);
    uint32_t lengths[] = {0x4000};
    fixture_add_command(map.data(), begin.data(), 10, nullptr, 0, nullptr);
    fixture_add_command(map.data(), piece.data(), 10, lengths, 1, body.data());
    auto server = Server(nullptr);
    // The first command is a download control with no data and is not delayed, so only the piece's
    // 25 shows up in paused.
    server->SetWriteDelay(25);
    std::string why;
    ASSERT_EQ(server->ServeAvailable(&why), 2) << why;
    EXPECT_EQ(paused, std::vector<uint32_t>{25});   // the piece only, not the control
    EXPECT_EQ(target.Model().PiecesAccepted(), 1u);
}

TEST_F(RingTest, WithoutTheRecordTheCommitIsCutAndRefused)
{
    std::vector<uint8_t> commit = Bytes({0x3B, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0x12});
    uint32_t at = fixture_add_command(map.data(), commit.data(), 10, nullptr, 0, nullptr);
    std::string why;
    // With no record, the target gets the 10 bytes the ring kept, and the cut commit is answered
    // with CHECK CONDITION.
    ASSERT_EQ(Serve(nullptr, &why), 1);
    EXPECT_EQ(fixture_status(map.data(), at), 0x02);
    EXPECT_NE(LogLine(0).find("len=10 cdb=3b 07 00 00 00 00 00 00 00 00 "), std::string::npos);
}

// A malformed entry is logged, stops the server and is never answered.
struct MalformedCase {
    // name is used as the test name; spoil rewrites the entry at the given ring offset; why is the
    // text expected inside the server's reason.
    const char* name;
    void (*spoil)(void* map, uint32_t entry);
    const char* why;
};

// gtest prints the parameter by its name instead of dumping its bytes.
void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class MalformedTest : public RingTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTest, IsLoggedAndStopsTheServer)
{
    std::vector<uint8_t> inquiry = Bytes({0x12, 0, 0, 0, 0x24, 0});
    uint32_t lengths[] = {36};
    uint32_t at = fixture_add_command(map.data(), inquiry.data(), 6, lengths, 1, nullptr);
    GetParam().spoil(map.data(), at);
    // The snapshot shows that neither a response was written nor the tail moved.
    std::vector<uint8_t> before = map;
    std::string why;
    EXPECT_EQ(Serve(nullptr, &why), -1);
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "malformed ring entry: " + why);
    EXPECT_TRUE(map == before) << "neither answered nor passed";
}

// Op 1 is TCMU_OP_CMD. A length of 8192 is twice the 4096-byte ring; op 5 is neither pad nor
// command; 16 bytes is too short to hold a command entry; CDB offset 60000 lies far past the
// entry; base 200 is inside the ring, before the data area at 4224; 65000 + 4096 runs past the
// 65536-byte mapping; 200 vectors are more than the entry's length holds; tail 5000 is past the
// 4096-byte ring.
INSTANTIATE_TEST_SUITE_P(
    Entries, MalformedTest,
    ::testing::Values(
        MalformedCase{"zero_length", [](void* m, uint32_t e) { fixture_set_len_op(m, e, 0, 1); },
                      "has length 0"},
        MalformedCase{"past_the_ring",
                      [](void* m, uint32_t e) { fixture_set_len_op(m, e, 8192, 1); },
                      "has length 8192"},
        MalformedCase{"unknown_operation",
                      [](void* m, uint32_t e) { fixture_set_len_op(m, e, 136, 5); },
                      "unknown operation 5"},
        MalformedCase{"too_short_for_a_command",
                      [](void* m, uint32_t e) { fixture_set_len_op(m, e, 16, 1); },
                      "too short"},
        MalformedCase{"cdb_outside_the_entry",
                      [](void* m, uint32_t e) { fixture_set_cdb_off(m, e, 60000); },
                      "CDB offset 60000 outside the entry"},
        MalformedCase{"data_outside_the_data_area",
                      [](void* m, uint32_t e) { fixture_set_iov(m, e, 0, 200, 36); },
                      "outside the data area"},
        MalformedCase{"data_past_the_mapping",
                      [](void* m, uint32_t e) { fixture_set_iov(m, e, 0, 65000, 4096); },
                      "outside the data area"},
        MalformedCase{"more_vectors_than_fit",
                      [](void* m, uint32_t e) { fixture_set_counts(m, e, 200, 0, 0); },
                      "do not fit"},
        MalformedCase{"bidirectional_data",
                      [](void* m, uint32_t e) { fixture_set_counts(m, e, 1, 1, 0); },
                      "bidirectional"},
        MalformedCase{"tail_outside_the_ring",
                      [](void* m, uint32_t) { fixture_set_tail(m, 5000); },
                      "outside the ring"}),
    [](const ::testing::TestParamInfo<MalformedCase>& i) { return std::string(i.param.name); });

TEST_F(RingTest, EntryTakenForMalformedOnRequestStopsTheServerToo)
{
    std::vector<uint8_t> tur = Bytes({0x00, 0, 0, 0, 0, 0});
    uint32_t first = fixture_add_command(map.data(), tur.data(), 6, nullptr, 0, nullptr);
    uint32_t second = fixture_add_command(map.data(), tur.data(), 6, nullptr, 0, nullptr);
    auto server = Server(nullptr);
    // As the expectations below show, the second of the two commands is taken for malformed while
    // the first is still answered.
    server->SpoilEntry(0x00, 2);
    std::string why;
    EXPECT_EQ(server->ServeAvailable(&why), -1);
    EXPECT_EQ(fixture_status(map.data(), first), 0x02);   // the first was answered
    // The tail stops at the spoiled entry, so the first entry is consumed and the second is not.
    EXPECT_EQ(fixture_tail(map.data()), second);          // the second was not
    EXPECT_EQ(log.back(), "malformed ring entry: " + why);
    EXPECT_NE(why.find("on request (--spoil)"), std::string::npos);
}

TEST_F(RingTest, UnusableMailboxIsRefusedAtStart)
{
    // The clock always reads 0 and there is no pause function; Start never serves, so neither is
    // used here.
    tcmudrive::RingServer server(map.data(), map.size(), &target, nullptr,
                                 [](const std::string&) {}, {[] { return (uint64_t)0; }, {}});
    std::string why;
    fixture_set_mailbox(map.data(), 1, FIXTURE_RING_OFF, FIXTURE_RING_SIZE);
    EXPECT_FALSE(server.Start(&why));
    EXPECT_EQ(why, "mailbox version 1, not 2");
    // A 65536-byte ring at offset 128 would end at 65664, past the 65536-byte mapping.
    fixture_set_mailbox(map.data(), 2, FIXTURE_RING_OFF, FIXTURE_MAP_SIZE);
    EXPECT_FALSE(server.Start(&why));
    EXPECT_NE(why.find("outside the mapping"), std::string::npos);
}

// ---- Answers of a drive without a disc --------------------------------------

struct Asked {
    // Each Asked has its own target with no faults, so every test starts from the drive's initial
    // state.
    CdTarget target{Kt72m(), {}};
    tcmudrive::Answer answer;
    std::vector<uint8_t> data;

    const tcmudrive::Answer& Send(std::vector<uint8_t> cdb, uint32_t length = 0)
    {
        // The buffer is zeroed to the allocation length. A length of 0 passes a null pointer and
        // makes DirectionOf see no data.
        data.assign(length, 0);
        answer = target.Execute(cdb.data(), (uint32_t)cdb.size(),
                                tcmudrive::DirectionOf(cdb[0], length),
                                length ? data.data() : nullptr, length, 0);
        return answer;
    }
    std::string Sense() const
    {
        // Fewer than 14 sense bytes, as with GOOD answers, reads as "none". Otherwise the result
        // is key/ASC/ASCQ from fixed-format bytes 2, 12 and 13.
        if (answer.sense.size() < 14)
            return "none";
        char text[16];
        snprintf(text, sizeof(text), "%02x/%02x/%02x", answer.sense[2], answer.sense[12],
                 answer.sense[13]);
        return text;
    }
};

TEST(CdTargetTest, EventStatusReportsNoEventAndTheTray)
{
    Asked a;
    // Polled bit set, media class 0x10, 8 bytes: a header plus one media event descriptor.
    a.Send(Bytes({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}), 8);
    EXPECT_EQ(a.answer.status, 0);
    EXPECT_EQ(a.answer.transferred, 8u);
    EXPECT_EQ(a.data, Bytes({0, 6, 0x04, 0x10, 0x00, 0x00, 0, 0}));
    // START STOP UNIT with LoEj set and Start clear opens the tray.
    a.Send(Bytes({0x1B, 0, 0, 0, 0x02, 0}));   // eject
    a.Send(Bytes({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}), 8);
    EXPECT_EQ(a.data[5], 0x01);   // tray open, no medium
    // With the polled bit clear the request is asynchronous, and it is refused with ILLEGAL
    // REQUEST, invalid field in CDB.
    a.Send(Bytes({0x4A, 0x00, 0, 0, 0x10, 0, 0, 0, 8, 0}), 8);   // asynchronous: not offered
    EXPECT_EQ(a.Sense(), "05/24/00");
}

TEST(CdTargetTest, CapabilitiesPageForTheSrDriver)
{
    Asked a;
    a.Send(Bytes({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}), 128);
    // An 8-byte MODE SENSE(10) header plus a page of 0x14 + 2 = 22 bytes gives 30. The mode data
    // length is 30 - 2 = 28.
    ASSERT_EQ(a.answer.transferred, 30u);
    EXPECT_EQ(a.data[1], 28);       // mode data length
    EXPECT_EQ(a.data[8], 0x2A);     // the page, no block descriptors
    EXPECT_EQ(a.data[9], 0x14);
    EXPECT_EQ(a.data[14] & 0x08, 0x08);   // can eject
    a.Send(Bytes({0x1A, 0, 0x2A, 0, 128, 0}), 128);
    // With MODE SENSE(6) the header is 4 bytes: 4 + 22 = 26, and its length byte is 26 - 1 = 25.
    EXPECT_EQ(a.answer.transferred, 26u);
    EXPECT_EQ(a.data[0], 25);
    a.Send(Bytes({0x5A, 0, 0x01, 0, 0, 0, 0, 0, 128, 0}), 128);
    EXPECT_EQ(a.Sense(), "05/24/00");
}

struct NoDiscCase {
    const char* name;
    std::vector<uint8_t> cdb;
    uint32_t length;
    const char* sense;   // "none" for GOOD
    // Which part answered, "handler" or "model", as Execute reports it.
    const char* source;
};

void PrintTo(const NoDiscCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoDiscTest : public ::testing::TestWithParam<NoDiscCase> {};

TEST_P(NoDiscTest, AnswersAsADriveWithoutADisc)
{
    Asked a;
    a.Send(GetParam().cdb, GetParam().length);
    EXPECT_EQ(a.Sense(), GetParam().sense);
    EXPECT_STREQ(a.answer.source, GetParam().source);
}

// Commands that need a medium get NOT READY, medium not present, from the handler. PREVENT ALLOW
// and GET CONFIGURATION succeed without a disc. The model answers the rest, refusing VPD page 0x80
// as an invalid field and opcode 0xE7 as an invalid command.
INSTANTIATE_TEST_SUITE_P(
    Commands, NoDiscTest,
    ::testing::Values(
        NoDiscCase{"read_capacity", Bytes({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 8, "02/3a/01", "handler"},
        NoDiscCase{"read_toc", Bytes({0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}), 12, "02/3a/01", "handler"},
        NoDiscCase{"read_disc_information", Bytes({0x51, 0, 0, 0, 0, 0, 0, 0, 32, 0}), 32,
                   "02/3a/01", "handler"},
        NoDiscCase{"read_10", Bytes({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 2048, "02/3a/01", "handler"},
        NoDiscCase{"prevent_allow", Bytes({0x1E, 0, 0, 0, 1, 0}), 0, "none", "handler"},
        NoDiscCase{"get_configuration", Bytes({0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}), 8, "none",
                   "handler"},
        NoDiscCase{"test_unit_ready", Bytes({0x00, 0, 0, 0, 0, 0}), 0, "02/3a/01", "model"},
        NoDiscCase{"vital_product_data", Bytes({0x12, 0x01, 0x80, 0, 0xFC, 0}), 252, "05/24/00",
                   "model"},
        NoDiscCase{"vendor_opcode", Bytes({0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0, "05/20/00",
                   "model"}),
    [](const ::testing::TestParamInfo<NoDiscCase>& i) { return std::string(i.param.name); });

TEST(CdTargetTest, UnknownOperationCodeIsMarked)
{
    Asked a;
    a.Send(Bytes({0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(a.answer.unknownOpcode);
    // The flag does not carry over, because each Send replaces the whole answer.
    a.Send(Bytes({0x00, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(a.answer.unknownOpcode);
}

TEST(CdTargetTest, FaultAnswersTheNthCommandOfItsOperationCode)
{
    sim::Fault f;
    std::string error;
    // The count is per operation code: the TEST UNIT READY below does not count, so the second
    // 0x3B, the piece after the begin, is the one the fault answers.
    ASSERT_TRUE(sim::ParseFault("send:3b@2=check:05/24/00", &f, &error)) << error;
    CdTarget target(Kt72m(), {f});
    std::vector<uint8_t> tur = Bytes({0x00, 0, 0, 0, 0, 0});
    std::vector<uint8_t> begin = Bytes({0x3B, 0x06, 0x67, 0, 0, 0, 0, 0, 0, 0x0B});
    std::vector<uint8_t> piece = Bytes({0x3B, 0x06, 0x00, 0, 0, 0, 0x00, 0x40, 0x00, 0});
    std::vector<uint8_t> body(0x4000, 1);
    EXPECT_STRNE(target.Execute(tur.data(), 6, simdrive::Direction::None, nullptr, 0, 0).source,
                 "fault");
    tcmudrive::Answer a = target.Execute(begin.data(), 10, simdrive::Direction::Out, nullptr, 0, 0);
    EXPECT_EQ(a.status, 0);
    a = target.Execute(piece.data(), 10, simdrive::Direction::Out, body.data(), 0x4000, 0);
    EXPECT_STREQ(a.source, "fault");
    EXPECT_EQ(a.status, 0x02);
    ASSERT_GE(a.sense.size(), 14u);
    EXPECT_EQ(a.sense[12], 0x24);
    // A faulted command never reaches the model, so no piece is accepted.
    EXPECT_EQ(target.Model().PiecesAccepted(), 0u);   // the model never saw it
    a = target.Execute(piece.data(), 10, simdrive::Direction::Out, body.data(), 0x4000, 0);
    EXPECT_EQ(a.status, 0);   // the third WRITE BUFFER is the model's again
}

TEST(CdTargetTest, DirectionComesFromTheOperationCode)
{
    EXPECT_EQ(tcmudrive::DirectionOf(0x3B, 16384), simdrive::Direction::Out);
    EXPECT_EQ(tcmudrive::DirectionOf(0x3C, 256), simdrive::Direction::In);
    EXPECT_EQ(tcmudrive::DirectionOf(0x12, 96), simdrive::Direction::In);
    EXPECT_EQ(tcmudrive::DirectionOf(0x3B, 0), simdrive::Direction::Out);   // a download control
    EXPECT_EQ(tcmudrive::DirectionOf(0x00, 0), simdrive::Direction::None);
    // The direction comes from the operation code alone: 0x3B is Out even with no data, and MODE
    // SELECT(10), 0x55, is Out.
    EXPECT_EQ(tcmudrive::DirectionOf(0x55, 24), simdrive::Direction::Out);
}

// ---- Dispatch records ----------------------------------------------------------

const char kKorvelLine[] =
    "    korvel-kt72m-159     [000] .....    12.345678: scsi_dispatch_cmd_start: host_no=2 "
    "channel=0 id=1 lun=0 data_sgl=0 prot_sgl=0 prot_op=SCSI_PROT_NORMAL driver_tag=0 "
    "scheduler_tag=1 cmnd=(WRITE_BUFFER raw=3b 07 00 00 00 00 00 00 00 00 1b 12)";

TEST(DispatchTraceTest, RecordGivesSenderHostAndWholeCdb)
{
    DispatchRecord r;
    // The task name is what precedes the last dash-number pair, the number is the pid, and the CDB
    // is the raw= bytes.
    ASSERT_TRUE(tcmudrive::ParseDispatchLine(kKorvelLine, &r));
    EXPECT_EQ(r.comm, "korvel-kt72m");
    EXPECT_EQ(r.pid, 159);
    EXPECT_EQ(r.host, 2);
    EXPECT_EQ(r.cdb, Bytes({0x3B, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0x12}));
    EXPECT_TRUE(tcmudrive::SentByKorvel(r));
}

TEST(DispatchTraceTest, TaskNamesWithBlanksAndDashesAndTheTgidField)
{
    DispatchRecord r;
    // Only the last dash ends the task name. The parenthesised tgid column between the name and
    // the CPU is passed over.
    ASSERT_TRUE(tcmudrive::ParseDispatchLine(
        "  kworker/0:1-my-task-17  (     17) [001] d..1.  3.5: scsi_dispatch_cmd_start: "
        "host_no=0 channel=0 id=1 lun=0 data_sgl=1 prot_sgl=0 prot_op=SCSI_PROT_NORMAL "
        "driver_tag=0 scheduler_tag=0 cmnd=(GET_EVENT_STATUS_NOTIFICATION raw=4a 01 00 00 10 "
        "00 00 00 08 00)",
        &r));
    EXPECT_EQ(r.comm, "kworker/0:1-my-task");
    EXPECT_EQ(r.pid, 17);
    EXPECT_EQ(r.cdb.size(), 10u);
    EXPECT_FALSE(tcmudrive::SentByKorvel(r));
    ASSERT_TRUE(tcmudrive::ParseDispatchLine(
        "  Web Content-2201  [000] .....  1.0: scsi_dispatch_cmd_start: host_no=1 channel=0 "
        "id=0 lun=0 data_sgl=0 prot_sgl=0 prot_op=SCSI_PROT_NORMAL driver_tag=0 "
        "scheduler_tag=0 cmnd=(TEST_UNIT_READY raw=00 00 00 00 00 00)",
        &r));
    EXPECT_EQ(r.comm, "Web Content");
}

TEST(DispatchTraceTest, OtherLinesAreNoRecords)
{
    DispatchRecord r;
    EXPECT_FALSE(tcmudrive::ParseDispatchLine("# tracer: nop", &r));
    // Only scsi_dispatch_cmd_start lines with at least one raw byte make records.
    EXPECT_FALSE(tcmudrive::ParseDispatchLine(
        "  korvel-1 [000] ..... 1.0: scsi_dispatch_cmd_done: host_no=2 raw=00 00)", &r));
    EXPECT_FALSE(tcmudrive::ParseDispatchLine(
        "  korvel-1 [000] ..... 1.0: scsi_dispatch_cmd_start: host_no=2 cmnd=(X raw=)", &r));
}

TEST(DispatchTraceTest, KernelCommandsInKorvelsContextAreNotKorvels)
{
    DispatchRecord r;
    r.comm = "korvel-kt72m";
    // Whether korvel sent a command depends on the CDB as well as the task name, since the kernel
    // issues this one in korvel's context.
    r.cdb = Bytes({0x00, 0, 0, 0, 0, 0});   // the TEST UNIT READY of an open
    EXPECT_FALSE(tcmudrive::SentByKorvel(r));
    r.cdb = Bytes({0x12, 0, 0, 0, 0xC0, 0});   // korvel's identification probe
    EXPECT_TRUE(tcmudrive::SentByKorvel(r));
    // Linux keeps 15 characters of a task name, so korvel-kt72m.exe shows as korvel-kt72m.ex.
    r.comm = "korvel-kt72m.ex";   // Wine's process of korvel-kt72m.exe
    r.cdb.assign(12, 0);
    EXPECT_TRUE(tcmudrive::SentByKorvel(r));
    r.comm = "sg_raw";
    EXPECT_FALSE(tcmudrive::SentByKorvel(r));
}

TEST(DispatchTraceTest, OldestMatchingRecordIsTakenAndOlderOnesPassedOver)
{
    tcmudrive::DispatchMatcher m;
    auto add = [&m](const char* comm, std::vector<uint8_t> cdb) {
        DispatchRecord r;
        r.comm = comm;
        r.cdb = std::move(cdb);
        m.Add(r);
    };
    add("aborted", Bytes({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    add("first", Bytes({0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    add("second", Bytes({0x00, 0, 0, 0, 0, 0}));
    std::vector<uint8_t> ring = Bytes({0x00, 0, 0, 0, 0, 0});
    DispatchRecord r;
    uint32_t dropped = 0;
    // The 6 ring bytes match the 12-byte record by prefix. The unmatched READ(10) in front is
    // dropped and counted. Taken records leave the queue, so a third Take finds nothing.
    ASSERT_TRUE(m.Take(ring.data(), 6, &r, &dropped));
    EXPECT_EQ(r.comm, "first");
    EXPECT_EQ(dropped, 1u);
    ASSERT_TRUE(m.Take(ring.data(), 6, &r, &dropped));
    EXPECT_EQ(r.comm, "second");
    EXPECT_EQ(dropped, 0u);
    EXPECT_FALSE(m.Take(ring.data(), 6, &r, &dropped));
    EXPECT_EQ(m.Pending(), 0u);
}

TEST(DispatchTraceTest, LinesAreSplitAcrossReads)
{
    tcmudrive::LineSplitter s;
    std::vector<std::string> lines;
    // An unfinished line is kept across Feed calls. Lines are appended to the vector, which is
    // never cleared.
    s.Feed("one\ntw", 6, &lines);
    EXPECT_EQ(lines, std::vector<std::string>{"one"});
    s.Feed("o\n\nthree", 8, &lines);
    // The empty line between two newlines is returned, while "three" has no newline and stays
    // pending.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", ""}));
}

}  // namespace
