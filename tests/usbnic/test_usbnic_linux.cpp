// Enable on a Linux host end to end: the controller's OEM side behind the
// simulated IPMI device makes the USB link appear in the test's own host
// namespace as the controller's gadget would, the kernel announces it on the
// library's netlink socket, the library raises and addresses it with its
// real ioctls, and then reaches the controller's HTTPS side at the address
// the controller reported, over that link. Sleeps run on the virtual clock;
// the wait for the link message is real but bounded.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZEPImplUsbnicInterface.h"
#include "netns_support.h"
#include "redfish/connection_support.h"
#include "usbnic_fields.h"
#include "usbnic_support.h"

using namespace usbnictest;
using testlog::Logged;

namespace {

const Ops kSwitch = SwitchSequence();
// One address read: its length, then its text.
const Ops kAddressRead = {OemOp::NicAddrRead, OemOp::NicAddrRead};

void ExpectConfigured(const std::string& name)
{
    const netns::Link seen = netns::ReadLinkWithFlags(name, 0x1043u);
    ASSERT_TRUE(seen.exists) << name;
    EXPECT_EQ(netns::kHostAddress, seen.address);
    EXPECT_EQ(0x1043u, seen.flags & 0x1043u) << std::hex << seen.flags;
}

// A token-authenticated inventory read from the controller at |address|.
std::vector<std::string> ReadInventoryAt(const std::string& address, simbmc::Controller& bmc)
{
    std::vector<std::string> names;
    IZEPRedfishOAuthMethod* method = nullptr;
    EXPECT_EQ(0, API_ZEP_REDFISH::CreateRedfishOAuthAuthIF(&method));
    std::unique_ptr<IZEPRedfishOAuthMethod> owned(method);
    const ZEPRedfishConnection connection =
        Ipv4Connection(address, bmc.Port(), ZEP_AUTH_BEARER_TOKEN, method);
    IZEPRedfishSoftwareInventory* reader = nullptr;
    EXPECT_EQ(0, API_ZEP_REDFISH::CreateRedfishInventoryIF(connection, &reader));
    std::unique_ptr<IZEPRedfishSoftwareInventory> ownedReader(reader);
    if (reader == nullptr) return names;
    IZEPRedfishInventoryResult* raw = nullptr;
    EXPECT_EQ(0, reader->Inventory(&raw));
    std::unique_ptr<IZEPRedfishInventoryResult> result(raw);
    if (result == nullptr) return names;
    for (IZEPDeviceInfo* device : result->GetDeviceList())
        names.push_back(device->GetDisplayName());
    return names;
}

// ---- switching on -------------------------------------------------------------

TEST_F(LinuxChannel, Kind1SwitchedOnAndReachedOverTheNewLink)
{
    simbmc::Controller& https = StartHttps(simbmc::Kind::Kmote);
    https.SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
    oem.SetNicAddress(std::string(netns::kControllerAddress) + "#usb0");
    ZEPImplUsbnicInterface& usbnic = Make();

    std::string address;
    ASSERT_EQ(0, usbnic.Enable(&address));
    EXPECT_EQ(netns::kControllerAddress, address);
    // The kernel's name for the new link, not the default name.
    EXPECT_EQ("usb0", usbnic_fields::Name(usbnic));
    EXPECT_EQ(netns::ReadLink("usb0").index, usbnic_fields::Index(usbnic));
    ExpectConfigured("usb0");
    EXPECT_EQ(Sleeps({5, 5, 5}), simhost::Sleeps());
    EXPECT_EQ(Concat({{OemOp::ConnectedBmc, OemOp::NicStatus, OemOp::NicStatus},
                      kSwitch,
                      {OemOp::NicStatus},
                      kAddressRead,
                      kAddressRead}),
              Sent())
        << OpsText(Sent());
    const std::string index = std::to_string(usbnic_fields::Index(usbnic));
    EXPECT_TRUE(InOrder(
        Logs(),
        {"Connected to kMOTE.", "Preparing to enable USB-NIC", "Enabled USBNIC successfully",
         "Interface Index: " + index, "Fetched interface name usb0 for index " + index,
         "Interface name usb0 status is DOWN. Bring interface is UP.",
         "Set the status for usb0 as 'UP'", "USB-NIC IP Addr = 169.254.0.1",
         "Read USBNIC host IP address: 169.254.0.2",
         "Set usbnic host address and IF flags to interface name usb0",
         "Interface Enabled successfully!!", "USB-NIC IP Addr = 169.254.0.1"}));

    // The point of it all: the controller's Redfish service over the link.
    const std::vector<std::string> names = ReadInventoryAt(address, https);
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ("BIOS", names[0]);
    ASSERT_GT(https.RequestCount(), 0u);
    for (const simbmc::Request& request : https.Requests()) {
        EXPECT_EQ(netns::kHostAddress, request.remoteAddress) << request.requestLine;
        EXPECT_TRUE(request.authorized) << request.requestLine;
        EXPECT_EQ("bearer", request.authScheme);
    }
    // Read over IPMI and sent as a header, the token never reaches the log.
    EXPECT_TRUE(testlog::LogLinesWith(kLinkToken).empty());

    // This object switched it on, so Disable switches it off again.
    simhost::ResetClock();
    opsMark = oem.Operations().size();
    EXPECT_EQ(0, usbnic.Disable());
    EXPECT_EQ(kSwitch, Sent());
    EXPECT_EQ(Sleeps({10}), simhost::Sleeps());
    EXPECT_FALSE(netns::ReadLink("usb0").exists);
}

TEST_F(LinuxChannel, TheLinkMessageArrivingDuringTheWaitEndsIt)
{
    gadget = Gadget::Delayed;
    simhost::SetRealWaitBound(20);
    ZEPImplUsbnicInterface& usbnic = Make();

    const auto start = std::chrono::steady_clock::now();
    std::string address;
    ASSERT_EQ(0, usbnic.Enable(&address));
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(netns::kControllerAddress, address);
    ExpectConfigured("usb0");
    // The wait ended with the message, not with the time-out.
    EXPECT_EQ(Sleeps({5, 5, 5}), simhost::Sleeps());
    EXPECT_LT(waited, 15.0);
    EXPECT_FALSE(Logged("Error encountered with value = 0 "));
}

TEST_F(LinuxChannel, NoLinkMessageWithinTheWait)
{
    gadget = Gadget::Never;
    ZEPImplUsbnicInterface& usbnic = Make();

    const auto start = std::chrono::steady_clock::now();
    std::string address = "before";
    EXPECT_EQ(ZEP_ERR_HOST_NETWORK, usbnic.Enable(&address));
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ("before", address);
    EXPECT_EQ(Sleeps({5, 45}), simhost::Sleeps());
    EXPECT_LT(waited, 10.0);
    EXPECT_TRUE(
        InOrder(Logs(), {"Error encountered with value = 0 ",
                         "Error encountered while enabling interface!! Error Code = 0xe003"}));

    // Switched on at the controller all the same: Disable switches it off.
    opsMark = oem.Operations().size();
    EXPECT_EQ(0, usbnic.Disable());
    EXPECT_EQ(kSwitch, Sent());
    EXPECT_EQ(0x00, oem.NicState());
}

// ---- other interfaces during the wait ------------------------------------------------

// A host interface of its own (a container's veth, say) that holds an
// address and changes while the library waits for the USB link: it is
// brought up when the controller is switched on, just before the link
// appears (or instead of it).
class LinuxChannelBusyHost : public LinuxChannel {
protected:
    void SetUp() override
    {
        LinuxChannel::SetUp();
        if (IsSkipped()) return;
        netns::AddHostPair("v0", "v1");
        netns::Shell(std::string("ip addr add ") + kOtherAddress + "/24 dev v0");
        other = netns::ReadLink("v0").index;
        ASSERT_GT(other, 0);
        oem.OnNicSwitch([this](bool on) {
            if (on) netns::ShellIn(ns->Host(), "ip link set v0 up");
            Switched(on);
        });
    }

    static constexpr const char* kOtherAddress = "169.254.9.1";
    int other = 0;
};

TEST_F(LinuxChannelBusyHost, OnlyTheLinkThatAppearedIsConfigured)
{
    ZEPImplUsbnicInterface& usbnic = Make();

    std::string address;
    ASSERT_EQ(0, usbnic.Enable(&address));
    EXPECT_EQ(netns::kControllerAddress, address);
    const int usb0 = netns::ReadLink("usb0").index;
    EXPECT_EQ(usb0, usbnic_fields::Index(usbnic));
    EXPECT_EQ("usb0", usbnic_fields::Name(usbnic));
    ExpectConfigured("usb0");
    const netns::Link v0 = netns::ReadLink("v0");
    EXPECT_EQ(kOtherAddress, v0.address);
    EXPECT_NE(0u, v0.flags & IFF_UP);
    EXPECT_EQ(Sleeps({5, 5, 5}), simhost::Sleeps());
    EXPECT_TRUE(InOrder(Logs(), {"Interface Index: " + std::to_string(other),
                                 "Interface Index: " + std::to_string(usb0),
                                 "Fetched interface name usb0 for index " + std::to_string(usb0)}));
}

TEST_F(LinuxChannelBusyHost, OnlyOtherInterfacesChangingRunsTheWaitOut)
{
    gadget = Gadget::Never;
    ZEPImplUsbnicInterface& usbnic = Make();

    std::string address = "before";
    EXPECT_EQ(ZEP_ERR_HOST_NETWORK, usbnic.Enable(&address));
    EXPECT_EQ("before", address);
    EXPECT_EQ(kOtherAddress, netns::ReadLink("v0").address);
    // The skipped announcements took no virtual time: the rest of the bound
    // (all of it but the moment the skipping took) was waited for the link.
    const std::vector<double> sleeps = simhost::Sleeps();
    ASSERT_EQ(2u, sleeps.size());
    EXPECT_EQ(5, sleeps[0]);
    EXPECT_LE(sleeps[1], 45.0);
    EXPECT_GT(sleeps[1], 44.0);
    EXPECT_TRUE(InOrder(Logs(), {"Interface Index: " + std::to_string(other),
                                 "Error encountered with value = 0 "}));
    EXPECT_FALSE(Logged("Read USBNIC host IP address: 169.254.0.2"));
}

TEST_F(LinuxChannelBusyHost, AStreamOfOtherAnnouncementsEndsAtTheBound)
{
    // v0 goes down and up again and again while the library waits, each
    // change one virtual second after the one before: the wait ends when 45
    // virtual seconds have passed, while the stream still goes on, not when
    // the socket falls quiet.
    gadget = Gadget::Never;
    simhost::SetRealWaitBound(20);
    constexpr int kMaxChanges = 150;
    std::atomic<bool> stop(false);
    std::atomic<int> changes(0);
    std::thread stream;
    oem.OnNicSwitch([&](bool on) {
        Switched(on);
        if (!on || stream.joinable()) return;
        stream = std::thread([&] {
            try {
                while (!stop && changes < kMaxChanges) {
                    netns::ShellIn(ns->Host(), "ip link set v0 down");
                    netns::ShellIn(ns->Host(), "ip link set v0 up");
                    simhost::AdvanceClock(1.0);
                    ++changes;
                }
            } catch (const std::exception&) {
                changes = kMaxChanges;
            }
        });
    });
    ZEPImplUsbnicInterface& usbnic = Make();

    std::string address = "before";
    const auto start = std::chrono::steady_clock::now();
    const int result = usbnic.Enable(&address);
    const int changesAtReturn = changes;
    // The virtual clock runs on real time too, so real seconds count.
    const double real =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    if (stream.joinable()) stream.join();

    EXPECT_EQ(ZEP_ERR_HOST_NETWORK, result);
    EXPECT_EQ("before", address);
    // Ended by the bound while v0 was still changing.
    EXPECT_LT(changesAtReturn, kMaxChanges);
    EXPECT_GE(changesAtReturn + real + 1, 45.0);
    EXPECT_TRUE(Logged("Error encountered with value = 0 "));
    // No select ran out: every sleep is the settle pause or a stream step.
    for (double slept : simhost::Sleeps()) EXPECT_TRUE(slept == 5 || slept == 1.0) << slept;
    EXPECT_EQ(kOtherAddress, netns::ReadLink("v0").address);
}

TEST_F(LinuxChannel, EnablingThatNeverTakesGivesTheInterfaceError)
{
    ZEPImplUsbnicInterface& usbnic = Make();

    // Refused three times.
    oem.Always(OemOp::SetMode, OemFault::Code(0xCC));
    std::string address = "before";
    EXPECT_EQ(ZEP_ERR_USBNIC, usbnic.Enable(&address));
    EXPECT_EQ(3u, oem.Count(OemOp::SetMode));
    EXPECT_EQ(Sleeps({5}), simhost::Sleeps());

    // Accepted, but the interface stays off.
    oem.ClearFaults();
    oem.SetOnState(0x00);
    simhost::ResetClock();
    opsMark = oem.Operations().size();
    EXPECT_EQ(ZEP_ERR_USBNIC, usbnic.Enable(&address));
    EXPECT_EQ(Concat({{OemOp::ConnectedBmc, OemOp::NicStatus, OemOp::NicStatus},
                      kSwitch,
                      {OemOp::NicStatus}}),
              Sent())
        << OpsText(Sent());
    EXPECT_EQ(Sleeps({5}), simhost::Sleeps());
    EXPECT_EQ("before", address);
    // The gadget came, but the library left it alone.
    EXPECT_EQ(0u, netns::ReadLink("usb0").flags & IFF_UP);
    EXPECT_EQ("", netns::ReadLink("usb0").address);
}

TEST_F(LinuxChannel, AFailingVlanCommandWithTheInterfaceReportedOnStillEnables)
{
    oem.Always(OemOp::SetVlan, OemFault::Code(0xCC));
    ZEPImplUsbnicInterface& usbnic = Make();

    std::string address;
    EXPECT_EQ(0, usbnic.Enable(&address));
    EXPECT_EQ(netns::kControllerAddress, address);
    ExpectConfigured("usb0");
    EXPECT_TRUE(usbnic_fields::EnabledHere(usbnic));
}

TEST_F(LinuxChannel, ControllerAddressUnreadable)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    // During the host set-up: the interface error.
    oem.Always(OemOp::NicAddrRead, OemFault::Code(0xCC));
    std::string address = "before";
    EXPECT_EQ(ZEP_ERR_USBNIC, usbnic.Enable(&address));
    EXPECT_EQ("before", address);
    // Raised, but not addressed.
    EXPECT_NE(0u, netns::ReadLink("usb0").flags & IFF_UP);
    EXPECT_EQ("", netns::ReadLink("usb0").address);
}

TEST_F(LinuxChannel, ControllerAddressTexts)
{
    // The text the controller hands out as its address, what Enable gives
    // and the host's address on the link ("" when none is assigned). The
    // host side reads the text as inet_addr does: it ends at the first
    // blank, and a short form fills in the missing octets. Texts that give
    // no address, and the one that cannot be told from them, are refused.
    struct Row {
        const char* text;
        int result;
        const char* host;
    };
    const Row rows[] = {
        {"169.254.0.1\t", 0, "169.254.0.2"},
        {"169.254.0.1 ", 0, "169.254.0.2"},
        {"169.254.1", 0, "169.254.0.2"},
        {"255.255.255.255", ZEP_ERR_USBNIC, ""},
        {"", ZEP_ERR_USBNIC, ""},
        // An empty address once cut at the mark.
        {"#usb0", ZEP_ERR_USBNIC, ""},
        {"fe80::1", ZEP_ERR_USBNIC, ""},
    };
    ZEPImplUsbnicInterface& usbnic = Make();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("controller address '") + row.text + "'");
        oem.SetNicAddress(row.text);
        simhost::ResetClock();
        const size_t mark = testlog::LogMessages().size();
        std::string address = "before";
        EXPECT_EQ(row.result, usbnic.Enable(&address));
        const netns::Link seen =
            row.result == 0 ? netns::ReadLinkWithFlags("usb0", 0x1043u) : netns::ReadLink("usb0");
        ASSERT_TRUE(seen.exists);
        // Raised in every case.
        EXPECT_NE(0u, seen.flags & IFF_UP);
        EXPECT_EQ(row.host, seen.address);
        const std::vector<std::string> lines = LogSince(mark);
        if (row.result == 0) {
            EXPECT_EQ(row.text, address);
            EXPECT_EQ(0x1043u, seen.flags & 0x1043u) << std::hex << seen.flags;
            EXPECT_EQ(Sleeps({5, 5, 5}), simhost::Sleeps());
            EXPECT_TRUE(InOrder(lines, {std::string("Read USBNIC host IP address: ") + row.host,
                                        "Interface Enabled successfully!!"}));
        } else {
            EXPECT_EQ("before", address);
            EXPECT_EQ(Sleeps({5, 5}), simhost::Sleeps());
            for (const std::string& line : lines)
                EXPECT_EQ(std::string::npos, line.find("Read USBNIC host IP address")) << line;
        }
        // Switched on at the controller in every case: Disable switches it
        // off and the link goes.
        EXPECT_EQ(0, usbnic.Disable());
        EXPECT_FALSE(netns::ReadLink("usb0").exists);
    }
}

TEST_F(LinuxChannel, AddressReadFailingAfterTheChannelGivesItsCode)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    // The channel's own read succeeds; Enable's read is refused.
    oem.Script(OemOp::NicAddrRead, {OemFault::Model(), OemFault::Model(), OemFault::Code(0xC9)});
    std::string address = "before";
    EXPECT_EQ(0xC9, usbnic.Enable(&address));
    EXPECT_EQ("before", address);
    ExpectConfigured("usb0");
    EXPECT_TRUE(Logged("Interface Enabled successfully!!"));
}

TEST_F(LinuxChannel, ANetlinkSocketThatSelectCannotWatchLeavesTheControllerUntouched)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    // Every descriptor below FD_SETSIZE taken: the netlink socket gets one
    // at or above it.
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_max < FD_SETSIZE + 64) GTEST_SKIP() << "descriptor limit too low";
    struct rlimit raised = limit;
    raised.rlim_cur = FD_SETSIZE + 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
    std::vector<int> fillers;
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (fd >= FD_SETSIZE) {
            close(fd);
            break;
        }
        fillers.push_back(fd);
    }

    std::string address = "before";
    const int rc = usbnic.Enable(&address);
    for (int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);

    EXPECT_EQ(ZEP_ERR_HOST_NETWORK, rc);
    EXPECT_EQ(Ops({OemOp::ConnectedBmc, OemOp::NicStatus}), Sent()) << OpsText(Sent());
    EXPECT_TRUE(simhost::Sleeps().empty());
}

// Lowers the descriptor limit to just above the highest descriptor open now
// and takes every free one below it but the lowest, until Release() or the
// end of its life: the next descriptor the process opens succeeds, the one
// after it fails with EMFILE.
class OneDescriptorLeft {
public:
    OneDescriptorLeft()
    {
        if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit");
        int highest = -1;
        DIR* dir = opendir("/proc/self/fd");
        if (dir == nullptr) throw std::runtime_error("opendir /proc/self/fd");
        while (const struct dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
        closedir(dir);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 2;
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit");
        lowered_ = true;
        for (;;) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            fillers_.push_back(fd);
        }
        if (errno != EMFILE || fillers_.empty()) {
            Release();
            throw std::runtime_error("descriptors not filled");
        }
        free_ = fillers_.front();
        close(free_);
        fillers_.erase(fillers_.begin());
    }
    ~OneDescriptorLeft() { Release(); }
    OneDescriptorLeft(const OneDescriptorLeft&) = delete;
    OneDescriptorLeft& operator=(const OneDescriptorLeft&) = delete;

    void Release()
    {
        for (int fd : fillers_) close(fd);
        fillers_.clear();
        if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
        lowered_ = false;
    }
    // The one descriptor left free.
    int Free() const { return free_; }

private:
    struct rlimit saved_;
    bool lowered_ = false;
    std::vector<int> fillers_;
    int free_ = -1;
};

TEST_F(LinuxChannel, AnUnreadableInterfaceListLeavesTheControllerUntouched)
{
    ZEPImplUsbnicInterface& usbnic = Make();
    // One exchange with the controller before the squeeze: the sanitizer
    // build checks an object's type the first time it meets it through a
    // pipe of its own, which must not be among the descriptors counted.
    bool on = true;
    ASSERT_EQ(0, usbnic.IsEnabled(&on));
    ASSERT_FALSE(on);
    opsMark = oem.Operations().size();
    // The netlink socket takes the last descriptor, so listing the host's
    // interfaces (which needs a socket of its own) fails. Should the
    // controller be switched on all the same, the descriptors come back
    // first, so the link appears and the rest of the enabling runs as usual.
    std::unique_ptr<OneDescriptorLeft> squeeze;
    oem.OnNicSwitch([&](bool on) {
        if (squeeze) squeeze->Release();
        Switched(on);
    });
    squeeze.reset(new OneDescriptorLeft());
    ASSERT_LT(squeeze->Free(), FD_SETSIZE);

    std::string address = "before";
    const int rc = usbnic.Enable(&address);
    squeeze->Release();
    oem.OnNicSwitch([this](bool on) { Switched(on); });

    EXPECT_EQ(ZEP_ERR_HOST_NETWORK, rc);
    EXPECT_EQ("before", address);
    EXPECT_EQ(Ops({OemOp::ConnectedBmc, OemOp::NicStatus}), Sent()) << OpsText(Sent());
    EXPECT_TRUE(oem.Switches().empty());
    EXPECT_EQ(0x00, oem.NicState());
    EXPECT_TRUE(simhost::Sleeps().empty());
    EXPECT_TRUE(Logged("Unable to list the host's interfaces"));
    EXPECT_FALSE(netns::ReadLink("usb0").exists);
}

// ---- already on -----------------------------------------------------------------

TEST_F(LinuxChannel, Kind1AlreadyOnWithoutTheNamedInterface)
{
    oem.SetNicState(0x01);
    ZEPImplUsbnicInterface& usbnic = Make();

    std::string address = "before";
    EXPECT_EQ(ZEP_ERR_HOST_NETWORK, usbnic.Enable(&address));
    EXPECT_EQ("before", address);
    EXPECT_EQ(Ops({OemOp::ConnectedBmc, OemOp::NicStatus}), Sent()) << OpsText(Sent());
    EXPECT_TRUE(oem.Switches().empty());
    EXPECT_TRUE(
        InOrder(Logs(), {"USB-NIC is already enabled. Checking for interface status.",
                         "Interface name assigned as kmote",
                         "Error occurred while fetching interface index for name : kmote"}));
    // Found on, so not switched off by this object.
    EXPECT_EQ(0, usbnic.Disable());
    EXPECT_EQ(Ops({OemOp::ConnectedBmc, OemOp::NicStatus}), Sent());
}

class LinuxChannelKmote : public LinuxChannel {
protected:
    void SetUp() override
    {
        linkName = "kmote";
        LinuxChannel::SetUp();
    }
};

TEST_F(LinuxChannelKmote, Kind1AlreadyOnSetsUpTheNamedInterface)
{
    link->Appear();
    oem.SetNicState(0x01);
    ZEPImplUsbnicInterface& usbnic = Make();

    std::string address;
    EXPECT_EQ(0, usbnic.Enable(&address));
    EXPECT_EQ(netns::kControllerAddress, address);
    ExpectConfigured("kmote");
    EXPECT_EQ(Sleeps({5, 5}), simhost::Sleeps());
    EXPECT_EQ(Concat({{OemOp::ConnectedBmc, OemOp::NicStatus}, kAddressRead, kAddressRead}), Sent())
        << OpsText(Sent());
    EXPECT_TRUE(oem.Switches().empty());
    EXPECT_TRUE(Logged("Fetched interface index " + std::to_string(netns::ReadLink("kmote").index) +
                       " for name kmote"));
    EXPECT_EQ(0, usbnic.Disable());
    EXPECT_TRUE(netns::ReadLink("kmote").exists);
}

TEST_F(LinuxChannel, Kind2AlreadyOnIsSwitchedOffAndOnAgain)
{
    oem.SetKind(OemController::Kind::OpenBmc);
    simbmc::Controller& https = StartHttps(simbmc::Kind::OpenBmc);
    https.SetFirmware(simbmc::SampleInventory(simbmc::Kind::OpenBmc));
    link->Appear();
    oem.SetNicState(0x01);
    ZEPImplUsbnicInterface& usbnic = Make();

    std::string address;
    ASSERT_EQ(0, usbnic.Enable(&address));
    EXPECT_EQ(netns::kControllerAddress, address);
    EXPECT_EQ((std::vector<bool>{false, true}), oem.Switches());
    // Switch-off pause, then the kind-2 pause after enabling, then the
    // host set-up.
    EXPECT_EQ(Sleeps({10, 15, 5, 5}), simhost::Sleeps());
    EXPECT_EQ(Concat({{OemOp::ConnectedBmc, OemOp::NicStatus},
                      kSwitch,
                      {OemOp::NicStatus},
                      kSwitch,
                      {OemOp::NicStatus},
                      kAddressRead,
                      kAddressRead}),
              Sent())
        << OpsText(Sent());
    EXPECT_TRUE(InOrder(
        Logs(),
        {"Connected to OpenBMC.", "USB-NIC is already enabled. Disabling usbnic for OpenBMC.",
         "Disbled USBNIC successfully", "Preparing to enable USB-NIC",
         "Enabled USBNIC successfully", "Interface Enabled successfully!!"}));
    ExpectConfigured("usb0");
    EXPECT_FALSE(ReadInventoryAt(address, https).empty());
    EXPECT_TRUE(testlog::LogLinesWith(kLinkToken).empty());

    // Switched on by this object this time.
    EXPECT_EQ(0, usbnic.Disable());
    EXPECT_FALSE(netns::ReadLink("usb0").exists);
}

}  // namespace
