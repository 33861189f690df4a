// The size bounds of an answer: the body and the header lines of one
// transfer are each held up to a bound, and a transfer whose answer goes
// past it fails instead of taking the process's memory.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ZEPCurlCommon.h"
#include "log_support.h"
#include "simbmc/server.h"
#include "simhost.h"
#include "zep_redfish.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// CURLE_WRITE_ERROR (23) as the transport reports it.
constexpr int kWriteError = 0xC017;

class Credentials : public IZEPRedfishBasicAuthMethod {
public:
    std::string GetUsername() override { return "root"; }
    std::string GetPassword() override { return "calvin"; }
};

// The process's peak resident set so far, in bytes.
uint64_t PeakResident()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// Starts a new peak at the present resident set and returns it.
uint64_t ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return PeakResident();
}

class TransportLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string logPath = testlog::LogPath();
        ZEPRedfishLibInitParam param = {logPath.c_str()};
        ASSERT_EQ(API_ZEP_REDFISH::Initialize(param), ZEP_SUCCESS);
        simbmc::ServerOptions options;
        options.storageDir = simhost::Path("bmc");
        simhost::MakeDirs(options.storageDir);
        server.reset(new simbmc::Server(options));
    }

    void TearDown() override { API_ZEP_REDFISH::Finalize(); }

    ZEPCurlCommon::ConnectionInfo Target(const std::string& path)
    {
        ZEPRedfishSocketInfo socket = {AF_INET, server->Port(), "127.0.0.1", ""};
        ZEPRedfishAuthentication auth = {ZEP_AUTH_BASIC, &credentials};
        return ZEPCurlCommon::CreateConnectionInfo(socket, path, "", auth);
    }

    Credentials credentials;
    std::unique_ptr<simbmc::Server> server;
};

TEST_F(TransportLimits, BodyIsHeldUpToItsBoundAndAnswersPastItFail)
{
    struct Case {
        const char* path;
        uint64_t size;
        int rc;
    } cases[] = {
        {"/body/at-bound", 64 * kMiB, ZEP_SUCCESS},
        {"/body/one-past", 64 * kMiB + 1, kWriteError},
        {"/body/huge", 256 * kMiB, kWriteError},
    };
    uint64_t hugeGrowth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const uint64_t peakBefore = ResetPeakResident();
        server->Answer("GET", c.path, simbmc::Response::Streamed(c.size, "{ }"));
        ZEPCurlCommon::HttpResponse response;
        EXPECT_EQ(ZEPCurlCommon::GetURL(Target(c.path), {}, &response), c.rc);
        if (c.rc == ZEP_SUCCESS) {
            ASSERT_NE(response.body, nullptr);
            EXPECT_EQ(response.body->str().size(), c.size);
            EXPECT_EQ(response.httpStatus, 200);
        } else {
            // A failed transfer leaves the record as it was.
            EXPECT_EQ(response.body, nullptr);
            EXPECT_EQ(response.headers, nullptr);
            EXPECT_EQ(response.httpStatus, -1);
        }
        if (c.size == 256 * kMiB) hugeGrowth = PeakResident() - peakBefore;
    }
    EXPECT_EQ(testlog::LogCount("Response too large: body exceeds 67108864 bytes"), 2u);
    EXPECT_EQ(testlog::LogCount("curl error code for conversion = 23"), 2u);
    // The 256 MiB answer took at most the bounded body and the stream's own
    // growth (more under AddressSanitizer, which keeps freed blocks for a
    // while), far below what holding the whole answer takes.
    EXPECT_LT(hugeGrowth, 192 * kMiB) << "peak grew by " << hugeGrowth / kMiB << " MiB";
}

TEST_F(TransportLimits, HeaderLinesAreBoundedAcrossRedirects)
{
    // Each answer carries about 100 KiB of header lines and sends the client
    // on to the next one; the header stream keeps the lines of every answer.
    const std::string filler(190, 'h');
    const int hops = 12;
    for (int i = 0; i < hops; ++i) {
        const std::string path = "/hop/" + std::to_string(i);
        simbmc::Response answer = i + 1 < hops
                                      ? simbmc::Response::Redirect("/hop/" + std::to_string(i + 1))
                                      : simbmc::Response::Json("{}");
        for (int h = 0; h < 500; ++h) answer.WithHeader("X-Filler-" + std::to_string(h), filler);
        server->Answer("GET", path, answer);
    }
    ZEPCurlCommon::HttpResponse response;
    EXPECT_EQ(ZEPCurlCommon::GetURL(Target("/hop/0"), {}, &response), kWriteError);
    EXPECT_EQ(response.headers, nullptr);
    EXPECT_TRUE(testlog::Logged("Response too large: headers exceed 262144 bytes"));
    // The bound stopped the walk at the third answer.
    EXPECT_EQ(server->RequestCount(), 3u);

    // Two such answers in a row still fit.
    server->ClearRequests();
    ZEPCurlCommon::HttpResponse near;
    EXPECT_EQ(ZEPCurlCommon::GetURL(Target("/hop/" + std::to_string(hops - 2)), {}, &near),
              ZEP_SUCCESS);
    ASSERT_NE(near.headers, nullptr);
    EXPECT_GT(near.headers->str().size(), 200 * 1024u);
    EXPECT_EQ(server->RequestCount(), 2u);
}

}  // namespace
