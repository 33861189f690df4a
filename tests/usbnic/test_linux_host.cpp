// The host side of the Linux USB channel against the real kernel, each test
// in network namespaces of its own: the host address rule, the pick of the
// new link from one netlink datagram, the name and index lookups, the
// bring-up and the address assignment.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZEPImplUsbnicInterface.h"
#include "log_support.h"
#include "netns_support.h"
#include "simhost.h"
#include "usbnic_fields.h"
#include "usbnic_support.h"
#include "zep_redfish.h"

using testlog::LogCount;
using testlog::Logged;
using testlog::LogMessages;
using usbnictest::LogSince;

namespace {

using Bytes = std::vector<unsigned char>;

// One netlink message: header and ifinfomsg naming |index|; |length| is the
// header's length field (0: the real 32 bytes), |size| the bytes actually
// put into the datagram (0: the length field, aligned).
Bytes Message(uint16_t type, int index, uint32_t length = 0, size_t size = 0)
{
    // Both halves are 16 bytes, so there is no padding between them and info lies where a netlink
    // reader looks for the payload, 16 bytes into the message.
    struct {
        struct nlmsghdr header;
        struct ifinfomsg info;
    } message;
    memset(&message, 0, sizeof(message));
    message.header.nlmsg_len = length != 0 ? length : sizeof(message);
    message.header.nlmsg_type = type;
    message.info.ifi_family = AF_UNSPEC;
    message.info.ifi_index = index;
    // NLMSG_ALIGN rounds up to a multiple of four, so a length field of 33 gives 36 bytes. An
    // explicit size lets the header claim more or less than the datagram holds.
    if (size == 0) size = NLMSG_ALIGN(length != 0 ? length : sizeof(message));
    Bytes bytes(size, 0);
    // A size under 32 cuts the structure short, at 16 leaving only the header. A larger size
    // leaves the bytes after the structure zero.
    memcpy(bytes.data(), &message, std::min(size, sizeof(message)));
    return bytes;
}

// Adds no padding of its own: each part starts where the one before it ends, so the size of a part
// decides where the reader has to find the next header.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The library initialised with its debug log, in fresh namespaces (none
// for the host address rule, which touches no interface).
class HostSide : public ::testing::Test {
protected:
    // SetUp calls this after construction, so an override in a derived fixture takes effect.
    virtual bool NeedsNamespaces() const { return true; }

    void SetUp() override
    {
        if (NeedsNamespaces()) {
            // A skip here bypasses the test body but not TearDown, which then runs with ns null
            // and without a preceding Initialize.
            if (geteuid() != 0) GTEST_SKIP() << "network namespaces of the test's own need root";
            // Comes before Initialize because the constructor moves only the calling thread.
            // Threads started afterwards inherit the host namespace, while one started earlier
            // would stay in the original.
            ns.reset(new netns::Namespaces());
        }
        // Keeps the path alive across the Initialize call, since param holds only a pointer to its
        // characters.
        const std::string log = testlog::LogPath();
        ZEPRedfishLibInitParam param = {log.c_str()};
        ASSERT_EQ(API_ZEP_REDFISH::Initialize(param), 0);
    }
    void TearDown() override
    {
        // The library is finalised while the thread is still in the host namespace; resetting ns
        // then takes the thread back to its original one.
        API_ZEP_REDFISH::Finalize();
        ns.reset();
    }

    // Keeps the matching lines whole and in their order. A line shorter than the prefix simply
    // does not match.
    static std::vector<std::string> Starting(const std::vector<std::string>& lines,
                                             const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& m : lines)
            if (m.compare(0, prefix.size(), prefix) == 0) found.push_back(m);
        return found;
    }
    // Searches all of LogMessages, regardless of Mark.
    std::vector<std::string> LinesStartingWith(const std::string& prefix)
    {
        return Starting(LogMessages(), prefix);
    }
    // Remembers how many messages exist now, so that Since can compare exactly what one call
    // logged, without the lines of the setup.
    void Mark() { mark = LogMessages().size(); }
    std::vector<std::string> Since() { return LogSince(mark); }

    size_t mark = 0;

    std::unique_ptr<netns::Namespaces> ns;
    // Constructed with the fixture, before SetUp initialises the library, and destroyed after
    // TearDown has finalised it.
    ZEPImplUsbnicInterface usbnic{nullptr};
};

// ---- host address rule ------------------------------------------------------

class HostAddress : public HostSide {
protected:
    bool NeedsNamespaces() const override { return false; }
};

TEST_F(HostAddress, FollowsTheControllersLastOctet)
{
    struct Case {
        const char* controller;
        const char* host;
    };
    const Case cases[] = {
        {"169.254.0.1", "169.254.0.2"},
        {"169.254.0.2", "169.254.0.5"},
        {"169.254.0.253", "169.254.0.254"},
        {"169.254.0.254", "169.254.0.253"},
        {"169.254.0.255", "169.254.0.254"},
        {"169.254.0.0", "169.254.0.1"},
        {"169.254.7.3", "169.254.7.4"},
        {"not-an-address", "255.255.255.254"},
        {"", "255.255.255.254"},
    };
    for (const Case& c : cases) {
        char host[128];
        // Leaves no terminator in the buffer, so the string comparison holds only if
        // buildLinkLocal writes its own.
        memset(host, 'x', sizeof(host));
        usbnic.buildLinkLocal(c.controller, host);
        EXPECT_STREQ(c.host, host) << "controller " << c.controller;
        EXPECT_TRUE(Logged(std::string("Read USBNIC host IP address: ") + c.host)) << c.controller;
    }
}

// ---- the pick of the new link -------------------------------------------------

class NewLinkPick : public HostSide {
protected:
    void SetUp() override
    {
        HostSide::SetUp();
        // GTEST_SKIP returns only from the base SetUp. Without this check the pair would be
        // created in the namespace the process started in.
        if (IsSkipped()) return;
        netns::AddHostPair("a0", "b0");
        a0 = netns::ReadLink("a0").index;
        b0 = netns::ReadLink("b0").index;
        // Index 1 is the loopback interface, which the first case of the table uses as another
        // existing link, and ReadLink gives 0 for a missing one. Both ends must therefore be above
        // 1.
        ASSERT_GT(a0, 1);
        ASSERT_GT(b0, 1);
        // A datagram pair keeps message boundaries as netlink does, yet carries any bytes,
        // including malformed ones the kernel would not send.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    }
    void TearDown() override
    {
        // After a skipped setup both descriptors are still -1, and close merely fails.
        close(pair[0]);
        close(pair[1]);
        HostSide::TearDown();
    }

    // Hands |datagram| to getkMOTENicIndex as one datagram.
    int Pick(const Bytes& datagram, int* index)
    {
        // The datagram is queued before the reader is called, so the read finds it waiting and
        // does not block.
        EXPECT_EQ(send(pair[1], datagram.data(), datagram.size(), 0),
                  static_cast<ssize_t>(datagram.size()));
        return usbnic.getkMOTENicIndex(pair[0], index);
    }

    int a0 = 0;
    int b0 = 0;
    int pair[2] = {-1, -1};
};

// Each case feeds one datagram and checks four results: the return code, the caller's index, and
// the message types and interface indexes logged on the way.
TEST_F(NewLinkPick, DatagramsOfEveryShape)
{
    const int missing = 9999;
    // No interface has a negative index, so finding -7 afterwards proves that a failed pick did
    // not write to the caller's variable.
    const int untouched = -7;
    struct Case {
        const char* name;
        Bytes datagram;
        int rc;
        int index;                       // the caller's index afterwards
        std::vector<std::string> types;  // "Netlink message Type" values, in order
        std::vector<int> announced;      // "Interface Index" values, in order
    };
    const int e = ZEP_ERR_HOST_NETWORK;
    // The last new link that exists wins: indexes 1 and then a0 give a0. The walk ends at a length
    // below 16 or beyond the remaining bytes, and keeps what it found before. A type is logged
    // before the payload is checked, so a 20-byte RTM_NEWLINK adds "16" to the types but no index.
    // A length of 33 in a 36-byte slot puts the next header at offset 36. Types 16, 17, 20 and 3
    // are RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR and NLMSG_DONE.
    const std::vector<Case> cases = {
        {"two new links: the second counts",
         Join({Message(RTM_NEWLINK, 1), Message(RTM_NEWLINK, a0)}),
         0,
         a0,
         {"16", "16"},
         {1, a0}},
        {"a missing interface does not count",
         Join({Message(RTM_NEWLINK, a0), Message(RTM_NEWLINK, missing)}),
         0,
         a0,
         {"16", "16"},
         {a0, missing}},
        {"only a missing interface",
         Message(RTM_NEWLINK, missing),
         e,
         untouched,
         {"16"},
         {missing}},
        {"only other types",
         Join({Message(RTM_NEWADDR, a0), Message(RTM_DELLINK, a0), Message(NLMSG_DONE, a0)}),
         e,
         untouched,
         {"20", "17", "3"},
         {}},
        {"shorter than a header", Bytes(12, 0), e, untouched, {}, {}},
        {"first length below a header", Message(RTM_NEWLINK, a0, 8, 32), e, untouched, {}, {}},
        {"first length beyond the datagram",
         Message(RTM_NEWLINK, a0, 33, 32),
         e,
         untouched,
         {},
         {}},
        {"second length beyond the rest",
         Join({Message(RTM_NEWLINK, a0), Message(RTM_NEWLINK, b0, 4000, 32)}),
         0,
         a0,
         {"16"},
         {a0}},
        {"second length below a header",
         Join({Message(RTM_NEWLINK, a0), Message(RTM_NEWLINK, b0, 4, 32)}),
         0,
         a0,
         {"16"},
         {a0}},
        {"a new link too short for its ifinfomsg, alone",
         Message(RTM_NEWLINK, a0, 16, 16),
         e,
         untouched,
         {"16"},
         {}},
        {"a new link too short for its ifinfomsg, then a whole one",
         Join({Message(RTM_NEWLINK, b0, 20, 20), Message(RTM_NEWLINK, a0)}),
         0,
         a0,
         {"16", "16"},
         {a0}},
        {"an unaligned length is stepped over aligned",
         Join({Message(RTM_NEWLINK, b0, 33, 36), Message(RTM_NEWLINK, a0)}),
         0,
         a0,
         {"16", "16"},
         {b0, a0}},
        {"an unaligned last message ends the datagram",
         Message(RTM_NEWLINK, a0, 33, 33),
         0,
         a0,
         {"16"},
         {a0}},
        {"trailing bytes shorter than a header",
         Join({Message(RTM_NEWLINK, a0), Bytes(8, 0xAA)}),
         0,
         a0,
         {"16"},
         {a0}},
        {"a datagram cut at the buffer",
         Join({Message(RTM_NEWLINK, a0), Message(RTM_NEWLINK, b0, 5000, 5000 - 32)}),
         0,
         a0,
         {"16"},
         {a0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so lines logged by earlier cases do not count.
        const size_t mark = LogMessages().size();
        int index = untouched;
        EXPECT_EQ(c.rc, Pick(c.datagram, &index));
        EXPECT_EQ(c.index, index);

        // The reader's buffer takes 4096 bytes and the rest of a datagram is lost. The last case
        // sends 32 + 4968 = 5000 bytes, so 4096 are reported and its second message claims 5000
        // where 4064 remain.
        const size_t received = std::min<size_t>(c.datagram.size(), 4096);
        const std::vector<std::string> lines = LogSince(mark);
        // Stops before lines[0] is read from an empty list.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("Netlink message length = " + std::to_string(received), lines[0]);
        std::vector<std::string> types;
        for (const std::string& line : Starting(lines, "Netlink message Type = "))
            types.push_back(line.substr(strlen("Netlink message Type = ")));
        EXPECT_EQ(c.types, types);
        std::vector<std::string> announced;
        // Whole lists are compared, so an extra, missing or reordered line fails the case as well
        // as a wrong number.
        for (int value : c.announced)
            announced.push_back("Interface Index: " + std::to_string(value));
        EXPECT_EQ(announced, Starting(lines, "Interface Index: "));
    }
}

TEST_F(NewLinkPick, AnErrorOnTheSocketGivesTheHostNetworkError)
{
    // Descriptor -1 makes the receive fail at once; the failure shows as length -1 in the log and
    // the index stays as it was.
    int index = -7;
    EXPECT_EQ(ZEP_ERR_HOST_NETWORK, usbnic.getkMOTENicIndex(-1, &index));
    EXPECT_EQ(-7, index);
    EXPECT_TRUE(Logged("Netlink message length = -1"));
}

// A subscribed NETLINK_ROUTE socket, as the channel opens it.
int LinkSubscription()
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    struct sockaddr_nl address;
    memset(&address, 0, sizeof(address));
    // nl_pid stays zero, which lets the kernel choose a port number unique to this socket.
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK;
    // A failed socket call skips the bind and its negative value is returned, so callers need only
    // test for a value below zero.
    if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(HostSide, TheKernelsAnnouncementOfANewLinkNamesIt)
{
    netns::UsbLink link(*ns, "usb0");
    // Must be open before Appear: the kernel announces a link only to sockets already subscribed,
    // and the read below would otherwise wait for a message that has gone by.
    const int fd = LinkSubscription();
    ASSERT_GE(fd, 0);
    link.Appear();
    // Read after the move, because an interface can get a different index when it enters another
    // namespace.
    const int expected = netns::ReadLink("usb0").index;
    ASSERT_GT(expected, 0);

    int index = 0;
    EXPECT_EQ(0, usbnic.getkMOTENicIndex(fd, &index));
    EXPECT_EQ(expected, index);
    EXPECT_TRUE(Logged("Interface Index: " + std::to_string(expected)));
    close(fd);
}

TEST_F(HostSide, ALinkMessageFromAnotherProcessSocketIsRefused)
{
    // Created before the subscription, so the kernel's own announcements of the pair are not
    // queued and the forged datagram is the one that gets read.
    netns::AddHostPair("a0", "b0");
    const int a0 = netns::ReadLink("a0").index;
    const int fd = LinkSubscription();
    ASSERT_GE(fd, 0);
    // The kernel chose the port number during bind, so it has to be asked for before anything can
    // be addressed to the socket.
    struct sockaddr_nl self;
    socklen_t length = sizeof(self);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<struct sockaddr*>(&self), &length), 0);

    // Another netlink socket sends a well-formed announcement straight to
    // the subscription.
    const int forger = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    // Left unbound, this socket gets a nonzero port number of its own when it sends. Messages from
    // the kernel carry sender port 0, which is what tells the two apart.
    ASSERT_GE(forger, 0);
    struct sockaddr_nl to;
    memset(&to, 0, sizeof(to));
    to.nl_family = AF_NETLINK;
    to.nl_pid = self.nl_pid;
    // The same bytes are accepted in the DatagramsOfEveryShape cases and a0 exists, so only the
    // sender can be the reason for the refusal.
    const Bytes forged = Message(RTM_NEWLINK, a0);
    ASSERT_EQ(sendto(forger, forged.data(), forged.size(), 0,
                     reinterpret_cast<struct sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(forged.size()));

    int index = -7;
    EXPECT_EQ(ZEP_ERR_HOST_NETWORK, usbnic.getkMOTENicIndex(fd, &index));
    EXPECT_EQ(-7, index);
    EXPECT_TRUE(LinesStartingWith("Interface Index: ").empty());
    close(forger);
    close(fd);
}

// ---- lookups ------------------------------------------------------------------

TEST_F(HostSide, NameAndIndexLookups)
{
    netns::AddHostPair("usb0", "peer0");
    const int index = netns::ReadLink("usb0").index;

    usbnic_fields::Name(usbnic) = "usb0";
    EXPECT_EQ(0, usbnic.GetInterfaceIndexByName());
    EXPECT_EQ(index, usbnic_fields::Index(usbnic));
    EXPECT_TRUE(Logged("Fetched interface index " + std::to_string(index) + " for name usb0"));

    // Cleared so that the name checked below can only have come from the lookup by index.
    usbnic_fields::Name(usbnic) = "";
    EXPECT_EQ(0, usbnic.GetInterfaceNameByIndex());
    EXPECT_EQ("usb0", usbnic_fields::Name(usbnic));
    EXPECT_TRUE(Logged("Fetched interface name usb0 for index " + std::to_string(index)));

    // From here both lookups fail, and each must leave the other field at its last value: the
    // index stays that of usb0, the name stays "kmote".
    usbnic_fields::Name(usbnic) = "kmote";
    EXPECT_EQ(ZEP_ERR_HOST_NETWORK, usbnic.GetInterfaceIndexByName());
    EXPECT_EQ(index, usbnic_fields::Index(usbnic));
    EXPECT_TRUE(Logged("Error occurred while fetching interface index for name : kmote"));

    usbnic_fields::Index(usbnic) = 9999;
    EXPECT_EQ(ZEP_ERR_HOST_NETWORK, usbnic.GetInterfaceNameByIndex());
    EXPECT_EQ("kmote", usbnic_fields::Name(usbnic));
    EXPECT_TRUE(Logged("Error occurred while fetching interface name for index : 9999"));
}

TEST_F(HostSide, ANameLongerThanTheKernelAllowsIsCutNotOverrun)
{
    netns::AddHostPair("abcdefghijklmno", "peer0");  // 15 characters, the longest
    // IFNAMSIZ is 16 including the terminator, so 15 of these 26 letters remain, and they spell
    // the interface made above.
    usbnic_fields::Name(usbnic) = "abcdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(0, usbnic.GetInterfaceIndexByName());
    EXPECT_EQ(netns::ReadLink("abcdefghijklmno").index, usbnic_fields::Index(usbnic));
}

// ---- bring-up -----------------------------------------------------------------

TEST_F(HostSide, BringUpRaisesADownInterface)
{
    netns::AddHostPair("usb0", "peer0");
    const netns::Link before = netns::ReadLink("usb0");
    ASSERT_EQ(0u, before.flags & IFF_UP);
    usbnic_fields::Name(usbnic) = "usb0";
    usbnic_fields::Index(usbnic) = before.index;

    Mark();
    EXPECT_EQ(0, usbnic.bringInterfaceUP());
    EXPECT_NE(0u, netns::ReadLink("usb0").flags & IFF_UP);
    // The list is exact, so any further message fails the test. ReadLink widens the flags from
    // unsigned short; the cast restores the signed 16-bit value of ifr_flags, which is how the log
    // prints it.
    EXPECT_EQ(
        (std::vector<std::string>{
            "Interface usb0 status flags: " + std::to_string(static_cast<short>(before.flags)),
            "Interface name usb0 status is DOWN. Bring interface is UP.",
            "Set the status for usb0 as 'UP'"}),
        Since());
}

TEST_F(HostSide, BringUpLeavesAnInterfaceThatIsUpAsItIs)
{
    // peer0 stays down, so usb0 has no carrier and IFF_RUNNING cannot appear between the two flag
    // readings compared below.
    netns::AddHostPair("usb0", "peer0");
    netns::Shell("ip link set usb0 up");
    const netns::Link before = netns::ReadLink("usb0");
    usbnic_fields::Name(usbnic) = "usb0";
    usbnic_fields::Index(usbnic) = before.index;

    EXPECT_EQ(0, usbnic.bringInterfaceUP());
    EXPECT_EQ(before.flags, netns::ReadLink("usb0").flags);
    EXPECT_TRUE(Logged("Interface name usb0 status is UP"));
    EXPECT_FALSE(Logged("Set the status for usb0 as 'UP'"));
}

TEST_F(HostSide, BringUpTakesTheKernelsNameForTheIndex)
{
    netns::AddHostPair("usb0", "peer0");
    const int index = netns::ReadLink("usb0").index;
    // The name deliberately disagrees with the index. The index decides, and the stored name is
    // replaced by the kernel's.
    usbnic_fields::Name(usbnic) = "kmote";
    usbnic_fields::Index(usbnic) = index;

    EXPECT_EQ(0, usbnic.bringInterfaceUP());
    EXPECT_EQ("usb0", usbnic_fields::Name(usbnic));
    EXPECT_NE(0u, netns::ReadLink("usb0").flags & IFF_UP);
    EXPECT_TRUE(Logged("Interface Name: usb0, alternate interface name kmote"));
    EXPECT_TRUE(Logged("Set the status for usb0 as 'UP'"));
}

TEST_F(HostSide, BringUpOfAnIndexWithoutInterfaceFails)
{
    usbnic_fields::Name(usbnic) = "kmote";
    usbnic_fields::Index(usbnic) = 9999;

    Mark();
    EXPECT_EQ(ZEP_ERR_HOST_NETWORK, usbnic.bringInterfaceUP());
    EXPECT_EQ("kmote", usbnic_fields::Name(usbnic));
    // The single line shows that the call stops at the failed status query, without attempting to
    // raise anything.
    EXPECT_EQ((std::vector<std::string>{
                  "Error (-1) for getting the interface status : 9999 (index), kmote"}),
              Since());
}

// ---- address assignment -----------------------------------------------------------

TEST_F(HostSide, AddressAssignmentSetsTheAddressAndTheFlags)
{
    // The controller end is already up, so usb0 gets its carrier as soon as the assignment raises
    // it.
    netns::UsbLink link(*ns, "usb0");
    link.Appear();
    // A veth starts with IFF_MULTICAST: take it away so that the assignment
    // has to raise it.
    netns::Shell("ip link set usb0 multicast off");
    ASSERT_EQ(0u, netns::ReadLink("usb0").flags & IFF_MULTICAST);

    EXPECT_EQ(0, usbnic.setIPtoUsbnic("usb0", netns::kHostAddress));
    // 0x1043 is IFF_UP (0x1), IFF_BROADCAST (0x2), IFF_RUNNING (0x40) and IFF_MULTICAST (0x1000).
    // The waiting read is needed because IFF_RUNNING follows a little after the others.
    const netns::Link seen = netns::ReadLinkWithFlags("usb0", 0x1043u);
    EXPECT_EQ(netns::kHostAddress, seen.address);
    // No netmask is set: the kernel's default for the address stays.
    EXPECT_EQ("255.255.0.0", seen.netmask);
    // Masked, so other flags the kernel may set do not matter.
    EXPECT_EQ(0x1043u, seen.flags & 0x1043u);
    EXPECT_TRUE(Logged("Set usbnic host address and IF flags to interface name usb0"));
}

TEST_F(HostSide, AddressAssignmentToAMissingInterfaceFails)
{
    Mark();
    EXPECT_EQ(ZEP_ERR_HOST_NETWORK, usbnic.setIPtoUsbnic("kmote", netns::kHostAddress));
    // One line only: the success message about address and flags must not follow the failure.
    EXPECT_EQ((std::vector<std::string>{"Unable to set IP addr to kMOTE usbnic interface"}),
              Since());
}

}  // namespace
