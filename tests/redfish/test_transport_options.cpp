// What every transfer asks of libcurl: the library loads a stand-in that
// is the real libcurl plus a record of each transfer's options, and each
// request kind runs once against the simulated controller.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZEPCurlCommon.h"
#include "log_support.h"
#include "simbmc/server.h"
#include "simhost.h"
#include "test_paths.h"
#include "zep_redfish.h"

namespace {

const char* const kUser = "root";
const char* const kPassword = "calvin";

class Credentials : public IZEPRedfishBasicAuthMethod {
public:
    std::string GetUsername() override { return kUser; }
    std::string GetPassword() override { return kPassword; }
};

// One performed transfer as the stand-in recorded it: the numeric options
// set before the perform (the last value of each), the URL and the custom
// method.
struct RecordedTransfer {
    // Keyed by the CURLOPT_ number. Setting an option again overwrites its entry, so the map holds
    // the value in force when the transfer ran.
    std::map<int, long long> numbers;
    std::string url;
    std::string method;  // CURLOPT_CUSTOMREQUEST, "" when none was set
};

// Replays the record line by line. Each line starts with a word for the event and the handle it
// concerns; a setopt line adds the option number and its value. The result holds one entry per
// perform, in the order they ran, and is empty when nothing was performed.
std::vector<RecordedTransfer> RecordedTransfers(const std::string& path)
{
    std::vector<RecordedTransfer> performed;
    // Options gathered so far per handle. An init line starts its handle afresh, so a handle value
    // used again after a cleanup does not inherit the options of the earlier transfer.
    std::map<std::string, RecordedTransfer> open;
    std::istringstream in(simhost::ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string what, handle;
        words >> what >> handle;
        if (what == "init") {
            open[handle] = RecordedTransfer();
        } else if (what == "setopt") {
            int option = 0;
            std::string value;
            words >> option >> value;
            RecordedTransfer& t = open[handle];
            // libcurl numbers its options by value type: longs start at 0, object pointers at
            // 10000, functions at 20000, off_t at 30000 and blobs at 40000. CURLOPT_CONNECTTIMEOUT
            // (78) is therefore kept as a number, while CURLOPT_WRITEFUNCTION (20011) is skipped
            // and its value never reaches stoll, which throws on text that is no number.
            if (option == CURLOPT_URL)
                t.url = value;
            else if (option == CURLOPT_CUSTOMREQUEST)
                t.method = value;
            else if (option < CURLOPTTYPE_OBJECTPOINT ||
                     (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB))
                t.numbers[option] = std::stoll(value);
        } else if (what == "perform") {
            // A copy, so options set on the same handle afterwards do not alter this entry. The
            // handle keeps its options for a further perform, as a libcurl handle does.
            performed.push_back(open[handle]);
        }
    }
    return performed;
}

class TransportOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The search directory, the ldconfig answer and the log variable are all in place before
        // Initialize, which picks the libcurl to load.
        simhost::AddLibrarySearchDir(TestBinaryDir() + "/tests/extra-curlwrap");
        simhost::FakeTool("ldconfig", {0},
                          "\tlibcurl.so.0-recordopts (libc6,x86-64) => /nowhere/libcurl.so.0\n");
        setenv("ZEP_CURLWRAP_SETOPT_LOG", recordPath.c_str(), 1);
        const std::string logPath = testlog::LogPath();
        ZEPRedfishLibInitParam param = {logPath.c_str()};
        ASSERT_EQ(API_ZEP_REDFISH::Initialize(param), ZEP_SUCCESS);
        // Stops the test here if another libcurl was chosen, since the record would then say
        // nothing about the transfers.
        ASSERT_TRUE(testlog::Logged("CURL_LIB_NAME = libcurl.so.0-recordopts"));
        simbmc::ServerOptions options;
        options.storageDir = simhost::Path("bmc");
        simhost::MakeDirs(options.storageDir);
        server.reset(new simbmc::Server(options));
        // One answer for any method and path, so every request kind can succeed without a route of
        // its own.
        server->SetHandler([](const simbmc::Request&) { return simbmc::Response::Json("{}"); });
    }

    void TearDown() override
    {
        API_ZEP_REDFISH::Finalize();
        unsetenv("ZEP_CURLWRAP_SETOPT_LOG");
    }

    ZEPCurlCommon::ConnectionInfo Target(const std::string& path)
    {
        ZEPRedfishSocketInfo socket = {AF_INET, server->Port(), "127.0.0.1", ""};
        // Holds the address of the fixture's member, not of a local, so the pointer stays good
        // after Target returns.
        ZEPRedfishAuthentication auth = {ZEP_AUTH_BASIC, &credentials};
        return ZEPCurlCommon::CreateConnectionInfo(socket, path, "", auth);
    }

    std::string recordPath = simhost::Path("curl-options.log");
    Credentials credentials;
    std::unique_ptr<simbmc::Server> server;
};

TEST_F(TransportOptions, EveryRequestKindBoundsItsStallsAndSpeaksHttp11)
{
    const std::string package = simhost::Path("package.bin");
    simhost::WriteFile(package, "ZEP-PACKAGE payload\n");
    ZEPCurlCommon::HeaderMap headers = {{"Content-Type", "application/json"}};

    using Call =
        std::function<int(const ZEPCurlCommon::ConnectionInfo&, ZEPCurlCommon::HttpResponse*)>;
    struct Kind {
        const char* name;
        const char* path;
        const char* method;  // the custom method the transfer sets, "" for none
        Call call;
    };
    // The order matters: the n-th recorded transfer is compared with the n-th entry here.
    const std::vector<Kind> kinds = {
        {"GET", "/k/get", "",
         [&](auto& t, auto* r) { return ZEPCurlCommon::GetURL(t, headers, r); }},
        {"POST", "/k/post", "POST",
         [&](auto& t, auto* r) { return ZEPCurlCommon::PostURL(t, "{}", headers, r); }},
        {"PATCH", "/k/patch", "PATCH",
         [&](auto& t, auto* r) { return ZEPCurlCommon::PatchURL(t, "{}", headers, r); }},
        {"DELETE", "/k/delete", "DELETE",
         [&](auto& t, auto* r) { return ZEPCurlCommon::DeleteURL(t, headers, r); }},
        {"multipart upload", "/k/multipart", "",
         [&](auto& t, auto* r) {
             return ZEPCurlCommon::FileUpload(t, package.c_str(), ZEPCurlCommon::HeaderMap(), r);
         }},
        {"raw-body upload", "/k/raw", "",
         [&](auto& t, auto* r) {
             return ZEPCurlCommon::FileUploadForPostData(t, package.c_str(),
                                                         ZEPCurlCommon::HeaderMap(), r);
         }},
    };
    for (const Kind& kind : kinds) {
        ZEPCurlCommon::HttpResponse response;
        EXPECT_EQ(kind.call(Target(kind.path), &response), ZEP_SUCCESS) << kind.name;
    }

    const std::vector<RecordedTransfer> performed = RecordedTransfers(recordPath);
    // Each call must perform exactly one transfer; the indexing below relies on equal sizes.
    ASSERT_EQ(performed.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i].name);
        const RecordedTransfer& t = performed[i];
        EXPECT_EQ(t.url, "https://127.0.0.1" + std::string(kinds[i].path));
        EXPECT_EQ(t.method, kinds[i].method);
        // A connection gets 30 seconds to come up, and a transfer is given up once it stays below
        // 1 byte per second for 120 seconds.
        const std::map<int, long long> expected = {
            {CURLOPT_CONNECTTIMEOUT, 30},
            {CURLOPT_LOW_SPEED_LIMIT, 1},
            {CURLOPT_LOW_SPEED_TIME, 120},
            // The answer headers are looked up by their exact names, as
            // HTTP/1.1 sends them (HTTP/2 sends them in lower case).
            {CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1},
        };
        for (const auto& option : expected) {
            auto it = t.numbers.find(option.first);
            ASSERT_NE(it, t.numbers.end()) << "option " << option.first << " not set";
            EXPECT_EQ(it->second, option.second) << "option " << option.first;
        }
        // No cap on the whole transfer: a large package on a slow link is not cut.
        EXPECT_EQ(t.numbers.count(CURLOPT_TIMEOUT), 0u);
        // Seconds and milliseconds are separate options in libcurl, and either one would cap the
        // transfer.
        EXPECT_EQ(t.numbers.count(CURLOPT_TIMEOUT_MS), 0u);
    }
    // Counted on the server's side: no kind sent an additional request, such as a followed
    // redirect, within its one perform.
    EXPECT_EQ(server->RequestCount(), kinds.size());
}

}  // namespace
