// The simulated controller never takes a body that is not whole as
// received: a raw TLS client sends bodies cut short of their Content-Length,
// a multipart body without its closing boundary and a chunked body without
// its last chunk. What it kept on disk of a refused body is removed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "simbmc/simbmc.h"
#include "simhost.h"

using simbmc::Controller;
using simbmc::Kind;

namespace {

// Ends in its own CRLF, so Head can set further header lines straight after it.
const char* const kAuthorization = "Authorization: Basic cm9vdDpjYWx2aW4=\r\n";  // root:calvin
// Held without the two leading dashes: the Content-Type header carries this bare form, while
// MultipartBody puts "--" before each delimiter and again after the closing one. The content is a
// run of 'z', so the boundary cannot turn up inside it.
const char* const kBoundary = "------------------------zepcut";

// One request over TLS, written as given; |closeAfterWrite| hangs up right
// after the bytes are out (a killed upload), else the answer is read.
// Returns the answer's status line, "" when none came.
std::string RawRequest(int port, const std::string& bytes, bool closeAfterWrite)
{
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          &SSL_CTX_free);
    EXPECT_NE(ctx, nullptr);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
    // SSL_set_fd does not hand the socket over to the SSL object, so the descriptor still has to
    // be closed by hand at the end.
    SSL_set_fd(ssl.get(), fd);
    // Stays empty when the handshake fails as well, so "" alone does not prove that a request was
    // sent; the tests also look at the server's record.
    std::string answer;
    if (SSL_connect(ssl.get()) == 1) {
        size_t sent = 0;
        // Each write offers at most 16384 bytes, the payload limit of one TLS record, so a request
        // with a 200000-byte body takes 13 writes. A failed write ends the loop without failing
        // the test, since the server may cut the connection on purpose.
        while (sent < bytes.size()) {
            const int n = SSL_write(ssl.get(), bytes.data() + sent,
                                    static_cast<int>(std::min<size_t>(bytes.size() - sent, 16384)));
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // Hanging up skips both the read and a TLS shutdown, so the server just sees the
        // connection end.
        if (!closeAfterWrite) {
            char buffer[4096];
            int n;
            // Reads until the server closes or the read fails, not until Content-Length is
            // reached; a server that kept the connection open would hold the test here.
            while ((n = SSL_read(ssl.get(), buffer, sizeof(buffer))) > 0)
                answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    // Without a CRLF find returns npos and substr keeps the whole text, so an empty answer stays
    // "".
    return answer.substr(0, answer.find("\r\n"));
}

// Each line in |headers| must end in CRLF: the last CRLF added here forms the blank line that ends
// the head.
std::string Head(const std::string& method, const std::string& path, const std::string& headers)
{
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuthorization + headers +
           "\r\n";
}

std::string MultipartBody(const std::string& content, bool closingBoundary)
{
    std::string body =
        std::string("--") + kBoundary +
        "\r\nContent-Disposition: form-data; name=\"sendfile\"; "
        "filename=\"package.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
        content + "\r\n";
    // The CRLF after the content belongs to the delimiter and not to the part, so without this
    // line the body stops just where a delimiter should begin.
    if (closingBoundary) body += std::string("--") + kBoundary + "--\r\n";
    return body;
}

// |announced| is passed apart from the body so that Content-Length can promise more than is sent,
// as with 60000 bytes of a body announced at its full size.
std::string MultipartRequest(const std::string& body, size_t announced)
{
    return Head("POST", simbmc::kInventoryPath,
                std::string("Content-Type: multipart/form-data; boundary=") + kBoundary +
                    "\r\nContent-Length: " + std::to_string(announced) + "\r\n") +
           body;
}

// A controller that writes every body past 1 KiB to a file in a storage
// directory of the test's own.
simbmc::ServerOptions SpillingOptions()
{
    simbmc::ServerOptions options;
    options.storageDir = simhost::Path("bmc");
    options.memoryLimit = 1024;
    return options;
}

// The payload files in the controller's storage directory.
std::vector<std::string> PayloadFiles(const Controller& bmc)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(bmc.StorageDir())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("payload-", 0) == 0) files.push_back(name);
    }
    return files;
}

struct CutCase {
    const char* name;
    Kind kind;
    std::string request;
    bool hangUp;          // the client goes away after writing
    const char* status;   // status line answered ("" when the client hung up)
    const char* outcome;  // the record's outcome
    size_t received;      // uploads (kind 1) or pushes (kind 2) the model took
    // googletest finds this by argument lookup and prints the name instead of dumping the bytes of
    // a request of some 200 kB.
    friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<CutCase> Cases()
{
    const std::string content(200000, 'z');
    const std::string whole = MultipartBody(content, true);
    const std::string unclosed = MultipartBody(content, false);
    const std::string rawHead = Head("POST", "/redfish/v1/UpdateService",
                                     "Content-Type: application/octet-stream\r\nContent-Length: " +
                                         std::to_string(content.size()) + "\r\n");
    // A chunked body has no total length to compare with. "4\r\nabcd\r\n" is one complete chunk,
    // and only the absent zero-length chunk shows that more was due.
    const std::string chunkedHead = Head("POST", "/redfish/v1/UpdateService",
                                         "Content-Type: application/octet-stream\r\n"
                                         "Transfer-Encoding: chunked\r\n");
    // The two whole bodies are the controls: they show that the same builders yield requests the
    // controller takes. The unclosed multipart body matches its Content-Length, so only the absent
    // boundary gives it away, and its client stays to read the 400.
    return {
        {"WholeMultipart", Kind::Kmote, MultipartRequest(whole, whole.size()), false,
         "HTTP/1.1 201 Created", "answered", 1},
        {"MultipartCutShortOfItsLength", Kind::Kmote,
         MultipartRequest(whole.substr(0, 60000), whole.size()), true, "", "incomplete", 0},
        {"MultipartWithoutClosingBoundary", Kind::Kmote,
         MultipartRequest(unclosed, unclosed.size()), false, "HTTP/1.1 400 Bad Request",
         "incomplete", 0},
        {"WholeRawBody", Kind::OpenBmc, rawHead + content, false, "HTTP/1.1 202 Accepted",
         "answered", 1},
        {"RawBodyCutShortOfItsLength", Kind::OpenBmc, rawHead + content.substr(0, 70000), true, "",
         "incomplete", 0},
        {"ChunkedBodyWithoutItsLastChunk", Kind::OpenBmc, chunkedHead + "4\r\nabcd\r\n", true, "",
         "incomplete", 0},
    };
}

class CutBodies : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutBodies, AreNeverTakenAsReceived)
{
    const CutCase& c = GetParam();
    Controller bmc(c.kind, SpillingOptions());
    EXPECT_EQ(RawRequest(bmc.Port(), c.request, c.hangUp), c.status);

    ASSERT_TRUE(bmc.WaitForRequests(1, 30));
    const simbmc::Request record = bmc.Requests().at(0);
    EXPECT_EQ(record.outcome, c.outcome);
    EXPECT_EQ(c.kind == Kind::Kmote ? bmc.Uploads().size() : bmc.Pushes().size(), c.received);
    if (std::string(c.outcome) == "incomplete") {
        EXPECT_EQ(record.status, 400);
        // Refused: nothing of it stays on disk.
        EXPECT_EQ(PayloadFiles(bmc), std::vector<std::string>());
    } else {
        // Taken: the payload stays where the model reads it.
        EXPECT_EQ(PayloadFiles(bmc).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, CutBodies, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                             // googletest takes only letters, digits and underscores in this
                             // suffix and needs it unique, which binds CutCase::name.
                             return info.param.name;
                         });

// The body observer sees the bytes as they arrive and can cut the
// connection: the request is recorded as dropped, reaches no model, and
// leaves no file behind.
TEST(CutBodiesObserver, CutsTheConnectionWhereTheObserverSays)
{
    Controller bmc(Kind::OpenBmc, SpillingOptions());
    std::uint64_t seen = 0;
    bmc.OnBodyBytes([&seen](const simbmc::Request& request, std::uint64_t received) {
        EXPECT_EQ(request.method, "POST");
        seen = received;
        return received < 50000;
    });
    const std::string content(200000, 'q');
    const std::string request = Head("POST", "/redfish/v1/UpdateService",
                                     "Content-Length: " + std::to_string(content.size()) + "\r\n") +
                                content;
    EXPECT_EQ(RawRequest(bmc.Port(), request, false), "");

    ASSERT_TRUE(bmc.WaitForRequests(1, 30));
    EXPECT_EQ(bmc.Requests().at(0).outcome, "dropped");
    EXPECT_GE(seen, 50000u);
    EXPECT_LT(seen, content.size());
    EXPECT_TRUE(bmc.Pushes().empty());
    EXPECT_EQ(PayloadFiles(bmc), std::vector<std::string>());
}

}  // namespace
