// The USB network channel on an ESXi host: Enable switches the controller's
// interface on over the OEM IPMI channel when it is off, reads its address
// and hands the host side to the host daemon. Runs on the simulated ESXi
// host (uname "VMkernel"), with the simulated IPMI device and the
// controller's OEM model behind it and a fake daemon on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEPImplUsbnicInterface.h"
#include "ZEPUsbnicIPMIHelper.h"
#include "esxi_support.h"
#include "ipmidev.h"
#include "log_support.h"
#include "oem_controller.h"
#include "simhost.h"
#include "zep_platform.h"
#include "zep_redfish.h"

namespace {

using esxitest::CompletionPath;
using esxitest::Exists;
using esxitest::FakeDaemon;
using esxitest::RequestPath;
using ipmidev::OemFault;
using ipmidev::OemOp;
using testlog::Logged;
using testlog::LogMessages;
using Lines = std::vector<std::string>;

const Lines kRequest169 = {"kMOTE_OS_PASSTHROUGH_IP=169.254.0.1",
                           "OS_MAPPED_STATIC_IP=169.254.0.2"};

// gtest builds a new fixture for each test, so device, OEM model and interface object start fresh.
// Tests change the model before calling Enable, then compare the result, the caller's string, the
// request file and the log.
class EsxiChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLogger::GetInstance()->Initialize(testlog::LogPath());
        simhost::SetSystemName("VMkernel");
        // The system name has to be set before this query. If the host did not count as ESXi, the
        // tests would not exercise the ESXi branch, so set-up stops here.
        ASSERT_TRUE(ZEPSingletonQueryHostOS::GetInstance()->IsESXiKernel());
        simhost::MakeDirs(esxitest::DaemonDir());
        device.Install();
        // The OEM model answers through the device's responder. Both are in place before the
        // helper is created, so whatever it sends meets the simulation.
        oem.Attach(device.responder());
        oem.SetNicAddress("169.254.0.1");
        ASSERT_TRUE(ZEPUsbnicIPMIHelper::Create());
        usbnic = new ZEPImplUsbnicInterface(ZEPUsbnicIPMIHelper::GetIf());
    }
    void TearDown() override
    {
        // The interface object was built on the helper's GetIf() pointer, so it goes before the
        // helper is deleted.
        delete usbnic;
        ZEPUsbnicIPMIHelper::Delete();
    }

    ipmidev::Device device;
    ipmidev::OemController oem;
    // Starts null because TearDown runs even when an ASSERT ends SetUp early, and deleting null
    // does nothing.
    ZEPImplUsbnicInterface* usbnic = nullptr;
};

TEST_F(EsxiChannel, InterfaceAlreadyOnGoesStraightToTheHandOff)
{
    oem.SetNicState(0x01);
    // The part from '#' on must be dropped: the caller and the daemon both get plain 169.254.0.1.
    oem.SetNicAddress("169.254.0.1#usb");
    // This status ends in a newline and the next test's does not; both must read as success.
    FakeDaemon daemon({FakeDaemon::Answer(5, "0\n")});
    // A non-empty start value shows that Enable replaces the string instead of appending to it.
    std::string address = "before";
    EXPECT_EQ(usbnic->Enable(&address), 0);
    EXPECT_EQ(address, "169.254.0.1");
    EXPECT_EQ(daemon.Request(), kRequest169);
    EXPECT_EQ(oem.Count(OemOp::SetMode), 0u);       // nothing set at the controller
    EXPECT_EQ(oem.Count(OemOp::ConnectedBmc), 0u);  // the kind is never asked on ESXi
    EXPECT_FALSE(Exists(CompletionPath()));
    EXPECT_TRUE(Logged("USB-NIC is already enabled. Checking for interface status - ESXi"));
    EXPECT_TRUE(Logged("Interface name assigned as vmk1"));
    EXPECT_TRUE(Logged("Satus of action performed by daemon 0"));
    EXPECT_TRUE(Logged("Interface Enabled successfully!!"));
    // This message belongs to the path for an interface that is off, so its absence shows which
    // branch ran.
    EXPECT_FALSE(Logged("Preparing to enable USB-NIC - ESXi"));
    // Disable leaves an interface alone that this object did not switch on.
    EXPECT_EQ(usbnic->Disable(), 0);
    EXPECT_TRUE(oem.Switches().empty());
}

// The state is not set here: the model starts with the interface off.
TEST_F(EsxiChannel, InterfaceOffIsSwitchedOnAndHandedOff)
{
    oem.SetNicAddress("169.254.0.2");
    FakeDaemon daemon({FakeDaemon::Answer(10, "0")});
    std::string address;
    EXPECT_EQ(usbnic->Enable(&address), 0);
    EXPECT_EQ(address, "169.254.0.2");
    EXPECT_EQ(oem.Switches(), std::vector<bool>{true});
    EXPECT_EQ(daemon.Request(),
              (Lines{"kMOTE_OS_PASSTHROUGH_IP=169.254.0.2", "OS_MAPPED_STATIC_IP=169.254.0.3"}));
    EXPECT_EQ(simhost::ReadLines(RequestPath()), daemon.Request());
    // The number in the message is the attempts left. Success on the first one logs 3 once and
    // never gets to 2.
    EXPECT_EQ(
        testlog::LogCount("Trying to Enable USB-NIC via IPMI calls on ESXi with retry conunt: 3"),
        1u);
    EXPECT_FALSE(Logged("Trying to Enable USB-NIC via IPMI calls on ESXi with retry conunt: 2"));
    EXPECT_TRUE(Logged("IPMI ret value = 0"));
    EXPECT_TRUE(Logged("Successfully enabled and configured vSwitch"));
    EXPECT_EQ(oem.Count(OemOp::ConnectedBmc), 0u);
}

TEST_F(EsxiChannel, DaemonFailureGivesGenericErrorOnBothPaths)
{
    // The state picks the path through Enable: 0x01 is already on, 0x00 must be switched on first.
    // Each path logs its own message for the same daemon failure.
    const struct Case {
        uint8_t state;
        const char* message;
    } cases[] = {
        {0x01, "Error occured during check vSwitch and other details."},
        {0x00, "Error occurred for getting IP mapped to host OS from daemon."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        oem.SetNicState(c.state);
        // A status other than 0 is a failure. The daemon lives for one pass, so each pass has its
        // own single answer.
        FakeDaemon daemon({FakeDaemon::Answer(0, "1\n")});
        std::string address = "untouched";
        EXPECT_EQ(usbnic->Enable(&address), ZEP_ERR_GENERIC);
        EXPECT_EQ(address, "untouched");
        EXPECT_EQ(daemon.Request(), kRequest169);
        EXPECT_FALSE(Exists(CompletionPath()));  // read and deleted
        EXPECT_TRUE(Logged(c.message));
        EXPECT_TRUE(Logged("Error encountered while enabling interface!! Error Code = 0xe000"));
    }
}

// A failed switch-on does not end Enable at once: the address is still read and handed off, and
// the error comes back only afterwards.
TEST_F(EsxiChannel, ThreeFailedEnablesWithDaemonSuccessGiveHostNetworkError)
{
    // The fault holds for every call, so all three attempts are used up. The 0xC1 itself is not
    // returned; the caller sees ZEP_ERR_HOST_NETWORK.
    oem.Always(OemOp::SetMode, OemFault::Code(0xC1));
    FakeDaemon daemon({FakeDaemon::Answer(0, "0")});
    std::string address = "untouched";
    EXPECT_EQ(usbnic->Enable(&address), ZEP_ERR_HOST_NETWORK);
    EXPECT_EQ(address, "untouched");
    EXPECT_EQ(oem.Count(OemOp::SetMode), 3u);
    EXPECT_EQ(daemon.Request(), kRequest169);  // the address was still read and handed off
    const Lines messages = LogMessages();
    Lines attempts;
    // rfind with position 0 is a starts-with test. Keeping only these two kinds of line, in log
    // order, lets one comparison check the countdown 3, 2, 1 and the result after each attempt.
    for (const std::string& m : messages)
        if (m.rfind("Trying to Enable", 0) == 0 || m.rfind("IPMI ret value", 0) == 0)
            attempts.push_back(m);
    EXPECT_EQ(attempts,
              (Lines{"Trying to Enable USB-NIC via IPMI calls on ESXi with retry conunt: 3",
                     "IPMI ret value = 1",
                     "Trying to Enable USB-NIC via IPMI calls on ESXi with retry conunt: 2",
                     "IPMI ret value = 1",
                     "Trying to Enable USB-NIC via IPMI calls on ESXi with retry conunt: 1",
                     "IPMI ret value = 1"}));
    // The daemon's success is logged even though Enable as a whole fails.
    EXPECT_TRUE(Logged("Successfully enabled and configured vSwitch"));
    EXPECT_TRUE(Logged("Error encountered while enabling interface!! Error Code = 0xe003"));
}

// When the state cannot be read, the completion code itself is the result, unlike a failed address
// read, which is mapped to ZEP_ERR_USBNIC.
TEST_F(EsxiChannel, UnreadableStateStopsBeforeAnythingIsSent)
{
    oem.Always(OemOp::NicStatus, OemFault::Code(0xC1));
    std::string address = "untouched";
    EXPECT_EQ(usbnic->Enable(&address), 0xC1);
    EXPECT_EQ(address, "untouched");
    // The one status read is the whole exchange: no mode is set and no address is read.
    EXPECT_EQ(oem.Operations(), std::vector<OemOp>{OemOp::NicStatus});
    EXPECT_FALSE(Exists(RequestPath()));
}

TEST_F(EsxiChannel, UnreadableAddressGivesUsbnicErrorOnBothPaths)
{
    oem.Always(OemOp::NicAddrRead, OemFault::Code(0xC1));
    // First the path for an interface that is on, then the one for off. No fake daemon is needed,
    // because no request gets written.
    for (uint8_t state : {0x01, 0x00}) {
        SCOPED_TRACE(static_cast<int>(state));
        oem.SetNicState(state);
        std::string address = "untouched";
        EXPECT_EQ(usbnic->Enable(&address), ZEP_ERR_USBNIC);
        EXPECT_EQ(address, "untouched");
        EXPECT_FALSE(Exists(RequestPath()));
    }
}

TEST_F(EsxiChannel, DaemonThatNeverAnswersEndsAtTheBound)
{
    oem.SetNicState(0x01);
    FakeDaemon daemon({});
    std::string address = "untouched";
    EXPECT_EQ(usbnic->Enable(&address), ZEP_ERR_GENERIC);
    EXPECT_EQ(address, "untouched");
    EXPECT_EQ(daemon.Request(), kRequest169);
    std::vector<double> polls;
    // Only sleeps of exactly 5 s count as polls, so other waits do not disturb the sum: 60 polls
    // of 5 s make the 300 s in the log message. The clock is virtual, so the test does not wait
    // that long.
    for (double s : simhost::Sleeps())
        if (s == 5) polls.push_back(s);
    EXPECT_EQ(polls.size(), 60u);
    EXPECT_TRUE(Logged("No status from the daemon after 300 s; giving up"));
}

TEST_F(EsxiChannel, ControllerAddressThatLeavesNoHostAddressWritesNoRequest)
{
    // Three ways to have no usable host address: a last octet of 255 has no successor (256 does
    // not fit), trailing text makes the address malformed, and the last is not IPv4.
    for (const char* text : {"169.254.0.255", "169.254.0.1; reboot", "fe80::1"}) {
        SCOPED_TRACE(text);
        oem.SetNicState(0x01);
        oem.SetNicAddress(text);
        std::string address = "untouched";
        EXPECT_EQ(usbnic->Enable(&address), ZEP_ERR_GENERIC);
        EXPECT_EQ(address, "untouched");
        EXPECT_FALSE(Exists(RequestPath()));
    }
    // Checked after the loop, so it covers all three texts, including the one that carries a
    // command.
    EXPECT_TRUE(simhost::ShellCommands().empty());
}

}  // namespace
