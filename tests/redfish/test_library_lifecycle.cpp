// Library entry and life cycle: Initialize and Finalize, the libcurl
// loader, the host-OS query, and the rules shared by the factories.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "ZEPCurlCommon.h"
#include "ZEPFactorySupport.h"
#include "simbmc/controller.h"
#include "simhost.h"
#include "test_paths.h"
#include "zep_platform.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

// ---- name resolution as the library sees it ---------------------------------
// Records every getaddrinfo call and forwards it. Scripted names:
// "unix-socket.test" resolves to an AF_UNIX address (a family the
// connection check must refuse); "unix-first.test" to an AF_UNIX address
// followed by an IPv4 one, and "six-first.test" to an IPv6 address followed
// by an IPv4 one (only the first address counts).
namespace {
// The three vectors run in parallel: index i in each describes the same getaddrinfo call. Every
// push happens under the mutex, so a call from any thread adds one complete entry.
struct ResolverLog {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<addrinfo> hints;
    std::vector<bool> serviceGiven;
};
ResolverLog& resolverLog()
{
    // Created on first use and never deleted, so a lookup made before this file's globals are set
    // up, or late during process exit, still finds a live log.
    static ResolverLog* log = new ResolverLog();
    return *log;
}
const char* const kUnixHost = "unix-socket.test";
const char* const kUnixFirstHost = "unix-first.test";
const char* const kSixFirstHost = "six-first.test";
// Marks the lists made here, which freeaddrinfo below gives back itself.
char scriptedMarker[] = "scripted";

// Builds the list from back to front so that it comes out in the order given: for {AF_UNIX,
// AF_INET} the AF_INET node is made first and the AF_UNIX node is then put ahead of it. calloc
// leaves ai_addr null and ai_addrlen 0, so these nodes carry a family but no address to connect
// to.
addrinfo* scriptedList(const std::vector<int>& families)
{
    addrinfo* head = nullptr;
    for (auto it = families.rbegin(); it != families.rend(); ++it) {
        auto* info = static_cast<addrinfo*>(calloc(1, sizeof(addrinfo)));
        info->ai_family = *it;
        info->ai_socktype = SOCK_STREAM;
        info->ai_protocol = IPPROTO_TCP;
        info->ai_canonname = scriptedMarker;
        info->ai_next = head;
        head = info;
    }
    return head;
}
}  // namespace

// Defined in the test program under the C library's own name, so calls bound to this symbol arrive
// here first. A scripted name is answered without looking at the hints or the service; everything
// else goes to the real resolver with its arguments unchanged.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result)
{
    {
        // The inner block ends the lock before any real lookup, which may be slow, and before the
        // caller gets its result and goes on to read the log.
        std::lock_guard<std::mutex> guard(resolverLog().mutex);
        resolverLog().names.push_back(node ? node : "");
        // Null hints are recorded as an all-zero record and a null node as an empty name, so the
        // log cannot tell these from a caller that passed such values itself.
        resolverLog().hints.push_back(hints ? *hints : addrinfo{});
        resolverLog().serviceGiven.push_back(service != nullptr);
    }
    const std::pair<const char*, std::vector<int>> scripted[] = {
        {kUnixHost, {AF_UNIX}},
        {kUnixFirstHost, {AF_UNIX, AF_INET}},
        {kSixFirstHost, {AF_INET6, AF_INET}},
    };
    for (const auto& entry : scripted) {
        if (node != nullptr && std::strcmp(node, entry.first) == 0) {
            *result = scriptedList(entry.second);
            return 0;
        }
    }
    using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    // RTLD_NEXT finds the definition that follows this one in the search order. Calling
    // getaddrinfo by name would only re-enter this function.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, result);
}

extern "C" void freeaddrinfo(struct addrinfo* list)
{
    // The test compares the pointer, not the text, so a real list whose canonical name happened to
    // read "scripted" would still go to the real function. Looking at the head is enough because
    // scriptedList marks each node it makes. The nodes came from calloc and must go back through
    // free; the marker is a static array and is not freed.
    if (list != nullptr && list->ai_canonname == scriptedMarker) {
        while (list != nullptr) {
            // The link has to be read before its node is freed.
            addrinfo* next = list->ai_next;
            free(list);
            list = next;
        }
        return;
    }
    using Fn = void (*)(struct addrinfo*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "freeaddrinfo"));
    real(list);
}

namespace {

std::string LogPath()
{
    return simhost::Path("debug.log");
}

std::vector<std::string> LogLines()
{
    return simhost::ReadLines(LogPath());
}

// The message part of each log line ("[stamp] : <name>:<line>: message").
std::vector<std::string> LogMessages()
{
    static const std::regex pattern(R"(^\[[^\]]*\] : *[^:]*: *[0-9]+: (.*)$)");
    std::vector<std::string> messages;
    for (const std::string& line : LogLines()) {
        std::smatch m;
        // A line that does not fit the pattern is kept whole rather than dropped, so an unexpected
        // line still counts in the size checks and shows up in list comparisons. "[stamp] :
        // a.cpp:12: hello" becomes "hello".
        messages.push_back(std::regex_match(line, m, pattern) ? m[1].str() : line);
    }
    return messages;
}

// Compares whole messages; a message that merely contains the text does not count.
bool Logged(const std::string& message)
{
    auto messages = LogMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

int Init(const std::string& path)
{
    // The parameter borrows the string's buffer, which stays valid for the whole of the call
    // below.
    ZEPRedfishLibInitParam param = {path.c_str()};
    return API_ZEP_REDFISH::Initialize(param);
}

// The file of this machine's libcurl.
std::string MachineCurlFile()
{
    // The handle is left open, so the library stays mapped and the file name that dladdr points to
    // is still valid when it is copied into the result.
    void* handle = dlopen("libcurl.so.4", RTLD_NOW);
    if (handle == nullptr) return "";
    Dl_info info = {};
    if (dladdr(dlsym(handle, "curl_easy_init"), &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

// ldconfig answering with a cache listing whose first entry is |name|.
void FakeLdconfig(const std::string& name, int status = 0)
{
    // The name is followed by a blank, which is where the loader cuts it off. The second entry has
    // a different name, so a loader that took the last line would be noticed.
    simhost::FakeTool(
        "ldconfig", {status},
        "\t" + name + " (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/" + name +
            "\n\tlibcurl.so (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libcurl.so\n");
}

std::string StubDir()
{
    return TestBinaryDir() + "/tests/extra-curlstub";
}

// The name has to contain "libcurl.so", or the grep in the loader's command would filter the entry
// out.
const char* const kStubName = "libcurl.so.0-noformfree";

// Asks through the same check the factories use. The scope holds the library mutex while it lives,
// so this must not be called by a thread that already has a scope open. The null name keeps the
// question out of the log, whose lines the tests count.
bool LibraryInitialized()
{
    ZEPFactoryScope scope(nullptr);
    int dummy = 0;
    // With a valid out-pointer, the library's state is what decides the answer.
    return scope.CheckCall(&dummy) == ZEP_SUCCESS;
}

}  // namespace

// ---- Initialize and Finalize ---------------------------------------------------

TEST(LibraryLifecycle, InitializeFindsTheMachinesCurlWithoutConfiguration)
{
    // No ldconfig is faked here, so the name comes from the machine's own listing and only its
    // beginning can be checked.
    ASSERT_EQ(Init(LogPath()), ZEP_SUCCESS);
    EXPECT_TRUE(LibraryInitialized());
    auto messages = LogMessages();
    ASSERT_FALSE(messages.empty());
    // The loader's line is the first line of a fresh log.
    EXPECT_EQ(messages[0].rfind("CURL_LIB_NAME = libcurl.so", 0), 0u) << messages[0];
    EXPECT_EQ(messages.size(), 1u);
}

TEST(LibraryLifecycle, SecondInitializeIsRejectedWithoutEffect)
{
    FakeLdconfig("libcurl.so.4");
    simhost::WriteFile(LogPath(), "stale line\n");
    ASSERT_EQ(Init(LogPath()), ZEP_SUCCESS);
    // Keeps the full lines with their stamps, so the comparison after the second call also notices
    // a log that was truncated and written again.
    const auto first = LogLines();
    ASSERT_EQ(first.size(), 1u);  // truncated, then the loader's line
    EXPECT_TRUE(Logged("CURL_LIB_NAME = libcurl.so.4"));

    // A different path is used so that a wrongly opened log would show up as a new file.
    EXPECT_EQ(Init(simhost::Path("second.log")), ZEP_ERR_GENERIC);
    EXPECT_EQ(LogLines(), first);                                      // nothing logged
    EXPECT_EQ(access(simhost::Path("second.log").c_str(), F_OK), -1);  // not opened
    EXPECT_EQ(simhost::ToolCalls("ldconfig").size(), 1u);              // libcurl not reloaded
    EXPECT_TRUE(LibraryInitialized());
}

TEST(LibraryLifecycle, FinalizeBeforeInitializeAndCycles)
{
    FakeLdconfig("libcurl.so.4");
    EXPECT_EQ(API_ZEP_REDFISH::Finalize(), ZEP_SUCCESS);
    EXPECT_FALSE(LibraryInitialized());

    ASSERT_EQ(Init(LogPath()), ZEP_SUCCESS);
    EXPECT_EQ(API_ZEP_REDFISH::Finalize(), ZEP_SUCCESS);
    EXPECT_FALSE(LibraryInitialized());
    // Finalize may be repeated: with nothing left to close it still reports success, as it did
    // before the first Initialize.
    EXPECT_EQ(API_ZEP_REDFISH::Finalize(), ZEP_SUCCESS);

    // A new cycle loads libcurl again and keeps the log opened first.
    ASSERT_EQ(Init(simhost::Path("other.log")), ZEP_SUCCESS);
    EXPECT_TRUE(LibraryInitialized());
    EXPECT_EQ(simhost::ToolCalls("ldconfig").size(), 2u);
    EXPECT_EQ(access(simhost::Path("other.log").c_str(), F_OK), -1);
    auto messages = LogMessages();
    // Both cycles write to the first file, one loader line each. A log reopened and truncated by
    // the second cycle would hold only one.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "CURL_LIB_NAME = libcurl.so.4"), 2);
}

TEST(LibraryLifecycle, EmptyOrNullLogPathRunsWithoutLog)
{
    // The cast gives both elements the type const char*; a bare nullptr would leave the list
    // without a common type.
    for (const char* path : {"", static_cast<const char*>(nullptr)}) {
        // Filled in directly because Init takes a std::string, which cannot be built from a null
        // pointer.
        ZEPRedfishLibInitParam param = {path};
        ASSERT_EQ(API_ZEP_REDFISH::Initialize(param), ZEP_SUCCESS);
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "goes nowhere");
        ASSERT_EQ(API_ZEP_REDFISH::Finalize(), ZEP_SUCCESS);
    }
    // The log is still closed: a later path opens it.
    ASSERT_EQ(Init(LogPath()), ZEP_SUCCESS);
    auto messages = LogMessages();
    // Only the last Initialize left a line, so neither the "goes nowhere" message nor the two
    // earlier loader lines were held back and written later.
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(messages[0].rfind("CURL_LIB_NAME = ", 0), 0u);
}

// ---- the libcurl loader ----------------------------------------------------------

TEST(CurlLoader, NameIsTheFirstPieceOfLdconfigOutput)
{
    // A library known only under the name ldconfig reports.
    const std::string curl = MachineCurlFile();
    ASSERT_FALSE(curl.empty());
    simhost::MakeDirs(simhost::Path("lib"));
    ASSERT_EQ(symlink(curl.c_str(), simhost::Path("lib/libcurl.so.99").c_str()), 0);
    // Must come before Init, since the linked name can be found only through this directory.
    simhost::AddLibrarySearchDir(simhost::Path("lib"));
    FakeLdconfig("libcurl.so.99");

    ASSERT_EQ(Init(LogPath()), ZEP_SUCCESS);
    // Checks two things at once: ldconfig ran exactly once, and its only argument was -p.
    EXPECT_EQ(simhost::ToolCalls("ldconfig"), std::vector<std::string>{"-p"});
    auto messages = LogMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "CURL_LIB_NAME = libcurl.so.99");
}

TEST(CurlLoader, LibCurlNameFromOutputShapes)
{
    // Opens the log directly, because these tests call the loader's helpers without going through
    // Initialize.
    CLogger::GetInstance()->Initialize(LogPath());
    const std::string wide(150, 'x');
    // Each output first passes through grep, which drops lines without "libcurl.so"; the name then
    // runs up to the first blank, with tabs and line ends removed. In the last case the second
    // wide line is filtered out and the name is 150 + 12 = 162 characters long.
    struct Case {
        std::string output;
        std::string name;
    } cases[] = {
        {"\tlibcurl.so.4 (libc6,x86-64) => /lib/libcurl.so.4\n", "libcurl.so.4"},
        // No blank at all: the whole output without its white space.
        {"\tlibcurl.so.4\n\tlibcurl.so\n", "libcurl.so.4libcurl.so"},
        // A leading blank gives the empty name.
        {" libcurl.so.4 x\n", ""},
        // A first line longer than one read chunk is read whole.
        {"\t" + wide + "libcurl.so.4 (libc6)\n" + wide + "\n", wide + "libcurl.so.4"},
    };
    for (const Case& c : cases) {
        simhost::FakeTool("ldconfig", {0}, c.output);
        EXPECT_EQ(ZEPCurlCommon::getCurlLibName(), c.name) << c.output;
    }
    // All these commands ended with status 0, and even the one that gave an empty name is not
    // reported as a failure.
    EXPECT_TRUE(LogLines().empty());
}

TEST(CurlLoader, FailingPipeGivesEmptyNameAndItsStatus)
{
    CLogger::GetInstance()->Initialize(LogPath());
    // ldconfig fails and prints nothing, so grep exits 1: the pipe's status.
    simhost::FakeTool("ldconfig", {1}, "");
    EXPECT_EQ(ZEPCurlCommon::getCurlLibName(), "");
    // The number is the raw wait status, which holds the exit code in its upper byte: exit 1 gives
    // 1 * 256 = 256.
    EXPECT_TRUE(Logged("ldconfig -p | grep libcurl.so :Failed(256)"));

    // A listing without any libcurl line.
    simhost::FakeTool("ldconfig", {0}, "\tlibm.so.6 (libc6,x86-64) => /lib/libm.so.6\n");
    // Here ldconfig succeeds, but grep matches nothing and the result is again the empty name.
    EXPECT_EQ(ZEPCurlCommon::getCurlLibName(), "");
    // executeCommand returns the output as it is, inner blank included; the cutting at blanks
    // belongs to getCurlLibName.
    EXPECT_EQ(ZEPCurlCommon::executeCommand("printf 'a b'"), "a b");
    // Output already read is thrown away when the command fails. Exit 3 appears in the log as 3 *
    // 256 = 768.
    EXPECT_EQ(ZEPCurlCommon::executeCommand("printf 'partial'; exit 3"), "");
    EXPECT_TRUE(Logged("printf 'partial'; exit 3 :Failed(768)"));
}

// Sets PATH, unless |path| is null, and restores it when it goes out of
// scope.
class PathScope {
public:
    explicit PathScope(const char* path) : m_saved(getenv("PATH"))
    {
        if (path != nullptr) setenv("PATH", path, 1);
    }
    ~PathScope() { setenv("PATH", m_saved.c_str(), 1); }

private:
    std::string m_saved;
};

TEST(CurlLoader, NoNameFromLdconfigLoadsTheBuiltSoname)
{
    struct Case {
        const char* what;
        const char* path;  // PATH while Initialize runs; null keeps the sandbox's
        const char* ldconfigOutput;
    } cases[] = {
        // A plain user's PATH on Debian: ldconfig lives in /sbin, outside it,
        // and no fake tool comes first.
        {"plain user's PATH", "/usr/bin:/bin", nullptr},
        {"listing without libcurl", nullptr, "\tlibm.so.6 (libc6,x86-64) => /lib/libm.so.6\n"},
    };
    ASSERT_EQ(access("/sbin/ldconfig", X_OK), 0);
    ASSERT_EQ(access("/usr/bin/ldconfig", F_OK), -1);
    ASSERT_EQ(access("/bin/ldconfig", F_OK), -1);
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    ZEPRedfishSocketInfo socket{};
    socket.addressFamily = AF_INET;
    socket.port = bmc.Port();
    socket.host = "127.0.0.1";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ldconfigOutput != nullptr) simhost::FakeTool("ldconfig", {0}, c.ldconfigOutput);
        const size_t before = LogMessages().size();
        {
            PathScope path(c.path);
            ASSERT_EQ(Init(LogPath()), ZEP_SUCCESS);
        }
        const auto messages = LogMessages();
        EXPECT_EQ(
            std::vector<std::string>(messages.begin() + before, messages.end()),
            (std::vector<std::string>{"ldconfig -p | grep libcurl.so :Failed(256)",
                                      "ldconfig gave no libcurl name; loading libcurl.so.4 instead",
                                      "CURL_LIB_NAME = libcurl.so.4"}));
        EXPECT_TRUE(LibraryInitialized());

        IZEPRedfishBasicAuthMethod* rawMethod = nullptr;
        ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishBasicAuthIF("root", "calvin", &rawMethod),
                  ZEP_SUCCESS);
        std::unique_ptr<IZEPRedfishBasicAuthMethod> method(rawMethod);
        const ZEPRedfishAuthentication auth = {ZEP_AUTH_BASIC, method.get()};
        ZEPCurlCommon::HttpResponse response;
        EXPECT_EQ(ZEPCurlCommon::GetURL(
                      ZEPCurlCommon::CreateConnectionInfo(socket, simbmc::kManagerPath, "", auth),
                      {}, &response),
                  ZEP_SUCCESS);
        EXPECT_EQ(response.httpStatus, 200);
        EXPECT_NE(response.body, nullptr);
        response.Release();
        ASSERT_EQ(API_ZEP_REDFISH::Finalize(), ZEP_SUCCESS);
    }
    EXPECT_EQ(bmc.Count("GET", simbmc::kManagerPath), 2u);
}

TEST(CurlLoader, UnloadableLibraryGivesE001)
{
    FakeLdconfig("libcurl.so.404");
    EXPECT_EQ(Init(LogPath()), ZEP_ERR_CURL_LOAD);
    EXPECT_FALSE(LibraryInitialized());
    // The name is logged before the load is tried, so a failed load still shows which library was
    // wanted.
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"CURL_LIB_NAME = libcurl.so.404",
                                                       "Unable to load library = libcurl.so.404"}));
}

TEST(CurlLoader, LibraryWithoutFormfreeFailsAndInitializeCanBeRepeated)
{
    simhost::AddLibrarySearchDir(StubDir());
    FakeLdconfig(kStubName);
    EXPECT_EQ(Init(LogPath()), ZEP_ERR_CURL_LOAD);
    EXPECT_FALSE(LibraryInitialized());
    // There is no "Unable to load library" line: the stub itself loads, and the failure comes from
    // looking up a function in it.
    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{std::string("CURL_LIB_NAME = ") + kStubName,
                                        "Unable to Get Address of function = curl_formfree"}));

    // Repeated once the real library is found.
    FakeLdconfig("libcurl.so.4");
    // The failed attempt left the library uninitialised, so this call is not turned away as a
    // second Initialize would be.
    EXPECT_EQ(Init(LogPath()), ZEP_SUCCESS);
    EXPECT_TRUE(LibraryInitialized());
}

TEST(CurlLoader, AFailedFirstLoadLeavesNoTableToTransferWith)
{
    // Resolved half-way: none of the stand-in's entry points is used.
    simhost::AddLibrarySearchDir(StubDir());
    FakeLdconfig(kStubName);
    ASSERT_EQ(Init(LogPath()), ZEP_ERR_CURL_LOAD);

    ZEPCurlCommon::ConnectionInfo target;
    target.url = "https://127.0.0.1:1/redfish/v1";
    ZEPCurlCommon::HttpResponse response;
    EXPECT_EQ(ZEPCurlCommon::GetURL(target, {}, &response), ZEP_ERR_GENERIC);
    EXPECT_TRUE(Logged("CURL Init Failed"));
    EXPECT_TRUE(Logged("localGetURL Ret Value = 57344"));
    EXPECT_EQ(response.body, nullptr);
    EXPECT_EQ(response.httpStatus, -1);
}

TEST(CurlLoader, AFailedReloadKeepsTheTableInUse)
{
    FakeLdconfig("libcurl.so.4");
    ASSERT_EQ(Init(LogPath()), ZEP_SUCCESS);
    ASSERT_EQ(API_ZEP_REDFISH::Finalize(), ZEP_SUCCESS);
    simhost::AddLibrarySearchDir(StubDir());
    FakeLdconfig(kStubName);
    ASSERT_EQ(Init(LogPath()), ZEP_ERR_CURL_LOAD);
    EXPECT_FALSE(LibraryInitialized());

    // The transfer runs on the first library: the refused connection is
    // libcurl's answer (0xC007), not a missing handle.
    ZEPCurlCommon::ConnectionInfo target;
    target.url = "https://127.0.0.1:1/redfish/v1";
    ZEPCurlCommon::HttpResponse response;
    EXPECT_EQ(ZEPCurlCommon::GetURL(target, {}, &response), 0xC007);
    EXPECT_FALSE(Logged("CURL Init Failed"));
    EXPECT_TRUE(Logged("curl error code for conversion = 7"));
    EXPECT_EQ(response.body, nullptr);
    EXPECT_EQ(response.httpStatus, -1);
}

TEST(CurlLoader, EsxiLoadsTheFixedPathWithoutLdconfig)
{
    simhost::SetSystemName("VMkernel");
    // A usable name is on offer here, so a loader that consulted ldconfig would succeed where this
    // test expects a failure.
    FakeLdconfig("libcurl.so.4");
    EXPECT_EQ(Init(LogPath()), ZEP_ERR_CURL_LOAD);
    // The missing file is logged, yet the load is still attempted and fails by itself. The
    // messages give the path as the library knows it, without the simulated host's directory.
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "CLinuxImpl::IsFileExistsAbs() File name /lib64/libcurl.so.4 "
                                 "doesnt exist",
                                 "CURL_LIB_NAME = /lib64/libcurl.so.4",
                                 "Unable to load library = /lib64/libcurl.so.4"}));

    const std::string curl = MachineCurlFile();
    ASSERT_FALSE(curl.empty());
    // HostPath gives the place where the simulated host keeps its /lib64, so the machine's own
    // directory is not touched.
    simhost::MakeDirs(simhost::HostPath("/lib64"));
    ASSERT_EQ(symlink(curl.c_str(), simhost::HostPath("/lib64/libcurl.so.4").c_str()), 0);
    EXPECT_EQ(Init(LogPath()), ZEP_SUCCESS);
    EXPECT_TRUE(simhost::ToolCalls("ldconfig").empty());
}

// ---- host-OS query -------------------------------------------------------------------

TEST(HostOSQuery, AnswerIsFixedByTheFirstQuery)
{
    // The answer comes from the first name alone. The match ignores case, as "vmKERNEL" shows, and
    // needs the whole name, as "VMkernel2" shows.
    struct Case {
        const char* first;
        const char* later;
        bool esxi;
    } cases[] = {
        {"VMkernel", "Linux", true},
        {"vmKERNEL", "Linux", true},
        {"Linux", "VMkernel", false},
        {"VMkernel2", "VMkernel", false},
    };
    for (const Case& c : cases) {
        // Each case needs a process that has not asked yet.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            simhost::SetSystemName(c.first);
            bool ok = ZEPSingletonQueryHostOS::GetInstance()->IsESXiKernel() == c.esxi;
            // From here on the system name disagrees with the first answer, so a query that looked
            // again would give itself away.
            simhost::SetSystemName(c.later);
            for (int i = 0; i < 3; ++i)
                ok = ok && ZEPSingletonQueryHostOS::GetInstance()->IsESXiKernel() == c.esxi;
            // One GetInstance call before the name changed and three in the loop make 4.
            ok = ok && ZEPSingletonQueryHostOS::m_iHostOSFuncCall == 4;
            // _exit skips the exit handlers and buffers inherited from the test runner. The exit
            // code is all that reaches the parent, which is why the child collects its checks in a
            // flag instead of using test macros.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // WIFEXITED is asked first, so a child killed by a signal counts as a failure too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.first;
    }
}

TEST(HostOSQuery, ReleaseDeletesTheInstanceButNotTheCount)
{
    ZEPSingletonQueryHostOS* first = ZEPSingletonQueryHostOS::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ZEPSingletonQueryHostOS::m_pSingletonQueryHostOS, first);
    EXPECT_EQ(ZEPSingletonQueryHostOS::GetInstance(), first);
    ZEPSingletonQueryHostOS::Release();
    EXPECT_EQ(ZEPSingletonQueryHostOS::m_pSingletonQueryHostOS, nullptr);
    // A second Release finds no instance and has to leave things as they are.
    ZEPSingletonQueryHostOS::Release();
    EXPECT_NE(ZEPSingletonQueryHostOS::GetInstance(), nullptr);
    // The count goes up with each GetInstance call, even when the instance already exists and no
    // question is put to it: two calls before the release and one after make 3. The exact number
    // holds only if nothing in this process has asked before.
    EXPECT_EQ(ZEPSingletonQueryHostOS::m_iHostOSFuncCall, 3);
}

TEST(HostOSQuery, InitializeMakesTheFirstQuery)
{
    FakeLdconfig("libcurl.so.4");
    ASSERT_EQ(Init(LogPath()), ZEP_SUCCESS);
    // Read before the GetInstance call below, which would raise the count to 2.
    EXPECT_EQ(ZEPSingletonQueryHostOS::m_iHostOSFuncCall, 1);
    simhost::SetSystemName("VMkernel");
    EXPECT_FALSE(ZEPSingletonQueryHostOS::GetInstance()->IsESXiKernel());
}

// ---- factory rules --------------------------------------------------------------------

TEST(FactoryRules, StateAndOutPointerChecksWithResultLine)
{
    CLogger::GetInstance()->Initialize(LogPath());
    {
        // The block matters: the scope holds the library mutex, and the Init that follows needs
        // the same mutex, so the scope has to end first.
        ZEPFactoryScope scope("CreateRedfishSystemInfoIF");
        // Not initialised comes first, whatever the out-pointer.
        EXPECT_EQ(scope.CheckCall(nullptr), ZEP_ERR_NOT_INITIALIZED);
        void* out = nullptr;
        // Result hands its code back unchanged and logs it in decimal after the factory's name;
        // 57354 is 0xE00A.
        EXPECT_EQ(scope.Result(__FILE__, __LINE__, scope.CheckCall(&out)), ZEP_ERR_NOT_INITIALIZED);
    }
    EXPECT_TRUE(Logged("CreateRedfishSystemInfoIF Ret Code = 57354"));

    FakeLdconfig("libcurl.so.4");
    ASSERT_EQ(Init(LogPath()), ZEP_SUCCESS);
    {
        ZEPFactoryScope scope("CreateRedfishInventoryIF");
        EXPECT_EQ(scope.Result(__FILE__, __LINE__, scope.CheckCall(nullptr)), ZEP_ERR_INVALID_ARG);
        void* out = nullptr;
        EXPECT_EQ(scope.CheckCall(&out), ZEP_SUCCESS);
    }
    EXPECT_TRUE(Logged("CreateRedfishInventoryIF Ret Code = 57355"));

    // A factory without a result line.
    const size_t before = LogLines().size();
    {
        ZEPFactoryScope scope(nullptr);
        // An arbitrary number shows that the code passes through even when no line is written.
        EXPECT_EQ(scope.Result(__FILE__, __LINE__, 7), 7);
    }
    EXPECT_EQ(LogLines().size(), before);
}

TEST(FactoryRules, ScopeHoldsTheLibraryMutex)
{
    FakeLdconfig("libcurl.so.4");
    std::atomic<bool> done(false);
    std::atomic<int> rc(-1);
    // Declared outside the block so that it can be joined after the scope has ended. Joining
    // inside would wait for ever, since the thread needs the mutex the scope holds.
    std::thread other;
    {
        ZEPFactoryScope scope("CreateRedfishUpdateIF");
        // EBUSY for the very thread that holds the lock also shows that the mutex is not
        // recursive: a nested scope on one thread would not get through.
        EXPECT_EQ(pthread_mutex_trylock(&ZEP_redfish_api_pthread_mutex), EBUSY);
        // Initialize from another thread waits until the factory has ended.
        other = std::thread([&] {
            rc = Init(LogPath());
            done = true;
        });
        // Gives the other thread time to reach the lock. A slow start can only let the next check
        // pass too easily; it cannot make it fail.
        usleep(300 * 1000);
        EXPECT_FALSE(done);
    }
    other.join();
    EXPECT_EQ(rc, ZEP_SUCCESS);
    // The successful trylock takes the mutex, so it has to be given back at once.
    ASSERT_EQ(pthread_mutex_trylock(&ZEP_redfish_api_pthread_mutex), 0);
    pthread_mutex_unlock(&ZEP_redfish_api_pthread_mutex);
}

namespace {

// Provides a non-null method pointer; the connection test compares only its address.
struct NullBasic : IZEPRedfishBasicAuthMethod {
    std::string GetUsername() override { return "u"; }
    std::string GetPassword() override { return "p"; }
};

ZEPRedfishConnection MakeConnection(const std::string& host, int family, void* method)
{
    // Static because the connection stores just a pointer to it, which has to outlive this
    // function. All connections made here share the one record.
    static ZEPRedfishUpdateOptions options = {false, 300, 30, 1800, 10, 1};
    ZEPRedfishConnection c;
    c.socket.addressFamily = family;
    c.socket.port = 8443;
    c.socket.host = host;
    c.socket.secondText = "second";
    c.authentication.kind = 7;  // the kind is not tested
    c.authentication.method = method;
    c.options = &options;
    return c;
}

}  // namespace

TEST(ConnectionCheck, CasesInOrder)
{
    NullBasic method;
    // Whichever family this machine's resolver lists first for localhost.
    int localhostFamily = AF_UNSPEC;
    {
        addrinfo hints = {};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* list = nullptr;
        // This lookup passes through the recording function above as well, and uses the same hints
        // as the library, so both see the same first answer.
        ASSERT_EQ(getaddrinfo("localhost", nullptr, &hints, &list), 0);
        localhostFamily = list->ai_family;
        freeaddrinfo(list);
    }
    // The family given is deliberately wrong in most cases, so that a replaced value can be told
    // from one left alone. It is replaced only when the first address is IPv4 or IPv6: "::1" given
    // as AF_INET ends as AF_INET6, while a refused or failed lookup keeps what the caller set.
    struct Case {
        const char* host;
        int family;
        void* method;
        int rc;
        int resolvedFamily;  // family of the copy afterwards
        bool resolves;       // getaddrinfo was asked
    } cases[] = {
        {"127.0.0.1", AF_INET6, &method, ZEP_SUCCESS, AF_INET, true},
        {"::1", AF_INET, &method, ZEP_SUCCESS, AF_INET6, true},
        // A name: the family of the system resolver's first answer.
        {"localhost", 0, &method, ZEP_SUCCESS, localhostFamily, true},
        {"", AF_INET, &method, ZEP_ERR_INVALID_ARG, AF_INET, false},
        {"no-such-host.invalid", AF_INET, &method, ZEP_ERR_INVALID_ARG, AF_INET, true},
        {kUnixHost, AF_INET6, &method, ZEP_ERR_INVALID_ARG, AF_INET6, true},
        // Only the first address of the answer is looked at.
        {kUnixFirstHost, AF_INET6, &method, ZEP_ERR_INVALID_ARG, AF_INET6, true},
        {kSixFirstHost, AF_INET, &method, ZEP_SUCCESS, AF_INET6, true},
        // The null method is found only after the resolution, which has
        // already replaced the family.
        {"::1", AF_INET, nullptr, ZEP_ERR_INVALID_ARG, AF_INET6, true},
        {"no-such-host.invalid", AF_INET, nullptr, ZEP_ERR_INVALID_ARG, AF_INET, true},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, because the log keeps growing and already holds the localhost
        // lookup.
        const size_t before = resolverLog().names.size();
        const ZEPRedfishConnection in = MakeConnection(c.host, c.family, c.method);
        ZEPRedfishConnection copy;
        EXPECT_EQ(ZEPCheckConnection(in, copy), c.rc) << c.host;
        // The copy is filled in even when the check fails, so its fields are compared in the
        // failing cases too.
        EXPECT_EQ(copy.socket.addressFamily, c.resolvedFamily) << c.host;
        EXPECT_EQ(copy.socket.port, 8443);
        EXPECT_EQ(copy.socket.host, c.host);
        EXPECT_EQ(copy.socket.secondText, "second");
        EXPECT_EQ(copy.authentication.kind, 7);
        EXPECT_EQ(copy.authentication.method, c.method);
        EXPECT_EQ(copy.options, in.options);
        EXPECT_EQ(in.socket.addressFamily, c.family);  // the caller's record is not changed

        // Held to the end of this round and released before the next one, whose lookup takes the
        // same mutex.
        std::lock_guard<std::mutex> guard(resolverLog().mutex);
        // An empty host has to be refused without asking the resolver; the other cases ask exactly
        // once, with no second try after a failure.
        ASSERT_EQ(resolverLog().names.size(), before + (c.resolves ? 1 : 0)) << c.host;
        if (c.resolves) {
            EXPECT_EQ(resolverLog().names.back(), c.host);
            // No service is passed, so the port plays no part in the lookup.
            EXPECT_FALSE(resolverLog().serviceGiven.back());
            const addrinfo& hints = resolverLog().hints.back();
            EXPECT_EQ(hints.ai_family, AF_UNSPEC);
            // Written as plain numbers, 1 being SOCK_STREAM and 6 IPPROTO_TCP here, so the check
            // pins the values that actually reach the resolver.
            EXPECT_EQ(hints.ai_socktype, 1);
            EXPECT_EQ(hints.ai_protocol, 6);
            EXPECT_EQ(hints.ai_flags, 0);
        }
    }
}

// ---- reloading while objects read ----------------------------------------------

namespace {

const char* const kFirmwareVersion = "7.20.10.50";

// Reads the controller's firmware version over and over on its own thread
// through a system-information object with Basic authentication, which
// Finalize leaves usable, and counts the reads and the failed ones.
class Reader {
public:
    explicit Reader(IZEPRedfishSystemInfo* info) : info_(info), thread_([this] { Run(); }) {}
    ~Reader() { Stop(); }

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // Waits (real time) until |more| reads ended after this call.
    bool WaitForReads(int more)
    {
        const int target = reads_ + more;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (reads_ < target && std::chrono::steady_clock::now() < deadline) usleep(1000);
        return reads_ >= target;
    }

    int Reads() const { return reads_; }
    int Failures() const { return failures_; }
    int FirstFailure() const { return firstFailure_; }

private:
    void Run()
    {
        while (!stop_) {
            IZEPRedfishkMOTEInfo* raw = nullptr;
            const int rc = info_->GetkMOTEInfo(&raw);
            std::unique_ptr<IZEPRedfishkMOTEInfo> version(raw);
            if (rc != ZEP_SUCCESS || version == nullptr ||
                version->GetFirmwareVersion() != kFirmwareVersion) {
                if (failures_++ == 0) firstFailure_ = rc;
            }
            ++reads_;
        }
    }

    IZEPRedfishSystemInfo* info_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reads_{0};
    std::atomic<int> failures_{0};
    std::atomic<int> firstFailure_{0};
    std::thread thread_;
};

}  // namespace

TEST(ReloadWhileReading, NoReadFailsThroughCyclesAndFailedLoads)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    bmc.SetFirmwareVersion(kFirmwareVersion);
    FakeLdconfig("libcurl.so.4");
    ASSERT_EQ(Init(LogPath()), ZEP_SUCCESS);
    IZEPRedfishBasicAuthMethod* rawMethod = nullptr;
    ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishBasicAuthIF("root", "calvin", &rawMethod), ZEP_SUCCESS);
    std::unique_ptr<IZEPRedfishBasicAuthMethod> method(rawMethod);
    ZEPRedfishConnection connection{};
    connection.socket.addressFamily = AF_INET;
    connection.socket.port = bmc.Port();
    connection.socket.host = "127.0.0.1";
    connection.authentication.kind = ZEP_AUTH_BASIC;
    connection.authentication.method = method.get();
    IZEPRedfishSystemInfo* rawInfo = nullptr;
    ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishSystemInfoIF(connection, &rawInfo), ZEP_SUCCESS);
    std::unique_ptr<IZEPRedfishSystemInfo> info(rawInfo);
    simhost::AddLibrarySearchDir(StubDir());

    Reader reader(info.get());
    ASSERT_TRUE(reader.WaitForReads(1));
    // Good reloads, then a library that cannot be loaded and one that lacks
    // an entry point, each followed by reads while the library stays not
    // initialised, then good reloads again.
    struct Cycle {
        std::string library;
        int rc;
    };
    std::vector<Cycle> cycles;
    for (int i = 0; i < 20; ++i) cycles.push_back({"libcurl.so.4", ZEP_SUCCESS});
    cycles.push_back({"libcurl.so.404", ZEP_ERR_CURL_LOAD});
    cycles.push_back({kStubName, ZEP_ERR_CURL_LOAD});
    for (int i = 0; i < 20; ++i) cycles.push_back({"libcurl.so.4", ZEP_SUCCESS});
    for (const Cycle& cycle : cycles) {
        ASSERT_EQ(API_ZEP_REDFISH::Finalize(), ZEP_SUCCESS);
        FakeLdconfig(cycle.library);
        ASSERT_EQ(Init(LogPath()), cycle.rc) << cycle.library;
        EXPECT_EQ(LibraryInitialized(), cycle.rc == ZEP_SUCCESS) << cycle.library;
        ASSERT_TRUE(reader.WaitForReads(cycle.rc == ZEP_SUCCESS ? 1 : 3)) << cycle.library;
    }
    reader.Stop();

    EXPECT_EQ(reader.Failures(), 0)
        << "of " << reader.Reads() << " reads; first result " << reader.FirstFailure();
    EXPECT_FALSE(Logged("CURL Init Failed"));
    EXPECT_TRUE(Logged("Unable to load library = libcurl.so.404"));
    EXPECT_TRUE(Logged("Unable to Get Address of function = curl_formfree"));
    EXPECT_EQ(simhost::ToolCalls("ldconfig").size(), cycles.size() + 1);
    EXPECT_EQ(bmc.Count("GET", simbmc::kManagerPath), static_cast<size_t>(reader.Reads()));
}
