// The test program that runs inside the virtual machine, against the real
// Linux IPMI driver (ipmi_msghandler, ipmi_devintf, ipmi_si over an emulated
// KCS interface) and, with "zepvm.usb=1" on the kernel command line, the real
// usbnet driver for a hot-plugged USB network device.
//
// The controller at the far end is zep-vmhost's model. Tests script it with
// control lines sent on network function 0x32 straight through the device
// (not through the library): see vmbmc::VmBmc::Control.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ipmi.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DriverManager.h"
#include "NUVIPMIResults.h"
#include "ZEPUsbnicIPMIHelper.h"
#include "nuv_base.h"
#include "nuv_ipmi.h"
#include "vm_bmc.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Seconds as a fraction, taken from the steady clock, so a change of the machine's wall time
// during a test does not disturb the time bounds.
double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file. Copying the
    // stream to its end also suits /proc files, which report a size of zero.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The module names /proc/modules lists.
std::set<std::string> LoadedModules()
{
    std::set<std::string> names;
    std::istringstream in(ReadFile("/proc/modules"));
    // The name is the first field of a line: "ipmi_si 77824 0 - Live" gives "ipmi_si".
    for (std::string line; std::getline(in, line);) names.insert(line.substr(0, line.find(' ')));
    return names;
}

const char* const kIpmiModules[] = {"ipmi_msghandler", "ipmi_devintf", "ipmi_si"};

// Gives 0 to 3. The tests rely on the two ends: 0 means that none of the modules is loaded, 3 that
// the whole set is.
int CountIpmiModules()
{
    const std::set<std::string> loaded = LoadedModules();
    int count = 0;
    for (const char* name : kIpmiModules) count += loaded.count(name) ? 1 : 0;
    return count;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Polls every 50 ms and returns as soon as the condition holds. The condition is tried before the
// clock is looked at, so it runs at least once, and the wait can overrun the limit by one pause
// and one evaluation.
bool WaitFor(const std::function<bool()>& condition, double seconds)
{
    const Clock::time_point start = Clock::now();
    while (!condition()) {
        if (Since(start) > seconds) return false;
        ::usleep(50000);
    }
    return true;
}

void UnloadIpmiModules()
{
    // ipmi_msghandler goes last because the other two modules depend on it. "|| true" hides the
    // error for modules that are not loaded, so the wait below is what decides. A descriptor still
    // open on the device keeps the modules in use and makes that wait run out.
    ASSERT_EQ(0, std::system("rmmod ipmi_si ipmi_devintf ipmi_msghandler >/dev/null 2>&1 || true"));
    ASSERT_TRUE(WaitFor([] { return CountIpmiModules() == 0; }, 10));
}

// The IPMI modules loaded (by hand, not through the library) and the device
// node there.
void LoadIpmiModules()
{
    // Two names are enough for three modules, since modprobe brings in ipmi_msghandler as a
    // dependency. If part of the set is already loaded, modprobe succeeds for that part without
    // doing anything.
    if (CountIpmiModules() != 3) {
        ASSERT_EQ(0, std::system("modprobe ipmi_devintf && modprobe ipmi_si"));
    }
    // The node can appear some time after modprobe returns, hence the wait. A failed ASSERT leaves
    // just this function, which is why the fixtures call it inside ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(WaitFor([] { return Exists("/dev/ipmi0"); }, 10)) << "no /dev/ipmi0";
}

// One request straight through the device, for the control channel and for
// looking at what the driver itself delivers.
class RawIpmi {
public:
    // A failed open is kept as a negative descriptor; callers ask Open() before they send
    // anything.
    RawIpmi() : fd_(::open("/dev/ipmi0", O_RDWR | O_CLOEXEC)) {}
    ~RawIpmi()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open() const { return fd_ >= 0; }

    // Completion code and data, or empty on a failed exchange.
    Bytes Request(uint8_t netfn, uint8_t cmd, const Bytes& data, int seconds = 30)
    {
        ipmi_system_interface_addr target = {};
        target.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
        target.channel = IPMI_BMC_CHANNEL;
        ipmi_req request = {};
        request.addr = reinterpret_cast<unsigned char*>(&target);
        request.addr_len = sizeof(target);
        // A new number for each request, the first being 1001, lets the loop below tell the reply
        // to this request from one that belongs to an earlier request.
        request.msgid = ++msgid_;
        request.msg.netfn = netfn;
        request.msg.cmd = cmd;
        request.msg.data = const_cast<unsigned char*>(data.data());
        request.msg.data_len = static_cast<unsigned short>(data.size());
        if (::ioctl(fd_, IPMICTL_SEND_COMMAND, &request) < 0) return {};
        // Runs until the matching reply comes or a step fails. The set and the timeout are built
        // anew in each round because select changes them, so the limit in seconds applies to each
        // wait and not to the whole exchange.
        for (;;) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd_, &readable);
            timeval timeout = {seconds, 0};
            if (::select(fd_ + 1, &readable, nullptr, nullptr, &timeout) != 1) return {};
            unsigned char buffer[IPMI_MAX_MSG_LENGTH];
            ipmi_system_interface_addr from = {};
            ipmi_recv reply = {};
            reply.addr = reinterpret_cast<unsigned char*>(&from);
            reply.addr_len = sizeof(from);
            reply.msg.data = buffer;
            reply.msg.data_len = sizeof(buffer);
            // The driver also reports an error when it had to cut a reply to the buffer's size, so
            // a truncated reply comes back as empty and not as a short answer.
            if (::ioctl(fd_, IPMICTL_RECEIVE_MSG_TRUNC, &reply) < 0) return {};
            // A reply to an earlier request has been taken off the queue by now; it is dropped and
            // the wait goes on.
            if (reply.msgid != msgid_) continue;
            return Bytes(buffer, buffer + reply.msg.data_len);
        }
    }

private:
    int fd_;
    long msgid_ = 1000;
};

// A control line to the controller model; the answer's text after "ok".
std::string Control(const std::string& line)
{
    // A descriptor of its own for each line keeps control replies out of the queues of the
    // library's sessions, which are open at the same time.
    RawIpmi device;
    if (!device.Open()) {
        ADD_FAILURE() << "control: /dev/ipmi0 does not open";
        return "";
    }
    const Bytes answer =
        device.Request(vmbmc::kControlNetFn, 0x01, Bytes(line.begin(), line.end()));
    // The first byte is the completion code. An empty answer means the exchange itself failed;
    // both cases are recorded as a test failure here, so callers need not check for them.
    if (answer.empty() || answer[0] != 0x00) {
        // The token a line sets is not shown.
        const std::string shown = line.rfind("token", 0) == 0 ? "token ..." : line;
        // Skips the completion code when there is one; an empty answer has nothing to skip, and
        // stepping past its end would be invalid.
        ADD_FAILURE() << "control line refused: " << shown << " -> "
                      << std::string(answer.begin() + (answer.empty() ? 0 : 1), answer.end());
        return "";
    }
    // "ok 1,0" gives "1,0", and a bare "ok" gives an empty string. A refused line returns an empty
    // string as well, but has already failed the test.
    std::string text(answer.begin() + 1, answer.end());
    return text.size() > 3 ? text.substr(3) : "";
}

// How many requests the model has seen for an operation. The number keeps growing within a test,
// across new scripts and "clear", so later expectations include the earlier requests.
int Count(const std::string& op)
{
    return std::atoi(Control("count " + op).c_str());
}

// One request through the library's access interface.
struct LibraryRequest {
    unsigned int result = 0;
    NUVIPMICommandData record = {};
    Bytes answer() const  // completion code and data
    {
        // Response starts with the network function and the command, so anything shorter than 3
        // bytes holds no completion code. A length of 255 gives 253 bytes here.
        if (record.ResponseLength < 3) return {};
        return Bytes(record.Response + 2, record.Response + record.ResponseLength);
    }
};

LibraryRequest Send(NUVIPMIInterfaceImpl& ipmi, uint8_t netfn, uint8_t cmd, const Bytes& data,
                    _NUVIPMIConfiguration* configuration = nullptr)
{
    LibraryRequest out;
    out.record.Configuration = configuration;
    out.record.Request[0] = netfn;
    out.record.Request[1] = cmd;
    // The two leading bytes are taken by the network function and the command; the caller has to
    // keep data within what remains of Request.
    std::memcpy(out.record.Request + 2, data.data(), data.size());
    out.record.RequestLength = static_cast<uint32_t>(2 + data.size());
    out.result = ipmi.IPMIRequest(&out.record);
    return out;
}

NUVString Utf8(const char* text)
{
    return NUVString(text, NUVString::NUV_ENCODING_UTF8);
}

// ---- the module manager against the real modules -----------------------------
// These run first, while the machine has no IPMI module loaded.

TEST(Modules, ManagerLoadsWhatIsMissingAndUnloadsWhatItLoaded)
{
    UnloadIpmiModules();
    ASSERT_FALSE(Exists("/dev/ipmi0"));
    {
        DriverManager manager;
        // The result follows the shell's convention: 0 means the module is loaded, anything else
        // that it is not.
        EXPECT_NE(0, manager.IsDriverAvailable(Utf8("ipmi_si")));  // lsmod | grep
        EXPECT_EQ(0u, manager.IsIPMIDriverAvailable());
        EXPECT_EQ(3, CountIpmiModules());
        EXPECT_EQ(0, manager.IsDriverAvailable(Utf8("ipmi_si")));
        EXPECT_EQ(0, manager.IsDriverAvailable(Utf8("ipmi_devintf")));
        EXPECT_TRUE(WaitFor([] { return Exists("/dev/ipmi0"); }, 10)) << "no /dev/ipmi0";
        // The count right after this has no wait around it: the modules must be gone by the time
        // the call returns. The device node may take longer to vanish.
        EXPECT_EQ(0u, manager.ReleaseIPMIDriver());
        EXPECT_EQ(0, CountIpmiModules()) << ReadFile("/proc/modules");
        EXPECT_TRUE(WaitFor([] { return !Exists("/dev/ipmi0"); }, 10));
    }
    // Modules that were there before are left loaded.
    ASSERT_EQ(0, std::system("modprobe ipmi_devintf && modprobe ipmi_si"));
    {
        DriverManager manager;
        // Nothing is missing this time, so this manager loads nothing and has nothing to unload.
        EXPECT_EQ(0u, manager.IsIPMIDriverAvailable());
        EXPECT_EQ(0u, manager.ReleaseIPMIDriver());
    }
    EXPECT_EQ(3, CountIpmiModules());
    UnloadIpmiModules();
}

TEST(Modules, InitializeLoadsTheModulesAndKeepsThemWhileTheDeviceIsOpen)
{
    UnloadIpmiModules();
    NUVIPMIInterfaceImpl ipmi;
    ASSERT_EQ(0u, ipmi.Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr)));
    // The manager of Initialize tried to unload what it loaded; the open
    // device keeps the modules in use.
    EXPECT_EQ(3, CountIpmiModules()) << ReadFile("/proc/modules");
    // Network function 0x06 with command 0x01 is the standard Get Device ID request. It shows that
    // the device opened by Initialize is usable, beyond the modules being present.
    const LibraryRequest id = Send(ipmi, 0x06, 0x01, {});
    ASSERT_EQ(0u, id.result);
    EXPECT_EQ(vmbmc::DeviceIdAnswer(), id.answer());
    // A reply carries the request's network function plus one, so 0x06 comes back as 0x07; the
    // command is unchanged.
    EXPECT_EQ(0x07, id.record.Response[0]);
    EXPECT_EQ(0x01, id.record.Response[1]);
}

// ---- the access interface over the real driver ---------------------------------

class Device : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the control line needs the device node, and the model is back in its
        // starting state before the library opens its session.
        ASSERT_NO_FATAL_FAILURE(LoadIpmiModules());
        ASSERT_EQ("", Control("reset 1"));
        ASSERT_EQ(0u, ipmi.Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr)));
    }
    void TearDown() override { ipmi.Release(); }

    NUVIPMIInterfaceImpl ipmi;
};

TEST_F(Device, ReplyThatFillsTheRecordExactlyAndOneByteMore)
{
    // 0x77 is no OEM operation of the model: "Other" scripts it.
    Control("script Other fill:00:252:41 fill:00:253:42 model");
    // The record holds 255 bytes: network function, command, completion code and 252 data bytes,
    // so the last 0x41 sits at index 254. The second step, with 253 data bytes, would need 256.
    const LibraryRequest fits = Send(ipmi, 0x30, 0x77, {});
    ASSERT_EQ(0u, fits.result);
    EXPECT_EQ(255u, fits.record.ResponseLength);
    EXPECT_EQ(0x31, fits.record.Response[0]);
    EXPECT_EQ(0x00, fits.record.Response[2]);
    EXPECT_EQ(0x41, fits.record.Response[254]);

    const LibraryRequest over = Send(ipmi, 0x30, 0x77, {});
    EXPECT_EQ(NUVIPMI_RESULT_EXCHANGE_FAILED, over.result);
    EXPECT_EQ(0x10, over.record.Response[2]);

    // The oversized reply was consumed: the next request gets its own.
    const LibraryRequest next = Send(ipmi, 0x30, 0x77, {});
    // The third step, "model", hands the request back to the model, which answers 0xC1 because it
    // does not know 0x77. Any leftover of the oversized reply would show up here instead.
    ASSERT_EQ(0u, next.result);
    EXPECT_EQ(Bytes({0xC1}), next.answer());
    // One request for each of the three sends: the oversized reply was not asked for again.
    EXPECT_EQ(3, Count("Other"));
}

TEST_F(Device, ReplyLongerThanTheDriverTakes)
{
    // 280 bytes from the completion code on pass the interface and the
    // driver, and do not fit the record.
    Control("script Other fill:00:280:43 code:00:07");
    const LibraryRequest big = Send(ipmi, 0x30, 0x77, {});
    EXPECT_EQ(NUVIPMI_RESULT_EXCHANGE_FAILED, big.result);
    EXPECT_EQ(0x10, big.record.Response[2]);
    // The second scripted step is still unused, which shows that a reply too long for the record
    // is not retried.
    EXPECT_EQ(1, Count("Other"));

    // 400 bytes are more than the interface holds: it answers 0xC6 in their
    // place, a code that is asked again; the second answer is taken.
    Control("script Other fill:00:400:44 code:00:07");
    const LibraryRequest cut = Send(ipmi, 0x30, 0x77, {});
    ASSERT_EQ(0u, cut.result);
    EXPECT_EQ(Bytes({0x00, 0x07}), cut.answer());
    // One request from before and two from this send. A new script replaces the step left over
    // from the first one; otherwise this send would have got 00 07 at once and the count would be
    // 2.
    EXPECT_EQ(3, Count("Other"));

    const LibraryRequest next = Send(ipmi, 0x06, 0x01, {});
    ASSERT_EQ(0u, next.result);
    EXPECT_EQ(vmbmc::DeviceIdAnswer(), next.answer());
}

TEST_F(Device, BusyCodeIsAskedAgainUpToTheRetryCount)
{
    // The third value is the total number of attempts, the first one included: 3 here gives a
    // count of 3.
    _NUVIPMIConfiguration settings = {60, 5, 3, 10, 0, 0};
    Control("always Other code:C0");
    const Clock::time_point start = Clock::now();
    const LibraryRequest busy = Send(ipmi, 0x30, 0x77, {}, &settings);
    // The exchange as such succeeded, so the result is 0 even though the attempts are used up; the
    // last busy code is passed on for the caller to judge.
    EXPECT_EQ(0u, busy.result);
    EXPECT_EQ(Bytes({0xC0}), busy.answer());
    EXPECT_EQ(3, Count("Other"));
    EXPECT_LT(Since(start), 10.0);

    Control("clear");
    // Two busy answers and then a good one use exactly the three attempts allowed. The count below
    // becomes 3 + 3 = 6, as "clear" ends the standing answer but leaves the counter.
    Control("script Other code:C0 code:C0 code:00:5A");
    const LibraryRequest recovered = Send(ipmi, 0x30, 0x77, {}, &settings);
    EXPECT_EQ(0u, recovered.result);
    EXPECT_EQ(Bytes({0x00, 0x5A}), recovered.answer());
    EXPECT_EQ(6, Count("Other"));
}

TEST_F(Device, SilentControllerEndsInTheInterfaceTimeOut)
{
    _NUVIPMIConfiguration settings = {60, 5, 2, 10, 0, 0};
    Control("always Other noreply");
    const Clock::time_point start = Clock::now();
    const LibraryRequest silent = Send(ipmi, 0x30, 0x77, {}, &settings);
    const double took = Since(start);
    // The interface answers for a controller that keeps silent: completion
    // code 0xC3 (time-out), which is asked again.
    EXPECT_EQ(0u, silent.result);
    EXPECT_EQ(Bytes({0xC3}), silent.answer());
    EXPECT_EQ(2, Count("Other"));
    // Two attempts, each ended by the interface after roughly 4 s, come to about 8 s. The bounds
    // leave room for a slow machine, while a single attempt would stay below the lower one.
    EXPECT_GT(took, 6.0);
    EXPECT_LT(took, 20.0);
    std::printf("[ info ] two silent exchanges took %.1f s\n", took);
}

TEST_F(Device, LateReplyIsWaitedForAndOnePastTheInterfaceBoundIsDropped)
{
    Control("script Other code:00:01 code:00:02 code:00:03");
    // Holds back the next reply by 1500 ms, which is still within the interface's own wait, so a
    // single request is enough.
    Control("delay Other 1 1500");
    Clock::time_point start = Clock::now();
    const LibraryRequest late = Send(ipmi, 0x30, 0x77, {});
    EXPECT_EQ(0u, late.result);
    EXPECT_EQ(Bytes({0x00, 0x01}), late.answer());
    EXPECT_GT(Since(start), 1.4);

    // Later than the interface waits (4 s): its time-out answer (0xC3)
    // comes first, the library asks again and takes the third reply. The
    // interface drops the second one when it finally arrives, so it never
    // reaches the driver (the library's own check of the message identifier
    // is not reached this way).
    Control("delay Other 1 9000");
    start = Clock::now();
    // Step 00 02 is held for 9 s and given up after about 4 s; the repeated request then takes
    // step 00 03. Together with the first send that makes the count of 3.
    const LibraryRequest dropped = Send(ipmi, 0x30, 0x77, {});
    EXPECT_EQ(0u, dropped.result);
    EXPECT_EQ(Bytes({0x00, 0x03}), dropped.answer());
    EXPECT_EQ(3, Count("Other"));
    ::sleep(7);  // the dropped reply arrives meanwhile
    // Roughly 4 s of waiting and 7 s of sleep exceed the 9 s delay, so the held reply has fallen
    // due by now. This request must still get its own answer.
    const LibraryRequest after = Send(ipmi, 0x06, 0x01, {});
    ASSERT_EQ(0u, after.result);
    EXPECT_EQ(vmbmc::DeviceIdAnswer(), after.answer());
}

TEST_F(Device, ThreadsHaveTheirOwnHandlesAndTheirOwnReplies)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 15;
    std::vector<std::thread> threads;
    // Each thread writes just its own element, so no lock is needed, and the main thread reads
    // them after the join. The element type has to stay int: a vector of bool packs several
    // elements into one byte.
    std::vector<int> wrong(kThreads, 0);
    std::vector<int> failed(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &wrong, &failed] {
            // One interface object for the process (its destructor ends
            // every session); each thread gets a session of its own.
            NUVIPMIInterfaceImpl& own = ipmi;
            for (int round = 0; round < kRounds; ++round) {
                // The text is unique to thread and round, so a reply delivered to the wrong thread
                // is noticed. "echo thread-2-7" must come back as "ok thread-2-7"; substr(5) cuts
                // off "echo ".
                const std::string text =
                    "echo thread-" + std::to_string(t) + "-" + std::to_string(round);
                const LibraryRequest r =
                    Send(own, vmbmc::kControlNetFn, 0x01, Bytes(text.begin(), text.end()));
                if (r.result != 0) {
                    ++failed[t];
                    continue;
                }
                const Bytes answer = r.answer();
                const std::string want = "ok " + text.substr(5);
                if (answer.empty() || answer[0] != 0 ||
                    std::string(answer.begin() + 1, answer.end()) != want)
                    ++wrong[t];
            }
            // Ends this thread's session, so it has to run on the thread that used it.
            own.Release();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(0, failed[t]) << "thread " << t;
        EXPECT_EQ(0, wrong[t]) << "thread " << t;
    }
}

TEST_F(Device, EachThreadOpensItsOwnDescriptor)
{
    // Counts this process's descriptors that point at the device. Entries that are no links, such
    // as "." and "..", fail in readlink and are passed over. readlink writes no terminator; the
    // zeroed buffer and the size less one provide it.
    auto openDevices = [] {
        int count = 0;
        DIR* dir = ::opendir("/proc/self/fd");
        if (dir == nullptr) return -1;
        while (dirent* entry = ::readdir(dir)) {
            char target[64] = {};
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            if (::readlink(path.c_str(), target, sizeof(target) - 1) > 0 &&
                std::string(target) == "/dev/ipmi0")
                ++count;
        }
        ::closedir(dir);
        return count;
    };
    // Taken after SetUp, so the main thread's own session is part of the base number.
    const int before = openDevices();
    constexpr int kThreads = 3;
    std::vector<std::thread> threads;
    std::atomic<int> ready(0);
    std::atomic<bool> release(false);
    // A starting value other than 0 makes a thread that never stored its result fail the check at
    // the end.
    std::vector<unsigned int> results(kThreads, 99);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &ready, &release, &results] {
            NUVIPMIInterfaceImpl& own = ipmi;
            results[t] = Send(own, 0x06, 0x01, {}).result;
            // Counted up after the request, when the thread's descriptor is open. The thread then
            // holds its session until release is set, so that all of them are open together while
            // they are counted.
            ++ready;
            while (!release) ::usleep(10000);
            own.Release();
        });
    }
    ASSERT_TRUE(WaitFor([&] { return ready == kThreads; }, 60));
    EXPECT_EQ(before + kThreads, openDevices());
    release = true;
    for (std::thread& thread : threads) thread.join();
    for (unsigned int r : results) EXPECT_EQ(0u, r);
    // Each Release closed the descriptor of its thread, and the main thread's session is
    // untouched.
    EXPECT_EQ(before, openDevices());
}

// ---- the OEM channel over the real driver -------------------------------------

class Channel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The modules come first, as both the control line and the helper talk through the device
        // node.
        ASSERT_NO_FATAL_FAILURE(LoadIpmiModules());
        ASSERT_EQ("", Control("reset 1"));
        ASSERT_TRUE(ZEPUsbnicIPMIHelper::Create());
        helper = ZEPUsbnicIPMIHelper::GetIf();
        ASSERT_NE(nullptr, helper);
    }
    void TearDown() override { ZEPUsbnicIPMIHelper::Delete(); }

    ZEPUsbnicIPMIHelper* helper = nullptr;
};

TEST_F(Channel, ControllerKind)
{
    struct Case {
        const char* reset;
        ZEP_BMC_TYPES kind;
    } cases[] = {{"reset 1", ZEP_BMC_KMOTE}, {"reset 2", ZEP_BMC_OPENBMC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reset);
        Control(c.reset);
        // Starts as the opposite of the expected kind, so a call that reports success without
        // setting it is caught.
        ZEP_BMC_TYPES kind = c.kind == ZEP_BMC_KMOTE ? ZEP_BMC_OPENBMC : ZEP_BMC_KMOTE;
        EXPECT_EQ(0u, helper->GetConnectedBMC(kind));
        EXPECT_EQ(c.kind, kind);
    }
}

TEST_F(Channel, StateAddressAndLockdown)
{
    // Starts as true because the first expected state is false; the second query then has to turn
    // it back.
    bool flag = true;
    Control("nicstate 00");
    EXPECT_EQ(0u, helper->GetNICStatus(&flag));
    EXPECT_FALSE(flag);
    Control("nicstate 01");
    EXPECT_EQ(0u, helper->GetNICStatus(&flag));
    EXPECT_TRUE(flag);

    Control("nicaddr 169.254.0.1#usb0");
    std::string address;
    EXPECT_EQ(0u, helper->GetNICIpAddr(&address));
    // The helper hands over the text as the controller holds it, with the "#usb0" part. The Enable
    // call tested in UsbLink returns the address without it.
    EXPECT_EQ("169.254.0.1#usb0", address);

    for (const char* byte : {"01", "00"}) {
        Control(std::string("lockdown ") + byte);
        // Preset to the opposite of what is expected: for "01" it starts as false and must become
        // true, for "00" the other way round.
        bool locked = byte[1] == '0';
        EXPECT_EQ(0u, helper->GetLockDownStatus(&locked));
        EXPECT_EQ(byte[1] == '1', locked) << byte;
    }
}

TEST_F(Channel, SwitchingAndAddressesReachTheController)
{
    EXPECT_EQ(0u, helper->SetIPandPTMode(true));
    EXPECT_EQ(0u, helper->SetKmoteIPAddr("169.254.0.1"));
    EXPECT_EQ(0u, helper->SetHostIPAddr("169.254.0.2"));
    EXPECT_EQ(0u, helper->SetIPSubnetAddr());
    EXPECT_EQ(0u, helper->SetVLANId());
    EXPECT_EQ(0u, helper->SetIPandPTMode(false));
    // The model lists the switch requests in order of arrival: on, then off. For the subnet and
    // VLAN calls just the return value is checked.
    EXPECT_EQ("1,0", Control("switches"));
    EXPECT_EQ("169.254.0.1", Control("kmoteaddr"));
    EXPECT_EQ("169.254.0.2", Control("hostaddr"));
}

TEST_F(Channel, TokenReadInParts)
{
    std::string token;
    // A step of 7 through 26 letters gives "aho..." and repeats after 26 characters. As 64 is no
    // multiple of 26, a part that is swapped, repeated or read from the wrong offset changes the
    // text.
    for (int i = 0; i < 150; ++i) token.push_back(static_cast<char>('a' + (i * 7) % 26));
    Control("token " + token);
    EXPECT_EQ(token, helper->GetOAuthToken());
    EXPECT_EQ(1, Count("TokenWrite"));
    EXPECT_EQ(1, Count("TokenLength"));
    EXPECT_EQ(3, Count("TokenPart"));  // 64 + 64 + 22 bytes

    // A busy answer on the way is asked again; the token comes out whole.
    Control("script TokenPart code:C0 code:C0");
    EXPECT_EQ(token, helper->GetOAuthToken());
    // The first read took 3 parts; the second took 3 more and 2 busy answers that were asked
    // again, which makes 8.
    EXPECT_EQ(8, Count("TokenPart"));
}

TEST_F(Channel, LateAndMissingAnswersOfTheKindQuery)
{
    Control("delay ConnectedBmc 1 1500");
    ZEP_BMC_TYPES kind = ZEP_BMC_OPENBMC;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(0u, helper->GetConnectedBMC(kind));
    EXPECT_EQ(ZEP_BMC_KMOTE, kind);
    EXPECT_GT(Since(start), 1.4);

    Control("script ConnectedBmc noreply");
    // Set back to the wrong kind, or the value left by the first query would hide a call that sets
    // nothing.
    kind = ZEP_BMC_OPENBMC;
    start = Clock::now();
    EXPECT_EQ(0u, helper->GetConnectedBMC(kind));
    EXPECT_EQ(ZEP_BMC_KMOTE, kind);
    // One request for the late answer, then two for the silent one: the interface's time-out code
    // is asked again, and the script has run out by then.
    EXPECT_EQ(3, Count("ConnectedBmc"));
    std::printf("[ info ] kind query with one silent answer took %.1f s\n", Since(start));
}

TEST_F(Channel, OversizedAddressReplyIsAFailedExchange)
{
    Control("script NicAddrRead fill:00:260:31");
    std::string address = "unchanged";
    // The reply is longer than the 255-byte record. On failure the caller's string must stay as it
    // was.
    EXPECT_NE(0u, helper->GetNICIpAddr(&address));
    EXPECT_EQ("unchanged", address);
}

// ---- the USB network link (hot-plugged by the controller) ----------------------

bool UsbRun()
{
    return ReadFile("/proc/cmdline").find("zepvm.usb=1") != std::string::npos;
}

struct LinkState {
    std::string name;
    std::string driver;
    std::string address;
    unsigned flags = 0;
};

// Interfaces bound to a USB network driver.
std::vector<LinkState> UsbLinks()
{
    std::vector<LinkState> links;
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr) return links;
    // The array ends with an entry whose index is 0. It also lists interfaces that are down or
    // have no address, which getting hold of a half-configured link depends on.
    for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
        char target[256] = {};
        const std::string link = std::string("/sys/class/net/") + n->if_name + "/device/driver";
        // An interface without a driver link, such as loopback, is left out. The driver's kind is
        // not looked at, so any interface backed by a device driver counts.
        if (::readlink(link.c_str(), target, sizeof(target) - 1) <= 0) continue;
        LinkState state;
        state.name = n->if_name;
        // Keeps the last part of the link's target: ".../drivers/cdc_ether" gives "cdc_ether".
        state.driver =
            std::strrchr(target, '/') != nullptr ? std::strrchr(target, '/') + 1 : target;
        const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request = {};
        std::strncpy(request.ifr_name, n->if_name, IFNAMSIZ - 1);
        if (::ioctl(sock, SIOCGIFFLAGS, &request) == 0)
            state.flags = static_cast<unsigned short>(request.ifr_flags);
        // The flags and the address share one union in ifreq, so the flags are cleared before the
        // structure is used again; the interface name lies outside it and stays.
        std::memset(&request.ifr_addr, 0, sizeof(request.ifr_addr));
        // Fails for an interface without an IPv4 address, which leaves the address empty.
        if (::ioctl(sock, SIOCGIFADDR, &request) == 0) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&request.ifr_addr)->sin_addr, text,
                        sizeof(text));
            state.address = text;
        }
        ::close(sock);
        links.push_back(state);
    }
    ::if_freenameindex(names);
    return links;
}

class UsbLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip ends SetUp and the test body does not run, but TearDown still does, with object
        // empty and Initialize not called.
        if (!UsbRun()) GTEST_SKIP() << "no USB controller in this machine";
        ASSERT_NO_FATAL_FAILURE(LoadIpmiModules());
        // Run expects exactly one link after Enable, which proves a new one just if there was none
        // before.
        ASSERT_TRUE(UsbLinks().empty());
        ZEPRedfishLibInitParam param = {"/tmp/zepvm-debug.log"};
        ASSERT_EQ(0, API_ZEP_REDFISH::Initialize(param));
    }
    void TearDown() override
    {
        // The interface object has to go before Finalize shuts down the library that created it.
        object.reset();
        API_ZEP_REDFISH::Finalize();
        if (::testing::Test::HasFailure())
            std::printf("%s\n", ReadFile("/tmp/zepvm-debug.log").c_str());
        std::remove("/tmp/zepvm-debug.log");
    }

    // One full cycle for a controller kind and a starting state of the link ("00" off, "01" on).
    // The caller then checks which switch requests the cycle caused.
    void Run(const char* kind, const char* state)
    {
        Control(std::string("reset ") + kind);
        Control(std::string("nicstate ") + state);
        Control("nicaddr 169.254.0.1#usb0");
        IZEPUsbnicInterface* out = nullptr;
        ASSERT_EQ(0, API_ZEP_REDFISH::CreateUsbnicInterface(&out));
        // From here on the fixture owns the object, so it is destroyed even if an assertion below
        // ends the function early.
        object.reset(out);

        const Clock::time_point start = Clock::now();
        std::string address;
        ASSERT_EQ(0, object->Enable(&address));
        std::printf("[ info ] kind %s: link up and addressed after %.1f s\n", kind, Since(start));
        EXPECT_EQ("169.254.0.1", address);
        // Read without waiting: Enable must not return before the link is there, up and addressed.
        const std::vector<LinkState> links = UsbLinks();
        ASSERT_EQ(1u, links.size());
        std::printf("[ info ] link %s, driver %s, address %s, flags 0x%x\n", links[0].name.c_str(),
                    links[0].driver.c_str(), links[0].address.c_str(), links[0].flags);
        EXPECT_EQ("169.254.0.2", links[0].address);
        // Just these three flags are compared, so others that depend on the moment, such as
        // IFF_RUNNING, do not matter.
        EXPECT_EQ(static_cast<unsigned>(IFF_UP | IFF_BROADCAST | IFF_MULTICAST),
                  links[0].flags & (IFF_UP | IFF_BROADCAST | IFF_MULTICAST));

        ASSERT_EQ(0, object->Disable());
        // The controller unplugs the device after Disable has returned, so the link may stay
        // visible for a while.
        EXPECT_TRUE(WaitFor([] { return UsbLinks().empty(); }, 30)) << "the link stayed";
    }

    std::unique_ptr<IZEPUsbnicInterface> object;
};

TEST_F(UsbLink, Kind1SwitchedOnFindsRaisesAndAddressesTheNewLink)
{
    Run("1", "00");
    // On by Enable, off by Disable.
    EXPECT_EQ("1,0", Control("switches"));
}

TEST_F(UsbLink, Kind2AlreadyOnIsSwitchedAnewAndTheNewLinkAddressed)
{
    Run("2", "01");
    // The link was on already, so Enable switches it off and on again to get a fresh one, and
    // Disable adds the last 0.
    EXPECT_EQ("0,1,0", Control("switches"));
}

}  // namespace
