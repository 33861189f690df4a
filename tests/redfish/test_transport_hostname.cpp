// A controller named by a host name whose first address is IPv6: the test
// process gets a mount namespace of its own in which /etc/hosts names
// "bmc-v6.test" as ::1, so the connection check and libcurl resolve the
// name alike, and the simulated controller answers on ::1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "redfish/reading_support.h"
#include "simbmc/controller.h"
#include "simhost.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

namespace {

const char* const kV6Name = "bmc-v6.test";

// The first address family getaddrinfo gives for |host|, 0 when none.
int FirstFamily(const char* host)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return 0;
    const int family = list->ai_family;
    freeaddrinfo(list);
    return family;
}

// Gives the calling thread (and the threads it starts from now on) a
// private mount namespace whose /etc/hosts is the real one plus |line|.
// Must run before the test starts any thread that resolves names.
::testing::AssertionResult PrivateHostsLine(const std::string& line)
{
    if (unshare(CLONE_NEWNS) != 0) return ::testing::AssertionFailure() << "unshare failed";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return ::testing::AssertionFailure() << "cannot make the mounts private";
    const std::string hosts = simhost::Path("hosts");
    simhost::WriteFile(hosts, simhost::ReadFile("/etc/hosts") + "\n" + line + "\n");
    if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return ::testing::AssertionFailure() << "cannot bind-mount the hosts file";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(TransportHostName, ANameThatResolvesToIpv6FirstStaysAsWritten)
{
    ASSERT_TRUE(PrivateHostsLine(std::string("::1 ") + kV6Name));
    ASSERT_EQ(FirstFamily(kV6Name), AF_INET6) << "the private hosts file is not read";

    simbmc::Controller bmc(simbmc::Kind::Kmote);
    if (!bmc.HasIpv6()) GTEST_SKIP() << "no IPv6 loopback";
    bmc.SetFirmwareVersion("7.20.10.50");
    reading::Session session(bmc);
    session.connection.socket.host = kV6Name;
    session.connection.socket.addressFamily = AF_INET;  // the factory takes the resolved one

    IZEPRedfishSystemInfo* rawInfo = nullptr;
    ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishSystemInfoIF(session.connection, &rawInfo), 0);
    std::unique_ptr<IZEPRedfishSystemInfo> info(rawInfo);
    IZEPRedfishkMOTEInfo* rawVersion = nullptr;
    ASSERT_EQ(info->GetkMOTEInfo(&rawVersion), 0);
    std::unique_ptr<IZEPRedfishkMOTEInfo> version(rawVersion);
    EXPECT_EQ(version->GetFirmwareVersion(), "7.20.10.50");

    const std::vector<simbmc::Request> requests = bmc.Requests();
    ASSERT_FALSE(requests.empty());
    for (const simbmc::Request& request : requests) {
        EXPECT_TRUE(request.ipv6) << request.requestLine;
        EXPECT_EQ(request.Header("Host"), std::string(kV6Name) + ":" + std::to_string(bmc.Port()));
    }
    API_ZEP_REDFISH::Finalize();
}
