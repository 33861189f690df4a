// A controller whose TLS front end offers HTTP/2 next to HTTP/1.1: HTTP/2
// sends header names in lower case, so every transfer speaks HTTP/1.1, the
// header stream keeps the names as the controller wrote them and a kind-1
// update finds every header it depends on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEPCurlCommon.h"
#include "redfish/update_test_support.h"
#include "simbmc/server.h"
#include "simhost.h"
#include "zep_redfish.h"

using namespace updatetest;

namespace {

class Http2FrontEnd : public ControllerTest {
protected:
    void BeforeInitialize() override
    {
        simbmc::ServerOptions options;
        options.offerHttp2 = true;
        bmc.reset(new simbmc::Server(options));
        bmc->SetCredentials(kUser, kPassword);
    }
};

TEST_F(Http2FrontEnd, AKind1UpdateKeepsItsETagAndLocationHeaders)
{
    ServeKind1Update(
        {JobJson("Completed", "OK", "Completed", "Job completed successfully.", "PR19")});
    const std::string package = Package();
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);
    bmc->ClearRequests();

    IZEPRedfishUpdateJobMessage* raw = nullptr;
    EXPECT_EQ(update->InstallPackage(package.c_str(), &raw), 0);
    auto message = Owned(raw);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetJobMessageID(), "PR19");

    // Inventory read, upload with the inventory's ETag, install of the
    // uploaded image's URI, a read of the job the install answer named.
    const std::vector<simbmc::Request> requests = bmc->Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const simbmc::Request& request : requests)
        EXPECT_EQ(request.version, "HTTP/1.1") << request.requestLine;
    EXPECT_EQ(requests[1].method + " " + requests[1].path, std::string("POST ") + kInventoryPath);
    EXPECT_EQ(requests[1].Header("If-Match"), "\"e1\"");
    EXPECT_EQ(requests[2].path, kInstallPath);
    EXPECT_NE(requests[2].Body().find(kImagePath), std::string::npos) << requests[2].Body();
    EXPECT_EQ(requests[3].method + " " + requests[3].path, std::string("GET ") + kJobPath);
    EXPECT_TRUE(Logged("Etag Data Found: True"));
    EXPECT_TRUE(Logged("Job ID Location Data Found: True"));
}

TEST_F(Http2FrontEnd, AnswerHeadersArriveWithTheirNamesAsSent)
{
    bmc->Answer("GET", kInventoryPath,
                simbmc::Response::Json("{}")
                    .WithHeader("ETag", "\"e7\"")
                    .WithHeader("Location", kImagePath));
    ZEPRedfishAuthentication auth = {ZEP_AUTH_BASIC, credentials.get()};
    ZEPCurlCommon::HttpResponse response;
    ASSERT_EQ(ZEPCurlCommon::GetURL(
                  ZEPCurlCommon::CreateConnectionInfo(connection.socket, kInventoryPath, "", auth),
                  {}, &response),
              0);
    ASSERT_NE(response.headers, nullptr);
    const std::string headers = response.headers->str();
    EXPECT_EQ(headers.compare(0, 13, "HTTP/1.1 200 "), 0) << headers;
    EXPECT_NE(headers.find("\r\nETag: \"e7\"\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find(std::string("\r\nLocation: ") + kImagePath + "\r\n"), std::string::npos)
        << headers;
    ZEPCurlCommon::HeaderMap parsed;
    API_ZEP_REDFISH::parseHttpHeader(headers, &parsed);
    EXPECT_EQ(parsed.count("ETag"), 1u);
    EXPECT_EQ(parsed.count("Location"), 1u);
}

}  // namespace
