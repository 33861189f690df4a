// The OEM IPMI channel: its life cycle, every command's request and reply
// bytes, the token read, against the simulated IPMI device with the
// controller's OEM model behind it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZEPUsbnicIPMIHelper.h"
#include "ipmidev.h"
#include "log_support.h"
#include "oem_controller.h"
#include "simhost.h"
#include "zep_platform.h"

using ipmidev::Bytes;
using ipmidev::OemFault;
using ipmidev::OemOp;
using ipmidev::Reply;

namespace {

// Output for the simulated lsmod: all three IPMI modules listed as loaded, so that Create goes on
// to open the device.
const std::string kAllModules =
    "Module Size Used by\nipmi_si 1 0\nipmi_devintf 1 0\nipmi_msghandler 1 2 "
    "ipmi_devintf,ipmi_si\n";

// Fixture for the tests that need an open channel. Requests travel from the channel to the
// simulated device, which passes them to the controller model; tests steer the model and read back
// requests, results and log lines.
class Channel : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLogger::GetInstance()->Initialize(testlog::LogPath());
        // The module list, the device and its responder must be in place before Create, because
        // Create already opens the device.
        simhost::FakeTool("lsmod", {0}, kAllModules);
        device.Install();
        oem.Attach(device.responder());
        // A fatal failure here makes gtest skip the test body but still run TearDown, so Delete
        // must cope with a channel that was never made.
        ASSERT_TRUE(ZEPUsbnicIPMIHelper::Create());
        channel = ZEPUsbnicIPMIHelper::GetIf();
        ASSERT_NE(channel, nullptr);
    }
    // Runs before the fixture's members are destroyed, so the session closes while the simulated
    // device still exists. The helper is one per process; a channel left open would break the life
    // cycle tests, which expect none at their start.
    void TearDown() override { ZEPUsbnicIPMIHelper::Delete(); }

    // The requests of network function 0x30, as netfn, cmd, data.
    std::vector<Bytes> Sent() const
    {
        std::vector<Bytes> sent;
        // Takes over each recorded request in order, one entry per request, so a position in
        // device.Requests() is the same position here. EveryCommandSendsItsBytes relies on that
        // when it drops the earlier ones.
        for (const ipmidev::Request& r : device.Requests()) {
            Bytes b = {r.netfn, r.cmd};
            b.insert(b.end(), r.data.begin(), r.data.end());
            sent.push_back(b);
        }
        return sent;
    }

    ipmidev::Device device;
    ipmidev::OemController oem;
    // Borrowed from the helper, which frees the object in Delete. A test that deletes and creates
    // again must fetch the pointer anew.
    ZEPUsbnicIPMIHelper* channel = nullptr;
};

// Joins a request or reply header and its payload. The first argument is a copy, so the caller's
// bytes stay as they were.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Compares token texts without printing their bytes.
testing::AssertionResult SameToken(const std::string& actual, const std::string& expected)
{
    if (actual == expected) return testing::AssertionSuccess();
    size_t same = 0;
    while (same < actual.size() && same < expected.size() && actual[same] == expected[same]) ++same;
    return testing::AssertionFailure()
           << "token text of " << actual.size() << " bytes, expected " << expected.size()
           << " bytes; they differ from byte " << same;
}

}  // namespace

// ---- life cycle --------------------------------------------------------------

TEST(ChannelLifeCycle, CreateOnceDeleteAndCreateAgain)
{
    simhost::FakeTool("lsmod", {0}, kAllModules);
    // Uses its own device instead of the fixture, since the test must see the state before the
    // first Create and count opens from zero.
    ipmidev::Device device;
    device.Install();
    EXPECT_EQ(ZEPUsbnicIPMIHelper::GetIf(), nullptr);
    ASSERT_TRUE(ZEPUsbnicIPMIHelper::Create());
    ZEPUsbnicIPMIHelper* first = ZEPUsbnicIPMIHelper::GetIf();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(device.OpensSucceeded(), 1);

    // A second Create finds the channel: no new interface object, no open.
    EXPECT_TRUE(ZEPUsbnicIPMIHelper::Create());
    EXPECT_EQ(ZEPUsbnicIPMIHelper::GetIf(), first);
    EXPECT_EQ(device.OpensSucceeded(), 1);

    // Delete ends the session with its device handle.
    ZEPUsbnicIPMIHelper::Delete();
    EXPECT_EQ(ZEPUsbnicIPMIHelper::GetIf(), nullptr);
    EXPECT_TRUE(device.OpenDescriptors().empty());
    ZEPUsbnicIPMIHelper::Delete();  // nothing left to delete

    ASSERT_TRUE(ZEPUsbnicIPMIHelper::Create());
    // The count runs over the life of the device: one open for each of the two sessions.
    EXPECT_EQ(device.OpensSucceeded(), 2);
    ZEPUsbnicIPMIHelper::Delete();
}

TEST(ChannelLifeCycle, CreateFailsWithoutDeviceAndLeavesNothing)
{
    simhost::FakeTool("lsmod", {0}, kAllModules);
    ipmidev::Device device;
    // An empty list installs the simulation with no device node present. SetPresent below adds one
    // to the same device, so the second Create differs from the first in nothing else.
    device.Install({});
    // Keeps what the failing Create prints out of the test output; the captured text is dropped
    // and not checked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ZEPUsbnicIPMIHelper::Create());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ZEPUsbnicIPMIHelper::GetIf(), nullptr);
    EXPECT_TRUE(device.OpenDescriptors().empty());

    // The next Create starts over.
    device.SetPresent(ipmidev::kIpmi0, true);
    EXPECT_TRUE(ZEPUsbnicIPMIHelper::Create());
    ZEPUsbnicIPMIHelper::Delete();
}

// ---- request bytes -------------------------------------------------------------

// One request as the controller's command table gives it: network function,
// command and data (kAny: any byte, kPrintable: a printable ASCII byte), the
// request length and the response length the channel asks for.
constexpr int kAny = -1;
constexpr int kPrintable = -2;
struct TableRequest {
    std::vector<int> bytes;
    long requestLength;
    long responseLength;
    OemOp op;  // how the controller tells it apart
};

std::vector<int> Pattern(std::vector<int> head, size_t zeros = 0, int fill = 0)
{
    head.insert(head.end(), zeros, fill);
    return head;
}

// The sent bytes in hex, a byte that a wildcard of |pattern| allows shown as
// the pattern shows it.
std::string Render(const Bytes& bytes, const std::vector<int>& pattern)
{
    std::string out;
    char hex[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int want = i < pattern.size() ? pattern[i] : 0;
        if (want == kAny)
            out += "?? ";
        else if (want == kPrintable && std::isprint(bytes[i]))
            out += "pp ";
        else {
            std::snprintf(hex, sizeof(hex), "%02X ", bytes[i]);
            out += hex;
        }
    }
    return out;
}

std::string Render(const std::vector<int>& pattern)
{
    std::string out;
    char hex[4];
    for (int b : pattern) {
        if (b == kAny)
            out += "?? ";
        else if (b == kPrintable)
            out += "pp ";
        else {
            std::snprintf(hex, sizeof(hex), "%02X ", b);
            out += hex;
        }
    }
    return out;
}

TEST_F(Channel, EveryOperationSendsTheTablesRequest)
{
    bool flag = false;
    int length = 0;
    std::string text;
    unsigned short tokenLength = 0;
    ZEP_BMC_TYPES kind = ZEP_BMC_KMOTE;
    oem.SetNicAddress("10.0.0.1");
    oem.SetToken("abc");
    device.WatchRecords(true);

    const TableRequest addressLength = {
        {0x30, 0xD6, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}, 8, 9, OemOp::NicAddrRead};
    const TableRequest blockWrite = {{0x30, 0xD6, 0x00, 0x06, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00,
                                      kPrintable, kPrintable, kPrintable, kPrintable, kAny, kAny},
                                     16,
                                     8,
                                     OemOp::TokenWrite};
    const TableRequest totalLength = {
        {0x30, 0xD6, 0x01, 0x06, 0x02, 0x00, 0x00, 0x00}, 8, 10, OemOp::TokenLength};
    struct Case {
        const char* name;
        std::function<unsigned int()> call;
        std::vector<TableRequest> requests;
    } cases[] = {
        {"GetNICStatus",
         [&] { return channel->GetNICStatus(&flag); },
         {{{0x30, 0xCF, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}, 9, 12, OemOp::NicStatus}}},
        {"GetNICIpAddrLength",
         [&] { return channel->GetNICIpAddrLength(&length); },
         {addressLength}},
        {"GetNICIpAddr",
         [&] { return channel->GetNICIpAddr(&text); },
         {addressLength,
          {{0x30, 0xD6, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00}, 8, 8 + 9, OemOp::NicAddrRead}}},
        {"SetIPandPTMode on",
         [&] { return channel->SetIPandPTMode(true); },
         {{{0x30, 0xCF, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x15},
           12,
           8,
           OemOp::SetMode}}},
        {"SetIPandPTMode off",
         [&] { return channel->SetIPandPTMode(false); },
         {{{0x30, 0xCF, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00},
           12,
           8,
           OemOp::SetMode}}},
        {"SetKmoteIPAddr empty",
         [&] { return channel->SetKmoteIPAddr(""); },
         {{Pattern({0x30, 0xCF, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00}, 16), 24, 8,
           OemOp::SetKmoteAddr}}},
        {"SetKmoteIPAddr text",
         [&] { return channel->SetKmoteIPAddr("1.2.3.4"); },
         {{Pattern(
               {0x30, 0xCF, 0x00, 0x00, 0x10, 0x00, 0x04, 0x00, '1', '.', '2', '.', '3', '.', '4'},
               9),
           24, 8, OemOp::SetKmoteAddr}}},
        {"SetKmoteIPAddr long text keeps 16 bytes",
         [&] { return channel->SetKmoteIPAddr("0123456789abcdefXYZ"); },
         {{{0x30, 0xCF, 0x00, 0x00, 0x10, 0x00, 0x04, 0x00, '0', '1', '2', '3',
            '4',  '5',  '6',  '7',  '8',  '9',  'a',  'b',  'c', 'd', 'e', 'f'},
           24,
           8,
           OemOp::SetKmoteAddr}}},
        {"SetHostIPAddr",
         [&] { return channel->SetHostIPAddr("9.8"); },
         {{Pattern({0x30, 0xCF, 0x00, 0x00, 0x10, 0x00, 0x14, 0x00, '9', '.', '8'}, 13), 24, 8,
           OemOp::SetHostAddr}}},
        {"SetHostIPAddr empty",
         [&] { return channel->SetHostIPAddr(""); },
         {{Pattern({0x30, 0xCF, 0x00, 0x00, 0x10, 0x00, 0x14, 0x00}, 16), 24, 8,
           OemOp::SetHostAddr}}},
        {"SetIPSubnetAddr",
         [&] { return channel->SetIPSubnetAddr(); },
         {{{0x30, 0xCF, 0x00, 0x00, 0x04, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00},
           12,
           8,
           OemOp::SetSubnet}}},
        {"SetVLANId",
         [&] { return channel->SetVLANId(); },
         {{{0x30, 0xCF, 0x00, 0x00, 0x02, 0x00, 0x28, 0x00, 0x00, 0x00}, 10, 8, OemOp::SetVlan}}},
        {"setDataForOAuth", [&] { return channel->setDataForOAuth(); }, {blockWrite}},
        {"GetOAuthTokenLength",
         [&] { return channel->GetOAuthTokenLength(&tokenLength); },
         {totalLength}},
        {"getOAuthPart",
         // Past the token the block reads as zero bytes: only the request counts.
         [&] {
             channel->getOAuthPart(0x0142, 0x24);
             return 0u;
         },
         {{{0x30, 0xD6, 0x01, 0x06, 0x24, 0x00, 0x42, 0x01}, 8, 0x24 + 8, OemOp::TokenPart}}},
        {"GetOAuthToken",
         [&] { return channel->GetOAuthToken().size() == 3 ? 0u : 1u; },
         {blockWrite,
          totalLength,
          {{0x30, 0xD6, 0x01, 0x06, 0x03, 0x00, 0x02, 0x00}, 8, 3 + 8, OemOp::TokenPart}}},
        {"GetLockDownStatus",
         [&] { return channel->GetLockDownStatus(&flag); },
         {{{0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00}, 8, 32, OemOp::LockDown}}},
        {"GetConnectedBMC",
         [&] { return channel->GetConnectedBMC(kind); },
         {{{0x30, 0xA2, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}, 8, 32, OemOp::ConnectedBmc}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = device.Requests().size();
        const size_t opsBefore = oem.Operations().size();
        EXPECT_EQ(c.call(), 0u);

        std::vector<ipmidev::Request> sent = device.Requests();
        sent.erase(sent.begin(), sent.begin() + before);
        std::vector<OemOp> ops = oem.Operations();
        ops.erase(ops.begin(), ops.begin() + opsBefore);
        ASSERT_EQ(sent.size(), c.requests.size());
        ASSERT_EQ(ops.size(), c.requests.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            const TableRequest& want = c.requests[i];
            Bytes bytes = {sent[i].netfn, sent[i].cmd};
            bytes.insert(bytes.end(), sent[i].data.begin(), sent[i].data.end());
            EXPECT_EQ(Render(bytes, want.bytes), Render(want.bytes));
            EXPECT_EQ(static_cast<long>(bytes.size()), want.requestLength);
            EXPECT_EQ(sent[i].recordRequestLength, want.requestLength);
            EXPECT_EQ(sent[i].recordResponseLength, want.responseLength);
            EXPECT_EQ(ipmidev::OemOpName(ops[i]), std::string(ipmidev::OemOpName(want.op)));
        }
    }
}

// ---- replies and results ---------------------------------------------------------

TEST_F(Channel, NicStatusReadsByteTen)
{
    // Neither "not zero" nor the lowest bit decides: 0x40 and 0xFF count as off, 0x01 and 0x15 as
    // on. 0x15 is also the last byte that SetIPandPTMode(true) sends.
    struct Case {
        uint8_t state;
        bool enabled;
    } cases[] = {{0x00, false}, {0x40, false}, {0xFF, false}, {0x01, true}, {0x15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        oem.SetNicState(c.state);
        // Starts as the opposite of the expected value, so a call that never writes its output
        // fails.
        bool enabled = !c.enabled;
        EXPECT_EQ(channel->GetNICStatus(&enabled), 0u);
        EXPECT_EQ(enabled, c.enabled);
    }
    EXPECT_EQ(testlog::LogCount("GetNICStatus Ret value = 0"), 5u);
}

TEST_F(Channel, FailuresLeaveOutputsAndGiveOneOrTheCompletionCode)
{
    bool enabled = true;
    // Scripted replies are used up one per request, in order. The first gives its completion code,
    // the second fails the exchange and the third succeeds with only three data bytes.
    oem.Script(OemOp::NicStatus,
               {OemFault::Code(0xC9), OemFault::FailSend(), OemFault::Code(0x00, Bytes(3, 0))});
    EXPECT_EQ(channel->GetNICStatus(&enabled), 0xC9u);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(channel->GetNICStatus(&enabled), 1u);
    EXPECT_TRUE(enabled);
    // A reply too short to hold the state byte is no answer.
    EXPECT_EQ(channel->GetNICStatus(&enabled), 1u);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(testlog::Logged("GetNICStatus Ret value = 201"));
    EXPECT_EQ(testlog::LogCount("GetNICStatus Ret value = 1"), 2u);

    for (OemFault fault : {OemFault::Code(0xCC), OemFault::FailSend()}) {
        // One fault is queued for each operation before the calls, so each setter below meets it
        // exactly once and the next round starts with empty queues.
        oem.Script(OemOp::SetMode, {fault});
        oem.Script(OemOp::SetKmoteAddr, {fault});
        oem.Script(OemOp::SetHostAddr, {fault});
        oem.Script(OemOp::SetSubnet, {fault});
        oem.Script(OemOp::SetVlan, {fault});
        oem.Script(OemOp::TokenWrite, {fault});
        // A completion code from the controller is passed through unchanged; an exchange that
        // brought no code gives 1.
        const unsigned expected = fault.kind == OemFault::Kind::Code ? 0xCCu : 1u;
        EXPECT_EQ(channel->SetIPandPTMode(true), expected);
        EXPECT_EQ(channel->SetKmoteIPAddr("a"), expected);
        EXPECT_EQ(channel->SetHostIPAddr("a"), expected);
        EXPECT_EQ(channel->SetIPSubnetAddr(), expected);
        EXPECT_EQ(channel->SetVLANId(), expected);
        EXPECT_EQ(channel->setDataForOAuth(), expected);
        // The log shows results in decimal, so 0xCC is looked up as 204.
        const std::string rc = std::to_string(expected);
        for (const char* line : {"SetIPandPTMode Ret value = ", "SetKmoteIPAddr Ret value = ",
                                 "SetHostIPAddr Ret value = ", "SetIPSubnetAddr Ret value = ",
                                 "SetVLANId Ret value = ", "SetDataForOAuth Ret Value = "})
            EXPECT_TRUE(testlog::Logged(line + rc)) << line << rc;
    }
    // The model took none of the failed sets.
    EXPECT_TRUE(oem.Switches().empty());
}

TEST_F(Channel, SetsReachTheControllerAndSwitchTheInterface)
{
    std::vector<bool> hooked;
    // The hook records each switch the model makes. The final comparison with {true, false} also
    // shows that the address, subnet and VLAN sets in between cause none.
    oem.OnNicSwitch([&](bool on) { hooked.push_back(on); });
    EXPECT_EQ(channel->SetIPandPTMode(true), 0u);
    bool enabled = false;
    // Reads the state back through the channel, so the set and the query must agree on what counts
    // as on.
    EXPECT_EQ(channel->GetNICStatus(&enabled), 0u);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(channel->SetKmoteIPAddr("169.254.0.1"), 0u);
    EXPECT_EQ(oem.KmoteAddress(), "169.254.0.1");
    EXPECT_EQ(channel->SetHostIPAddr("169.254.0.2"), 0u);
    EXPECT_EQ(oem.HostAddress(), "169.254.0.2");
    EXPECT_EQ(channel->SetIPSubnetAddr(), 0u);
    EXPECT_EQ(channel->SetVLANId(), 0u);
    EXPECT_EQ(channel->SetIPandPTMode(false), 0u);
    EXPECT_EQ(channel->GetNICStatus(&enabled), 0u);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(hooked, (std::vector<bool>{true, false}));
    for (const char* line : {"SetIPandPTMode Ret value = 0", "SetKmoteIPAddr Ret value = 0",
                             "SetHostIPAddr Ret value = 0", "SetIPSubnetAddr Ret value = 0",
                             "SetVLANId Ret value = 0"})
        EXPECT_TRUE(testlog::Logged(line)) << line;
}

TEST_F(Channel, NicAddressReadsTheLengthThenTheText)
{
    // 19 characters, the part from '#' included; the call returns the text whole and leaves any
    // splitting to its caller.
    oem.SetNicAddress("169.254.95.120#usb0");
    std::string text = "old";
    EXPECT_EQ(channel->GetNICIpAddr(&text), 0u);
    EXPECT_EQ(text, "169.254.95.120#usb0");
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    // The length from the first reply becomes the count of the second request, here 19 in the low
    // byte.
    EXPECT_EQ(sent[1], (Bytes{0x30, 0xD6, 0x01, 0x00, 19, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(testlog::Logged("GetNICIpAddrLength Ret value = 0"));
    EXPECT_TRUE(testlog::Logged("GetNICIpAddr Ret value = 0"));

    // The text ends at the first zero byte; at most length characters count.
    oem.Script(OemOp::NicAddrRead,
               {OemFault::Code(0x00, {0, 1, 0, 0, 0x00, 0x05, 0}),
                OemFault::Code(0x00, {0, 5, 0, 0, 0x00, 0x05, 0, 'a', 'b', 0, 'c', 'd'}),
                OemFault::Code(0x00, {0, 1, 0, 0, 0x00, 0x02, 0}),
                OemFault::Code(0x00, {0, 2, 0, 0, 0x00, 0x02, 0, 'x', 'y', 'z', 'w'})});
    // The length stands high byte first in the reply: 0x00, 0x05 means 5, whereas the request
    // carries its count low byte first. Of the five bytes 'a', 'b', 0, 'c', 'd' only the two
    // before the zero are kept.
    EXPECT_EQ(channel->GetNICIpAddr(&text), 0u);
    EXPECT_EQ(text, "ab");
    // The reply holds four characters but the length read said 2, so "zw" is dropped.
    EXPECT_EQ(channel->GetNICIpAddr(&text), 0u);
    EXPECT_EQ(text, "xy");
}

TEST_F(Channel, NicAddressFailuresLeaveTheText)
{
    oem.SetNicAddress("10.1.1.1");
    std::string text = "kept";
    int length = 7;

    // Length read: exchange failure, completion code, reply too short.
    oem.Script(OemOp::NicAddrRead,
               {OemFault::FailSend(), OemFault::Code(0xC9), OemFault::Code(0x00, {0, 1})});
    EXPECT_EQ(channel->GetNICIpAddrLength(&length), 1u);
    // The length output is set to 0 even when the exchange fails, unlike the flag of GetNICStatus,
    // which keeps its value.
    EXPECT_EQ(length, 0);
    // A failed length read ends the call: its code becomes the result and no text is requested, so
    // this call uses up just one scripted reply.
    EXPECT_EQ(channel->GetNICIpAddr(&text), 0xC9u);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(channel->GetNICIpAddr(&text), 1u);
    EXPECT_EQ(text, "kept");

    // Text read: exchange failure and completion code.
    oem.Script(OemOp::NicAddrRead,
               {OemFault::Model(), OemFault::NoReply(), OemFault::Model(), OemFault::Code(0xCE)});
    // Model lets the length read succeed normally, so the fault meets the second request. The text
    // must survive there too, which means it is assigned only after a good read.
    EXPECT_EQ(channel->GetNICIpAddr(&text), 1u);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(channel->GetNICIpAddr(&text), 0xCEu);
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(testlog::Logged("GetNICIpAddr Ret value = 1"));
    EXPECT_TRUE(testlog::Logged("GetNICIpAddr Ret value = 206"));
    EXPECT_TRUE(testlog::Logged("GetNICIpAddr Ret value = 201"));
}

TEST_F(Channel, NicAddressLengthBeyondOneReplyIsRefusedWithoutARead)
{
    // The text starts at reply byte 10: 246 characters no longer fit the
    // 255-byte reply, 245 still do.
    oem.SetNicAddress(std::string(246, '7'));
    std::string text = "kept";
    // The model answered the length read with success, so 0xC8 is the channel's own verdict: 10 +
    // 246 = 256 goes past the 255-byte reply, while 10 + 245 = 255 just fits.
    EXPECT_EQ(channel->GetNICIpAddr(&text), 0xC8u);
    EXPECT_EQ(text, "kept");
    // One request in all: the length read was sent, the text read was not.
    EXPECT_EQ(oem.Count(OemOp::NicAddrRead), 1u);
    EXPECT_TRUE(testlog::Logged("GetNICIpAddr Ret value = 200"));

    // The largest length the two bytes can express, 65535, must be refused in the same way and not
    // wrap into a small count.
    oem.Script(OemOp::NicAddrRead, {OemFault::Code(0x00, {0, 1, 0, 0, 0xFF, 0xFF, 0})});
    EXPECT_EQ(channel->GetNICIpAddr(&text), 0xC8u);
    EXPECT_EQ(text, "kept");

    oem.SetNicAddress(std::string(245, '7'));
    EXPECT_EQ(channel->GetNICIpAddr(&text), 0u);
    EXPECT_EQ(text, std::string(245, '7'));
}

TEST_F(Channel, TokenLengthCountsWithoutItsTwoBytes)
{
    // 99 is a marker that no reply here produces, so a later 0 or 100 must have been written by
    // the call.
    unsigned short length = 99;
    oem.SetToken(std::string(100, 't'));
    ASSERT_EQ(channel->setDataForOAuth(), 0u);
    EXPECT_EQ(channel->GetOAuthTokenLength(&length), 0u);
    EXPECT_EQ(length, 100);
    EXPECT_TRUE(testlog::Logged("Payload Len = 100"));
    EXPECT_TRUE(testlog::Logged("GetOAuthTokenLength Ret Value = 0"));

    // A total of up to 2 leaves no room for a token behind the two length bytes. The call then
    // gives 1 and a length of 0; without that check, 0 - 2 would wrap in an unsigned short to
    // 65534.
    for (int total : {0, 1, 2}) {
        SCOPED_TRACE(total);
        oem.SetTokenTotalOverride(total);
        length = 99;
        EXPECT_EQ(channel->GetOAuthTokenLength(&length), 1u);
        EXPECT_EQ(length, 0);
        // On this path the log shows the total as received, such as 2, while a usable reply is
        // logged without the two bytes: 100 for a total of 102.
        EXPECT_TRUE(testlog::Logged("Payload Len = " + std::to_string(total)));
    }
    EXPECT_EQ(testlog::LogCount("GetOAuthTokenLength Ret Value = 1"), 3u);

    // A failed exchange writes only the result line; the output stays.
    length = 99;
    oem.Script(OemOp::TokenLength, {OemFault::FailSend(), OemFault::Code(0xCC),
                                    OemFault::Code(0x00, {6, 2, 0, 0, 0, 0x05})});
    EXPECT_EQ(channel->GetOAuthTokenLength(&length), 1u);
    EXPECT_EQ(length, 99);
    EXPECT_EQ(channel->GetOAuthTokenLength(&length), 0xCCu);
    EXPECT_EQ(length, 99);
    // One length byte short.
    EXPECT_EQ(channel->GetOAuthTokenLength(&length), 1u);
    EXPECT_EQ(length, 99);
    // The single line stems from the round with total 0 above; the three failed exchanges added
    // none.
    EXPECT_EQ(testlog::LogCount("Payload Len = 0"), 1u);
}

TEST_F(Channel, TokenPartsCutAtZeroAndFailEmpty)
{
    oem.SetToken("abcdef");
    ASSERT_EQ(channel->setDataForOAuth(), 0u);
    EXPECT_TRUE(SameToken(channel->getOAuthPart(2, 6), "abcdef"));
    EXPECT_TRUE(SameToken(channel->getOAuthPart(4, 2), "cd"));
    // Past the end the block reads zero bytes.
    EXPECT_TRUE(SameToken(channel->getOAuthPart(6, 8), "ef"));

    // Replies to a part of 4 bytes at offset 2: the echo (block, count,
    // offset), then the part.
    const Bytes echo = {6, 4, 0, 2, 0};
    struct Case {
        const char* name;
        OemFault reply;
        std::string part;
    } cases[] = {
        {"refused", OemFault::Code(0xC9), ""},
        {"failed exchange", OemFault::FailSend(), ""},
        {"whole part", OemFault::Code(0x00, Cat(echo, {'a', 'b', 'c', 'd'})), "abcd"},
        {"more bytes than asked", OemFault::Code(0x00, Cat(echo, {'a', 'b', 'c', 'd', 'e', 'f'})),
         "abcd"},
        {"two bytes short", OemFault::Code(0x00, Cat(echo, {'a', 'b'})), "ab"},
        {"one byte", OemFault::Code(0x00, Cat(echo, {'a'})), "a"},
        {"short and cut at zero", OemFault::Code(0x00, Cat(echo, {'a', 0, 'c'})), "a"},
        {"zero first", OemFault::Code(0x00, Cat(echo, {0, 'b', 'c', 'd'})), ""},
        {"echo only", OemFault::Code(0x00, echo), ""},
        {"shorter than the echo", OemFault::Code(0x00, {6, 4}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oem.Script(OemOp::TokenPart, {c.reply});
        EXPECT_TRUE(SameToken(channel->getOAuthPart(2, 4), c.part));
    }
}

TEST_F(Channel, TokenFromPartsShorterThanAsked)
{
    std::string token;
    for (int i = 0; i < 100; ++i) token.push_back(static_cast<char>('a' + i % 26));
    Bytes first = {6, 64, 0, 2, 0};
    first.insert(first.end(), token.begin(), token.begin() + 40);
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string token;
        size_t requests;  // block write, length read and the parts
        Bytes lastPart;   // the last part request's data
    } cases[] = {
        // Every part comes back with the three bytes the controller has.
        {"every part short",
         [&] {
             oem.SetToken(std::string(10, 'x'));
             oem.Always(OemOp::TokenPart, OemFault::Code(0x00, {6, 10, 0, 2, 0, 'T', 'k', '3'}));
         },
         "Tk3",
         3,
         {0x01, 0x06, 10, 0x00, 2, 0x00}},
        // The first of two parts holds 40 of its 64 bytes; the second is
        // still read at offset 66.
        {"first of two parts short",
         [&] {
             oem.SetToken(token);
             oem.Script(OemOp::TokenPart, {OemFault::Code(0x00, first)});
         },
         token.substr(0, 40) + token.substr(64),
         4,
         {0x01, 0x06, 36, 0x00, 66, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oem.ClearFaults();
        const size_t writesBefore = oem.Count(OemOp::TokenWrite);
        const size_t requestsBefore = device.Requests().size();
        c.setUp();
        EXPECT_TRUE(SameToken(channel->GetOAuthToken(), c.token));
        // One attempt was enough.
        EXPECT_EQ(oem.Count(OemOp::TokenWrite) - writesBefore, 1u);
        const std::vector<ipmidev::Request> sent = device.Requests();
        ASSERT_EQ(sent.size() - requestsBefore, c.requests);
        EXPECT_EQ(sent.back().data, c.lastPart);
        EXPECT_EQ(testlog::LogMessages().back(), "GetOAuthToken Ret Value = 0");
    }
}

TEST_F(Channel, TokenOfHundredBytesIsReadInTwoParts)
{
    std::string token;
    // The letters change from place to place, so order and offsets matter: the second part must
    // begin with character 64, an 'M'.
    for (int i = 0; i < 100; ++i) token.push_back(static_cast<char>('A' + i % 26));
    oem.SetToken(token);
    EXPECT_EQ(channel->GetOAuthToken(), token);

    const std::vector<Bytes> sent = Sent();
    // One block write, one length read and two part reads. The 100 characters split into 64 and
    // 36, at offsets 2 and 2 + 64 = 66.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0][3], 0x06);
    EXPECT_EQ(sent[1], (Bytes{0x30, 0xD6, 0x01, 0x06, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sent[2], (Bytes{0x30, 0xD6, 0x01, 0x06, 64, 0x00, 2, 0x00}));
    EXPECT_EQ(sent[3], (Bytes{0x30, 0xD6, 0x01, 0x06, 36, 0x00, 66, 0x00}));
    EXPECT_TRUE(testlog::Logged("Payload Len = 100"));
    EXPECT_TRUE(testlog::Logged("GetOAuthToken Ret Value = 0"));
}

TEST_F(Channel, TokenReadRetriesUpToFiveTimes)
{
    // Each attempt begins with one block write, so the number of writes is the number of attempts.
    // The result line carries the code of the last attempt: 204 is 0xCC, and 1 stands for a failed
    // exchange or an unusable length.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string token;
        size_t writes;
        std::string resultLine;
    } cases[] = {
        {"total length 2",
         [&] {
             oem.SetToken("ignored");
             oem.SetTokenTotalOverride(2);
         },
         "", 5, "GetOAuthToken Ret Value = 1"},
        {"block write refused", [&] { oem.Always(OemOp::TokenWrite, OemFault::Code(0xCC)); }, "", 5,
         "GetOAuthToken Ret Value = 204"},
        {"first part empty in the first attempt",
         [&] {
             oem.SetToken(std::string(70, 'x') + "yz");
             // The first attempt reads its first part, then fails the second.
             oem.Script(OemOp::TokenPart, {OemFault::Model(), OemFault::Code(0xC9)});
         },
         std::string(70, 'x') + "yz", 2, "GetOAuthToken Ret Value = 0"},
        {"every part failing",
         [&] {
             oem.SetToken("abc");
             oem.Always(OemOp::TokenPart, OemFault::FailSend());
         },
         "", 5, "GetOAuthToken Ret Value = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults set with Always stay in force and the total override persists, so both are reset
        // before a case sets up its own; -1 gives the real token length back.
        oem.ClearFaults();
        oem.SetTokenTotalOverride(-1);
        const size_t writesBefore = oem.Count(OemOp::TokenWrite);
        c.setUp();
        // In the third case the first attempt had already read 64 of 72 characters when its second
        // part failed. Getting exactly 72 shows that a retry drops the partial text and does not
        // append to it.
        EXPECT_EQ(channel->GetOAuthToken(), c.token);
        EXPECT_EQ(oem.Count(OemOp::TokenWrite) - writesBefore, c.writes);
        const std::vector<std::string> messages = testlog::LogMessages();
        ASSERT_FALSE(messages.empty());
        // The result line must be the last message, written after the final attempt.
        EXPECT_EQ(messages.back(), c.resultLine);
    }
    // The attempts follow one another without a pause.
    EXPECT_DOUBLE_EQ(simhost::SleptSeconds(), 0.0);
}

TEST_F(Channel, PartShorterThanAskedStillAdvancesByTheCount)
{
    // A part cut at a zero byte counts with its full count: the next part is
    // read at offset + count.
    oem.SetToken(std::string(100, 'q'));
    // The header of a part reply: after the first byte come the count 64 and the offset 2, both
    // low byte first, then the 64 bytes of the part.
    Bytes first = {6, 64, 0, 2, 0};
    Bytes part(64, 0);
    part[0] = 'a';
    part[1] = 'b';
    oem.Script(OemOp::TokenPart, {OemFault::Code(0x00, Cat(first, part))});
    // "ab" is kept from the first part and the model supplies the other 36 characters. Advancing
    // by the two characters received would have asked for offset 4 instead of 66.
    EXPECT_EQ(channel->GetOAuthToken(), "ab" + std::string(36, 'q'));
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3], (Bytes{0x30, 0xD6, 0x01, 0x06, 36, 0x00, 66, 0x00}));
}

TEST_F(Channel, TokenNeverReachesTheLogs)
{
    // A made-up token with a distinctive middle: searching for that piece as well catches a log
    // that holds only part of the token.
    const std::string token = "Zq7-SECRET-token-4471";
    oem.SetToken(token);
    simhost::WriteFile(simhost::Path("wexdebuglog"), "");
    // The fixture's channel was created before the switch file existed, and Create leaves an
    // existing channel as it is, so it must be deleted first for the file to take effect.
    ZEPUsbnicIPMIHelper::Delete();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ZEPUsbnicIPMIHelper::Create());  // now with the IPMI log on
    channel = ZEPUsbnicIPMIHelper::GetIf();
    EXPECT_EQ(channel->GetOAuthToken(), token);
    // Closes the session before the captured output and the log files are read, so whatever is
    // written on closing is searched too.
    ZEPUsbnicIPMIHelper::Delete();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("SECRET"), std::string::npos);
    EXPECT_EQ(err.find("SECRET"), std::string::npos);
    // Without this file the search below would find nothing simply because the IPMI log was never
    // on.
    ASSERT_EQ(access(simhost::Path("nuvipmi.log").c_str(), F_OK), 0);

    for (const char* file : {"debug.log", "nuvipmi.log", "nuvipmi_internal.log"}) {
        SCOPED_TRACE(file);
        std::string content;
        // The lines are joined without breaks, so a token spread over two neighbouring lines is
        // found as well.
        for (const std::string& line : simhost::ReadLines(simhost::Path(file))) content += line;
        EXPECT_EQ(content.find(token), std::string::npos);
        EXPECT_EQ(content.find("SECRET"), std::string::npos);
    }
    EXPECT_TRUE(testlog::Logged("GetOAuthToken Ret Value = 0"));
}

TEST_F(Channel, LockDownStatus)
{
    // Any byte but zero reads as locked.
    const struct {
        uint8_t byte;
        bool locked;
    } bytes[] = {{0x01, true}, {0x00, false}, {0x02, true}, {0x80, true}, {0xFF, true}};
    bool locked = false;
    for (const auto& b : bytes) {
        SCOPED_TRACE(static_cast<int>(b.byte));
        oem.SetLockDown(b.byte);
        locked = !b.locked;
        EXPECT_EQ(channel->GetLockDownStatus(&locked), 0u);
        EXPECT_EQ(locked, b.locked);
    }
    EXPECT_EQ(testlog::LogCount("GetLockDownStatus Ret Value = 0"), 5u);

    // A refusal writes false; a failed exchange leaves the flag and logs nothing.
    locked = true;
    oem.Script(OemOp::LockDown,
               {OemFault::Code(0xC2), OemFault::FailSend(), OemFault::Code(0x00, {0, 0, 0})});
    EXPECT_EQ(channel->GetLockDownStatus(&locked), 0xC2u);
    EXPECT_FALSE(locked);
    EXPECT_TRUE(testlog::Logged("GetLockDownStatus Ret Value = 194"));
    locked = true;
    EXPECT_EQ(channel->GetLockDownStatus(&locked), 1u);
    EXPECT_TRUE(locked);
    EXPECT_FALSE(testlog::Logged("GetLockDownStatus Ret Value = 1"));
    // An answer without the lockdown byte leaves the flag.
    locked = false;
    EXPECT_EQ(channel->GetLockDownStatus(&locked), 0u);
    EXPECT_FALSE(locked);
}

TEST_F(Channel, ConnectedControllerKindFollowsTheCompletionCode)
{
    // Only 0xC1 stands for OpenBMC; other completion codes, 0xCC included, mean kMOTE, and both
    // outcomes return 0. In the rows with result 1 the kind is not compared, as no answer came.
    struct Case {
        OemFault reply;
        unsigned int rc;
        ZEP_BMC_TYPES kind;
        const char* line;
    } cases[] = {
        {OemFault::Code(0xC1), 0, ZEP_BMC_OPENBMC, "Connected to OpenBMC."},
        {OemFault::Code(0x00), 0, ZEP_BMC_KMOTE, "Connected to kMOTE."},
        {OemFault::Code(0xCC), 0, ZEP_BMC_KMOTE, "Connected to kMOTE."},
        {OemFault::FailSend(), 1, ZEP_BMC_OPENBMC, nullptr},
        {OemFault::NoReply(), 1, ZEP_BMC_OPENBMC, nullptr},
    };
    for (const Case& c : cases) {
        // Starts from the kind that is not expected, so a successful call has to write it. For the
        // failing rows it is just a value that must survive.
        ZEP_BMC_TYPES kind =
            c.kind == ZEP_BMC_OPENBMC && c.rc == 0 ? ZEP_BMC_KMOTE : ZEP_BMC_OPENBMC;
        const ZEP_BMC_TYPES before = kind;
        const size_t lines = testlog::LogMessages().size();
        oem.Script(OemOp::ConnectedBmc, {c.reply});
        EXPECT_EQ(channel->GetConnectedBMC(kind), c.rc);
        const std::vector<std::string> messages = testlog::LogMessages();
        if (c.rc == 0) {
            EXPECT_EQ(kind, c.kind);
            // A success adds exactly one log line, a failed exchange none.
            ASSERT_EQ(messages.size(), lines + 1);
            EXPECT_EQ(messages.back(), c.line);
        } else {
            EXPECT_EQ(kind, before);
            EXPECT_EQ(messages.size(), lines);
        }
    }

    // The model itself: kind 2 refuses the query, kind 1 answers it.
    ZEP_BMC_TYPES kind = ZEP_BMC_KMOTE;
    oem.SetKind(ipmidev::OemController::Kind::OpenBmc);
    EXPECT_EQ(channel->GetConnectedBMC(kind), 0u);
    EXPECT_EQ(kind, ZEP_BMC_OPENBMC);
    oem.SetKind(ipmidev::OemController::Kind::Kmote);
    EXPECT_EQ(channel->GetConnectedBMC(kind), 0u);
    EXPECT_EQ(kind, ZEP_BMC_KMOTE);
}

TEST_F(Channel, ControllerAvailableUnlessTheStateQueryIsRefused)
{
    // Among the codes tried, 0xCE, 0xC0 and 0xFF make the controller unavailable. 0xC1 and a
    // failed exchange still count as available, so true does not prove that the controller
    // answered.
    struct Case {
        OemFault reply;
        bool available;
    } cases[] = {
        {OemFault::Model(), true},     {OemFault::Code(0xCE), false}, {OemFault::Code(0xC0), false},
        {OemFault::Code(0xFF), false}, {OemFault::Code(0xC1), true},  {OemFault::FailSend(), true},
    };
    for (const Case& c : cases) {
        // Always: 0xC0 and 0xFF are not final, the IPMI layer asks again.
        oem.Always(OemOp::NicStatus, c.reply);
        EXPECT_EQ(channel->kMOTEAvailable(), c.available) << static_cast<int>(c.reply.code);
    }
}

TEST_F(Channel, OtherThreadsGetTheirOwnSession)
{
    oem.SetToken("thread-token");
    std::string seen;
    std::thread other([&] { seen = channel->GetOAuthToken(); });
    // Joining before the string is read makes the other thread's write visible, and it ends the
    // thread's use of the channel before TearDown deletes it.
    other.join();
    EXPECT_EQ(seen, "thread-token");
    // One open belongs to Create on the main thread, the other to the session of the second
    // thread.
    EXPECT_EQ(device.OpensSucceeded(), 2);
}
