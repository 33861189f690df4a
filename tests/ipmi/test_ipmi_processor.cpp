// The device processor against the simulated kernel IPMI device: opening,
// the request and reply records, the reply wait and the repetition by
// completion code, all on virtual time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CNUVIPMICommandData.h"
#include "IPMICommandProcessorCreator.h"
#include "IPMIProcessor.h"
#include "ipmidev.h"
#include "simhost.h"

using ipmidev::Bytes;
using ipmidev::Reply;

namespace {

// ExpectSleeps compares to within one microsecond, so the 60 us part counts: a wait of exactly 20
// s would fail the tests.
constexpr double kWait = 20.00006;  // one reply wait: 20 s 60 us
constexpr double kPause = 0.05;     // RetryInterval 50 ms

// A zeroed request record with its own configuration.
struct Command {
    // The defaults of 5 and 50 ms fit kPause, so a test that leaves them alone can expect pauses
    // of kPause. Tests that pass another interval must work out their own sleeps, as 200 gives
    // 0.2.
    Command(uint8_t netfn, uint8_t cmd, const Bytes& data = {}, unsigned int retryCount = 5,
            unsigned int retryInterval = 50)
    {
        std::memset(&record, 0, sizeof(record));
        config = {60, 5, retryCount, retryInterval, 0, 0};
        // The record points into this same object. A copied Command would still refer to the
        // configuration of the original, so the tests build each one in place and pass it by
        // reference.
        record.Configuration = &config;
        record.Request[0] = netfn;
        record.Request[1] = cmd;
        // The data pointer of an empty vector may be null, and memcpy must not be given null even
        // for zero bytes. The copy itself has no bound; the longest data used here is 253 bytes,
        // which makes a request of 255.
        if (!data.empty()) std::memcpy(record.Request + 2, data.data(), data.size());
        // The length counts the two leading bytes as well: three data bytes give 5, and a command
        // without data gives 2.
        record.RequestLength = static_cast<uint32_t>(data.size() + 2);
    }
    // Meaningful after an exchange that returned 0. On failure ResponseLength keeps whatever it
    // held before, so those tests look at Response[2] directly.
    Bytes Response() const
    {
        return Bytes(record.Response, record.Response + record.ResponseLength);
    }

    _NUVIPMIConfiguration config;
    _NUVIPMICommandData record;
};

// The wrapper is built around a pointer to the caller's record, so the reply is read back from
// command.record after the wrapper is gone.
unsigned int Exchange(IPMIProcessor& processor, Command& command)
{
    CNUVIPMICommandData wrapped(&command.record);
    return processor.ExecuteCommand(wrapped);
}

// Compares the whole list of sleeps since the last ResetClock, in order and not just in total, so
// a missing pause cannot be hidden by a longer wait.
void ExpectSleeps(const std::vector<double>& expected)
{
    std::vector<double> slept = simhost::Sleeps();
    // The sizes must match before the loop indexes both lists. A fatal assertion leaves only this
    // helper; the calling test carries on.
    ASSERT_EQ(slept.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(slept[i], expected[i], 1e-6) << "sleep " << i;
}

class Processor : public ::testing::Test {
protected:
    void SetUp() override { device.Install(); }

    // The clock is reset after Initialize, so any time spent opening does not appear in the sleeps
    // a test checks. The request log is a separate record and is not reset here.
    std::unique_ptr<IPMIProcessor> Open()
    {
        std::unique_ptr<IPMIProcessor> processor(new IPMIProcessor());
        EXPECT_EQ(processor->Initialize(), 0u);
        simhost::ResetClock();
        return processor;
    }

    // As a fixture member the device outlives the processors, which are locals of the test body
    // and close their descriptors on the way out.
    ipmidev::Device device;
};

}  // namespace

TEST(ProcessorOpen, TriesTheThreeNodesInOrder)
{
    // Each row gives the nodes that exist and the paths that must then be tried. The search stops
    // at the first node that opens, so with only the third present there are three attempts, and
    // with the second and third there are two.
    struct Case {
        std::vector<std::string> present;
        std::vector<std::string> tried;
    } cases[] = {
        {ipmidev::AllNodes(), {"/dev/ipmi0"}},
        {{"/dev/ipmi/0", "/dev/ipmidev/0"}, {"/dev/ipmi0", "/dev/ipmi/0"}},
        {{"/dev/ipmidev/0"}, {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present.back());
        simhost::ResetClock();
        ipmidev::Device device;
        device.Install(c.present);
        {
            // The inner scope makes the processor's destructor run before the checks below that
            // its descriptor was closed.
            IPMIProcessor processor;
            EXPECT_EQ(processor.Initialize(), 0u);
            std::vector<ipmidev::OpenAttempt> attempts = device.OpenAttempts();
            ASSERT_EQ(attempts.size(), c.tried.size());
            for (size_t i = 0; i < attempts.size(); ++i) {
                EXPECT_EQ(attempts[i].path, c.tried[i]);
                EXPECT_EQ(attempts[i].flags & O_ACCMODE, O_RDWR);
                // Close-on-exec keeps the device descriptor from being inherited by a program the
                // process starts.
                EXPECT_NE(attempts[i].flags & O_CLOEXEC, 0);
            }
            EXPECT_EQ(attempts.back().fd >= 0, true);
            EXPECT_EQ(device.OpenDescriptors().size(), 1u);
            // Found at the first pass: no pause.
            EXPECT_EQ(simhost::SleptSeconds(), 0.0);
        }
        EXPECT_EQ(device.Closes(), 1);
        EXPECT_TRUE(device.OpenDescriptors().empty());
    }
}

// Five passes over three nodes make 15 attempts. A one second pause follows each pass, the last
// included, so there are five sleeps and not four.
TEST(ProcessorOpen, NoDeviceTakesFivePassesAndReports)
{
    ipmidev::Device device;
    device.Install({});
    testing::internal::CaptureStderr();
    IIPMICommandProcessor* processor = IPMICommandProcessorCreator::Create();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(processor, nullptr);
    EXPECT_EQ(err, "Can't open IPMI device\n");
    EXPECT_EQ(device.OpenAttempts().size(), 15u);
    ExpectSleeps({1, 1, 1, 1, 1});

    // The processor itself reports 320; a refused open counts like a
    // missing node.
    device.FailOpen(ipmidev::kIpmi0, EACCES);
    // Without this reset the five seconds slept by the creator above would be added to those of
    // the direct processor.
    simhost::ResetClock();
    testing::internal::CaptureStderr();
    IPMIProcessor direct;
    EXPECT_EQ(direct.Initialize(), 320u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open IPMI device\n");
    EXPECT_DOUBLE_EQ(simhost::SleptSeconds(), 5.0);
}

// The reply record begins with the request's first byte plus one (0x30 gives 0x31), then the
// command and the completion code, and the data follows. Three data bytes therefore give a length
// of 6.
TEST_F(Processor, SendsOverTheSystemInterfaceAndFillsTheResponse)
{
    device.responder().Always(0x30, 0xCF, Reply::Completion(0x00, {0xAA, 0xBB, 0xCC}));
    auto processor = Open();
    Command command(0x30, 0xCF, {0x01, 0x02, 0x03});
    // A value no reply could produce shows that a successful exchange sets the length and does not
    // merely leave it.
    command.record.ResponseLength = 999;

    EXPECT_EQ(Exchange(*processor, command), 0u);
    EXPECT_EQ(command.Response(), (Bytes{0x31, 0xCF, 0x00, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(command.record.ResponseLength, 6u);

    std::vector<ipmidev::Request> requests = device.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The Linux driver's system interface address type and, below, its channel number for the BMC.
    EXPECT_EQ(requests[0].addrType, 0x0C);
    EXPECT_EQ(requests[0].channel, 0x0F);
    EXPECT_EQ(requests[0].lun, 0);
    EXPECT_EQ(requests[0].netfn, 0x30);
    EXPECT_EQ(requests[0].cmd, 0xCF);
    EXPECT_EQ(requests[0].data, (Bytes{0x01, 0x02, 0x03}));
    // Depends on the first request of the test being numbered 1, which the other tests that check
    // absolute identifiers need too.
    EXPECT_EQ(requests[0].msgid, 1);
    EXPECT_EQ(simhost::SleptSeconds(), 0.0);
    EXPECT_EQ(device.Queued(device.OpenDescriptors()[0]), 0u);
}

// Both processors draw from one sequence. With the exchanges alternating, the first sends 1, 3 and
// 5 and the second 2, 4 and 6; a counter per processor would give 1, 1, 2, 2, 3, 3.
TEST_F(Processor, MessageIdentifiersAreConsecutiveAcrossProcessors)
{
    device.responder().Always(0x06, 0x01, Reply::Completion(0x00, {0x20}));
    auto first = Open();
    auto second = Open();
    for (int i = 0; i < 3; ++i) {
        Command a(0x06, 0x01);
        Command b(0x06, 0x01);
        EXPECT_EQ(Exchange(*first, a), 0u);
        EXPECT_EQ(Exchange(*second, b), 0u);
    }
    std::vector<ipmidev::Request> requests = device.Requests();
    ASSERT_EQ(requests.size(), 6u);
    std::vector<int> fds = device.OpenDescriptors();
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].msgid, static_cast<long>(i + 1));
        // Even positions belong to the processor opened first, odd ones to the second, which ties
        // each identifier to the descriptor that sent it.
        EXPECT_EQ(requests[i].fd, fds[i % 2]);
    }
}

// 253 data bytes and the two leading ones make 255, the longest request accepted; 256 is refused
// in the next test.
TEST_F(Processor, RequestOfFullLengthIsSentWhole)
{
    device.responder().Always(0x30, 0xD6, Reply::Completion(0x00));
    auto processor = Open();
    Bytes data(253);
    // The pattern gives every position a different value, so a shifted, repeated or cut block
    // would not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
    Command command(0x30, 0xD6, data);
    EXPECT_EQ(command.record.RequestLength, 255u);
    EXPECT_EQ(Exchange(*processor, command), 0u);
    ASSERT_EQ(device.Requests().size(), 1u);
    EXPECT_EQ(device.Requests()[0].data, data);
}

TEST_F(Processor, RequestLengthOutsideTheRecordIsNotSent)
{
    auto processor = Open();
    // 0 and 1 are too short for the two leading bytes and 256 is one past the limit. The largest
    // value guards against arithmetic that wraps or turns it into a negative number.
    for (uint32_t length : {0u, 1u, 256u, 0xFFFFFFFFu}) {
        Command command(0x30, 0xCF);
        command.record.RequestLength = length;
        EXPECT_EQ(Exchange(*processor, command), 320u) << length;
        EXPECT_EQ(command.record.Response[2], 0x01);
    }
    EXPECT_TRUE(device.Requests().empty());
}

// A send that fails is neither waited for nor repeated, although RetryCount is 5. The simulated
// device still logs the request, hence the count of one.
TEST_F(Processor, FailedSendGives320WithCode01AndNoWait)
{
    device.responder().Script(0x30, 0xCF, {Reply::FailSend(ENXIO)});
    auto processor = Open();
    Command command(0x30, 0xCF);
    EXPECT_EQ(Exchange(*processor, command), 320u);
    EXPECT_EQ(command.record.Response[2], 0x01);
    EXPECT_EQ(command.record.ResponseLength, 0u);
    EXPECT_EQ(device.Requests().size(), 1u);
    EXPECT_EQ(simhost::SleptSeconds(), 0.0);
}

// Within one run RetryCount is the number of waits for a reply. A wait that runs out is followed
// by a pause, even the last one: a count of 3 takes 3 x (20.00006 + 0.05) = 60.15018 s. With 0 the
// request is sent and given up at once.
TEST_F(Processor, ReplyWaitsFollowRetryCount)
{
    struct Case {
        unsigned int retryCount;
        std::vector<double> sleeps;
    } cases[] = {
        {0, {}},
        {1, {kWait, kPause}},
        {3, {kWait, kPause, kWait, kPause, kWait, kPause}},
    };
    device.responder().Always(0x30, 0xA2, Reply::None());
    auto processor = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retryCount);
        simhost::ResetClock();
        // The device's log grows from row to row, so each row counts from its own starting point.
        size_t before = device.Requests().size();
        Command command(0x30, 0xA2, {}, c.retryCount);
        EXPECT_EQ(Exchange(*processor, command), 320u);
        // One send whatever the number of waits.
        EXPECT_EQ(device.Requests().size(), before + 1);
        ExpectSleeps(c.sleeps);
    }
}

TEST_F(Processor, DelayedReplyIsTakenWithinItsWait)
{
    // Scripted replies are used up one per request, in order, so the three commands below get
    // delays of 3, 25 and 25 seconds.
    device.responder().Script(
        0x30, 0xD0,
        {Reply::Completion(0x00, {0x42}).After(3), Reply::Completion(0x00, {0x43}).After(25),
         Reply::Completion(0x00, {0x44}).After(25)});
    auto processor = Open();

    Command quick(0x30, 0xD0, {}, 1);
    EXPECT_EQ(Exchange(*processor, quick), 0u);
    EXPECT_EQ(quick.Response(), (Bytes{0x31, 0xD0, 0x00, 0x42}));
    ExpectSleeps({3});

    // Arrives during the second wait.
    simhost::ResetClock();
    Command slow(0x30, 0xD0, {}, 2);
    EXPECT_EQ(Exchange(*processor, slow), 0u);
    EXPECT_EQ(slow.Response(), (Bytes{0x31, 0xD0, 0x00, 0x43}));
    // The first wait and its pause use 20.05006 s, which leaves 4.94994 s of the 25 for the second
    // wait. It ends when the reply arrives, not after its full 20 s.
    ExpectSleeps({kWait, kPause, 25 - kWait - kPause});

    // One wait is not enough for it.
    simhost::ResetClock();
    Command impatient(0x30, 0xD0, {}, 1);
    EXPECT_EQ(Exchange(*processor, impatient), 320u);
    ExpectSleeps({kWait, kPause});
}

// The reply to the first request is still queued on the descriptor when the second is sent. It
// carries identifier 1 while the second request has 2, and this mismatch is what gets it
// discarded.
TEST_F(Processor, LateReplyIsSkippedAndTheRightOneTaken)
{
    // The stale reply is longer than the right one and has other bytes, so any of it left in the
    // response would show.
    device.responder().Script(
        0x30, 0xCF,
        {Reply::LateCompletion(0x00, {0x11, 0x11, 0x11, 0x11}), Reply::Completion(0x00, {0x22})});
    auto processor = Open();

    Command first(0x30, 0xCF, {}, 1);
    EXPECT_EQ(Exchange(*processor, first), 320u);

    simhost::ResetClock();
    Command second(0x30, 0xCF, {}, 5);
    EXPECT_EQ(Exchange(*processor, second), 0u);
    EXPECT_EQ(second.Response(), (Bytes{0x31, 0xCF, 0x00, 0x22}));
    // The stale reply costs neither a wait nor a pause, and only one send.
    EXPECT_EQ(simhost::SleptSeconds(), 0.0);
    ASSERT_EQ(device.Requests().size(), 2u);
    EXPECT_EQ(device.Requests()[1].msgid, 2);
    EXPECT_EQ(device.Queued(device.OpenDescriptors()[0]), 0u);
}

// Reading a stale reply counts against RetryCount just as a wait does. The test before this one
// passes because a count of 5 leaves attempts after the discard; here there is none left.
TEST_F(Processor, StaleReplyUsesUpAnAttempt)
{
    device.responder().Script(0x30, 0xCF,
                              {Reply::LateCompletion(0x00), Reply::Completion(0x00, {0x22})});
    auto processor = Open();
    Command first(0x30, 0xCF, {}, 1);
    EXPECT_EQ(Exchange(*processor, first), 320u);
    // With a single attempt the stale reply is all this request sees.
    Command second(0x30, 0xCF, {}, 1);
    EXPECT_EQ(Exchange(*processor, second), 320u);
}

// Success from ExecuteCommand means that a reply was received, not that the command worked: an
// error code such as 0xC1 is still returned with 0, and callers must look at the completion code
// in the response.
TEST_F(Processor, CompletionCodesThatEndTheExchange)
{
    const uint8_t finals[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08,
                              0x10, 0xC1, 0xC2, 0xC7, 0xC8, 0xC9, 0xCC, 0xCE};
    auto processor = Open();
    for (uint8_t code : finals) {
        SCOPED_TRACE(static_cast<int>(code));
        device.responder().Always(0x30, 0xCF, Reply::Completion(code, {0x99}));
        size_t before = device.Requests().size();
        Command command(0x30, 0xCF);
        EXPECT_EQ(Exchange(*processor, command), 0u);
        EXPECT_EQ(command.Response(), (Bytes{0x31, 0xCF, code, 0x99}));
        EXPECT_EQ(device.Requests().size(), before + 1);
        // The clock is not reset between codes, so this covers every exchange made so far in the
        // loop.
        EXPECT_EQ(simhost::SleptSeconds(), 0.0);
    }
}

// RetryCount also limits the number of runs. Each run sends anew under a fresh identifier and is
// followed by a pause, the last included. When the runs are used up, the last reply is handed over
// with result 0, the same as for a final code.
TEST_F(Processor, OtherCompletionCodesAreAskedRetryCountTimes)
{
    auto processor = Open();
    for (uint8_t code : {0x07, 0xC0, 0xC3, 0xD5, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(code));
        simhost::ResetClock();
        device.responder().Always(0x30, 0xCF, Reply::Completion(code, {0x01}));
        size_t before = device.Requests().size();
        Command command(0x30, 0xCF);
        EXPECT_EQ(Exchange(*processor, command), 0u);
        EXPECT_EQ(command.Response(), (Bytes{0x31, 0xCF, code, 0x01}));
        std::vector<ipmidev::Request> requests = device.Requests();
        ASSERT_EQ(requests.size(), before + 5);
        for (size_t i = before + 1; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].msgid, requests[i - 1].msgid + 1);
        ExpectSleeps({kPause, kPause, kPause, kPause, kPause});
    }

    // RetryCount 1: one run whatever the code.
    simhost::ResetClock();
    size_t before = device.Requests().size();
    Command once(0x30, 0xCF, {}, 1, 200);
    EXPECT_EQ(Exchange(*processor, once), 0u);
    EXPECT_EQ(device.Requests().size(), before + 1);
    ExpectSleeps({0.2});
}

// A final code stops the repetition at once: three of the five possible runs are made, and no
// pause follows the last, so there are two pauses for three requests.
TEST_F(Processor, BusyThenAnswerEndsEarly)
{
    device.responder().Script(
        0x30, 0xCF,
        {Reply::Completion(0xC0), Reply::Completion(0xC0), Reply::Completion(0x00, {0x5A})});
    auto processor = Open();
    Command command(0x30, 0xCF);
    EXPECT_EQ(Exchange(*processor, command), 0u);
    EXPECT_EQ(command.Response(), (Bytes{0x31, 0xCF, 0x00, 0x5A}));
    EXPECT_EQ(device.Requests().size(), 3u);
    ExpectSleeps({kPause, kPause});
}

// The first run gets a busy code and the second fails. The exchange stops there with 320, although
// three more runs would be allowed, and only the pause after the first run is slept.
TEST_F(Processor, FailureInARepeatedRunEndsTheExchange)
{
    struct Case {
        const char* name;
        Reply second;
        uint8_t code;
    } cases[] = {
        {"send fails", Reply::FailSend(), 0x01},
        {"reply too long", Reply::Raw(Bytes(254, 0x00)), 0x10},
    };
    auto processor = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simhost::ResetClock();
        size_t before = device.Requests().size();
        device.responder().Script(0x30, 0xCF, {Reply::Completion(0xC0, {0x01}), c.second});
        Command command(0x30, 0xCF);
        EXPECT_EQ(Exchange(*processor, command), 320u);
        // The busy run's reply is not passed off as the result.
        EXPECT_EQ(command.record.Response[2], c.code);
        EXPECT_EQ(device.Requests().size(), before + 2);
        ExpectSleeps({kPause});
    }
}

// The response holds 255 bytes: two leading ones and up to 253 from the completion code on. 253
// therefore just fits and 254 fails.
TEST_F(Processor, ReplyLengths)
{
    auto processor = Open();
    struct Case {
        size_t bytes;  // from the completion code on
        unsigned int result;
        uint32_t responseLength;
    } cases[] = {
        // An answer without a completion code reaches the library as the
        // driver's 0xFF (unspecified error): the driver never delivers less.
        {0, 0, 3}, {1, 0, 3}, {253, 0, 255}, {254, 320, 77}, {270, 320, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Bytes reply(c.bytes);
        // The first byte is a final completion code, so the nonempty replies need a single run.
        // The others count upwards so that lost or moved bytes are noticed.
        for (size_t i = 0; i < reply.size(); ++i)
            reply[i] = static_cast<uint8_t>(i == 0 ? 0x00 : i);
        device.responder().Always(0x30, 0xCF, Reply::Raw(reply));
        Command command(0x30, 0xCF);
        // 77 is a marker: it must survive a failed exchange and be replaced by a successful one.
        command.record.ResponseLength = 77;
        EXPECT_EQ(Exchange(*processor, command), c.result);
        EXPECT_EQ(command.record.ResponseLength, c.responseLength);
        // The two leading bytes are filled in on failure as well, so these checks hold for every
        // row.
        EXPECT_EQ(command.record.Response[0], 0x31);
        EXPECT_EQ(command.record.Response[1], 0xCF);
        // 0xFF is among the codes that are repeated, so this row goes through five runs before the
        // three byte response is returned.
        if (c.bytes == 0) {
            EXPECT_EQ(command.record.Response[2], 0xFF);
        } else if (c.result == 0) {
            EXPECT_EQ(Bytes(command.record.Response + 2, command.record.Response + 2 + c.bytes),
                      reply);
        } else {
            EXPECT_EQ(command.record.Response[2], 0x10);
        }
        // The truncated reply was consumed: nothing is left for the next
        // request.
        EXPECT_EQ(device.Queued(device.OpenDescriptors()[0]), 0u);
    }
}

// Identity is judged before length. The late reply has 261 bytes from the completion code on and
// would fail its own request with 0x10, but it belongs to an earlier one and is only discarded.
TEST_F(Processor, OversizedLateReplyDoesNotFailTheNextRequest)
{
    device.responder().Script(
        0x30, 0xCF,
        {Reply::LateCompletion(0x00, Bytes(260, 0xEE)), Reply::Completion(0x00, {0x33})});
    auto processor = Open();
    Command first(0x30, 0xCF, {}, 1);
    EXPECT_EQ(Exchange(*processor, first), 320u);
    Command second(0x30, 0xCF);
    EXPECT_EQ(Exchange(*processor, second), 0u);
    EXPECT_EQ(second.Response(), (Bytes{0x31, 0xCF, 0x00, 0x33}));
}

TEST_F(Processor, EachDescriptorGetsOnlyItsOwnReplies)
{
    device.responder().SetHandler(
        0x30, 0xCF, [](const ipmidev::Request& r) { return Reply::Completion(0x00, r.data); });
    auto a = Open();
    auto b = Open();

    // a gives up at once; its reply stays queued on a's descriptor.
    Command early(0x30, 0xCF, {0xA1}, 0);
    EXPECT_EQ(Exchange(*a, early), 320u);
    Command fromB(0x30, 0xCF, {0xB1});
    EXPECT_EQ(Exchange(*b, fromB), 0u);
    EXPECT_EQ(fromB.Response(), (Bytes{0x31, 0xCF, 0x00, 0xB1}));

    // This request meets the queued reply to 0xA1 first, drops it because of its identifier and
    // takes its own. The default count of 5 leaves room for that, and neither step sleeps.
    Command fromA(0x30, 0xCF, {0xA2});
    EXPECT_EQ(Exchange(*a, fromA), 0u);
    EXPECT_EQ(fromA.Response(), (Bytes{0x31, 0xCF, 0x00, 0xA2}));
    EXPECT_EQ(simhost::SleptSeconds(), 0.0);
}

TEST_F(Processor, ReleaseClosesTheDescriptorOnce)
{
    auto processor = Open();
    ASSERT_EQ(device.OpenDescriptors().size(), 1u);
    processor->Release();
    EXPECT_EQ(device.Closes(), 1);
    EXPECT_TRUE(device.OpenDescriptors().empty());
    // The destructor runs after an explicit Release. A second close would be wrong even if it
    // seemed harmless, since the number may by then belong to another open file.
    processor.reset();
    EXPECT_EQ(device.Closes(), 1);
}

TEST_F(Processor, DeviceOnDescriptorZeroIsClosedAndNoOtherIs)
{
    // A process started without standard input gets the device as
    // descriptor 0; it is closed like any other.
    ::close(0);
    device.responder().Always(0x30, 0xCF, Reply::Completion(0x00));
    auto processor = Open();
    // An open takes the lowest free number, so the device gets 0. Code that took 0 to mean "not
    // open" would leave it unclosed.
    ASSERT_EQ(device.OpenDescriptors(), std::vector<int>{0});
    Command command(0x30, 0xCF);
    EXPECT_EQ(Exchange(*processor, command), 0u);
    processor.reset();
    EXPECT_EQ(device.Closes(), 1);
    EXPECT_TRUE(device.OpenDescriptors().empty());

    // A processor that never opened the device closes nothing, neither
    // descriptor 0 nor any other.
    ASSERT_EQ(::open("/dev/null", O_RDONLY), 0);
    {
        IPMIProcessor unopened;
    }
    {
        IPMIProcessor released;
        released.Release();
    }
    // F_GETFD returns -1 for a closed descriptor, so any other result shows that 0 survived both
    // processors.
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
    ::close(0);
}

// An fd_set has room only for descriptors below FD_SETSIZE, and adding a higher one writes outside
// it. The reply wait must work for such a descriptor too.
TEST_F(Processor, DescriptorAboveTheSelectLimitStillWaits)
{
    // Fill the descriptor table up to past FD_SETSIZE.
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The soft limit may be raised as far as the hard limit without privileges. The 16 extra
    // places leave room for the device and whatever else is open.
    if (limit.rlim_cur < FD_SETSIZE + 16) {
        if (limit.rlim_max < FD_SETSIZE + 16) GTEST_SKIP() << "descriptor limit too low";
        limit.rlim_cur = FD_SETSIZE + 16;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    std::vector<int> fillers;
    // Opens fill the lowest free numbers first, so once one reaches FD_SETSIZE the numbers below
    // are taken and the device must land above. The test for empty comes first because back()
    // needs an element.
    while (fillers.empty() || fillers.back() < FD_SETSIZE) {
        int fd = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
    }
    device.responder().Always(0x30, 0xCF, Reply::Completion(0x00, {0x77}));
    auto processor = Open();
    ASSERT_GE(device.OpenDescriptors()[0], FD_SETSIZE);
    Command command(0x30, 0xCF);
    EXPECT_EQ(Exchange(*processor, command), 0u);
    EXPECT_EQ(command.Response(), (Bytes{0x31, 0xCF, 0x00, 0x77}));
    for (int fd : fillers) ::close(fd);
}

// The nanosecond part of a timespec must stay below 1,000,000,000, so 1500 ms has to become 1 s
// and 500,000,000 ns. 999 ms fits in nanoseconds alone, and 0 still makes a sleep call, of no
// length.
TEST(SleepInMs, SplitsSecondsAndNanoseconds)
{
    simhost::ResetClock();
    EXPECT_EQ(sleep_in_ms(1500), 0);
    EXPECT_EQ(sleep_in_ms(0), 0);
    EXPECT_EQ(sleep_in_ms(999), 0);
    ExpectSleeps({1.5, 0, 0.999});
}
