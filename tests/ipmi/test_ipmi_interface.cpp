// The exported IPMI access interface end to end: module check, sessions,
// the device processor and the configuration file, against the simulated
// host and its IPMI device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NUVIPMISessionHandler.h"
#include "ipmidev.h"
#include "nuv_ipmi.h"
#include "simhost.h"
#include "zep_platform.h"

using ipmidev::Bytes;
using ipmidev::Reply;
using Calls = std::vector<std::string>;

namespace {

// Each of the three module names occurs in this text, so the module check succeeds without loading
// or unloading anything.
const std::string kAllModules =
    "Module Size Used by\nipmi_si 1 0\nipmi_devintf 1 0\nipmi_msghandler 1 2 "
    "ipmi_devintf,ipmi_si\n";

NUVString U(const char* text)
{
    return NUVString(text, NUVString::NUV_ENCODING_UTF8);
}

// Wraps settings elements in the group and settings block, both named "Default", that the
// configuration tests use.
std::string Settings(const std::string& body)
{
    return "<IPMIConfig><Group name=\"Default\"><Settings name=\"Default\">" + body +
           "</Settings></Group></IPMIConfig>\n";
}

// A request record that owns its storage. The first request byte is the network function, the
// second the command, and data follows, so one data byte gives a length of 3. Data must not exceed
// 253 bytes, as the constructor copies it into the 255-byte area unchecked.
struct Record {
    explicit Record(uint8_t netfn = 0x30, uint8_t cmd = 0xCF, const Bytes& data = {})
    {
        std::memset(&data_, 0, sizeof(data_));
        data_.Request[0] = netfn;
        data_.Request[1] = cmd;
        if (!data.empty()) std::memcpy(data_.Request + 2, data.data(), data.size());
        data_.RequestLength = static_cast<uint32_t>(data.size() + 2);
    }
    // Lets a test pass &r straight to IPMIRequest. The address of the wrapper itself can't be had
    // this way.
    _NUVIPMICommandData* operator&() { return &data_; }
    // Cuts the answer to the length the library reported. The first byte is the response network
    // function, the second the command and the third the completion code.
    Bytes Response() const { return Bytes(data_.Response, data_.Response + data_.ResponseLength); }
    _NUVIPMICommandData data_;
};

bool FileExists(const std::string& name)
{
    return access(simhost::Path(name).c_str(), F_OK) == 0;
}

// Starts each test with the modules listed and a simulated device in place. The device is a
// fixture member, so it outlives interface objects local to a test body, whose destructors still
// close handles on it.
class Interface : public ::testing::Test {
protected:
    void SetUp() override
    {
        simhost::FakeTool("lsmod", {0}, kAllModules);
        device.Install();
    }

    ipmidev::Device device;
};

}  // namespace

// Initialize opens a session for the calling thread, and that thread's requests go through the
// same handle: three requests, one open. Message identifiers count up from 1, and destroying the
// interface closes the handle.
TEST_F(Interface, InitializeOpensTheCallersHandleAndRequestsUseIt)
{
    device.responder().Always(0x30, 0xCF, Reply::Completion(0x00, {0x01, 0x02}));
    {
        NUVIPMIInterfaceImpl ipmi;
        // The cast picks the overload that takes a configuration, since Initialize also accepts a
        // file name.
        EXPECT_EQ(ipmi.Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr)), 0u);
        EXPECT_EQ(device.OpenDescriptors().size(), 1u);
        EXPECT_EQ(simhost::ToolCalls("lsmod").size(), 3u);
        EXPECT_TRUE(simhost::ToolCalls("modprobe").empty());
        EXPECT_TRUE(simhost::ToolCalls("rmmod").empty());

        for (int i = 0; i < 3; ++i) {
            Record r(0x30, 0xCF, {0x10});
            EXPECT_EQ(ipmi.IPMIRequest(&r), 0u);
            // The answer's network function is the request's plus one, 0x30 giving 0x31.
            EXPECT_EQ(r.Response(), (Bytes{0x31, 0xCF, 0x00, 0x01, 0x02}));
        }
        std::vector<ipmidev::Request> requests = device.Requests();
        ASSERT_EQ(requests.size(), 3u);
        for (size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].msgid, static_cast<long>(i + 1));
        EXPECT_EQ(device.OpensSucceeded(), 1);
    }
    EXPECT_TRUE(device.OpenDescriptors().empty());
}

// The null check comes before any session work, so no device open is attempted. The handler may
// not exist at all, or may exist without sessions; both are accepted.
TEST_F(Interface, NullRequestGives257WithoutASession)
{
    NUVIPMIInterfaceImpl ipmi;
    EXPECT_EQ(ipmi.IPMIRequest(nullptr), 257u);
    NUVIPMISessionHandler* handler = NUVIPMISessionHandler::mIPMISessionHandlerInstance.load();
    EXPECT_TRUE(handler == nullptr || handler->GetSessionCount() == 0u);
    EXPECT_TRUE(device.OpenAttempts().empty());
}

// Without a device node, opening is retried for five simulated seconds before 257 is returned.
// Initialize and a request behave alike, because a request sets up the session its thread lacks.
TEST_F(Interface, NoDeviceGives257FromInitializeAndFromARequest)
{
    for (const std::string& node : ipmidev::AllNodes()) device.SetPresent(node, false);
    NUVIPMIInterfaceImpl ipmi;

    testing::internal::CaptureStderr();
    EXPECT_EQ(ipmi.Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr)), 257u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open IPMI device\n");
    EXPECT_DOUBLE_EQ(simhost::SleptSeconds(), 5.0);

    // Puts the slept time back to zero, so the second 5.0 measures the request alone.
    simhost::ResetClock();
    testing::internal::CaptureStderr();
    Record r;
    EXPECT_EQ(ipmi.IPMIRequest(&r), 257u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open IPMI device\n");
    EXPECT_DOUBLE_EQ(simhost::SleptSeconds(), 5.0);
    EXPECT_TRUE(device.Requests().empty());

    // The thread's next request tries again.
    device.SetPresent(ipmidev::kIpmidev0, true);
    Record again;
    EXPECT_EQ(ipmi.IPMIRequest(&again), 0u);
    // No reply was scripted for this command, so the device answers with completion code 0xC1. The
    // call still returns 0, since the exchange itself worked.
    EXPECT_EQ(again.data_.Response[2], 0xC1);
}

// Separates two kinds of failure. When no module is present or loadable, Initialize returns 1
// without touching the device. When one module is there but no device can be opened, it goes on
// and returns 257. Modules it tried to load are unloaded in both cases.
TEST_F(Interface, ModuleManagerRunsAroundTheSessionSetUp)
{
    struct Case {
        const char* name;
        std::string listing;
        std::vector<int> modprobe;
        bool devicePresent;
        unsigned int result;
        Calls loads;
        Calls unloads;
        size_t opened;
    } cases[] = {
        {"ipmi_si missing",
         "ipmi_msghandler 1 1 ipmi_devintf\nipmi_devintf 1 0\n",
         {0},
         true,
         0,
         {"ipmi_si"},
         {"ipmi_si"},
         1},
        {"handler and interface fail to load",
         "ipmi_si 1 0\n",
         {1},
         false,
         257,
         {"ipmi_msghandler", "ipmi_devintf"},
         {"ipmi_devintf", "ipmi_msghandler"},
         0},
        {"nothing loads",
         "",
         {1},
         false,
         1,
         {"ipmi_msghandler", "ipmi_devintf", "ipmi_si"},
         {"ipmi_si", "ipmi_devintf", "ipmi_msghandler"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simhost::ResetClock();
        // The tool logs run on across cases, so each case starts them empty.
        for (const char* tool : {"lsmod", "modprobe", "rmmod"})
            simhost::WriteFile(simhost::Path(std::string("sim/tools/") + tool + "/calls"), "");
        simhost::FakeTool("lsmod", {0}, c.listing);
        simhost::FakeTool("modprobe", c.modprobe);
        for (const std::string& node : ipmidev::AllNodes())
            device.SetPresent(node, c.devicePresent);
        // The device counts attempts over the whole test, so the case that must not try an open is
        // compared with this starting value.
        size_t attemptsBefore = device.OpenAttempts().size();

        NUVIPMIInterfaceImpl ipmi;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ipmi.Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr)), c.result);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(simhost::ToolCalls("modprobe"), c.loads);
        // Unloaded again when Initialize ends (rmmod refuses modules in use).
        EXPECT_EQ(simhost::ToolCalls("rmmod"), c.unloads);
        // Checked after the unloads: in the first case the session opened by Initialize is still
        // there although rmmod has been called for ipmi_si.
        EXPECT_EQ(device.OpenDescriptors().size(), c.opened);
        if (c.result == 1) {
            EXPECT_EQ(device.OpenAttempts().size(), attemptsBefore);  // no device open tried
            EXPECT_EQ(err, "");
        }
        NUVIPMISessionHandler::DestroyInstance();
    }
}

// With an empty listing a module check would run modprobe, so the empty call logs show that the
// check was skipped both times.
TEST_F(Interface, NoModuleCheckOnVMwareHosts)
{
    simhost::FakeTool("lsmod", {0}, "");
    simhost::SetSystemName("VMkernel");
    NUVIPMIInterfaceImpl ipmi;
    EXPECT_EQ(ipmi.Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr)), 0u);
    // Without this reset the second Initialize would be recognised by the system name and the
    // release file would go untested.
    simhost::SetSystemName("");
    simhost::WriteFile(simhost::HostPath("/etc/vmware-release"), "VMware ESX 4.1.0\n");
    EXPECT_EQ(ipmi.Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr)), 0u);
    EXPECT_TRUE(simhost::ToolCalls("lsmod").empty());
    EXPECT_TRUE(simhost::ToolCalls("modprobe").empty());
    EXPECT_TRUE(simhost::ToolCalls("rmmod").empty());
    // A second Initialize leaves the set-up session as it is.
    EXPECT_EQ(device.OpensSucceeded(), 1);
}

TEST_F(Interface, InitializeConfigurationGovernsTheFirstSession)
{
    device.responder().Always(0x30, 0xCF, Reply::Completion(0xC0));
    NUVIPMIInterfaceImpl ipmi;
    _NUVIPMIConfiguration configuration = {10, 2, 7, 200, 0, 0};
    EXPECT_EQ(ipmi.Initialize(&configuration), 0u);
    // Drops any time spent in Initialize, so the pauses of the request are measured alone.
    simhost::ResetClock();
    Record r;
    EXPECT_EQ(ipmi.IPMIRequest(&r), 0u);
    EXPECT_EQ(r.data_.Response[2], 0xC0);
    EXPECT_EQ(device.Requests().size(), 7u);
    EXPECT_NEAR(simhost::SleptSeconds(), 7 * 0.2, 1e-9);

    // A new interface object after destruction starts from 60, 5, 5, 50.
    {
        // Creating and destroying a second object ends the shared sessions and their settings. The
        // first object stays usable, and its next request opens a session with the defaults: 7
        // earlier requests plus 5 tries make 12.
        NUVIPMIInterfaceImpl again;
    }
    Record fresh;
    EXPECT_EQ(ipmi.IPMIRequest(&fresh), 0u);
    EXPECT_EQ(device.Requests().size(), 12u);
    // The record came in without a configuration, and the library has pointed it at the one it
    // used.
    ASSERT_NE(fresh.data_.Configuration, nullptr);
    EXPECT_EQ(fresh.data_.Configuration->RetryInterval, 50u);
}

// Without a file the record's own configuration governs the request and stays attached. A device
// that never replies gives 320 after both tries, with four sleeps in all: a wait of about 20
// seconds and a pause of 0.1 seconds, twice.
TEST_F(Interface, RequestConfigurationWithoutAFile)
{
    device.responder().Always(0x30, 0xCF, Reply::None());
    NUVIPMIInterfaceImpl ipmi;
    _NUVIPMIConfiguration own = {60, 5, 2, 100, 0xFFFFFFFF, 7};
    Record r;
    r.data_.Configuration = &own;
    EXPECT_EQ(ipmi.IPMIRequest(&r), 320u);
    EXPECT_EQ(r.data_.Configuration, &own);
    // Two waits, each followed by the record's own pause.
    std::vector<double> sleeps = simhost::Sleeps();
    ASSERT_EQ(sleeps.size(), 4u);
    EXPECT_NEAR(sleeps[0], 20.00006, 1e-6);
    EXPECT_NEAR(sleeps[1], 0.1, 1e-9);
    // The values 0xFFFFFFFF and 7 set above are gone, because wrapping the record zeroes the
    // caller's polling fields.
    EXPECT_EQ(own.PollingByte, 0u);
    EXPECT_EQ(own.PollingStatus, 0u);
}

// Three different retry counts show which source wins: the named file has 3, the other file 4 and
// the record 1. Three requests reach the device, so the named file overrides the record, whose
// pointer then leads to another configuration.
TEST_F(Interface, ConfigurationFileReplacesTheRequestConfiguration)
{
    simhost::WriteFile(simhost::Path("custom.xml"), Settings("<RetryCount>3</RetryCount>"));
    simhost::WriteFile(simhost::Path("NUVIPMIConfig.xml"), Settings("<RetryCount>4</RetryCount>"));
    device.responder().Always(0x30, 0xCF, Reply::Completion(0xC0));
    NUVIPMIInterfaceImpl ipmi;
    EXPECT_EQ(ipmi.Initialize(U("custom.xml")), 0u);
    _NUVIPMIConfiguration own = {60, 5, 1, 10, 0, 0};
    Record r;
    r.data_.Configuration = &own;
    EXPECT_EQ(ipmi.IPMIRequest(&r), 0u);
    EXPECT_EQ(device.Requests().size(), 3u);
    ASSERT_NE(r.data_.Configuration, &own);
    EXPECT_EQ(r.data_.Configuration->RetryCount, 3u);

    // Once read, another name has no effect.
    EXPECT_EQ(ipmi.Initialize(U("NUVIPMIConfig.xml")), 0u);
    // A new thread has no session yet, so its request must set one up. If the second name had been
    // read, this session would use 4 tries; it uses 3, which brings the total to 6.
    std::thread([&] {
        Record other;
        EXPECT_EQ(ipmi.IPMIRequest(&other), 0u);
        EXPECT_EQ(other.data_.Configuration->RetryCount, 3u);
    }).join();
    EXPECT_EQ(device.Requests().size(), 6u);
}

// A completion code other than 0xC0 isn't retried here. 0xC1 comes back after one request with
// result 0, so a caller must look at the third response byte to learn whether the command
// succeeded.
TEST_F(Interface, CompletionCodeIsTheCallersToRead)
{
    device.responder().Always(0x30, 0xD6, Reply::Completion(0xC1));
    NUVIPMIInterfaceImpl ipmi;
    Record r(0x30, 0xD6, {0x00});
    EXPECT_EQ(ipmi.IPMIRequest(&r), 0u);
    EXPECT_EQ(r.Response(), (Bytes{0x31, 0xD6, 0xC1}));
    EXPECT_EQ(device.Requests().size(), 1u);
}

// Release succeeds even when the thread has no session. After a real release the handle is closed
// at once, and the thread's next request opens a new one, which makes two successful opens with
// one descriptor left.
TEST_F(Interface, ReleaseEndsTheCallersSessionOnly)
{
    NUVIPMIInterfaceImpl ipmi;
    EXPECT_TRUE(ipmi.Release());  // nothing to end yet
    Record r;
    EXPECT_EQ(ipmi.IPMIRequest(&r), 0u);
    int first = device.OpenDescriptors().front();
    EXPECT_TRUE(ipmi.Release());
    EXPECT_TRUE(device.OpenDescriptors().empty());
    EXPECT_EQ(device.Closes(), 1);

    Record next;
    EXPECT_EQ(ipmi.IPMIRequest(&next), 0u);
    EXPECT_EQ(device.OpensSucceeded(), 2);
    std::vector<ipmidev::Request> requests = device.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].fd, first);
    EXPECT_EQ(device.OpenDescriptors().size(), 1u);
}

// Sessions belong to threads but are shared by all interface objects. The main thread and two
// workers make three, and they stay open after the workers have ended. Deleting one object closes
// all three, even those opened through the other object.
TEST_F(Interface, DestroyingTheInterfaceClosesEveryHandle)
{
    auto* ipmi = new NUVIPMIInterfaceImpl();
    NUVIPMIInterfaceImpl second;  // shares the same sessions
    EXPECT_EQ(ipmi->Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr)), 0u);
    std::atomic<int> done(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            Record r;
            EXPECT_EQ(second.IPMIRequest(&r), 0u);
            ++done;
            // Keeps both workers alive until each has made its request. If one ended before the
            // other began, its thread id could be used again, and the two might then count as one
            // session.
            while (done.load() < 2) {
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(device.OpenDescriptors().size(), 3u);
    EXPECT_EQ(NUVIPMISessionHandler::GetInstance()->GetSessionCount(), 3u);
    delete ipmi;
    EXPECT_TRUE(device.OpenDescriptors().empty());
    EXPECT_EQ(device.Closes(), 3);
    // The shared handler is gone too, so a later call has to create it anew.
    EXPECT_EQ(NUVIPMISessionHandler::mIPMISessionHandlerInstance.load(), nullptr);
}

// The marker's presence alone turns on both logs, as its content is empty. It is written before
// the second interface object is created, and that object's Initialize already produces the files.
TEST_F(Interface, IpmiLogOnlyWithTheMarkerFile)
{
    {
        NUVIPMIInterfaceImpl ipmi;
        EXPECT_EQ(ipmi.Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr)), 0u);
        Record r;
        EXPECT_EQ(ipmi.IPMIRequest(&r), 0u);
    }
    EXPECT_FALSE(FileExists("nuvipmi.log"));
    EXPECT_FALSE(FileExists("nuvipmi_internal.log"));

    simhost::WriteFile(simhost::Path("wexdebuglog"), "");
    NUVIPMIInterfaceImpl ipmi;
    EXPECT_EQ(ipmi.Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr)), 0u);
    EXPECT_TRUE(FileExists("nuvipmi.log"));
    EXPECT_TRUE(FileExists("nuvipmi_internal.log"));
}

// Runs the paths that might print message bytes: a busy retry, a success, an oversized reply, a
// missing reply and a failed send. All logs are switched on first, since a disabled log would pass
// without proving anything.
TEST_F(Interface, NoRequestOrReplyByteReachesAnyLogOrOutput)
{
    const std::string secretRequest = "REQ-SECRET-7f3a";
    const std::string secretReply = "TOKEN-SECRET-91c2";
    // The first request uses up two replies, as 0xC0 makes it ask again. The other three take one
    // each; the raw reply of 260 bytes is longer than the 255-byte response area.
    device.responder().Script(
        0x30, 0xCF,
        {Reply::Completion(0xC0, Bytes(secretReply.begin(), secretReply.end())),
         Reply::Completion(0x00, Bytes(secretReply.begin(), secretReply.end())),
         Reply::Raw(Bytes(260, 'S')), Reply::None(), Reply::FailSend()});
    CLogger::GetInstance()->Initialize(simhost::Path("debug.log"));
    simhost::WriteFile(simhost::Path("wexdebuglog"), "");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        NUVIPMIInterfaceImpl ipmi;
        EXPECT_EQ(ipmi.Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr)), 0u);
        Bytes data(secretRequest.begin(), secretRequest.end());
        unsigned int expected[] = {0, 320, 320, 320};
        // A retry count of 1 holds each failing request to a single reply. With more tries, the
        // first of them would also consume the replies meant for those after it.
        _NUVIPMIConfiguration quick = {60, 5, 1, 50, 0, 0};
        for (unsigned int result : expected) {
            Record r(0x30, 0xCF, data);
            if (result != 0) r.data_.Configuration = &quick;
            EXPECT_EQ(ipmi.IPMIRequest(&r), result);
        }
    }
    // Collected after the interface is destroyed, so output from shutting down is searched as
    // well.
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    for (const std::string& text : {out, err, simhost::ReadFile(simhost::Path("debug.log")),
                                    simhost::ReadFile(simhost::Path("nuvipmi.log")),
                                    simhost::ReadFile(simhost::Path("nuvipmi_internal.log"))}) {
        EXPECT_EQ(text.find(secretRequest), std::string::npos);
        EXPECT_EQ(text.find(secretReply), std::string::npos);
        EXPECT_EQ(text.find("SSSS"), std::string::npos);
    }
}

TEST_F(Interface, ThreadsNeverSeeAnotherThreadsReply)
{
    // Every reply echoes its request; every seventh is answered busy, so that
    // exchange runs twice.
    device.responder().SetHandler(0x30, 0xCF, [](const ipmidev::Request& request) {
        // The echoed data starts with the thread's number and the request's index, so a reply
        // delivered to the wrong thread can't match what that thread expects.
        Reply reply = Reply::Completion(0x00, request.data);
        if (!request.data.empty() && request.data[1] % 7 == 0)
            reply = Reply::Completion(0xC0, request.data);  // asked again
        return reply;
    });
    NUVIPMIInterfaceImpl ipmi;
    // Two tries without a pause. The device stays busy for the chosen requests, so each of them is
    // sent twice and ends with 0xC0 as its final answer.
    _NUVIPMIConfiguration quick = {60, 5, 2, 0, 0, 0};
    ASSERT_EQ(ipmi.Initialize(&quick), 0u);

    constexpr int kThreads = 24;
    constexpr int kRequests = 150;
    std::atomic<int> wrong(0);
    std::atomic<int> failed(0);
    std::atomic<int> ready(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            // Holds the threads until all have started, so that opening sessions and sending
            // requests overlap as much as possible.
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kRequests; ++i) {
                Bytes data = {static_cast<uint8_t>(t), static_cast<uint8_t>(i),
                              static_cast<uint8_t>(i >> 8), 0xA5};
                Record r(0x30, 0xCF, data);
                if (ipmi.IPMIRequest(&r) != 0) {
                    ++failed;
                    continue;
                }
                // The expected code follows the same rule as the handler. The index stays below
                // 256, so its low byte, which the handler tests, equals i.
                Bytes expected = {0x31, 0xCF, static_cast<uint8_t>(i % 7 == 0 ? 0xC0 : 0x00)};
                expected.insert(expected.end(), data.begin(), data.end());
                if (r.Response() != expected) ++wrong;
            }
            // Half the threads end their sessions while others may still be sending, which must
            // not disturb them. The remaining sessions are left for the interface's destructor.
            if (t % 2 == 0) ipmi.Release();
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);

    // Every identifier was used once, and every request went out on its own
    // thread's handle.
    std::vector<ipmidev::Request> requests = device.Requests();
    // Rounds up to count the multiples of 7 from 0 to 147, which is (150 + 6) / 7 = 22. Each costs
    // one extra request, so 24 threads send 24 * (150 + 22) = 4128.
    const size_t busy = (kRequests + 6) / 7;
    EXPECT_EQ(requests.size(), static_cast<size_t>(kThreads) * (kRequests + busy));
    // Identifiers start at 1, hence the extra entry. With no repeats and none above the total,
    // they must be exactly 1 to 4128.
    std::vector<bool> seen(requests.size() + 1, false);
    std::vector<int> handleOfThread(kThreads, -1);
    for (const ipmidev::Request& r : requests) {
        ASSERT_GE(r.msgid, 1);
        ASSERT_LE(static_cast<size_t>(r.msgid), requests.size());
        EXPECT_FALSE(seen[r.msgid]);
        seen[r.msgid] = true;
        // The first data byte names the sending thread, and its first request sets the handle the
        // others must match. Handles aren't compared between threads, because a number closed by
        // Release can be given out again.
        int& handle = handleOfThread[r.data[0]];
        if (handle < 0) handle = r.fd;
        EXPECT_EQ(handle, r.fd);
    }
    // The extra open is the main thread's session from Initialize.
    EXPECT_EQ(device.OpensSucceeded(), kThreads + 1);
}
