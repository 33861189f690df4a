// The ESXi host side of the USB network link: the shell runner, the
// virtual-switch commands and the hand-off to the host daemon, on the
// simulated host (fake esxcli, esxcfg-vmknic and lsusb; the daemon's files in
// the sandbox; the virtual clock).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "esxi_support.h"
#include "log_support.h"
#include "simhost.h"
#include "zep_esxi_vswitch.h"
#include "zep_platform.h"

namespace {

using esxitest::CompletionPath;
using esxitest::Exists;
using esxitest::FakeDaemon;
using esxitest::RequestPath;
using testlog::Logged;
using testlog::LogMessages;
using Lines = std::vector<std::string>;

// Runs ExecuteUserCommand and ZEPESXiVirtualSwitchManager against fake host tools and compares the
// exact command lines, sleeps and log messages they produce. The constants spell the commands
// character by character, doubled and trailing spaces included, and kSetup and kCleanup fix their
// order. In the hand-off tests a FakeDaemon looks for the request file whenever the library sleeps
// on the virtual clock, and answers through the completion file. Records of commands and messages
// grow during a test, so loops compare just the new tail or the last entry.
const std::string kAddSwitch =
    "esxcli network vswitch standard add --vswitch-name=vSwitchkMOTEvusb 2>&1";
const std::string kAddUplink =
    "esxcli network vswitch standard uplink add --uplink-name=vusb0 "
    "--vswitch-name=vSwitchkMOTEvusb 2>&1";
const std::string kAddPortGroup =
    "esxcli network vswitch standard portgroup add --portgroup-name=\"kMOTE Network\" "
    "--vswitch-name=vSwitchkMOTEvusb 2>&1";
const std::string kPortGroupPolicy =
    "esxcli network vswitch standard portgroup policy security set -u -p \"kMOTE Network\" 2>&1 ";
const std::string kSwitchPolicy =
    "esxcli network vswitch standard policy security set -v vSwitchkMOTEvusb -f false -m false "
    "2>&1";
const std::string kFailoverPolicy =
    "esxcli network vswitch standard policy failover set -a=vusb0 -v vSwitchkMOTEvusb 2>&1";
const std::string kAddVmknic169 =
    "esxcfg-vmknic -a  -p \"kMOTE Network\" -i 169.254.0.2 -n 255.255.255.0 2>&1";
const std::string kRemoveVmknic = "esxcfg-vmknic -d -p \"kMOTE Network\" 2>&1";
const std::string kRemovePortGroup =
    "esxcli network vswitch standard portgroup remove --portgroup-name=\"kMOTE Network\" "
    "--vswitch-name=vSwitchkMOTEvusb 2>&1";
const std::string kRemoveSwitch =
    "esxcli network vswitch standard remove --vswitch-name=vSwitchkMOTEvusb 2>&1";
const std::string kListSwitch =
    "esxcli network vswitch standard list --vswitch-name=vSwitchkMOTEvusb 2>&1";
// The status of a pipeline is that of its last command, so this succeeds only if egrep finds the
// name in the listing.
const std::string kListUplink = "esxcli network vswitch standard list | egrep 'vusb0' 2>&1";
const std::string kListPortGroup =
    "esxcli network vswitch standard list | egrep 'kMOTE Network' 2>&1";
const std::string kLsusb = "lsusb | grep 6b2d:a102 2>&1";

// The reverse of the setup: the interface on the port group goes first, then the port group, then
// the switch that carries it.
const Lines kCleanup = {kRemoveVmknic, kRemovePortGroup, kRemoveSwitch};
// Only the last command depends on the manager's address, so a test with an unusable address
// expects all but that one.
const Lines kSetup = {kAddSwitch,    kAddUplink,      kAddPortGroup, kPortGroupPolicy,
                      kSwitchPolicy, kFailoverPolicy, kAddVmknic169};

// A listing of the switch as esxcli prints it, with or without the uplink.
std::string Listing(bool withUplink)
{
    // The switch name ends in "vusb" without the 0, so a search for vusb0 finds nothing unless the
    // uplink is listed.
    return std::string("vSwitchkMOTEvusb\n   Name: vSwitchkMOTEvusb\n   Uplinks: ") +
           (withUplink ? "vusb0" : "") + "\n   Portgroups: kMOTE Network\n";
}

Lines Concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The daemon's directory has to exist, because the hand-off gives up at once when it cannot open
// its request file there.
class Esxi : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLogger::GetInstance()->Initialize(testlog::LogPath());
        simhost::MakeDirs(esxitest::DaemonDir());
    }
};

// ---- ExecuteUserCommand --------------------------------------------------------

TEST_F(Esxi, ExecuteUserCommandAppendsOutputAndReportsExitStatus)
{
    // That makes ten full pieces and a last one of 10, so the text must be joined over several
    // boundaries.
    const std::string longText(1000, 'x');  // many pieces of 99
    // The output is added after what the string already holds, also when the command fails. The
    // result is true for exit status 0 alone; the shell that kills itself with signal 9 has no
    // exit status and counts as a failure. A NUL byte in the output does not cut it short.
    struct Case {
        std::string command;
        std::string before;
        std::string after;
        bool result;
    } cases[] = {
        {"printf abc", "kept:", "kept:abc", true},
        {"true", "unchanged", "unchanged", true},
        {"printf 'out\\n'; echo err >&2; exit 1", "", "out\n", false},
        {"echo err >&2; exit 3", "x", "x", false},  // error output only with 2>&1
        {"(echo err >&2) 2>&1", "", "err\n", true},
        {"head -c 1000 /dev/zero | tr '\\0' x", "", longText, true},
        {"printf 'a\\0b'", "", std::string("a\0b", 3), true},
        {"kill -9 $$", "", "", false},
    };
    for (const Case& c : cases) {
        std::string output = c.before;
        EXPECT_EQ(ExecuteUserCommand(c.command, output), c.result) << c.command;
        EXPECT_EQ(output, c.after) << c.command;
    }
}

// ---- virtual-switch commands -------------------------------------------------

struct Operation {
    // The two lists run in parallel: errors[k] is the message logged when commands[k] fails. The
    // failure test walks three entries in each, so an operation with another number of commands
    // needs that loop changed.
    const char* name;
    bool (ZEPESXiVirtualSwitchManager::*run)();
    Lines commands;
    std::string success;
    Lines errors;  // message for a failure of each command
};

const Operation kOperations[] = {
    {"ConfigureVirtualSwitch",
     &ZEPESXiVirtualSwitchManager::ConfigureVirtualSwitch,
     {kAddSwitch, kAddUplink, kAddPortGroup},
     "Successfully created vSwitch, uplink added and created port group.",
     {"Error to create vSwitch", "Error to add uplink", "Error to create port group"}},
    {"AddPolicykMOTENetwork",
     &ZEPESXiVirtualSwitchManager::AddPolicykMOTENetwork,
     {kPortGroupPolicy, kSwitchPolicy, kFailoverPolicy},
     "Successfully added standard policy to vSwitch.",
     {"Error to add portgroup policy", "Error to add policy", "Error to add failover policy"}},
};

TEST_F(Esxi, SwitchOperationsRunTheirThreeCommands)
{
    for (const Operation& op : kOperations) {
        ZEPESXiVirtualSwitchManager manager("169.254.0.1");
        // The record still holds the commands of the previous operation, so this mark tells where
        // the new ones begin.
        const size_t before = simhost::ShellCommands().size();
        EXPECT_TRUE((manager.*op.run)()) << op.name;
        const Lines all = simhost::ShellCommands();
        EXPECT_EQ(Lines(all.begin() + before, all.end()), op.commands) << op.name;
        EXPECT_TRUE(Logged(op.success)) << op.name;
    }
    // The shell handed the port group name over as one word.
    const Lines calls = simhost::ToolCalls("esxcli");
    // Three esxcli calls from each operation, in table order: index 2 is the port group command of
    // the first and index 5 the failover policy of the second.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[2],
              "network vswitch standard portgroup add --portgroup-name=kMOTE Network "
              "--vswitch-name=vSwitchkMOTEvusb");
    EXPECT_EQ(calls[5],
              "network vswitch standard policy failover set -a=vusb0 -v vSwitchkMOTEvusb");
}

TEST_F(Esxi, SwitchOperationsStopAtTheFirstFailureWithAllOutputSoFar)
{
    for (const Operation& op : kOperations) {
        for (size_t failing = 0; failing < 3; ++failing) {
            SCOPED_TRACE(std::string(op.name) + " failing command " + std::to_string(failing));
            // Statuses count every call of the tool so far.
            std::vector<int> statuses(simhost::ToolCalls("esxcli").size() + failing, 0);
            // The zeros cover the calls already made and those that should pass in this run. With
            // failing = 1 in the first operation, one call has been made, so the list is 0, 0, 1:
            // the next call passes and the one after it fails.
            statuses.push_back(1);
            simhost::FakeTool("esxcli", statuses, "out;");
            ZEPESXiVirtualSwitchManager manager("169.254.0.1");
            const size_t before = simhost::ShellCommands().size();
            EXPECT_FALSE((manager.*op.run)());
            const Lines all = simhost::ShellCommands();
            // The failing command is the last one run, which gives failing + 1 commands.
            EXPECT_EQ(Lines(all.begin() + before, all.end()),
                      Lines(op.commands.begin(), op.commands.begin() + failing + 1));
            // The operation gathers the output of all its commands in one text. If the second one
            // fails, the message is "Error to add uplink (out;out;)".
            std::string output;
            for (size_t k = 0; k <= failing; ++k) output += "out;";
            EXPECT_EQ(LogMessages().back(), op.errors[failing] + " (" + output + ")");
            EXPECT_FALSE(Logged(op.success));
        }
    }
}

TEST_F(Esxi, CreateVMNicStaticAddsTheHostAddress)
{
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_TRUE(manager.CreateVMNicStatic());
    EXPECT_EQ(simhost::ShellCommands(), Lines{kAddVmknic169});
    // The tool sees its arguments after the shell has split them, so the quotes, the second space
    // after -a and the redirection are gone.
    EXPECT_EQ(simhost::ToolCalls("esxcfg-vmknic"),
              Lines{"-a -p kMOTE Network -i 169.254.0.2 -n 255.255.255.0"});
    EXPECT_TRUE(Logged("Successfully added static IP to vSwitch"));

    // Now the tool fails, and its output ends up in the message.
    simhost::FakeTool("esxcfg-vmknic", {1}, "no port group");
    EXPECT_FALSE(manager.CreateVMNicStatic());
    EXPECT_EQ(LogMessages().back(), "Error to add IP vSwitch (no port group)");
}

TEST_F(Esxi, CreateVMNicStaticTakesTheLastOctetPlusOne)
{
    // The cases include the lowest last octet, 0, the highest that still works, 253, and the step
    // from 9 to 10, where the text grows by a digit.
    const std::pair<const char*, const char*> cases[] = {
        {"169.254.0.0", "169.254.0.1"},
        {"10.0.0.9", "10.0.0.10"},
        {"192.168.100.253", "192.168.100.254"},
        {"255.255.255.100", "255.255.255.101"},
    };
    for (const auto& c : cases) {
        ZEPESXiVirtualSwitchManager manager(c.first);
        EXPECT_TRUE(manager.CreateVMNicStatic()) << c.first;
        EXPECT_EQ(simhost::ShellCommands().back(),
                  std::string("esxcfg-vmknic -a  -p \"kMOTE Network\" -i ") + c.second +
                      " -n 255.255.255.0 2>&1");
    }
}

// Texts that are not a dotted-decimal IPv4 address, or whose host address
// (last octet plus one) would not be a host of the /24 link.
const char* const kUnusableAddresses[] = {
    "",
    "not an address",
    "169.254.0",
    "169.254.0.",
    ".169.254.0.1",
    "169.254..1",
    "1.2.3.4.5",
    "169.254.0.1; touch pwned",
    "169.254.0.1 $(touch pwned)",
    "$(touch pwned).1",
    "169.254.0.1\n",
    " 169.254.0.1",
    "169.254.0.+1",
    "169.254.0.-1",
    "169.254.0.01",
    "0x7f.0.0.1",
    "169.254.0.1000",
    "169.254.0.256",
    "169.254.256.1",
    "169.254.0.255",  // host .256
    "169.254.0.254",  // host .255, the link's broadcast address
    "a.b.c.d",
};

// The address has to be checked before it becomes part of a command line. Several entries hold
// shell syntax that would create a file named pwned if a shell ever ran it.
TEST_F(Esxi, CreateVMNicStaticRunsNothingForAnUnusableAddress)
{
    for (const char* address : kUnusableAddresses) {
        ZEPESXiVirtualSwitchManager manager(address);
        EXPECT_FALSE(manager.CreateVMNicStatic()) << address;
    }
    EXPECT_TRUE(simhost::ShellCommands().empty());
    EXPECT_TRUE(simhost::ToolCalls("esxcfg-vmknic").empty());
    EXPECT_FALSE(Exists(simhost::Path("pwned")));
    EXPECT_FALSE(Logged("Successfully added static IP to vSwitch"));
}

TEST_F(Esxi, CleanupRunsAllThreeWhateverTheyReturn)
{
    // Setup also calls for a cleanup after stopping halfway, when some parts do not exist and
    // cannot be removed. A failing removal therefore neither stops the others nor changes the
    // result.
    simhost::FakeTool("esxcli", {1});
    simhost::FakeTool("esxcfg-vmknic", {1});
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_TRUE(manager.Cleanup());
    EXPECT_EQ(simhost::ShellCommands(), kCleanup);
}

TEST_F(Esxi, SetupBuildsTheWholeEnvironment)
{
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_TRUE(manager.Setup());
    EXPECT_EQ(simhost::ShellCommands(), kSetup);
    const Lines messages = LogMessages();
    EXPECT_EQ(messages.front(), "Setting up the environment for usbnic channel.");
    EXPECT_EQ(messages.back(), "Successfully created environment.");
}

TEST_F(Esxi, SetupThatFailsAtItsFirstCommandCleansUp)
{
    // The first esxcli call, which adds the switch, fails and the later ones pass, so the cleanup
    // itself has no trouble. The three messages checked below are the whole log: the cleanup adds
    // none.
    simhost::FakeTool("esxcli", {1, 0}, "exists");
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_FALSE(manager.Setup());
    EXPECT_EQ(simhost::ShellCommands(), Concat({{kAddSwitch}, kCleanup}));
    EXPECT_EQ(LogMessages(),
              (Lines{"Setting up the environment for usbnic channel.",
                     "Error to create vSwitch (exists)", "Error while setting up environment."}));
}

TEST_F(Esxi, SetupWithAnUnusableAddressCleansUpAfterTheSwitch)
{
    // The host address would end in 256. That is noticed only in the last step, after the six
    // esxcli commands have run, so there is a switch to remove again.
    ZEPESXiVirtualSwitchManager manager("169.254.0.255");
    EXPECT_FALSE(manager.Setup());
    EXPECT_EQ(simhost::ShellCommands(),
              Concat({Lines(kSetup.begin(), kSetup.end() - 1), kCleanup}));
    EXPECT_EQ(LogMessages().back(), "Error while setting up environment.");
}

TEST_F(Esxi, VerifyVMNicReSetupKeepsACompleteSwitch)
{
    // The fake prints the same listing for each esxcli call, so the checks for the switch, the
    // uplink and the port group all find what they look for.
    simhost::FakeTool("esxcli", {0}, Listing(true));
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_TRUE(manager.VerifyVMNicReSetup());
    EXPECT_EQ(simhost::ShellCommands(), (Lines{kListSwitch, kListUplink, kListPortGroup}));
    EXPECT_EQ(simhost::ToolCalls("egrep"), (Lines{"vusb0", "kMOTE Network"}));
    // A switch that is kept needs no pause; the rebuild in the next test sleeps once for 2 s.
    EXPECT_TRUE(simhost::Sleeps().empty());
    EXPECT_EQ(LogMessages(), Lines{"Successfully vSwitch validated."});
}

TEST_F(Esxi, VerifyVMNicReSetupRebuildsASwitchWithoutTheUplink)
{
    // esxcli itself succeeds here, so it is the egrep for vusb0 that fails. The port group is then
    // not looked up any more, and the rebuild starts with a cleanup.
    simhost::FakeTool("esxcli", {0}, Listing(false));
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_TRUE(manager.VerifyVMNicReSetup());
    EXPECT_EQ(simhost::ShellCommands(), Concat({{kListSwitch, kListUplink}, kCleanup, kSetup}));
    EXPECT_EQ(simhost::ToolCalls("egrep"), Lines{"vusb0"});
    EXPECT_EQ(simhost::Sleeps(), std::vector<double>{2});
    const Lines messages = LogMessages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), "Re-configure vSwitch configuration to create communication env.");
    EXPECT_EQ(messages.back(), "Successfully created environment.");
}

TEST_F(Esxi, VerifyVMNicReSetupGivesTheResultOfAFailedRebuild)
{
    // Status 1 applies to the later esxcli calls too, so the rebuild fails when it adds the
    // switch.
    simhost::FakeTool("esxcli", {1}, "not found;");
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_FALSE(manager.VerifyVMNicReSetup());
    // The first cleanup clears the way for the rebuild; the second is Setup's own after its
    // failure.
    EXPECT_EQ(simhost::ShellCommands(), Concat({{kListSwitch}, kCleanup, {kAddSwitch}, kCleanup}));
    EXPECT_EQ(simhost::Sleeps(), std::vector<double>{2});
    EXPECT_EQ(LogMessages().back(), "Error while setting up environment.");
}

TEST_F(Esxi, WaitUSBNICMappedToOSGivesUpAfterSixTries)
{
    // The listing has a device with another id, so lsusb succeeds but grep finds no match.
    simhost::FakeTool("lsusb", {0},
                      "Bus 001 Device 002: ID 1d6b:0002 Linux Foundation 2.0 root hub\n");
    // Waiting for the device does not use the address, so any text will do.
    ZEPESXiVirtualSwitchManager manager("not used");
    EXPECT_FALSE(manager.WaitUSBNICMappedToOS());
    EXPECT_EQ(simhost::ShellCommands(), Lines(6, kLsusb));
    EXPECT_EQ(simhost::ToolCalls("lsusb").size(), 6u);
    // Six tries with 2 s each give up after 12 s of virtual time.
    EXPECT_EQ(simhost::Sleeps(), std::vector<double>(6, 2));
    EXPECT_EQ(testlog::LogLinesWith("Time out for usbnic ip mapping to host os; ").size(), 1u);
    EXPECT_FALSE(Logged("USB-NIC IP Address mapped to host OS"));
}

TEST_F(Esxi, WaitUSBNICMappedToOSEndsWhenTheDeviceShowsUp)
{
    // The device appears in the third listing.
    simhost::WriteScript(simhost::Path("bin/lsusb"),
                         "echo x >> \"$SIMHOST_ROOT/lsusb.calls\"\n"
                         "echo 'Bus 001 Device 001: ID 1d6b:0002 root hub'\n"
                         "[ $(wc -l < \"$SIMHOST_ROOT/lsusb.calls\") -ge 3 ] && "
                         "echo 'Bus 001 Device 003: ID 6b2d:a102 USB NIC'\n"
                         "exit 0\n");
    // Each run of the script is a new process, so it counts its runs by adding a line to
    // lsusb.calls, and lists the device from the third run on.
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_TRUE(manager.WaitUSBNICMappedToOS());
    EXPECT_EQ(simhost::ShellCommands().size(), 3u);
    // As many pauses as listings: the try that finds the device has its pause as well.
    EXPECT_EQ(simhost::Sleeps(), std::vector<double>(3, 2));
    EXPECT_EQ(LogMessages(), Lines{"USB-NIC IP Address mapped to host OS"});
}

// ---- hand-off to the host daemon --------------------------------------------

TEST_F(Esxi, HandOffWritesTheRequestAndTakesTheDaemonsSuccess)
{
    const std::pair<const char*, const char*> cases[] = {
        {"169.254.0.1", "169.254.0.2"},
        {"169.254.0.2", "169.254.0.3"},  // the last octet plus one, always
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // Sleeps and SeenAt are compared as absolute values, so each case must start from zero;
        // otherwise the second would go on from 15 s.
        simhost::ResetClock();
        // The daemon must exist before the manager's call, since its constructor installs the
        // sleep hook that lets it see the first sleep. The request is seen at 5 s and the answer
        // is due 10 s later, so it is written during the third sleep, at 15 s.
        FakeDaemon daemon({FakeDaemon::Answer(10, "0\n")});
        ZEPESXiVirtualSwitchManager manager(c.first);
        EXPECT_TRUE(manager.WaitForvSwitchConfigureByDaemon());
        const std::string request = std::string("kMOTE_OS_PASSTHROUGH_IP=") + c.first +
                                    "\nOS_MAPPED_STATIC_IP=" + c.second + "\n";
        EXPECT_EQ(simhost::ReadFile(RequestPath()), request);  // left for the daemon
        EXPECT_EQ(daemon.Request(), (Lines{std::string("kMOTE_OS_PASSTHROUGH_IP=") + c.first,
                                           std::string("OS_MAPPED_STATIC_IP=") + c.second}));
        EXPECT_EQ(daemon.SeenAt(), 5);  // first look 5 s after the request
        EXPECT_FALSE(Exists(CompletionPath()));
        EXPECT_EQ(simhost::Sleeps(), std::vector<double>(3, 5));  // answered at 15 s
        EXPECT_EQ(LogMessages().back(), "Satus of action performed by daemon 0");
    }
    EXPECT_TRUE(simhost::ShellCommands().empty());
}

TEST_F(Esxi, HandOffReadsTheFirstWordOfTheCompletionFile)
{
    // The first word counts and anything after white space is ignored, so "1" followed by a line
    // with "0" is still a failure. A status has at most two characters, with a minus sign allowed:
    // "00" is read as 0 and succeeds, while "000" is refused for its length although its value is
    // zero too.
    const struct Case {
        std::string content;
        bool result;
        std::string message;
    } cases[] = {
        {"0", true, "Satus of action performed by daemon 0"},
        {"1", false, "Satus of action performed by daemon 1"},
        {" \n\t0 configured\n", true, "Satus of action performed by daemon 0"},
        {"00\n", true, "Satus of action performed by daemon 0"},
        {"1\n0\n", false, "Satus of action performed by daemon 1"},
        {"10", false, "Satus of action performed by daemon 10"},
        {"-1", false, "Satus of action performed by daemon -1"},
        // Longer than a status, or not a decimal number: never a success.
        {"000", false, "Status of the daemon's completion file is unreadable"},
        {"0123456789", false, "Status of the daemon's completion file is unreadable"},
        {"0x", false, "Status of the daemon's completion file is unreadable"},
        {"ok", false, "Status of the daemon's completion file is unreadable"},
        {"+", false, "Status of the daemon's completion file is unreadable"},
        {"0-", false, "Status of the daemon's completion file is unreadable"},
        {std::string("0\0", 2), false, "Status of the daemon's completion file is unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // With a delay of 0 the daemon answers in the same pass in which it sees the request. Its
        // steps count from that moment, so the clock can run on from case to case.
        FakeDaemon daemon({FakeDaemon::Answer(0, c.content)});
        ZEPESXiVirtualSwitchManager manager("169.254.0.1");
        EXPECT_EQ(manager.WaitForvSwitchConfigureByDaemon(), c.result);
        EXPECT_EQ(LogMessages().back(), c.message);
        EXPECT_FALSE(Exists(CompletionPath()));  // consumed, whatever it held
    }
}

TEST_F(Esxi, HandOffWaitsForAWordInACompletionFileBeingWritten)
{
    // The empty file appears at 5 s and gets its word 20 s later, at 25 s. A file without a word
    // means that the daemon is still writing, not that it failed.
    FakeDaemon daemon({FakeDaemon::Answer(0, ""), FakeDaemon::Answer(20, "0\n")});
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_TRUE(manager.WaitForvSwitchConfigureByDaemon());
    EXPECT_EQ(simhost::SleptSeconds(), 25);
}

TEST_F(Esxi, HandOffEndsAtTheBoundWhenTheDaemonNeverAnswers)
{
    // A daemon without steps still reads the request, so the two lines checked at the end show
    // that only the answer was lacking.
    FakeDaemon daemon({});
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_FALSE(manager.WaitForvSwitchConfigureByDaemon());
    EXPECT_EQ(simhost::Sleeps(), std::vector<double>(60, 5));  // 5 minutes
    EXPECT_EQ(LogMessages().back(), "No status from the daemon after 300 s; giving up");
    EXPECT_EQ(daemon.Request().size(), 2u);
}

TEST_F(Esxi, HandOffEndsAtTheBoundWhenTheCompletionFileStaysEmpty)
{
    // White space alone holds no word, so the library keeps waiting until the full 300 s are over.
    // The completion file is removed in this case as well.
    FakeDaemon daemon({FakeDaemon::Answer(0, " \n")});
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_FALSE(manager.WaitForvSwitchConfigureByDaemon());
    EXPECT_EQ(simhost::SleptSeconds(), 300);
    EXPECT_FALSE(Exists(CompletionPath()));
    EXPECT_FALSE(Logged("Satus of action performed by daemon 0"));
}

TEST_F(Esxi, HandOffTakesAnUnreadableCompletionFileAsAFailure)
{
    // A directory in place of the file makes reading fail, which ends the wait at once, unlike an
    // empty file. It appears 10 s after the request is seen at 5 s, hence 15 s.
    FakeDaemon daemon({{10, [] { simhost::MakeDirs(CompletionPath()); }}});
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_FALSE(manager.WaitForvSwitchConfigureByDaemon());
    EXPECT_EQ(simhost::SleptSeconds(), 15);
    EXPECT_EQ(LogMessages().back(), "Status of the daemon's completion file is unreadable");
}

TEST_F(Esxi, HandOffIgnoresAnAnswerLeftFromAnEarlierExchange)
{
    // This old success must be gone before the wait begins. If it were still there at the first
    // look, after 5 s, the call would return true; the daemon's own answer comes at 5 + 5 = 10 s.
    simhost::WriteFile(CompletionPath(), "0\n");
    FakeDaemon daemon({FakeDaemon::Answer(5, "1\n")});
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_FALSE(manager.WaitForvSwitchConfigureByDaemon());
    EXPECT_EQ(simhost::SleptSeconds(), 10);
    EXPECT_EQ(LogMessages().back(), "Satus of action performed by daemon 1");
}

TEST_F(Esxi, HandOffWithoutTheDaemonsDirectoryWritesNothing)
{
    // rmdir removes only an empty directory, so this also relies on the fixture putting nothing
    // into it.
    ASSERT_EQ(rmdir(esxitest::DaemonDir().c_str()), 0);
    ZEPESXiVirtualSwitchManager manager("169.254.0.1");
    EXPECT_FALSE(manager.WaitForvSwitchConfigureByDaemon());
    EXPECT_EQ(LogMessages(), Lines{"Error opening the config file"});
    // Without a request there is nothing to wait for, so the call returns before its first sleep.
    EXPECT_TRUE(simhost::Sleeps().empty());
}

TEST_F(Esxi, HandOffWritesNoRequestForAnUnusableAddress)
{
    // No FakeDaemon is needed, because the address is turned down before anything is written or
    // waited for.
    for (const char* address : kUnusableAddresses) {
        ZEPESXiVirtualSwitchManager manager(address);
        EXPECT_FALSE(manager.WaitForvSwitchConfigureByDaemon()) << address;
    }
    EXPECT_FALSE(Exists(RequestPath()));
    EXPECT_TRUE(simhost::Sleeps().empty());
    // One message for each address; the quotient is the number of entries, so the count follows
    // when the table grows.
    EXPECT_EQ(testlog::LogCount("USB-NIC address is not a usable IPv4 address; no request written"),
              sizeof(kUnusableAddresses) / sizeof(kUnusableAddresses[0]));
}

}  // namespace
