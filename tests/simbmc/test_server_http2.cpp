// The simulated controller offering HTTP/2 next to HTTP/1.1 over ALPN,
// driven by the curl tool: what a client that picks "h2" sees and what the
// server records of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simbmc/curl_tool.h"
#include "simbmc/simbmc.h"
#include "simhost.h"

using simbmc::Request;
using simbmc::Response;
using simbmc::Server;
using simbmc::ServerOptions;
using simbmc_test::Curl;
using simbmc_test::CurlRun;

namespace {

ServerOptions Http2Options(bool offer = true)
{
    ServerOptions options;
    options.storageDir = simhost::Path("bmc");
    options.offerHttp2 = offer;
    return options;
}

// curl -i (header lines, then the body), then the protocol version it spoke.
CurlRun Fetch(const Server& server, const std::string& protocol, std::vector<std::string> extra,
              const std::string& path)
{
    // The version goes after a newline at the very end, behind the header lines from "-i" and the
    // body, where VersionOf looks for it.
    std::vector<std::string> args = {protocol, "-u", "root:calvin",
                                     "-i",     "-w", "\n%{http_version}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(server.Url(path));
    return Curl(args);
}

std::string VersionOf(const CurlRun& run)
{
    // For output ending in "{}\n1.1" this gives "1.1". Without a newline, npos + 1 wraps to 0 and
    // the whole output is returned.
    return run.output.substr(run.output.rfind('\n') + 1);
}

}  // namespace

TEST(SimbmcHttp2, AClientThatPicksH2GetsHttp2WithLowerCaseHeaderNames)
{
    Server server(Http2Options());
    server.Answer("GET", "/redfish/v1/UpdateService/FirmwareInventory",
                  Response::Json("{\"Members\": []}").WithHeader("ETag", "\"e1\""));
    const CurlRun run = Fetch(server, "--http2", {}, "/redfish/v1/UpdateService/FirmwareInventory");
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(VersionOf(run), "2");
    EXPECT_NE(run.output.find("HTTP/2 200"), std::string::npos) << run.output;
    // HTTP/2 requires lower-case field names, so the scripted "ETag" must arrive as "etag"; the
    // next check makes sure that the scripted spelling is not sent as well.
    EXPECT_NE(run.output.find("\r\netag: \"e1\"\r\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("ETag"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("{\"Members\": []}"), std::string::npos);

    const std::vector<Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].version, "HTTP/2");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/redfish/v1/UpdateService/FirmwareInventory");
    EXPECT_TRUE(requests[0].authorized);
    EXPECT_EQ(requests[0].authScheme, "basic");
    EXPECT_EQ(requests[0].status, 200);
}

TEST(SimbmcHttp2, UploadsAndJsonBodiesArriveWholeOverHttp2)
{
    Server server(Http2Options());
    server.Answer("POST", "/upload", Response::Status(201).WithHeader("Location", "/image/1"));
    server.Answer("POST", "/install", Response::Status(202).WithHeader("Location", "/job/1"));
    // Larger than the initial flow-control windows, so the upload needs
    // the server's window updates.
    std::string content(300 * 1024, '\0');
    // The size is 307200 bytes against a default window of 65535, more than four windows' worth.
    // The pattern repeats every 256 bytes, as 31 is odd.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31) & 0xff);
    const std::string file = simhost::Path("package.bin");
    simhost::WriteFile(file, content);

    // "-F" makes this a multipart POST, so the file is looked up below as a part and not as the
    // request's body.
    const CurlRun upload = Fetch(server, "--http2", {"-F", "sendfile=@" + file}, "/upload");
    ASSERT_EQ(upload.exitCode, 0);
    EXPECT_EQ(VersionOf(upload), "2");
    EXPECT_NE(upload.output.find("\r\nlocation: /image/1\r\n"), std::string::npos);
    const CurlRun install =
        Fetch(server, "--http2", {"-H", "Content-Type: application/json", "-d", "{\"a\": 1}"},
              "/install");
    ASSERT_EQ(install.exitCode, 0);
    EXPECT_NE(install.output.find("HTTP/2 202"), std::string::npos);

    const std::vector<Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Points into |requests|, so that vector has to stay alive while the part is used. It is null
    // when no part has the name, hence the ASSERT before the first access.
    const simbmc::Part* part = requests[0].FindPart("sendfile");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->content.size, content.size());
    EXPECT_TRUE(part->content.Read() == content);
    // Requests are recorded in the order they came: the upload is at 0 and the install call at 1.
    EXPECT_EQ(requests[1].Body(), "{\"a\": 1}");
    EXPECT_EQ(requests[1].Header("content-type"), "application/json");
}

TEST(SimbmcHttp2, Http11StaysHttp11WithHeaderNamesAsScripted)
{
    // HTTP/2 needs both sides. In the first case the server offers it and the client declines; in
    // the second the client asks and the server does not offer it. Either way ALPN must settle on
    // HTTP/1.1.
    struct Case {
        bool offer;
        const char* protocol;
    } cases[] = {{true, "--http1.1"}, {false, "--http2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.offer ? "offered, " : "not offered, ") + c.protocol);
        // A new server for each case, so the count of one request below covers this case alone.
        Server server(Http2Options(c.offer));
        server.Answer("GET", "/x", Response::Json("{}").WithHeader("ETag", "\"e1\""));
        const CurlRun run = Fetch(server, c.protocol, {}, "/x");
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_EQ(VersionOf(run), "1.1");
        // Over HTTP/1.1 the name keeps the spelling it was scripted with, in contrast to the
        // lower-case form over HTTP/2.
        EXPECT_NE(run.output.find("\r\nETag: \"e1\"\r\n"), std::string::npos) << run.output;
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].version, "HTTP/1.1");
    }
}
