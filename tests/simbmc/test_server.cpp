// The simulated controller's HTTPS server, driven by the curl tool:
// recording, authentication, scripted answers, redirects, delays, dropped
// and stalled connections, uploads.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "simbmc/curl_tool.h"
#include "simbmc/simbmc.h"
#include "simhost.h"

using simbmc::Request;
using simbmc::Response;
using simbmc::Server;
using simbmc_test::Curl;
using simbmc_test::CurlRun;

namespace {

const char* kCreds = "root:calvin";

// Status code printed by curl's -w after the body.
int statusOf(const CurlRun& run)
{
    // get makes curl print a newline and the code last, so "{}\n200" gives 200. Searching from the
    // end keeps newlines in headers or body from mattering. Output that does not end in a number
    // makes stoi throw.
    const std::string::size_type nl = run.output.rfind('\n');
    return std::stoi(run.output.substr(nl == std::string::npos ? 0 : nl + 1));
}

std::string bodyOf(const CurlRun& run)
{
    // Cuts at the same last newline as statusOf. With "-D -" the response headers come before the
    // body in this text, so such tests search the output instead.
    return run.output.substr(0, run.output.rfind('\n'));
}

// Sends a GET only while |extra| leaves the method alone: "--data-binary" or "-F" turns the
// request into a POST. No credentials are added, so callers pass "-u" themselves.
CurlRun get(const Server& server, const std::string& path, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"-w", "\n%{http_code}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(server.Url(path));
    return Curl(args);
}

std::string bigContent(size_t size)
{
    std::string content(size, '\0');
    // i * 7 alone would repeat every 256 bytes; adding i / 251 shifts the pattern. Byte 0 is 0 but
    // byte 256 is (1792 + 1) & 0xff = 1, so lost or swapped blocks show up in a comparison.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return content;
}

}  // namespace

TEST(SimbmcServer, RecordsRequestLineHeadersInOrderAndBody)
{
    Server server;
    // Scripted without a query, yet it answers the request below that carries "?$expand=.": the
    // match is on the path.
    server.Answer("POST", "/redfish/v1/Thing", Response::Json("{\"ok\":true}", 201));
    CurlRun run = get(server, "/redfish/v1/Thing?$expand=.",
                      {"-u", kCreds, "-H", "Zeta: last-name-first", "-H", "Alpha:no-blank", "-H",
                       "Content-Type: application/json", "--data-binary", "{\n}"});
    ASSERT_EQ(0, run.exitCode);
    EXPECT_EQ(201, statusOf(run));
    EXPECT_EQ("{\"ok\":true}", bodyOf(run));

    std::vector<Request> requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    // Refers into the local vector, which has to outlive it.
    const Request& r = requests[0];
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ("/redfish/v1/Thing?$expand=.", r.target);
    EXPECT_EQ("/redfish/v1/Thing", r.path);
    EXPECT_EQ("$expand=.", r.query);
    EXPECT_EQ("HTTP/1.1", r.version);
    EXPECT_EQ("{\n}", r.Body());
    EXPECT_EQ("basic", r.authScheme);
    EXPECT_TRUE(r.authorized);
    EXPECT_EQ(201, r.status);
    EXPECT_EQ("answered", r.outcome);
    EXPECT_EQ("127.0.0.1", r.remoteAddress);

    // curl's own headers first, then ours in the order given on its command line.
    std::vector<std::string> names = r.HeaderNames();
    // curl adds headers of its own, such as User-Agent, so only the relative order of these three
    // is compared.
    std::vector<std::string> ours;
    for (const std::string& n : names) {
        if (n == "Zeta" || n == "Alpha" || n == "Content-Type") ours.push_back(n);
    }
    EXPECT_EQ((std::vector<std::string>{"Zeta", "Alpha", "Content-Type"}), ours);
    EXPECT_EQ("Host", names.front());
    for (const simbmc::HeaderLine& h : r.headers) {
        if (h.name == "Alpha") {
            // The line is kept as sent, with no blank after the colon, while the value stands
            // apart from the name.
            EXPECT_EQ("Alpha:no-blank", h.line);
            EXPECT_EQ("no-blank", h.value);
        }
    }
    // Lookups ignore case: the header was sent as "Content-Type", and "AUTHORIZATION" below finds
    // the one curl wrote.
    EXPECT_EQ("application/json", r.Header("content-type"));
    EXPECT_EQ(1u, r.HeaderCount("AUTHORIZATION"));
    EXPECT_EQ(0u, r.HeaderCount("If-Match"));
    // Stops before the port, which differs from server to server.
    EXPECT_EQ(0u, r.head.find("POST /redfish/v1/Thing?$expand=. HTTP/1.1\r\nHost: 127.0.0.1:"));
    // The last blank line sits in the final four bytes, so the head includes its terminator and
    // nothing of the body.
    EXPECT_EQ(r.head.size() - 4, r.head.rfind("\r\n\r\n"));
}

TEST(SimbmcServer, ChecksBasicCredentialsAndBearerToken)
{
    simbmc::ServerOptions options;
    options.token = "tok-123";
    Server server(options);
    server.Answer("GET", "/x", Response::Json("{}"));
    // The scheme is matched without regard to case and recorded in lower case, even when the
    // credentials are refused. "tok-1234" starts with the valid token and still fails, so a
    // matching prefix is not enough. An unknown scheme such as "Token" is recorded as "".
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* scheme;
    } cases[] = {
        {{"-u", kCreds}, 200, "basic"},
        {{"-u", "root:wrong"}, 401, "basic"},
        {{"-u", "other:calvin"}, 401, "basic"},
        {{}, 401, ""},
        {{"-H", "Authorization: bearer tok-123"}, 200, "bearer"},
        {{"-H", "Authorization: BEARER tok-123"}, 200, "bearer"},
        {{"-H", "Authorization: Bearer tok-1234"}, 401, "bearer"},
        {{"-H", "Authorization: Token tok-123"}, 401, ""},
    };
    for (const Case& c : cases) {
        CurlRun run = get(server, "/x", c.args);
        ASSERT_EQ(0, run.exitCode);
        EXPECT_EQ(c.status, statusOf(run)) << c.args.size();
        EXPECT_EQ(c.scheme, server.Requests().back().authScheme);
        EXPECT_EQ(c.status == 200, server.Requests().back().authorized);
    }
    // Without a token no bearer header is accepted; without the requirement
    // everything is.
    server.SetToken("");
    EXPECT_EQ(401, statusOf(get(server, "/x", {"-H", "Authorization: bearer "})));
    // The setters act on the running server, from the next request on.
    server.SetCredentials("admin", "pw");
    EXPECT_EQ(200, statusOf(get(server, "/x", {"-u", "admin:pw"})));
    server.SetRequireAuth(false);
    EXPECT_EQ(200, statusOf(get(server, "/x")));
    // Eight requests from the table and three after it; refused ones count too.
    EXPECT_EQ(11u, server.Count("GET", "/x"));
}

TEST(SimbmcServer, ScriptedSequencesRepeatTheirLastAnswer)
{
    Server server;
    // Answers are used up in order. The fourth GET finds the list at its end and gets the third
    // answer again, which the two turns of the loop below check.
    server.Script("GET", "/r",
                  {Response::Error(503), Response::Text("not json"),
                   Response::Json("{\"n\":3}").WithHeader("ETag", "W/\"e1\"")});
    // The handler serves what no script covers. It echoes the path, so a body such as
    // {"model":"/m"} proves that it ran.
    server.SetHandler(
        [](const Request& r) { return Response::Json("{\"model\":\"" + r.path + "\"}"); });
    // "*" stands for any method. Response::Model() passes its turn to the handler, so the first
    // request to /m gets the echo and the second the 404.
    server.Script("*", "/m", {Response::Model(), Response::Error(404)});

    CurlRun first = get(server, "/r", {"-u", kCreds});
    EXPECT_EQ(503, statusOf(first));
    EXPECT_NE(std::string::npos, bodyOf(first).find("\"error\""));
    // "-D -" writes the response headers to the same output; the status code still comes last, so
    // statusOf keeps working.
    CurlRun second = get(server, "/r", {"-u", kCreds, "-D", "-"});
    EXPECT_EQ(200, statusOf(second));
    EXPECT_NE(std::string::npos, second.output.find("Content-Type: text/plain"));
    for (int i = 0; i < 2; ++i) {
        CurlRun again = get(server, "/r", {"-u", kCreds, "-D", "-"});
        EXPECT_NE(std::string::npos, again.output.find("ETag: W/\"e1\"\r\n"));
        EXPECT_NE(std::string::npos, again.output.find("{\"n\":3}"));
    }
    EXPECT_EQ("{\"model\":\"/m\"}", bodyOf(get(server, "/m", {"-u", kCreds})));
    EXPECT_EQ(404, statusOf(get(server, "/m", {"-u", kCreds})));
    EXPECT_EQ("{\"model\":\"/other\"}", bodyOf(get(server, "/other", {"-u", kCreds})));

    // A fault takes precedence over the handler for this path. ClearScripts removes it but leaves
    // the handler in place, hence the 200 at the end.
    server.Fault("/other", 401);
    EXPECT_EQ(401, statusOf(get(server, "/other", {"-u", kCreds})));
    server.ClearScripts();
    EXPECT_EQ(200, statusOf(get(server, "/other", {"-u", kCreds})));
}

TEST(SimbmcServer, RedirectIsFollowedAndBothAnswersShowInTheHeaders)
{
    Server server;
    server.Answer("GET", "/old", Response::Redirect("/new"));
    server.Answer("GET", "/new", Response::Json("{\"here\":1}"));
    // "-L" makes curl follow the redirect and "-D -" prints the headers of both answers. The new
    // request goes to the same host, so curl sends the credentials again.
    CurlRun run = get(server, "/old", {"-u", kCreds, "-L", "-D", "-"});
    ASSERT_EQ(0, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("HTTP/1.1 302"));
    EXPECT_NE(std::string::npos, run.output.find("Location: /new\r\n"));
    EXPECT_NE(std::string::npos, run.output.find("HTTP/1.1 200"));
    EXPECT_NE(std::string::npos, run.output.find("{\"here\":1}"));
    ASSERT_EQ(2u, server.RequestCount());
    EXPECT_EQ("/old", server.Requests()[0].path);
    EXPECT_EQ("/new", server.Requests()[1].path);
}

TEST(SimbmcServer, DelayDropAndStalledAnswer)
{
    Server server;
    server.Answer("GET", "/slow", Response::Json("{}").After(1.0));
    server.Answer("GET", "/drop", Response::Drop());
    server.Answer("GET", "/stall", Response::Stall());

    CurlRun slow = get(server, "/slow", {"-u", kCreds});
    EXPECT_EQ(200, statusOf(slow));
    EXPECT_GE(slow.seconds, 1.0);

    CurlRun dropped = get(server, "/drop", {"-u", kCreds});
    // curl reports 52 for an empty reply and 56 for a failed receive; which one depends on how the
    // close reaches it.
    EXPECT_TRUE(dropped.exitCode == 52 || dropped.exitCode == 56) << dropped.exitCode;
    EXPECT_EQ("dropped", server.Requests().back().outcome);
    // Zero means that no status was sent.
    EXPECT_EQ(0, server.Requests().back().status);

    // curl gives up with 28 once it gets less than one byte a second for two seconds. The wait is
    // ended by the client, as the stalled answer would not end it.
    CurlRun stalled =
        get(server, "/stall", {"-u", kCreds, "--speed-limit", "1", "--speed-time", "2"});
    EXPECT_EQ(28, stalled.exitCode);  // operation timed out
    EXPECT_LT(stalled.seconds, 10.0);
    EXPECT_EQ("stalled", server.Requests().back().outcome);
}

TEST(SimbmcServer, StalledConnectionsAreHeldUntilStop)
{
    Server server;
    server.StallConnections(true);
    // Not even the TLS handshake is answered: only a connect time-out ends it.
    CurlRun run = get(server, "/any", {"-u", kCreds, "--connect-timeout", "2"});
    EXPECT_EQ(28, run.exitCode);
    EXPECT_LT(run.seconds, 10.0);
    // The connection still counts after its client has given up, which is why the wait below is
    // for two.
    EXPECT_EQ(1, server.StalledConnections());
    EXPECT_EQ(0u, server.RequestCount());

    // A stalled connection that is still open does not hold up Stop.
    simbmc_test::CurlRun background;
    // Curl blocks until its process ends, so the second client needs its own thread while this one
    // calls Stop.
    std::thread client([&] {
        background = get(server, "/any", {"-u", kCreds, "--max-time", "30"});
    });
    // Stop must not run before the second connection is held, or the test would measure nothing.
    while (server.StalledConnections() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    // Joined after Stop, because ending the connection is what lets curl return; joining first
    // would wait out its 30 seconds. |background| is written by the thread and may be read only
    // from here on.
    client.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_NE(0, background.exitCode);
    // 28 would mean that curl's own time limit ended the transfer and not Stop.
    EXPECT_NE(28, background.exitCode);
}

TEST(SimbmcServer, MultipartPartsAndRawBodiesAreKeptOrSpilledToDisk)
{
    simbmc::ServerOptions options;
    // The file of 307217 bytes goes far over this limit and is spilled to disk; the short form
    // fields stay in memory.
    options.memoryLimit = 1024;
    Server server(options);
    server.Answer("POST", "/upload", Response::Status(201).WithHeader("Location", "/img/1"));
    const std::string big = bigContent(300 * 1024 + 17);
    const std::string file = simhost::Path("package.bin");
    simhost::WriteFile(file, big);

    // With "@" curl uploads the file's content and gives its base name as the filename. Without it
    // the path itself is sent as plain text, so the second part holds the path and not the file.
    CurlRun run = get(
        server, "/upload",
        {"-u", kCreds, "-F", "sendfile=@" + file, "-F", "filename=" + file, "-F", "submit=send"});
    ASSERT_EQ(0, run.exitCode);
    EXPECT_EQ(201, statusOf(run));
    Request r = server.Requests().back();
    ASSERT_EQ(3u, r.parts.size());
    EXPECT_EQ("sendfile", r.parts[0].name);
    EXPECT_EQ("package.bin", r.parts[0].filename);
    EXPECT_TRUE(r.parts[0].content.InFile());
    EXPECT_EQ(big.size(), r.parts[0].content.size);
    // Compared inside EXPECT_TRUE, so a mismatch does not print 300 kB of binary data.
    EXPECT_TRUE(big == r.parts[0].content.Read());
    EXPECT_EQ("filename", r.parts[1].name);
    EXPECT_EQ(file, r.parts[1].content.data);
    EXPECT_FALSE(r.parts[1].content.InFile());
    EXPECT_EQ("send", r.FindPart("submit")->content.Read());
    // A multipart upload is kept in its parts alone; the raw upload below is the reverse, with a
    // body and no parts.
    EXPECT_EQ(0u, r.body.size);

    run = get(server, "/upload", {"-u", kCreds, "--data-binary", "@" + file});
    r = server.Requests().back();
    EXPECT_TRUE(r.parts.empty());
    EXPECT_TRUE(r.body.InFile());
    EXPECT_TRUE(big == r.Body());

    // Not kept: only counted.
    simbmc::ServerOptions counting = options;
    counting.storePayloads = false;
    counting.storageDir = simhost::Path("counting");
    // Nothing is scripted on this server, so the answer is ignored and only the record is checked.
    Server counter(counting);
    get(counter, "/upload", {"-u", kCreds, "--data-binary", "@" + file});
    EXPECT_EQ(big.size(), counter.Requests().back().body.size);
    EXPECT_FALSE(counter.Requests().back().body.stored);
}

TEST(SimbmcServer, ServesIpv6LoopbackOnTheSamePort)
{
    Server server;
    if (!server.HasIpv6()) GTEST_SKIP() << "no ::1 on this machine";
    server.Answer("GET", "/v6", Response::Json("{}"));
    // "-g" turns off curl's URL globbing, which would otherwise read the brackets in "[::1]" as a
    // range.
    CurlRun run = Curl({"-w", "\n%{http_code}", "-u", kCreds, "-g", server.Url("/v6", true)});
    ASSERT_EQ(0, run.exitCode);
    EXPECT_EQ(200, statusOf(run));
    EXPECT_TRUE(server.Requests().back().ipv6);
    EXPECT_EQ("::1", server.Requests().back().remoteAddress);
    // The Host header keeps the brackets around the address, while remoteAddress is recorded
    // without them.
    EXPECT_EQ(0u, server.Requests().back().head.find("GET /v6 HTTP/1.1\r\nHost: [::1]:"));
}

TEST(SimbmcServer, CertificateIsSelfSignedForLoopback)
{
    Server server;
    server.Answer("GET", "/c", Response::Json("{}"));
    // Verified against its own certificate: the names and addresses match.
    CurlRun run = Curl({"-w", "\n%{http_code}", "--cacert", server.CertificateFile(), "-u", kCreds,
                        "https://localhost:" + std::to_string(server.Port()) + "/c"},
                       false);
    // The certificate serves as its own CA here. curl would exit with an error if the chain or the
    // name "localhost" did not check out, so 0 covers both.
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(200, statusOf(run));
    std::ifstream key(server.KeyFile());
    EXPECT_TRUE(key.good());
}
