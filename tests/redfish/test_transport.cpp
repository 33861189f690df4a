// The HTTPS transport against the simulated controller, with the real
// libcurl that the library loads itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <regex>
#include <thread>

#include "ZEPCurlCommon.h"
#include "simbmc/server.h"
#include "simhost.h"
#include "zep_platform.h"
#include "zep_redfish.h"

namespace {

const char* const kUser = "zepUser-7f3a";
// The colon inside the password is deliberate test data: Basic credentials are joined as
// user:password and split at the first colon, so a colon in the password must survive, while one
// in the user name could not.
const char* const kPassword = "Pw-9c1e:secret";
const char* const kToken = "tok-5b2d-Secret-Token";

class TestBasic : public IZEPRedfishBasicAuthMethod {
public:
    TestBasic(std::string user, std::string password) : m_user(user), m_password(password) {}
    std::string GetUsername() override
    {
        ++calls;
        return m_user;
    }
    std::string GetPassword() override
    {
        ++calls;
        return m_password;
    }
    // Transfers on several threads build their targets at once.
    std::atomic<int> calls{0};

private:
    std::string m_user, m_password;
};

// Same idea for the token: one getter, so one read adds 1. An empty string is a valid argument and
// stands for a controller without a token.
class TestToken : public IZEPRedfishOAuthMethod {
public:
    explicit TestToken(std::string token) : m_token(token) {}
    std::string GetOAuthToken() override
    {
        ++calls;
        return m_token;
    }
    int calls = 0;

private:
    std::string m_token;
};

std::string LogPath()
{
    return simhost::Path("debug.log");
}

// Returns the log's messages without their line prefix, so tests can compare text without time
// stamps or source lines. A line that does not fit the pattern is kept whole rather than dropped,
// so unexpected output still shows up in size and equality checks.
std::vector<std::string> LogMessages()
{
    static const std::regex pattern(R"(^\[[^\]]*\] : *[^:]*: *[0-9]+: (.*)$)");
    std::vector<std::string> messages;
    for (const std::string& line : simhost::ReadLines(LogPath())) {
        std::smatch m;
        messages.push_back(std::regex_match(line, m, pattern) ? m[1].str() : line);
    }
    return messages;
}

// Looks for a whole message, not a part of one, anywhere in the log. A true result says the line
// was written at some point, not that the latest call wrote it; tests that need the order compare
// the tail of LogMessages() instead.
bool Logged(const std::string& message)
{
    auto messages = LogMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

std::string RandomBytes(size_t size)
{
    // The size is the seed, so the same size gives the same bytes on each run and a failure can be
    // reproduced. The bytes can include NUL, CR and LF, which would expose code that treats the
    // content as text. Size 0 gives an empty string.
    std::mt19937 generator(size);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Our header lines as the server received them, in order.
std::vector<std::string> LinesOf(const simbmc::Request& request,
                                 const std::vector<std::string>& names)
{
    // Walks the request's headers, not the names, so the result keeps the order on the wire and a
    // header sent twice appears twice. Names are compared exactly, including case.
    std::vector<std::string> lines;
    for (const simbmc::HeaderLine& h : request.headers) {
        if (std::find(names.begin(), names.end(), h.name) != names.end()) lines.push_back(h.line);
    }
    return lines;
}

// Starts the library and a fresh simulated controller for each test, and builds targets that point
// at it. The controller accepts the credentials that the members basic and token hand out, so a
// test gets a 401 by bringing its own wrong or empty method.
class Transport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The parameter holds a bare pointer into this string, so the string needs a name of its
        // own that lives past the Initialize call; a temporary would leave the pointer dangling.
        const std::string logPath = LogPath();
        ZEPRedfishLibInitParam param = {logPath.c_str()};
        // A fatal failure in SetUp keeps the test body from running, so no transfer is tried
        // without an initialized library.
        ASSERT_EQ(API_ZEP_REDFISH::Initialize(param), ZEP_SUCCESS);
        simbmc::ServerOptions options;
        options.user = kUser;
        options.password = kPassword;
        options.token = kToken;
        options.storageDir = simhost::Path("bmc");
        simhost::MakeDirs(options.storageDir);
        // The constructor may throw, for example when it cannot start. Turning that into a fatal
        // failure keeps the test bodies from using a null server pointer.
        ASSERT_NO_THROW(server.reset(new simbmc::Server(options)));
    }

    // Reads the port from the running server, so it can be called only once SetUp has created it.
    // The defaults fit IPv4 loopback; the IPv6 test passes its own host and family.
    ZEPRedfishSocketInfo Socket(const std::string& host = "127.0.0.1", int family = AF_INET)
    {
        return ZEPRedfishSocketInfo{family, server->Port(), host, ""};
    }

    // Each call builds a new target and asks the basic member for the user and password again. The
    // authentication record holds a plain pointer to that member and does not own it.
    ZEPCurlCommon::ConnectionInfo BasicTarget(const std::string& path)
    {
        ZEPRedfishAuthentication auth = {ZEP_AUTH_BASIC, &basic};
        return ZEPCurlCommon::CreateConnectionInfo(Socket(), path, "", auth);
    }

    // Such a target carries no credential: building it does not read the token. A request is
    // authorized only if TokenHeaders() is passed along with it.
    ZEPCurlCommon::ConnectionInfo TokenTarget(const std::string& path)
    {
        ZEPRedfishAuthentication auth = {ZEP_AUTH_BEARER_TOKEN, &token};
        return ZEPCurlCommon::CreateConnectionInfo(Socket(), path, "", auth);
    }

    ZEPCurlCommon::HeaderMap TokenHeaders()
    {
        ZEPRedfishAuthentication auth = {ZEP_AUTH_BEARER_TOKEN, &token};
        return ZEPCurlCommon::CreateHttpHeader(auth);
    }

    // Searches the raw file rather than LogMessages(), so prefixes and lines of an unusual form
    // are covered too. It sees what was logged up to the call, so it belongs at the end of a test.
    void ExpectNoSecretLogged()
    {
        const std::string log = simhost::ReadFile(LogPath());
        // "zepUser-7f3a:Pw-9c1e:secret" in base64, as the Basic header carries it.
        const std::string basicHeader = "emVwVXNlci03ZjNhOlB3LTljMWU6c2VjcmV0";
        for (const std::string& secret :
             {std::string(kUser), std::string(kPassword), std::string(kToken), basicHeader})
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }

    TestBasic basic{kUser, kPassword};
    TestToken token{kToken};
    std::unique_ptr<simbmc::Server> server;
};

}  // namespace

// ---- targets, header maps, result codes -------------------------------------------

TEST(TransportTargets, ConnectionInfoFromSocketAndAuthentication)
{
    TestBasic basic(kUser, kPassword);
    TestToken token(kToken);
    // One row per combination of address family, host spelling and authentication kind, with the
    // target fields it must give. Rows with a null method or a kind other than Basic expect empty
    // names, and the Basic flag follows the kind alone, even when the method is null.
    struct Case {
        int family;
        const char* host;
        int kind;
        void* method;
        const char* url;
        bool basicFlag;
        const char* user;
        const char* password;
    } cases[] = {
        {AF_INET, "10.1.2.3", ZEP_AUTH_BASIC, &basic, "https://10.1.2.3/redfish/v1", true, kUser,
         kPassword},
        {AF_INET6, "fe80::1", ZEP_AUTH_BASIC, &basic, "https://[fe80::1]/redfish/v1", true, kUser,
         kPassword},
        {AF_INET, "bmc.example", ZEP_AUTH_BASIC, nullptr, "https://bmc.example/redfish/v1", true,
         "", ""},
        {AF_INET, "10.1.2.3", ZEP_AUTH_BEARER_TOKEN, &token, "https://10.1.2.3/redfish/v1", false,
         "", ""},
        {AF_INET6, "::1", 9, &basic, "https://[::1]/redfish/v1", false, "", ""},
        // A name stays as written whatever family it resolved to; a literal
        // with a zone is still a literal.
        {AF_INET6, "bmc-v6.example", ZEP_AUTH_BASIC, &basic, "https://bmc-v6.example/redfish/v1",
         true, kUser, kPassword},
        {AF_INET6, "fe80::1%kmote", ZEP_AUTH_BASIC, &basic, "https://[fe80::1%kmote]/redfish/v1",
         true, kUser, kPassword},
        {AF_INET6, "[::1]", ZEP_AUTH_BASIC, &basic, "https://[::1]/redfish/v1", true, kUser,
         kPassword},
    };
    for (const Case& c : cases) {
        // The same object serves several rows, so the calls are measured as a difference per row
        // rather than as a total.
        const int before = basic.calls;
        ZEPRedfishSocketInfo socket = {c.family, 8443, c.host, "ignored"};
        ZEPRedfishAuthentication auth = {c.kind, c.method};
        ZEPCurlCommon::ConnectionInfo target =
            ZEPCurlCommon::CreateConnectionInfo(socket, "/redfish/v1", "extra", auth);
        EXPECT_EQ(target.url, c.url);
        EXPECT_EQ(target.port, 8443);
        EXPECT_EQ(target.extra, "extra");
        EXPECT_EQ(target.basicAuth, c.basicFlag);
        EXPECT_EQ(target.userName, c.user);
        EXPECT_EQ(target.password, c.password);
        // Each name is asked once, and only for Basic authentication.
        EXPECT_EQ(basic.calls - before, c.method == &basic && c.kind == ZEP_AUTH_BASIC ? 2 : 0);
    }
    // The bearer row passes this object too, yet building a target does not read the token; that
    // is left to CreateHttpHeader.
    EXPECT_EQ(token.calls, 0);
}

TEST(TransportTargets, HeaderMapByAuthenticationKind)
{
    // This test does not use the fixture, so the logger is set up directly. No library loading
    // adds lines of its own, which is why the whole log can be compared below.
    CLogger::GetInstance()->Initialize(LogPath());
    TestBasic basic(kUser, kPassword);
    TestToken token(kToken);
    TestToken empty("");

    ZEPRedfishAuthentication basicAuth = {ZEP_AUTH_BASIC, &basic};
    EXPECT_TRUE(ZEPCurlCommon::CreateHttpHeader(basicAuth).empty());
    // For Basic the map stays empty and the credentials are not even read here; they travel in the
    // connection target instead.
    EXPECT_EQ(basic.calls, 0);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"Using Basic Authentication"});

    ZEPRedfishAuthentication tokenAuth = {ZEP_AUTH_BEARER_TOKEN, &token};
    EXPECT_EQ(ZEPCurlCommon::CreateHttpHeader(tokenAuth),
              (ZEPCurlCommon::HeaderMap{{"Authorization", std::string("bearer ") + kToken}}));
    EXPECT_EQ(token.calls, 1);
    EXPECT_EQ(LogMessages().back(), "Using OAuth Authentication");

    // An empty token, a null method or another kind: no entry and no line.
    const size_t lines = LogMessages().size();
    ZEPRedfishAuthentication emptyAuth = {ZEP_AUTH_BEARER_TOKEN, &empty};
    ZEPRedfishAuthentication nullAuth = {ZEP_AUTH_BEARER_TOKEN, nullptr};
    // Kind 4 is neither Basic nor bearer. The method is valid on purpose, so the empty map must
    // come from the kind and not from a missing object.
    ZEPRedfishAuthentication otherAuth = {4, &token};
    EXPECT_TRUE(ZEPCurlCommon::CreateHttpHeader(emptyAuth).empty());
    // The empty token is read once before it is found to be empty, whereas the null method and the
    // unknown kind leave the token object's count at 1 from the earlier call.
    EXPECT_EQ(empty.calls, 1);
    EXPECT_TRUE(ZEPCurlCommon::CreateHttpHeader(nullAuth).empty());
    EXPECT_TRUE(ZEPCurlCommon::CreateHttpHeader(otherAuth).empty());
    EXPECT_EQ(token.calls, 1);
    EXPECT_EQ(LogMessages().size(), lines);
    EXPECT_EQ(simhost::ReadFile(LogPath()).find(kToken), std::string::npos);
}

TEST(TransportTargets, ResultCodes)
{
    // Statuses 200 to 299 become 0. Others are combined with 0xE000: 404 is 0x194 and gives
    // 0xE194. Both an OR and an addition fit these rows, but the row for -1 tells them apart: OR
    // gives 0xFFFFFFFF, addition would give 0xDFFF.
    struct Case {
        int64_t status;
        int rc;
    } statuses[] = {{200, 0},
                    {201, 0},
                    {204, 0},
                    {299, 0},
                    {199, 0xE0C7},
                    {300, 0xE12C},
                    {401, 0xE191},
                    {404, 0xE194},
                    {503, 0xE1F7},
                    {0, 0xE000},
                    {-1, static_cast<int>(0xFFFFFFFF)}};
    for (const Case& c : statuses)
        EXPECT_EQ(ZEPCurlCommon::ConvertHTTPStatus(c.status), c.rc) << c.status;
    // libcurl codes get 0xC000 in the same way: 28 is 0x1C and gives 0xC01C. A code that already
    // has those bits set, such as 0xE000, must pass through unchanged, so the library's own errors
    // survive the conversion.
    EXPECT_EQ(ZEPCurlCommon::ConvertCURLErrorCode(7), 0xC007);
    EXPECT_EQ(ZEPCurlCommon::ConvertCURLErrorCode(28), 0xC01C);
    EXPECT_EQ(ZEPCurlCommon::ConvertCURLErrorCode(0xE000), 0xE000);
}

// ---- transfers ---------------------------------------------------------------------------

TEST_F(Transport, NullResponseSendsNothing)
{
    const ZEPCurlCommon::ConnectionInfo target = BasicTarget("/redfish/v1");
    const std::string file = simhost::Path("pkg.bin");
    // The file must exist, so that the two upload calls are refused because of the null response
    // and not because of a missing file.
    simhost::WriteFile(file, "x");
    EXPECT_EQ(ZEPCurlCommon::GetURL(target, {}, nullptr), ZEP_ERR_GENERIC);
    EXPECT_EQ(ZEPCurlCommon::PostURL(target, "{}", {}, nullptr), ZEP_ERR_GENERIC);
    EXPECT_EQ(ZEPCurlCommon::PatchURL(target, "{}", {}, nullptr), ZEP_ERR_GENERIC);
    EXPECT_EQ(ZEPCurlCommon::DeleteURL(target, {}, nullptr), ZEP_ERR_GENERIC);
    EXPECT_EQ(ZEPCurlCommon::FileUpload(target, file.c_str(), {}, nullptr), ZEP_ERR_GENERIC);
    EXPECT_EQ(ZEPCurlCommon::FileUploadForPostData(target, file.c_str(), {}, nullptr),
              ZEP_ERR_GENERIC);
    // The return codes alone would not prove that nothing was sent; the server's count does.
    EXPECT_EQ(server->RequestCount(), 0u);
    auto messages = LogMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "HTTPResponse handle is NULL"), 6);
    // Six refusals and one line from loading leave no room for a "GET: ..." line, so the null
    // check has to come before the request is logged.
    EXPECT_EQ(messages.size(), 7u);  // and the loader's line
}

TEST_F(Transport, RequestKindsOnTheWire)
{
    server->SetHandler([](const simbmc::Request&) { return simbmc::Response::Json("{}"); });
    ZEPCurlCommon::HeaderMap headers = TokenHeaders();
    headers["If-Match"] = "\"etag-1\"";
    headers["Content-Type"] = "application/json";
    const std::vector<std::string> ours = {"Authorization", "Content-Type", "If-Match"};
    // The lines go out in name order although If-Match was added before Content-Type, and there is
    // no blank after the colon. Both details are part of what is checked.
    const std::vector<std::string> expectedLines = {std::string("Authorization:bearer ") + kToken,
                                                    "Content-Type:application/json",
                                                    "If-Match:\"etag-1\""};
    const std::string body =
        "{\"SoftwareIdentityURIs\": [\"/a\"], \"InstallUpon\": \"NextReboot\"}";

    // Wraps the four calls, whose parameters differ, in one signature so the same checks run for
    // each of them. The lambdas refer to headers and body by reference, so both must outlive the
    // table.
    struct Kind {
        const char* method;
        std::function<int(const ZEPCurlCommon::ConnectionInfo&, ZEPCurlCommon::HttpResponse*)> run;
        const char* sentBody;
        const char* resultLine;  // "" when the kind writes none
    } kinds[] = {
        {"GET", [&](auto& t, auto* r) { return ZEPCurlCommon::GetURL(t, headers, r); }, "",
         "localGetURL Ret Value = 0"},
        {"POST",
         [&](auto& t, auto* r) { return ZEPCurlCommon::PostURL(t, body.c_str(), headers, r); },
         body.c_str(), "localPostURL Ret Value = 0"},
        {"PATCH",
         [&](auto& t, auto* r) { return ZEPCurlCommon::PatchURL(t, body.c_str(), headers, r); },
         body.c_str(), ""},
        {"DELETE", [&](auto& t, auto* r) { return ZEPCurlCommon::DeleteURL(t, headers, r); }, "",
         "localDeleteURL Ret Value = 0"},
    };
    for (const Kind& k : kinds) {
        // Forgets the previous kind's request, so that the count of 1 and Requests()[0] below
        // refer to the current one.
        server->ClearRequests();
        const ZEPCurlCommon::ConnectionInfo target = TokenTarget("/redfish/v1/Kind");
        // Marks the end of the log, so the comparison below covers the lines this transfer adds
        // and nothing earlier.
        const size_t before = LogMessages().size();
        ZEPCurlCommon::HttpResponse response;
        ASSERT_EQ(k.run(target, &response), ZEP_SUCCESS) << k.method;
        ASSERT_EQ(server->RequestCount(), 1u);
        const simbmc::Request request = server->Requests()[0];
        EXPECT_EQ(request.method, k.method);
        EXPECT_EQ(request.path, "/redfish/v1/Kind");
        EXPECT_TRUE(request.authorized);
        EXPECT_EQ(LinesOf(request, ours), expectedLines) << k.method;
        EXPECT_EQ(request.Body(), k.sentBody);
        EXPECT_EQ(response.httpStatus, 200);
        ASSERT_NE(response.body, nullptr);
        EXPECT_EQ(response.body->str(), "{}");

        auto messages = LogMessages();
        std::vector<std::string> expected = {std::string(k.method) + ": " + target.url};
        // PATCH writes no result line, so its expected tail has two entries and the other kinds
        // have three. The comparison is on the whole tail, so an extra line or a changed order
        // fails as well.
        if (*k.resultLine) expected.push_back(k.resultLine);
        expected.push_back("http status code for conversion = 200");
        EXPECT_EQ(std::vector<std::string>(messages.begin() + before, messages.end()), expected);
    }

    // A POST without a Content-Type entry goes out with libcurl's default;
    // an empty "If-Match" sends no such header.
    server->ClearRequests();
    // Starts from a fresh map because the one above already has a Content-Type, which would hide
    // libcurl's default.
    ZEPCurlCommon::HeaderMap plain = TokenHeaders();
    plain["If-Match"] = "";
    ZEPCurlCommon::HttpResponse response;
    ASSERT_EQ(ZEPCurlCommon::PostURL(TokenTarget("/p"), "a=b", plain, &response), ZEP_SUCCESS);
    const simbmc::Request request = server->Requests()[0];
    EXPECT_FALSE(request.HasHeader("If-Match"));
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.Body(), "a=b");
    ExpectNoSecretLogged();
}

TEST_F(Transport, BasicCredentialsTravelThroughTheUserPasswordOption)
{
    server->Answer("GET", "/redfish/v1", simbmc::Response::Json("{\"Id\":\"RootService\"}"));
    ZEPRedfishAuthentication auth = {ZEP_AUTH_BASIC, &basic};
    const ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(auth);
    // The map must not hold an Authorization entry for Basic, since libcurl builds that header
    // itself from the user and password; the count of 1 further down would otherwise be 2.
    EXPECT_EQ(headers.count("Authorization"), 0u);

    ZEPCurlCommon::HttpResponse response;
    ASSERT_EQ(ZEPCurlCommon::GetURL(BasicTarget("/redfish/v1"), headers, &response), ZEP_SUCCESS);
    simbmc::Request request = server->Requests()[0];
    EXPECT_EQ(request.authScheme, "basic");
    EXPECT_TRUE(request.authorized);
    EXPECT_EQ(request.HeaderCount("Authorization"), 1u);

    // Wrong credentials: the controller's 401 comes back as 0xE191.
    TestBasic wrong(kUser, "not-the-password");
    ZEPRedfishAuthentication wrongAuth = {ZEP_AUTH_BASIC, &wrong};
    ZEPCurlCommon::HttpResponse denied;
    // The HTTP status decides the result even though the transfer itself worked: 401 is 0x191, so
    // the call returns 0xE191 and the record still receives the status.
    EXPECT_EQ(ZEPCurlCommon::GetURL(
                  ZEPCurlCommon::CreateConnectionInfo(Socket(), "/redfish/v1", "", wrongAuth),
                  headers, &denied),
              0xE191);
    EXPECT_EQ(denied.httpStatus, 401);
    ExpectNoSecretLogged();
}

TEST_F(Transport, TokenHeaderAndNoHeaderForAnEmptyToken)
{
    server->Answer("GET", "/redfish/v1", simbmc::Response::Json("{}"));
    ZEPCurlCommon::HttpResponse response;
    ASSERT_EQ(ZEPCurlCommon::GetURL(TokenTarget("/redfish/v1"), TokenHeaders(), &response),
              ZEP_SUCCESS);
    simbmc::Request request = server->Requests()[0];
    EXPECT_EQ(request.authScheme, "bearer");
    EXPECT_TRUE(request.authorized);
    EXPECT_EQ(LinesOf(request, {"Authorization"}),
              std::vector<std::string>{std::string("Authorization:bearer ") + kToken});

    // An empty token does not stop the request. It goes out without an Authorization header and
    // the controller refuses it with 401.
    TestToken empty("");
    ZEPRedfishAuthentication emptyAuth = {ZEP_AUTH_BEARER_TOKEN, &empty};
    ZEPCurlCommon::HttpResponse denied;
    EXPECT_EQ(ZEPCurlCommon::GetURL(
                  ZEPCurlCommon::CreateConnectionInfo(Socket(), "/redfish/v1", "", emptyAuth),
                  ZEPCurlCommon::CreateHttpHeader(emptyAuth), &denied),
              0xE191);
    // The requests were not cleared, so index 1 is the second one, sent with the empty token.
    EXPECT_FALSE(server->Requests()[1].HasHeader("Authorization"));
    ExpectNoSecretLogged();
}

TEST_F(Transport, MultipartUploadHasThreeParts)
{
    server->Answer("POST", "/redfish/v1/UpdateService/upload",
                   simbmc::Response::Status(201).WithHeader(
                       "Location", "/redfish/v1/UpdateService/FirmwareInventory/Available-1"));
    const std::string path = simhost::Path("firmware_pkg.d9");
    // 150 KiB of arbitrary bytes is enough to cross buffer boundaries and to contain line breaks,
    // which must not be mistaken for the multipart framing.
    const std::string content = RandomBytes(150 * 1024);
    simhost::WriteFile(path, content);
    ZEPCurlCommon::HeaderMap headers;
    headers["If-Match"] = "W/\"abc\"";

    ZEPCurlCommon::HttpResponse response;
    // A 201 counts as success, so the call returns 0 while httpStatus keeps the exact value. The
    // Location header is then read from the raw header text.
    ASSERT_EQ(ZEPCurlCommon::FileUpload(BasicTarget("/redfish/v1/UpdateService/upload"),
                                        path.c_str(), headers, &response),
              ZEP_SUCCESS);
    EXPECT_EQ(response.httpStatus, 201);
    EXPECT_NE(response.headers->str().find("Location: /redfish/v1/UpdateService/"),
              std::string::npos);

    simbmc::Request request = server->Requests()[0];
    EXPECT_EQ(request.method, "POST");
    // rfind with position 0 is a prefix test; the boundary that follows in the header differs
    // between requests.
    EXPECT_EQ(request.Header("Content-Type").rfind("multipart/form-data", 0), 0u);
    EXPECT_EQ(LinesOf(request, {"If-Match"}), std::vector<std::string>{"If-Match:W/\"abc\""});
    ASSERT_EQ(request.parts.size(), 3u);
    EXPECT_EQ(request.parts[0].name, "sendfile");
    // The file part carries just the last component of the path, while the "filename" part below
    // carries the full path as it was passed in.
    EXPECT_EQ(request.parts[0].filename, "firmware_pkg.d9");
    // Compared inside EXPECT_TRUE so that a failure does not print the whole binary content.
    EXPECT_TRUE(request.parts[0].content.Read() == content);
    EXPECT_EQ(request.parts[1].name, "filename");
    EXPECT_EQ(request.parts[1].content.Read(), path);
    EXPECT_EQ(request.parts[2].name, "submit");
    EXPECT_EQ(request.parts[2].content.Read(), "send");
    EXPECT_TRUE(Logged("localFileUpload Path = " + path));
    EXPECT_TRUE(Logged("localFileUpload Ret Value = 0"));
    EXPECT_TRUE(Logged("POST: " + BasicTarget("/redfish/v1/UpdateService/upload").url));
    ExpectNoSecretLogged();
}

TEST_F(Transport, RawBodyUploadSendsTheFileByteForByte)
{
    server->Answer("POST", "/redfish/v1/UpdateService/update",
                   simbmc::Response::Status(202).WithHeader("Location",
                                                            "/redfish/v1/TaskService/"
                                                            "Tasks/1/Monitor"));
    // An empty file, a single byte and 300 KiB (307200 bytes) cover the edges. The empty file must
    // still produce a POST, with a Content-Length of 0.
    for (size_t size : {size_t(0), size_t(1), size_t(300 * 1024)}) {
        server->ClearRequests();
        const std::string path = simhost::Path("image-" + std::to_string(size) + ".tar");
        const std::string content = RandomBytes(size);
        simhost::WriteFile(path, content);
        ZEPCurlCommon::HttpResponse response;
        ASSERT_EQ(
            ZEPCurlCommon::FileUploadForPostData(TokenTarget("/redfish/v1/UpdateService/update"),
                                                 path.c_str(), TokenHeaders(), &response),
            ZEP_SUCCESS)
            << size;
        EXPECT_EQ(response.httpStatus, 202);
        simbmc::Request request = server->Requests()[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_TRUE(request.authorized);
        // The length has to be announced exactly from the file's size; together with the received
        // body size it shows that nothing was cut off or added.
        EXPECT_EQ(request.Header("Content-Length"), std::to_string(size));
        EXPECT_EQ(request.body.size, size);
        EXPECT_TRUE(request.Body() == content) << size;
        EXPECT_TRUE(Logged("localFileUploadPostData Path = " + path));
    }
    EXPECT_TRUE(Logged("localFileUploadPostData Ret Value = 0"));
}

TEST_F(Transport, UploadOfAMissingFileSendsNothing)
{
    simhost::MakeDirs(simhost::Path("a-directory"));
    // A directory is a path that exists but cannot be read as a file, so a check for existence
    // alone would not pass this loop.
    for (const std::string& path : {simhost::Path("missing.bin"), simhost::Path("a-directory")}) {
        ZEPCurlCommon::HttpResponse response;
        EXPECT_EQ(ZEPCurlCommon::FileUploadForPostData(BasicTarget("/redfish/v1/UpdateService"),
                                                       path.c_str(), {}, &response),
                  ZEP_ERR_INVALID_ARG)
            << path;
        // The null streams and the status of -1 are the values of a fresh record: a refusal before
        // the transfer leaves it as it was.
        EXPECT_EQ(response.body, nullptr);
        EXPECT_EQ(response.headers, nullptr);
        EXPECT_EQ(response.httpStatus, -1);
        EXPECT_TRUE(Logged("localFileUploadPostData Unable to read file = " + path));
    }
    // 57355 is 0xE00B in decimal. Its top bits already include 0xC000, so the conversion for
    // libcurl codes leaves this value as it is.
    EXPECT_TRUE(Logged("localFileUploadPostData Ret Value = 57355"));

    // The multipart form of a missing file fails inside libcurl, before any
    // request reaches the controller.
    ZEPCurlCommon::HttpResponse response;
    // Unlike the raw upload, this form does not check the file itself first: libcurl reports its
    // read error 26, which is 0x1A, and the result is 0xC01A.
    EXPECT_EQ(ZEPCurlCommon::FileUpload(BasicTarget("/redfish/v1/UpdateService"),
                                        simhost::Path("missing.bin").c_str(), {}, &response),
              0xC01A);
    EXPECT_EQ(response.body, nullptr);

    EXPECT_EQ(ZEPCurlCommon::FileUpload(BasicTarget("/x"), nullptr, {}, &response),
              ZEP_ERR_INVALID_ARG);
    EXPECT_EQ(ZEPCurlCommon::FileUploadForPostData(BasicTarget("/x"), nullptr, {}, &response),
              ZEP_ERR_INVALID_ARG);
    // Covers all calls of this test, the null paths included, because the requests are never
    // cleared in between.
    EXPECT_EQ(server->RequestCount(), 0u);
}

TEST_F(Transport, RedirectKeepsBothResponsesHeaderLines)
{
    // The 302 is followed inside a single GetURL call. The header stream collects the lines of
    // both responses, while the body holds just the final one, so code that searches the headers
    // must expect values from the first hop too.
    server->Answer("GET", "/redfish/v1/old",
                   simbmc::Response::Redirect("/redfish/v1/new").WithHeader("X-Hop", "first"));
    server->Answer("GET", "/redfish/v1/new",
                   simbmc::Response::Json("{\"Moved\":true}").WithHeader("ETag", "\"v2\""));
    ZEPCurlCommon::HttpResponse response;
    ASSERT_EQ(ZEPCurlCommon::GetURL(BasicTarget("/redfish/v1/old"), {}, &response), ZEP_SUCCESS);
    EXPECT_EQ(response.httpStatus, 200);
    EXPECT_EQ(response.body->str(), "{\"Moved\":true}");
    const std::string headers = response.headers->str();
    const size_t first = headers.find("HTTP/1.1 302");
    const size_t second = headers.find("HTTP/1.1 200");
    ASSERT_NE(first, std::string::npos) << headers;
    ASSERT_NE(second, std::string::npos) << headers;
    // The order matters to a reader of the stream: the block of the final response is the last
    // one.
    EXPECT_LT(first, second);
    EXPECT_NE(headers.find("X-Hop: first\r\n"), std::string::npos);
    EXPECT_NE(headers.find("ETag: \"v2\"\r\n"), std::string::npos);
    EXPECT_EQ(server->RequestCount(), 2u);

    // The same record can be filled again after Release().
    response.Release();
    ASSERT_EQ(ZEPCurlCommon::GetURL(BasicTarget("/redfish/v1/new"), {}, &response), ZEP_SUCCESS);
    // Release() must drop the old text as well; if the new lines were appended to the old stream,
    // "302" would still be found.
    EXPECT_EQ(response.headers->str().find("302"), std::string::npos);
}

TEST_F(Transport, RecordFilledAgainWithoutReleaseFreesItsEarlierStreams)
{
    // Streams that count their own destruction.
    static int destroyed = 0;
    // A local class cannot use the function's ordinary local variables, which is why the counter
    // is static. The destructor of stringstream is virtual, so deleting through the base pointer
    // still reaches the counting one.
    struct CountedStream : std::stringstream {
        ~CountedStream() override { ++destroyed; }
    };
    server->Answer("GET", "/redfish/v1", simbmc::Response::Json("{\"Id\":\"again\"}"));
    ZEPCurlCommon::HttpResponse response;
    // The record takes ownership of these two streams, so the test must not delete them itself.
    response.body = new CountedStream();
    response.headers = new CountedStream();
    ASSERT_EQ(ZEPCurlCommon::GetURL(BasicTarget("/redfish/v1"), {}, &response), ZEP_SUCCESS);
    // Checked while the record is still alive, so the two destructions come from the second fill
    // and not from the record's own end.
    EXPECT_EQ(destroyed, 2);
    ASSERT_NE(response.body, nullptr);
    EXPECT_EQ(response.body->str(), "{\"Id\":\"again\"}");
    EXPECT_NE(response.headers->str().find("HTTP/1.1 200"), std::string::npos);
}

TEST_F(Transport, StatusesOutside2xxStillHandOverTheAnswer)
{
    server->Fault("/redfish/v1/missing", 404);
    ZEPCurlCommon::HttpResponse response;
    // An error status is not a failed transfer: the record is filled with status, headers and
    // body, so a caller can read the controller's error text even though the result is not 0.
    EXPECT_EQ(ZEPCurlCommon::GetURL(BasicTarget("/redfish/v1/missing"), {}, &response), 0xE194);
    EXPECT_EQ(response.httpStatus, 404);
    ASSERT_NE(response.body, nullptr);
    ASSERT_NE(response.headers, nullptr);
    EXPECT_NE(response.body->str().find("error"), std::string::npos) << response.body->str();
    EXPECT_EQ(response.headers->str().rfind("HTTP/1.1 404", 0), 0u);
    // This line logs libcurl's result, which is 0 because the exchange worked; the 404 enters in
    // the conversion step logged after it.
    EXPECT_TRUE(Logged("localGetURL Ret Value = 0"));
    EXPECT_TRUE(Logged("http status code for conversion = 404"));

    // Any 2xx gives 0, while 500 (0x1F4) and 302 (0x12E) are returned with 0xE000. The 302 here is
    // built from a status alone, so it is reported as the final answer instead of being followed.
    struct Case {
        int status;
        int rc;
    } cases[] = {{201, 0}, {204, 0}, {500, 0xE1F4}, {302, 0xE12E}};
    for (const Case& c : cases) {
        server->Answer("DELETE", "/redfish/v1/Jobs/JID_1", simbmc::Response::Status(c.status));
        ZEPCurlCommon::HttpResponse r;
        EXPECT_EQ(ZEPCurlCommon::DeleteURL(BasicTarget("/redfish/v1/Jobs/JID_1"), {}, &r), c.rc)
            << c.status;
        EXPECT_EQ(r.httpStatus, c.status);
    }
}

TEST_F(Transport, RefusedConnectionLeavesTheRecordUntouched)
{
    // A port nobody listens on.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one at bind; getsockname then tells which. The
    // socket never listens and is closed again, so a connection to that port is refused.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);

    ZEPRedfishSocketInfo socket = {AF_INET, ntohs(address.sin_port), "127.0.0.1", ""};
    ZEPRedfishAuthentication auth = {ZEP_AUTH_BASIC, &basic};
    ZEPCurlCommon::HttpResponse response;
    // Marks the record with a known pointer and an unlikely status. If the transfer fails, both
    // must still be there, so the library may fill the record only after libcurl has succeeded.
    std::stringstream* sentinel = new std::stringstream("mine");
    response.body = sentinel;
    response.httpStatus = 1234;
    EXPECT_EQ(
        ZEPCurlCommon::GetURL(ZEPCurlCommon::CreateConnectionInfo(socket, "/redfish/v1", "", auth),
                              {}, &response),
        0xC007);
    // Compares the pointer and not the text, so a stream that was freed and replaced would be
    // noticed.
    EXPECT_EQ(response.body, sentinel);
    EXPECT_EQ(response.headers, nullptr);
    EXPECT_EQ(response.httpStatus, 1234);
    EXPECT_TRUE(Logged("localGetURL Ret Value = 7"));
    EXPECT_TRUE(Logged("curl error code for conversion = 7"));
}

TEST_F(Transport, Ipv6LiteralGoesInBrackets)
{
    // Hosts without an IPv6 loopback cannot run this at all, so the test is skipped rather than
    // failed.
    if (!server->HasIpv6()) GTEST_SKIP() << "no IPv6 loopback";
    server->Answer("GET", "/redfish/v1", simbmc::Response::Json("{}"));
    ZEPRedfishAuthentication auth = {ZEP_AUTH_BASIC, &basic};
    const ZEPCurlCommon::ConnectionInfo target =
        ZEPCurlCommon::CreateConnectionInfo(Socket("::1", AF_INET6), "/redfish/v1", "", auth);
    EXPECT_EQ(target.url, "https://[::1]/redfish/v1");
    ZEPCurlCommon::HttpResponse response;
    ASSERT_EQ(ZEPCurlCommon::GetURL(target, {}, &response), ZEP_SUCCESS);
    simbmc::Request request = server->Requests()[0];
    // The brackets in the URL could be right and the connection still use IPv4; this asks the
    // server which family really arrived.
    EXPECT_TRUE(request.ipv6);
    EXPECT_TRUE(request.authorized);
}

TEST_F(Transport, PortOptionOverridesAndPortZeroKeepsTheSchemePort)
{
    // A non-zero port wins over a port in the URL.
    server->Answer("GET", "/redfish/v1", simbmc::Response::Json("{}"));
    ZEPCurlCommon::ConnectionInfo target = BasicTarget("/redfish/v1");
    // The URL names port 1 while target.port still holds the server's port. The transfer can only
    // succeed if the separate port wins.
    target.url = "https://127.0.0.1:1/redfish/v1";
    ZEPCurlCommon::HttpResponse response;
    EXPECT_EQ(ZEPCurlCommon::GetURL(target, {}, &response), ZEP_SUCCESS);

    // Port 0 goes to 443, the https port: a listener there (on a loopback
    // address of its own) sees the connection.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Lets a repeated run bind the port again while connections of an earlier run are still
    // winding down.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    inet_pton(AF_INET, "127.83.17.5", &address.sin_addr);
    // Ports below 1024 commonly need extra rights, and another program may hold this one, so a
    // failed bind skips the rest. The first half of the test has already been checked by then.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(listener);
        GTEST_SKIP() << "cannot listen on port 443";
    }
    ASSERT_EQ(listen(listener, 4), 0);
    std::atomic<bool> accepted(false);
    // Takes one connection on its own thread, because GetURL blocks the test's thread, and closes
    // it at once. That makes the TLS handshake fail quickly instead of waiting for an answer.
    std::thread acceptor([&] {
        int connection = accept(listener, nullptr, nullptr);
        if (connection >= 0) {
            accepted = true;
            close(connection);
        }
    });
    ZEPRedfishSocketInfo socket = {AF_INET, 0, "127.83.17.5", ""};
    ZEPRedfishAuthentication auth = {ZEP_AUTH_BASIC, &basic};
    const ZEPCurlCommon::ConnectionInfo zero =
        ZEPCurlCommon::CreateConnectionInfo(socket, "/redfish/v1", "", auth);
    EXPECT_EQ(zero.url, "https://127.83.17.5/redfish/v1");
    ZEPCurlCommon::HttpResponse closed;
    const int rc = ZEPCurlCommon::GetURL(zero, {}, &closed);
    // The flag is read after the join, when the acceptor has finished.
    acceptor.join();
    close(listener);
    EXPECT_TRUE(accepted);
    // Which libcurl error results from the early close can vary, so just the class is checked:
    // code 35 would be 0xC023, and masking leaves 0xC000. An HTTP status would leave 0xE000.
    EXPECT_EQ(rc & 0xF000, 0xC000) << rc;  // the listener closed without TLS
    EXPECT_EQ(closed.body, nullptr);
}

TEST_F(Transport, OneTransferAtATime)
{
    std::atomic<int> busy(0);
    // Runs on the server's side while the client waits. trylock does not block, so a busy mutex is
    // counted instead of causing a deadlock; if the lock is obtained, it must be given back or the
    // next transfer would hang.
    server->SetHandler([&](const simbmc::Request&) {
        // The transfer mutex is held while the controller answers.
        if (pthread_mutex_trylock(&ZEP_curl_api_pthread_mutex) == EBUSY)
            ++busy;
        else
            pthread_mutex_unlock(&ZEP_curl_api_pthread_mutex);
        return simbmc::Response::Json("{}");
    });
    // This path has its own answer, so the handler above is not run for it. That is why the count
    // at the end is 1, from "/model" alone.
    server->Answer("GET", "/slow", simbmc::Response::Json("{}").After(1.0));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    std::atomic<int> ok(0);
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            ZEPCurlCommon::HttpResponse response;
            if (ZEPCurlCommon::GetURL(BasicTarget("/slow"), {}, &response) == ZEP_SUCCESS) ++ok;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ok, 2);
    // Two answers of 1.0 s each take at least 2.0 s one after the other, but about 1.0 s side by
    // side. The limit of 1.9 s leaves room for timer error and still tells the two apart.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));

    ZEPCurlCommon::HttpResponse response;
    ASSERT_EQ(ZEPCurlCommon::GetURL(BasicTarget("/model"), {}, &response), ZEP_SUCCESS);
    EXPECT_EQ(busy, 1);
}

TEST_F(Transport, ReloadWaitsForTheRunningTransfer)
{
    // Finalize and Initialize on one thread while another thread's transfer
    // is still on the wire: the entry-point table is rewritten only once
    // that transfer has ended, so Initialize cannot return before the
    // controller's answer, which leaves 1.5 s after the request arrived.
    // (The transfer's own return may come a moment after Initialize's: the
    // table is published right when the transfer lets go of it.)
    std::atomic<bool> arrived(false);
    std::chrono::steady_clock::time_point arrivedAt;
    server->SetHandler([&](const simbmc::Request&) {
        arrivedAt = std::chrono::steady_clock::now();
        arrived = true;
        return simbmc::Response::Json("{}").After(1.5);
    });
    std::atomic<int> getResult(-1);
    std::thread transfer([&] {
        ZEPCurlCommon::HttpResponse response;
        getResult = ZEPCurlCommon::GetURL(BasicTarget("/slow"), {}, &response);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!arrived && std::chrono::steady_clock::now() < deadline) usleep(10 * 1000);
    ASSERT_TRUE(arrived);

    ASSERT_EQ(API_ZEP_REDFISH::Finalize(), ZEP_SUCCESS);
    const std::string logPath = LogPath();
    ZEPRedfishLibInitParam param = {logPath.c_str()};
    const int initResult = API_ZEP_REDFISH::Initialize(param);
    const auto initEnd = std::chrono::steady_clock::now();
    transfer.join();
    EXPECT_EQ(initResult, ZEP_SUCCESS);
    EXPECT_EQ(getResult, ZEP_SUCCESS);
    EXPECT_GE(initEnd, arrivedAt + std::chrono::milliseconds(1500));

    // The reloaded table serves the next transfer.
    server->SetHandler([](const simbmc::Request&) { return simbmc::Response::Json("{}"); });
    ZEPCurlCommon::HttpResponse response;
    EXPECT_EQ(ZEPCurlCommon::GetURL(BasicTarget("/again"), {}, &response), ZEP_SUCCESS);
}

TEST_F(Transport, StalledControllerTimesOut)
{
    server->Answer("GET", "/redfish/v1/stall", simbmc::Response::Stall());
    const auto start = std::chrono::steady_clock::now();
    ZEPCurlCommon::HttpResponse response;
    // The stall ends in libcurl's timeout, code 28 or 0x1C, which gives 0xC01C. The call blocks
    // for about two minutes, so a time limit around the test run has to allow for that.
    EXPECT_EQ(ZEPCurlCommon::GetURL(BasicTarget("/redfish/v1/stall"), {}, &response), 0xC01C);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Aborted after 120 s below 1 byte/s, in real time.
    EXPECT_GE(elapsed, std::chrono::seconds(118));
    EXPECT_LE(elapsed, std::chrono::seconds(140));
    // As with a refused connection, a transfer that libcurl aborts leaves the record at its
    // initial values, and no partial answer is handed over.
    EXPECT_EQ(response.body, nullptr);
    EXPECT_EQ(response.httpStatus, -1);
    EXPECT_TRUE(Logged("curl error code for conversion = 28"));
}
