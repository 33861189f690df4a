// The USB network channel on a Linux host: learns the controller kind,
// switches the controller's USB network interface on when it is off, waits
// for the kernel to announce the new link on a NETLINK_ROUTE socket, and
// raises and addresses the host side with the interface ioctls of an IPv4
// datagram socket. No shell command is run.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "ZEPImplUsbnicInterface.h"
#include "ZEPSleep.h"
#include "ZEPUsbnicIPMIHelper.h"

namespace {

// Size of the buffer one netlink datagram is read into.
constexpr size_t kNetlinkBufferBytes = 4096;
// Longest wait for the kernel's announcement of the new link.
constexpr long kLinkWaitSeconds = 45;
// Pauses on the enabling road.
constexpr unsigned int kSettleKmoteSeconds = 5;
constexpr unsigned int kSettleOpenBmcSeconds = 15;
constexpr unsigned int kHostSetupPauseSeconds = 5;
constexpr int kEnableAttempts = 3;

// Seconds on the monotonic clock.
double MonotonicSeconds()
{
    struct timespec now;
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The time left until |deadline| (monotonic seconds) as a select time-out;
// false when none is left.
bool TimeLeft(double deadline, struct timeval* timeout)
{
    const double left = deadline - MonotonicSeconds();
    if (!(left > 0)) return false;
    timeout->tv_sec = static_cast<time_t>(left);
    timeout->tv_usec = static_cast<suseconds_t>((left - static_cast<double>(timeout->tv_sec)) * 1e6);
    return true;
}

// A socket descriptor owned by one call; closed once when it goes away.
class ZEPSocket {
public:
    ZEPSocket(int domain, int type, int protocol) : m_fd(::socket(domain, type, protocol)) {}
    ~ZEPSocket()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    ZEPSocket(const ZEPSocket&) = delete;
    ZEPSocket& operator=(const ZEPSocket&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The interface list of if_nameindex, freed when it goes away.
class ZEPInterfaceList {
public:
    ZEPInterfaceList() : m_list(if_nameindex()) {}
    ~ZEPInterfaceList()
    {
        if (m_list != nullptr) if_freenameindex(m_list);
    }
    ZEPInterfaceList(const ZEPInterfaceList&) = delete;
    ZEPInterfaceList& operator=(const ZEPInterfaceList&) = delete;

    bool IsRead() const { return m_list != nullptr; }

    bool Has(int index) const
    {
        if (m_list == nullptr) return false;
        for (const struct if_nameindex* entry = m_list;
             entry->if_index != 0 || entry->if_name != nullptr; ++entry) {
            if (static_cast<int>(entry->if_index) == index) return true;
        }
        return false;
    }

private:
    struct if_nameindex* m_list;
};

// What one netlink datagram told about the new link.
enum class ZEPLinkPick {
    Found,       // it announced the new link; the index is set
    NotFound,    // it holds no usable announcement of a new link
    ReadFailed,  // nothing could be received
};

// A zeroed interface request naming |name| (at most IFNAMSIZ - 1 characters
// are taken; the name always ends with a NUL).
struct ifreq NamedRequest(const std::string& name)
{
    struct ifreq request;
    memset(&request, 0, sizeof(request));
    strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    return request;
}

// The name a request carries, never read past IFNAMSIZ.
std::string RequestName(const struct ifreq& request)
{
    return std::string(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
}

// Walks the netlink messages of one received datagram, |length| bytes at
// |data|. Every header, and the ifinfomsg of an RTM_NEWLINK message, is read
// only where it lies wholly inside both its message and the datagram.
// Returns true when an RTM_NEWLINK message named an existing interface that
// is not in |known| (when given); the last such message sets |index|.
bool PickNewLink(const unsigned char* data, size_t length, const ZEPInterfaceList* known,
                 int* index)
{
    if (length < NLMSG_HDRLEN) return false;
    struct nlmsghdr header;
    memcpy(&header, data, sizeof(header));
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > length) return false;

    bool found = false;
    size_t offset = 0;
    size_t remaining = length;
    for (;;) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Netlink message Type = %d",
                                static_cast<int>(header.nlmsg_type));
        if (header.nlmsg_type == RTM_NEWLINK &&
            header.nlmsg_len >= NLMSG_LENGTH(sizeof(struct ifinfomsg))) {
            struct ifinfomsg info;
            memcpy(&info, data + offset + NLMSG_HDRLEN, sizeof(info));
            API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Interface Index: %d", info.ifi_index);
            if (known != nullptr && known->Has(info.ifi_index)) {
                API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                        "Interface index %d existed before the enabling: skipped",
                                        info.ifi_index);
            } else {
                ZEPInterfaceList interfaces;
                if (interfaces.Has(info.ifi_index)) {
                    *index = info.ifi_index;
                    found = true;
                }
            }
        }
        // nlmsg_len is at most |remaining| here, so the aligned step cannot
        // overflow.
        const size_t step = NLMSG_ALIGN(static_cast<size_t>(header.nlmsg_len));
        if (step >= remaining) break;
        offset += step;
        remaining -= step;
        if (remaining < NLMSG_HDRLEN) break;
        memcpy(&header, data + offset, sizeof(header));
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > remaining) break;
    }
    return found;
}

// Reads one netlink datagram from |socket| and picks the link it announces
// (see PickNewLink for |known|).
ZEPLinkPick ReadLinkAnnouncement(int socket, const ZEPInterfaceList* known, int* index)
{
    std::vector<unsigned char> buffer(kNetlinkBufferBytes);
    struct sockaddr_nl peer;
    memset(&peer, 0, sizeof(peer));
    struct iovec vector;
    vector.iov_base = buffer.data();
    vector.iov_len = buffer.size();
    struct msghdr message;
    memset(&message, 0, sizeof(message));
    message.msg_name = &peer;
    message.msg_namelen = sizeof(peer);
    message.msg_iov = &vector;
    message.msg_iovlen = 1;

    const ssize_t received = recvmsg(socket, &message, 0);
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Netlink message length = %d",
                            static_cast<int>(received));
    if (received < 0) return ZEPLinkPick::ReadFailed;
    if (received < static_cast<ssize_t>(NLMSG_HDRLEN) || index == nullptr)
        return ZEPLinkPick::NotFound;

    // Link announcements come from the kernel only; any other netlink
    // sender could name an interface of its choosing.
    if (message.msg_namelen >= sizeof(peer) && peer.nl_family == AF_NETLINK && peer.nl_pid != 0) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Netlink message from port %u ignored: not from the kernel",
                                static_cast<unsigned int>(peer.nl_pid));
        return ZEPLinkPick::NotFound;
    }

    // Only the bytes received are examined, from a buffer of exactly that
    // size.
    const std::vector<unsigned char> datagram(buffer.begin(), buffer.begin() + received);
    return PickNewLink(datagram.data(), datagram.size(), known, index) ? ZEPLinkPick::Found
                                                                       : ZEPLinkPick::NotFound;
}

}  // namespace

int ZEPImplUsbnicInterface::enableUsbnic(bool* state)
{
    bool local = false;
    const unsigned int kindResult =
        m_pIPMIHelper != nullptr ? m_pIPMIHelper->GetConnectedBMC(m_bmcType) : 1;
    if (kindResult != 0) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Failed to retreive BMC type.");
        return 1;
    }

    int rc = isEnabled(&local);
    if (rc != 0) {
        if (state != nullptr) *state = local;
        return rc;
    }

    if (local && m_bmcType != ZEP_BMC_OPENBMC) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "USB-NIC is already enabled. Checking for interface status.");
        {
            ZEPInterfaceNameFactory names;
            names.GetInterfaceName(m_interfaceName);
        }
        rc = GetInterfaceIndexByName();
        if (rc == 0) rc = setupHostUsbnicInterface();
        if (rc != 0) return rc;
        if (state != nullptr) *state = true;
        return 0;
    }

    if (local) {
        // The OpenBMC-based controller hands out the link only when it is
        // switched on anew: switch it off first.
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "USB-NIC is already enabled. Disabling usbnic for OpenBMC.");
        m_bEnabledHere = true;
        Disable();
        m_bEnabledHere = false;
        local = false;
    }

    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Preparing to enable USB-NIC");
    rc = enableAndSetupUsbnicInterface(&local);
    if (state != nullptr) *state = local;
    return rc;
}

int ZEPImplUsbnicInterface::enableAndSetupUsbnicInterface(bool* state)
{
    bool ignored = false;
    if (state == nullptr) state = &ignored;
    bool local = false;

    // Subscribe to link announcements before anything goes to the
    // controller, so the announcement of the new link is queued here. A
    // descriptor that select cannot watch counts as a socket failure.
    ZEPSocket netlink(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
    if (!netlink.IsOpen() || netlink.Get() >= FD_SETSIZE) {
        *state = false;
        return ZEP_ERR_HOST_NETWORK;
    }
    struct sockaddr_nl address;
    memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_pid = 0;
    address.nl_groups = RTMGRP_LINK;
    if (bind(netlink.Get(), reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        *state = false;
        return ZEP_ERR_HOST_NETWORK;
    }
    // The interfaces present now, once the subscription is in place and
    // before the controller is switched on: the USB link is the one that is
    // not among them. Other interfaces may change (and be announced) while
    // the link is awaited.
    const ZEPInterfaceList known;
    if (!known.IsRead()) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Unable to list the host's interfaces");
        *state = false;
        return ZEP_ERR_HOST_NETWORK;
    }

    int rc = 0;
    for (int attempt = 0; attempt < kEnableAttempts; ++attempt) {
        rc = localEnable(&local);
        if (rc == 0) break;
    }

    ZEPSleepSeconds(m_bmcType == ZEP_BMC_KMOTE ? kSettleKmoteSeconds : kSettleOpenBmcSeconds);

    if (rc != 0) {
        *state = local;
        return ZEP_ERR_USBNIC;
    }
    if (!local) {
        *state = false;
        return ZEP_ERR_USBNIC;
    }

    // Datagrams that do not announce the new link are skipped until the
    // bound runs out. The bound is a deadline on the monotonic clock, so a
    // host whose other interfaces keep changing cannot hold the wait open:
    // after each skipped datagram the next select gets only the time left.
    struct timeval timeout;
    timeout.tv_sec = kLinkWaitSeconds;
    timeout.tv_usec = 0;
    const double deadline = MonotonicSeconds() + static_cast<double>(kLinkWaitSeconds);
    int index = 0;
    for (bool first = true;; first = false) {
        int ready = 0;
        if (first || TimeLeft(deadline, &timeout)) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(netlink.Get(), &readable);
            ready = select(FD_SETSIZE, &readable, nullptr, nullptr, &timeout);
        }
        if (ready < 1) {
            API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Error encountered with value = %d ",
                                    ready);
            *state = local;
            return ZEP_ERR_HOST_NETWORK;
        }
        const ZEPLinkPick pick = ReadLinkAnnouncement(netlink.Get(), &known, &index);
        if (pick == ZEPLinkPick::Found) break;
        if (pick == ZEPLinkPick::ReadFailed) return ZEP_ERR_HOST_NETWORK;
    }

    m_iInterfaceIndex = index;
    rc = GetInterfaceNameByIndex();
    if (rc != 0) return rc;

    rc = setupHostUsbnicInterface();
    if (rc != 0) return rc;

    *state = local;
    return 0;
}

int ZEPImplUsbnicInterface::getkMOTENicIndex(int socket, int* index)
{
    return ReadLinkAnnouncement(socket, nullptr, index) == ZEPLinkPick::Found
               ? 0
               : ZEP_ERR_HOST_NETWORK;
}

int ZEPImplUsbnicInterface::GetInterfaceIndexByName()
{
    ZEPSocket sock(AF_INET, SOCK_DGRAM, 0);
    if (!sock.IsOpen()) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Failed to create scoket to get interface name %s",
                                m_interfaceName.c_str());
        return ZEP_ERR_HOST_NETWORK;
    }
    struct ifreq request = NamedRequest(m_interfaceName);
    if (ioctl(sock.Get(), SIOCGIFINDEX, &request) < 0) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Error occurred while fetching interface index for name : %s",
                                m_interfaceName.c_str());
        return ZEP_ERR_HOST_NETWORK;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Fetched interface index %d for name %s",
                            request.ifr_ifindex, m_interfaceName.c_str());
    m_iInterfaceIndex = request.ifr_ifindex;
    return 0;
}

int ZEPImplUsbnicInterface::GetInterfaceNameByIndex()
{
    ZEPSocket sock(AF_INET, SOCK_DGRAM, 0);
    if (!sock.IsOpen()) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Failed to create scoket to get interface index %d",
                                m_iInterfaceIndex);
        return ZEP_ERR_HOST_NETWORK;
    }
    struct ifreq request;
    memset(&request, 0, sizeof(request));
    request.ifr_ifindex = m_iInterfaceIndex;
    if (ioctl(sock.Get(), SIOCGIFNAME, &request) < 0) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Error occurred while fetching interface name for index : %d",
                                m_iInterfaceIndex);
        return ZEP_ERR_HOST_NETWORK;
    }
    const std::string name = RequestName(request);
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Fetched interface name %s for index %d",
                            name.c_str(), m_iInterfaceIndex);
    m_interfaceName = name;
    return 0;
}

int ZEPImplUsbnicInterface::setupHostUsbnicInterface()
{
    if (bringInterfaceUP() != 0) return ZEP_ERR_HOST_NETWORK;
    ZEPSleepSeconds(kHostSetupPauseSeconds);

    std::string controllerAddress;
    if (getIPAddr(&controllerAddress) != 0) return ZEP_ERR_USBNIC;
    // The host address is derived from the controller's address as
    // inet_addr reads it. A text it cannot read gives INADDR_NONE, as does
    // 255.255.255.255 itself, so neither yields a usable host address.
    if (inet_addr(controllerAddress.c_str()) == INADDR_NONE) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "USB-NIC IP Addr is not an IPv4 address; no host address set");
        return ZEP_ERR_USBNIC;
    }

    char hostAddress[128];
    memset(hostAddress, 0, sizeof(hostAddress));
    buildLinkLocal(controllerAddress.c_str(), hostAddress);

    const int rc = setIPtoUsbnic(m_interfaceName, hostAddress);
    if (rc != 0) return rc;
    ZEPSleepSeconds(kHostSetupPauseSeconds);
    return 0;
}

int ZEPImplUsbnicInterface::bringInterfaceUP()
{
    ZEPSocket sock(AF_INET, SOCK_DGRAM, 0);
    if (!sock.IsOpen()) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Error for creating scoket for interface Name: %s",
                                m_interfaceName.c_str());
        return ZEP_ERR_HOST_NETWORK;
    }

    // The kernel's current name for the index: the interface may have been
    // renamed since the name was taken. When the lookup fails the request
    // names nothing, and the flags query below fails.
    std::string kernelName;
    {
        struct ifreq lookup;
        memset(&lookup, 0, sizeof(lookup));
        lookup.ifr_ifindex = m_iInterfaceIndex;
        if (ioctl(sock.Get(), SIOCGIFNAME, &lookup) >= 0) {
            kernelName = RequestName(lookup);
            if (kernelName != m_interfaceName) {
                API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                        "Interface Name: %s, alternate interface name %s",
                                        kernelName.c_str(), m_interfaceName.c_str());
                m_interfaceName = kernelName;
            }
        }
    }

    struct ifreq request = NamedRequest(kernelName);
    const int got = ioctl(sock.Get(), SIOCGIFFLAGS, &request);
    if (got < 0) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Error (%d) for getting the interface status : %d (index), %s", got,
                                m_iInterfaceIndex, m_interfaceName.c_str());
        return ZEP_ERR_HOST_NETWORK;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Interface %s status flags: %d",
                            m_interfaceName.c_str(),
                            static_cast<int>(static_cast<short>(request.ifr_flags)));
    if ((request.ifr_flags & IFF_UP) != 0) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Interface name %s status is UP",
                                m_interfaceName.c_str());
        return 0;
    }

    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                            "Interface name %s status is DOWN. Bring interface is UP.",
                            m_interfaceName.c_str());
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(sock.Get(), SIOCSIFFLAGS, &request) < 0) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Error for setting the status as running for interface %s",
                                m_interfaceName.c_str());
        return ZEP_ERR_HOST_NETWORK;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Set the status for %s as 'UP'",
                            m_interfaceName.c_str());
    return 0;
}

int ZEPImplUsbnicInterface::setIPtoUsbnic(const std::string& name, const std::string& address)
{
    ZEPSocket sock(AF_INET, SOCK_DGRAM, 0);
    if (!sock.IsOpen()) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Socket open to fail");
        return ZEP_ERR_HOST_NETWORK;
    }

    struct ifreq request = NamedRequest(name);
    struct sockaddr_in inet;
    memset(&inet, 0, sizeof(inet));
    inet.sin_family = AF_INET;
    inet.sin_port = 0;
    inet.sin_addr.s_addr = inet_addr(address.c_str());
    memcpy(&request.ifr_addr, &inet, sizeof(inet));
    if (ioctl(sock.Get(), SIOCSIFADDR, &request) < 0) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Unable to set IP addr to kMOTE usbnic interface");
        return ZEP_ERR_HOST_NETWORK;
    }

    request = NamedRequest(name);
    if (ioctl(sock.Get(), SIOCGIFFLAGS, &request) < 0) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Unable to get IF flags of kMOTE usbnic interface");
        return ZEP_ERR_HOST_NETWORK;
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_BROADCAST |
                                           IFF_RUNNING | IFF_MULTICAST);
    if (ioctl(sock.Get(), SIOCSIFFLAGS, &request) < 0) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Unable to set IF flags of kMOTE usbnic interface");
        return ZEP_ERR_HOST_NETWORK;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                            "Set usbnic host address and IF flags to interface name %s",
                            name.c_str());
    return 0;
}

void ZEPImplUsbnicInterface::buildLinkLocal(const char* controllerAddress, char* hostAddress)
{
    if (hostAddress == nullptr) return;
    // A missing text parses like any text that is not an address.
    const in_addr_t parsed =
        controllerAddress != nullptr ? inet_addr(controllerAddress) : INADDR_NONE;
    uint32_t host = ntohl(parsed);
    const uint32_t last = host & 0xFFu;
    if (last == 254 || last == 255)
        host -= 1;
    else if (last == 2)
        host += 3;
    else
        host += 1;

    struct in_addr result;
    result.s_addr = htonl(host);
    if (inet_ntop(AF_INET, &result, hostAddress, 32) == nullptr) hostAddress[0] = '\0';
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Read USBNIC host IP address: %s", hostAddress);
}
