// Network namespaces of one test, and the host-to-controller USB link as a
// controller's USB gadget makes it appear to the host.
//
// Namespaces: the test's main thread (where the library runs) is moved into
// a fresh "host" namespace, and a second fresh "controller" namespace is
// held by a descriptor. Both exist only for this process: they go away with
// their last descriptor and thread, at the latest when the process ends, and
// the main thread returns to its original namespace when the object goes
// away. Commands (iproute2) run in either namespace; nothing in them reaches
// any network outside the two.
//
// The USB link: a veth pair made in the controller namespace. The controller
// end ("c0", 169.254.0.1/24, up) stays there; the host end waits there,
// down, until the gadget appears: it is then moved into the host namespace,
// so the kernel announces a new link (RTM_NEWLINK) in the host namespace,
// unconfigured (down, no address). Disappear() moves it back.
//
//   netns::Namespaces ns;           // in the test body, on the main thread
//   netns::UsbLink link(ns, "usb0");
//   link.Appear();                  // the host sees "usb0"
//   netns::Link seen = netns::ReadLink("usb0");
#ifndef ZEP_TESTS_USBNIC_NETNS_SUPPORT_H
#define ZEP_TESTS_USBNIC_NETNS_SUPPORT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace netns {

constexpr const char* kControllerAddress = "169.254.0.1";
constexpr const char* kHostAddress = "169.254.0.2";

// Runs |fn| on a new thread that has joined the namespace behind |nsfd|;
// returns when it is done. Threads, descriptors and child processes made
// there belong to that namespace.
inline void RunIn(int nsfd, const std::function<void()>& fn)
{
    std::string failure;
    std::thread worker([&] {
        if (setns(nsfd, CLONE_NEWNET) != 0) {
            failure = std::string("setns: ") + strerror(errno);
            return;
        }
        try {
            fn();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    worker.join();
    if (!failure.empty()) throw std::runtime_error(failure);
}

// Runs a shell command in the calling thread's namespace; throws with its
// output when it fails.
inline void Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    if (status != 0) throw std::runtime_error("'" + command + "' failed: " + output);
}

inline void ShellIn(int nsfd, const std::string& command)
{
    RunIn(nsfd, [&] { Shell(command); });
}

inline int OpenOwnNamespace()
{
    const int fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("open ns: ") + strerror(errno));
    return fd;
}

class Namespaces {
public:
    Namespaces()
    {
        original_ = OpenOwnNamespace();
        if (unshare(CLONE_NEWNET) != 0)
            throw std::runtime_error(std::string("unshare: ") + strerror(errno));
        host_ = OpenOwnNamespace();
        std::string failure;
        std::thread maker([&] {
            if (unshare(CLONE_NEWNET) != 0) {
                failure = strerror(errno);
                return;
            }
            controller_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        });
        maker.join();
        if (controller_ < 0) throw std::runtime_error("controller namespace: " + failure);
        Shell("ip link set lo up");
        ShellIn(controller_, "ip link set lo up");
    }
    ~Namespaces()
    {
        if (setns(original_, CLONE_NEWNET) != 0) perror("setns back");
        close(controller_);
        close(host_);
        close(original_);
    }
    Namespaces(const Namespaces&) = delete;
    Namespaces& operator=(const Namespaces&) = delete;

    int Host() const { return host_; }
    int Controller() const { return controller_; }
    // A path that names the namespace for "ip link set ... netns PATH".
    std::string HostPath() const { return FdPath(host_); }
    std::string ControllerPath() const { return FdPath(controller_); }

private:
    static std::string FdPath(int fd)
    {
        return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    }

    int original_ = -1;
    int host_ = -1;
    int controller_ = -1;
};

// A veth pair in the host namespace, both ends present (for tests that
// only need existing interfaces).
inline void AddHostPair(const std::string& a, const std::string& b)
{
    Shell("ip link add " + a + " type veth peer name " + b);
}

class UsbLink {
public:
    UsbLink(const Namespaces& ns, const std::string& hostName) : ns_(ns), name_(hostName)
    {
        ShellIn(ns_.Controller(), "ip link add c0 type veth peer name " + name_ +
                                      " && ip addr add " + kControllerAddress +
                                      "/24 dev c0 && ip link set c0 up");
    }
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    const std::string& Name() const { return name_; }

    // The host end appears in the host namespace (down, no address).
    void Appear()
    {
        ShellIn(ns_.Controller(), "ip link set " + name_ + " netns " + ns_.HostPath());
        present_ = true;
    }
    // The host end goes back to the controller side.
    void Disappear()
    {
        Shell("ip link set " + name_ + " netns " + ns_.ControllerPath());
        present_ = false;
    }
    bool Present() const { return present_; }

private:
    const Namespaces& ns_;
    std::string name_;
    std::atomic<bool> present_{false};
};

// One interface of the calling thread's namespace as the kernel reports it.
struct Link {
    bool exists = false;
    int index = 0;
    unsigned int flags = 0;
    std::string address;  // IPv4, "" when none
    std::string netmask;
};

inline Link ReadLink(const std::string& name)
{
    Link link;
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return link;
    struct ifreq request;
    auto named = [&] {
        memset(&request, 0, sizeof(request));
        strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    };
    auto text = [](const struct sockaddr& address) {
        char buffer[INET_ADDRSTRLEN] = {0};
        struct sockaddr_in inet;
        memcpy(&inet, &address, sizeof(inet));
        inet_ntop(AF_INET, &inet.sin_addr, buffer, sizeof(buffer));
        return std::string(buffer);
    };
    named();
    if (ioctl(sock, SIOCGIFINDEX, &request) == 0) {
        link.exists = true;
        link.index = request.ifr_ifindex;
        named();
        if (ioctl(sock, SIOCGIFFLAGS, &request) == 0)
            link.flags = static_cast<unsigned short>(request.ifr_flags);
        named();
        if (ioctl(sock, SIOCGIFADDR, &request) == 0) link.address = text(request.ifr_addr);
        named();
        if (ioctl(sock, SIOCGIFNETMASK, &request) == 0) link.netmask = text(request.ifr_netmask);
    }
    close(sock);
    return link;
}

// ReadLink once every |mask| flag is set, or after |seconds| of real time.
// IFF_RUNNING follows the carrier, which the kernel reports a moment after
// both ends of a link are up.
inline Link ReadLinkWithFlags(const std::string& name, unsigned int mask, double seconds = 3)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Link link = ReadLink(name);
    while ((link.flags & mask) != mask && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        link = ReadLink(name);
    }
    return link;
}

}  // namespace netns

#endif
