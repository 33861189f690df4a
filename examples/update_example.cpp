// How a firmware-update program uses libzepredfish to push a package to a
// server's management controller.
//
//   zep_update_example --host HOST [--port PORT]
//                      (--user USER --password-file FILE | --token)
//                      --package FILE [--log FILE]
//                      [--poll-interval SECONDS] [--max-wait SECONDS]
//                      [--apply-time 1|2]
//
// With --user the connection uses HTTP Basic authentication; the password
// is read from the first line of FILE (so that it never shows in the
// process list). With --token it uses token authentication: the library
// reads the controller's bearer token over the host's IPMI device before
// every request and asks the controller kind there, so the update takes
// the update path of the controller it finds (kMOTE: upload, install action, job;
// OpenBMC-based: apply time, push, task monitor). With Basic
// authentication every controller is taken for a kMOTE one. The program:
//   1. initialises the library with a debug log,
//   2. creates the authentication method and the inventory reader,
//   3. prints the controller's firmware inventory,
//   4. creates the update object and pushes the package,
//   5. follows the controller's job (or task) to its end,
//   6. prints the job message and the result code,
//   7. deletes what it created and finalises the library.
// It stops at the first step that fails: every later step would begin with
// the same requests, and a wrong password sent again counts as one more
// failed login towards the controller's lockout. Before each step that
// waits on the controller it says what it does and how long it may wait.
// The command line, the password file and the package (a readable regular
// file) are checked before anything is sent; --help anywhere on the
// command line prints the help.
// Exit status: 0 the update completed; 3 the job is scheduled (0xE00D: the
// controller runs it when the host restarts); 1 any other failure (the
// result code and what it means are printed); 2 bad usage, an unreadable
// password file or a package that is not a readable regular file: nothing
// was sent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zep_redfish.h>
#include <zep_redfish_services.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Arguments {
    std::string host;
    long port = 0;  // 0: the HTTPS default, 443
    std::string user;
    std::string passwordFile;
    std::string package;
    std::string log = "zepredfish-debug.log";
    int pollInterval = 10;
    int maxWait = 1800;
    int applyTime = 1;
    bool token = false;
};

// The library's transport gives up on a transfer that has not connected
// (TCP and TLS handshake) within 30 s, or that moves less than 1 byte/s for
// 120 s. A request to a controller that stops answering therefore ends
// after about 150 s at most; one that keeps moving, however slowly, is
// never cut, so a large upload on a slow link has no time limit.
constexpr int kConnectSeconds = 30;
constexpr int kSilentSeconds = 120;
constexpr int kRequestSeconds = kConnectSeconds + kSilentSeconds;
// The update factory reads the update service once for each of the three
// resources an update needs that it does not know yet: a read that fails
// is made three times.
constexpr int kUpdateServiceReads = 3;
// After an OpenBMC-based controller's task monitor, the task itself is read
// up to 5 times, 3 s apart.
constexpr int kTaskReads = 5;
constexpr int kTaskReadPause = 3;

void Usage(std::FILE* out, const char* program)
{
    std::fprintf(out,
                 "usage: %s --host HOST [--port PORT]\n"
                 "          (--user USER --password-file FILE | --token)\n"
                 "          --package FILE [--log FILE] [--poll-interval SECONDS]\n"
                 "          [--max-wait SECONDS] [--apply-time 1|2]\n",
                 program);
}

void Help(const char* program)
{
    Usage(stdout, program);
    std::printf(
        "Pushes an update package to a server's management controller over Redfish and\n"
        "follows the job (or task) the controller starts for it.\n"
        "  --host HOST              the controller's host name or address\n"
        "  --port PORT              its HTTPS port, 1 to 65535 (default 443)\n"
        "  --user USER              HTTP Basic authentication as USER (the controller is\n"
        "                           then taken for a kMOTE one)\n"
        "  --password-file FILE     the password: the first line of FILE\n"
        "  --token                  token authentication: the bearer token and the\n"
        "                           controller kind are read over the host's IPMI device\n"
        "  --package FILE           the update package\n"
        "  --log FILE               the library's debug log, replaced at each run\n"
        "                           (default zepredfish-debug.log in the current directory)\n"
        "  --poll-interval SECONDS  pause before each read of the job or task,\n"
        "                           1 to 86400 (default 10)\n"
        "  --max-wait SECONDS       how long the job or task is followed: max-wait divided\n"
        "                           by poll-interval reads, at least one;\n"
        "                           1 to 2147483647 (default 1800)\n"
        "  --apply-time 1|2         when an OpenBMC-based controller (--token) applies the\n"
        "                           package: 1 OnReset, at the next reset of the system\n"
        "                           (default); 2 Immediate, at once. No effect on a kMOTE\n"
        "                           controller, whose install request asks for NextReboot.\n"
        "Waits: each request gives up after about %d s without an answer (%d s to connect,\n"
        "then %d s with less than 1 byte/s); an upload that keeps moving has no time\n"
        "limit. Before each step that waits, the program says how long it may take.\n"
        "exit status: 0 completed, 3 scheduled for the next host restart (0xE00D),\n"
        "             1 other failure, 2 bad usage, an unreadable password file or a\n"
        "             package that is not a readable regular file (nothing was sent)\n",
        kRequestSeconds, kConnectSeconds, kSilentSeconds);
}

// A whole decimal number in [low, high]; no sign, blank or trailing text.
bool ParseNumber(const std::string& text, long low, long high, long& out)
{
    if (text.empty() || text.size() > 10) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < low || value > high) return false;
    out = value;
    return true;
}

bool WantsHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

bool TakesValue(const std::string& option)
{
    static const char* const kOptions[] = {"--host",          "--port",     "--user",
                                           "--password-file", "--package",  "--log",
                                           "--poll-interval", "--max-wait", "--apply-time"};
    for (const char* known : kOptions) {
        if (option == known) return true;
    }
    return false;
}

// Fills |args|; on a bad command line prints why and returns false.
bool ParseArguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--token") {
            args.token = true;
            continue;
        }
        if (!TakesValue(option)) {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", option.c_str());
            return false;
        }
        const std::string value = argv[++i];
        long number = 0;
        // Where a number is wanted: its option, the range, the target.
        struct {
            const char* name;
            long low;
            long high;
        } range = {nullptr, 0, 0};
        if (option == "--port")
            range = {"--port", 1, 65535};
        else if (option == "--poll-interval")
            range = {"--poll-interval", 1, 86400};
        else if (option == "--max-wait")
            range = {"--max-wait", 1, INT_MAX};
        else if (option == "--apply-time")
            range = {"--apply-time", 1, 2};
        if (range.name != nullptr && !ParseNumber(value, range.low, range.high, number)) {
            std::fprintf(stderr, "%s %s: not a whole number from %ld to %ld\n", range.name,
                         value.c_str(), range.low, range.high);
            return false;
        }

        if (option == "--host")
            args.host = value;
        else if (option == "--port")
            args.port = number;
        else if (option == "--user")
            args.user = value;
        else if (option == "--password-file")
            args.passwordFile = value;
        else if (option == "--package")
            args.package = value;
        else if (option == "--log")
            args.log = value;
        else if (option == "--poll-interval")
            args.pollInterval = static_cast<int>(number);
        else if (option == "--max-wait")
            args.maxWait = static_cast<int>(number);
        else if (option == "--apply-time")
            args.applyTime = static_cast<int>(number);
    }
    if (args.token) {
        if (args.host.empty() || args.package.empty()) {
            std::fprintf(stderr, "--host and --package are required\n");
            return false;
        }
        if (!args.user.empty() || !args.passwordFile.empty()) {
            std::fprintf(stderr, "--token takes no --user or --password-file\n");
            return false;
        }
        return true;
    }
    if (args.host.empty() || args.user.empty() || args.passwordFile.empty() ||
        args.package.empty()) {
        std::fprintf(stderr, "--host, --user, --password-file and --package are required\n");
        return false;
    }
    return true;
}

// Closes the descriptor it holds when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// The library sends only a readable regular file and refuses anything else
// with 0xE00B, but only once the controller has been asked for its update
// service. The same check here names the file and what is wrong with it
// before anything is sent. Returns false after printing why.
bool CheckPackage(const std::string& package)
{
    // Non-blocking, so that a FIFO without a writer cannot hold the program.
    const Descriptor file(::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info;
    if (file.Get() < 0 && errno == ENOENT) {
        std::fprintf(stderr, "package %s: no such file\n", package.c_str());
    } else if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0) {
        std::fprintf(stderr, "package %s cannot be read: %s\n", package.c_str(),
                     std::strerror(errno));
    } else if (S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "package %s is a directory\n", package.c_str());
    } else if (!S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "package %s is not a regular file\n", package.c_str());
    } else {
        return true;
    }
    return false;
}

bool ReadPassword(const std::string& file, std::string& password)
{
    std::ifstream in(file);
    if (!in) return false;
    std::getline(in, password);
    return true;
}

// What a failed transfer means (the library's code is 0xC000 OR libcurl's
// code), for the codes a controller, the network or the package can cause.
struct TransferFailure {
    int curlCode;
    const char* words;
};
const TransferFailure kTransferFailures[] = {
    {1, "this libcurl does not speak HTTPS"},
    {2, "libcurl could not start the transfer"},
    {3, "the controller's address does not make a valid URL"},
    {6, "the host name could not be resolved"},
    {7, "the connection was refused or the controller cannot be reached (no route)"},
    {8, "the controller's answer is not HTTP"},
    {18, "the answer ended before its announced length"},
    {23, "an answer was larger than the library keeps (64 MiB of body, 256 KiB of headers)"},
    {26, "the package could not be read"},
    {27, "out of memory"},
    {28, "time-out: no connection within 30 s, or less than 1 byte/s for 120 s"},
    {35, "the TLS handshake failed"},
    {42,
     "the package changed or could not be read while it was sent (rewritten, grown, "
     "shrunk or touched); send it again once nothing writes to it"},
    {47, "too many redirects"},
    {52, "the controller closed the connection without answering"},
    {55, "the controller hung up while the request was sent"},
    {56, "the connection broke while the answer was received"},
    {65, "a redirect needed the package sent again, which it cannot be"},
};

std::string Meaning(int code)
{
    switch (code) {
        case 0:
            return "update completed";
        case 0xE005:
            return "the update service could not be read or lacks what an update needs";
        case 0xE007:
            return "the job could not be read";
        case 0xE008:
            return "the job was still running when the wait ran out";
        case 0xE009:
            return "the job failed";
        case 0xE00A:
            return "library not initialised";
        case 0xE00B:
            return "invalid argument: a host that does not resolve, or a package that is not a "
                   "readable regular file";
        case 0xE00D:
            return "the job is scheduled: it runs when the host restarts";
        case 0xE00F:
            return "the host's IPMI device is not available (token authentication reads the "
                   "token over it)";
        case 0xE010:
            return "the controller does not hand out its token over IPMI";
        default:
            break;
    }
    if ((code & 0xF000) == 0xC000) {
        const int curlCode = code & 0xFFF;
        const std::string which = "libcurl error " + std::to_string(curlCode);
        for (const TransferFailure& failure : kTransferFailures) {
            if (failure.curlCode == curlCode)
                return std::string("the transfer failed: ") + failure.words + " (" + which + ")";
        }
        return "the transfer failed inside libcurl (" + which + ")";
    }
    if ((code & 0xF000) == 0xE000 && (code & 0xFFF) >= 100)
        return "the controller answered with an HTTP error (status in the low bits)";
    return "the update failed";
}

// 0xE005 hides the cause: the library reads the update service before it
// builds an inventory or update object, and every failure of that read
// gives the same code. The transport's debug-log lines tell them apart.
void ExplainServiceFailure(const std::string& log, bool logOpen)
{
    std::printf(
        "0xE005 can mean: a wrong user name or password (HTTP 401), a controller that cannot\n"
        "be reached (no route, connection refused, TLS failure, time-out), or a controller\n"
        "without the Redfish update service (HTTP 404) or without its inventory, upload or\n"
        "install resource. The cause is in the debug log, in the lines\n"
        "  \"http status code for conversion = N\"  the controller's HTTP status\n"
        "  \"curl error code for conversion = N\"   libcurl's error code (6 host not found,\n"
        "                                          7 connection refused, 28 time-out,\n"
        "                                          35 TLS handshake failed)\n");
    if (!logOpen) {
        std::printf("(this run wrote no debug log: see the warning above)\n");
        return;
    }
    std::ifstream in(log);
    std::string line;
    std::vector<std::string> causes;
    while (std::getline(in, line)) {
        if (line.find("http status code for conversion = ") == std::string::npos &&
            line.find("curl error code for conversion = ") == std::string::npos)
            continue;
        // The library may read the service more than once: the same cause
        // repeats.
        const std::string message = line.substr(line.find("] : ") + 1);
        if (causes.empty() || causes.back().substr(causes.back().find("] : ") + 1) != message)
            causes.push_back(line);
    }
    if (causes.empty()) return;
    std::printf("from %s:\n", log.c_str());
    const size_t first = causes.size() > 4 ? causes.size() - 4 : 0;
    for (size_t i = first; i < causes.size(); ++i) std::printf("  %s\n", causes[i].c_str());
}

// Opens the debug log's path for writing as the library will, without
// waiting: a FIFO that no program reads fails at once (ENXIO) instead of
// holding the program. The descriptor is kept until the library has opened
// the log, so a reader of a FIFO never sees every writer gone in between.
// Returns -1, after a warning, when the library will write no log.
int OpenLogProbe(const std::string& log)
{
    const int fd = ::open(log.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        std::fprintf(
            stderr, "warning: cannot open the debug log %s (%s); the library writes no log\n",
            log.c_str(), error == ENXIO ? "a FIFO that no program reads" : std::strerror(error));
    }
    return fd;
}

// Reads and prints the firmware inventory; returns 0, or the code of the
// factory or the read that failed.
int PrintInventory(const ZEPRedfishConnection& connection)
{
    std::printf(
        "reading the update service for the inventory: 1 request, up to about %d s if "
        "the controller stops answering\n",
        kRequestSeconds);
    IZEPRedfishSoftwareInventory* rawReader = nullptr;
    int rc = API_ZEP_REDFISH::CreateRedfishInventoryIF(connection, &rawReader);
    if (rc != 0) {
        std::printf("inventory reader not available: 0x%X\n", rc);
        return rc;
    }
    std::unique_ptr<IZEPRedfishSoftwareInventory> reader(rawReader);
    std::printf(
        "reading the firmware inventory: the list, then each component it names; each "
        "request up to about %d s if the controller stops answering\n",
        kRequestSeconds);
    IZEPRedfishInventoryResult* rawResult = nullptr;
    rc = reader->Inventory(&rawResult);
    std::unique_ptr<IZEPRedfishInventoryResult> result(rawResult);
    if (rc != 0 || !result) {
        std::printf("firmware inventory not readable: 0x%X\n", rc);
        return rc;
    }
    const std::vector<IZEPDeviceInfo*> devices = result->GetDeviceList();
    std::printf("firmware inventory (%zu installed components):\n", devices.size());
    for (const IZEPDeviceInfo* device : devices) {
        std::printf("  %-36s %-16s component %s, type %s\n", device->GetDisplayName().c_str(),
                    device->GetSoftwareVersion().c_str(), device->GetComponentId().c_str(),
                    device->GetComponentType().c_str());
    }
    return 0;
}

// How the job (or task) is followed, and how soon a controller that stops
// answering ends the update, as the library does it.
void PrintPolling(const Arguments& args)
{
    // max-wait / poll-interval reads, at least one, each after a pause of
    // the interval.
    const int reads = std::max(1, args.maxWait / args.pollInterval);
    const long long seconds = static_cast<long long>(reads) * args.pollInterval;
    const char* plural = reads == 1 ? "read" : "reads";
    if (!args.token) {
        // The kMOTE update path: any request left unanswered ends it.
        std::printf(
            "following the job: a read every %d s, at most %d %s (%lld s); a request left "
            "unanswered ends the update after about %d s\n",
            args.pollInterval, reads, plural, seconds, kRequestSeconds);
        return;
    }
    // The OpenBMC update path goes on after a failed apply-time request and after a
    // failed monitor read (to the task reads), so two requests in a row can
    // go unanswered before it ends.
    std::printf(
        "following the job (on an OpenBMC-based controller the task monitor, then up to "
        "%d task reads %d s apart): a read every %d s, at most %d %s (%lld s); a request "
        "left unanswered ends the update after about %d s, on an OpenBMC-based "
        "controller after two in a row, about %d s\n",
        kTaskReads, kTaskReadPause, args.pollInterval, reads, plural, seconds, kRequestSeconds,
        2 * kRequestSeconds);
}

// Whichever update path the object takes (the kind is the controller's,
// with token authentication), the call is the same; only the kMOTE path
// hands out a job message.
int RunUpdate(const ZEPRedfishConnection& connection, const Arguments& args)
{
    std::printf(
        "reading the update service for the update: up to %d requests, up to about %d s "
        "if the controller stops answering\n",
        kUpdateServiceReads, kUpdateServiceReads * kRequestSeconds);
    IZEPRedfishSoftwareUpdate* rawUpdate = nullptr;
    int rc = API_ZEP_REDFISH::CreateRedfishUpdateIF(connection, &rawUpdate);
    if (rc != 0) {
        std::printf("update object not available: 0x%X (%s)\n", rc, Meaning(rc).c_str());
        return rc;
    }
    std::unique_ptr<IZEPRedfishSoftwareUpdate> update(rawUpdate);

    std::printf(
        "pushing %s: no time limit while the data moves; each request before, during and "
        "after the upload gives up after about %d s without an answer\n",
        args.package.c_str(), kRequestSeconds);
    PrintPolling(args);
    IZEPRedfishUpdateJobMessage* rawMessage = nullptr;
    rc = update->InstallPackage(args.package.c_str(), &rawMessage);
    std::unique_ptr<IZEPRedfishUpdateJobMessage> message(rawMessage);
    if (message) {
        std::printf("job message:    %s\n", message->GetJobMessage().c_str());
        std::printf("job message id: %s\n", message->GetJobMessageID().c_str());
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    // Line by line, also into a file or a pipe: an interrupted run keeps
    // everything it said.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Arguments args;
    if (WantsHelp(argc, argv)) {
        Help(argv[0]);
        return 0;
    }
    if (!ParseArguments(argc, argv, args)) {
        Usage(stderr, argv[0]);
        std::fprintf(stderr, "--help lists every option and its default\n");
        return 2;
    }
    if (!CheckPackage(args.package)) return 2;
    std::string password;
    if (!args.token && !ReadPassword(args.passwordFile, password)) {
        std::fprintf(stderr, "cannot read the password file %s\n", args.passwordFile.c_str());
        return 2;
    }

    // 1. The library, with its debug log.
    const int logProbe = OpenLogProbe(args.log);
    const bool logOpen = logProbe >= 0;
    ZEPRedfishLibInitParam init = {args.log.c_str()};
    int rc = API_ZEP_REDFISH::Initialize(init);
    if (logOpen) ::close(logProbe);
    if (rc != 0) {
        std::fprintf(stderr, "Initialize failed: 0x%X\n", rc);
        return 1;
    }

    // 2. Credentials and the connection. The options set how the job is
    //    followed; the authentication object and the options must outlive
    //    every object built on the connection.
    std::unique_ptr<IZEPRedfishBasicAuthMethod> basic;
    std::unique_ptr<IZEPRedfishOAuthMethod> token;
    void* method = nullptr;
    if (args.token) {
        std::printf(
            "opening the host's IPMI device: the token is read over it before every "
            "request and the controller kind before each step; a controller that does not "
            "answer over IPMI adds up to about 100 s per kind query and about 500 s per "
            "token read (5 attempts, each reply waited for 5 x 20 s)\n");
        IZEPRedfishOAuthMethod* rawToken = nullptr;
        rc = API_ZEP_REDFISH::CreateRedfishOAuthAuthIF(&rawToken);
        token.reset(rawToken);
        method = token.get();
        if (rc != 0)
            std::fprintf(stderr, "CreateRedfishOAuthAuthIF failed: 0x%X (%s)\n", rc,
                         Meaning(rc).c_str());
    } else {
        IZEPRedfishBasicAuthMethod* rawAuth = nullptr;
        rc = API_ZEP_REDFISH::CreateRedfishBasicAuthIF(args.user, password, &rawAuth);
        password.assign(password.size(), '\0');
        basic.reset(rawAuth);
        method = basic.get();
        if (rc != 0) std::fprintf(stderr, "CreateRedfishBasicAuthIF failed: 0x%X\n", rc);
    }
    if (rc == 0) {
        ZEPRedfishUpdateOptions options = {false,         300, 30, args.maxWait, args.pollInterval,
                                           args.applyTime};
        ZEPRedfishConnection connection{};
        connection.socket.addressFamily = 2;  // the library takes the family the host resolves to
        connection.socket.port = args.port;
        connection.socket.host = args.host;
        connection.authentication.kind = args.token ? 0 : 1;  // bearer token or HTTP Basic
        connection.authentication.method = method;
        connection.options = &options;

        // 3.-6. The first failure ends the run.
        rc = PrintInventory(connection);
        if (rc == 0)
            rc = RunUpdate(connection, args);
        else
            std::printf("no update tried: it would begin with the same requests\n");
        std::printf("result: 0x%X (%s)\n", rc, Meaning(rc).c_str());
        if (rc == 0xE005) ExplainServiceFailure(args.log, logOpen);
    }

    // 7. Objects first, then the library.
    basic.reset();
    token.reset();
    API_ZEP_REDFISH::Finalize();
    if (logOpen) std::printf("debug log: %s\n", args.log.c_str());
    if (rc == 0) return 0;
    return rc == 0xE00D ? 3 : 1;
}
