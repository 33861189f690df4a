// Upload benchmark: pushes large packages through both upload roads of the
// library (the kMOTE multipart upload and the OpenBMC raw-body push) and the
// same files through the curl command-line tool to the same endpoints, then
// prints for each road and size the library's wall time over curl's, the
// client's CPU seconds per GiB (user + system) of the library and of curl,
// and the library process's peak memory growth.
//
//   zep_upload_bench [--sizes 512M,8G] [--repeat N] [--dir DIR] [--generated]
//                    [--receiver sink|simbmc] [--store] [--curl PATH]
//
// The receiver runs in a process of its own, so that only the client is
// measured. By default it is a sink that reads each body and throws it away
// without looking at it, so that the client's own cost shows; --receiver
// simbmc uses the simulated controller instead, which parses the multipart
// body (and with --store keeps what it receives on disk). Each library upload
// runs in a fresh child process that initialises the library; its CPU time
// and peak resident size are read with getrusage right before and after the
// upload. Each curl upload is a child process whose CPU time comes from
// wait4 (start-up included). Times are wall-clock; the table gives the
// median and the best of the repetitions (library and curl runs alternate,
// so both see the same machine load) and the median CPU time per GiB.
// Packages are sparse files unless --generated asks for written
// pseudo-random content.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZEPImplRedfishSoftwareUpdate.h"
#include "simbmc/server.h"
#include "upload_sink.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

namespace {

// The simulated controller, the library's authentication object and curl's config file all take
// their credentials from this one pair, so they cannot drift apart. The sink is not given them.
const char* const kUser = "bench";
const char* const kPassword = "bench-secret";
// Doubles as the upload target of the multipart road: both receivers answer GET and POST on it,
// and curl posts its form there.
const char* const kInventoryPath = "/redfish/v1/UpdateService/FirmwareInventory";
const char* const kPushPath = "/redfish/v1/UpdateService/update";
const char* const kInstallPath = "/redfish/v1/UpdateService/Actions/Oem/Install";

// One value picks the library call, the path handed to the update object and the shape of the curl
// command together, so a new road needs a branch in both upload functions.
enum class Road { Multipart, RawBody };

const char* RoadName(Road road)
{
    return road == Road::Multipart ? "multipart" : "raw-body";
}

// Sizes are in bytes: 512 << 20 is 512 MiB and 8192 << 20 is 8 GiB. An empty dir makes main create
// a temporary directory and remove it at the end; a directory given by the user is kept.
struct Options {
    std::vector<uint64_t> sizes = {512ull << 20, 8192ull << 20};
    int repeat = 5;
    std::string dir;
    bool generated = false;
    bool sink = true;
    bool store = false;
    std::string curl = "curl";
};

// The steady clock is not moved by changes to the system time. Its zero point is arbitrary, so
// only differences between two calls mean anything.
double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ru_maxrss is a high-water mark, in KiB on Linux, and it does not fall when memory is freed. A
// later reading minus an earlier one shows only growth past the earlier peak, which is why uploads
// must not share a process.
long PeakKiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Whole seconds and microseconds are summed apart and then joined: 1 s 700000 us user plus 0 s
// 600000 us system gives 1 + 1.3 = 2.3.
double CpuSeconds(const struct rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF covers all threads of the calling process, but not its children.
double OwnCpuSeconds()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// The suffixes are binary and a number without one is in bytes: "8G" gives 8 << 30 = 8589934592.
// Only the first character after the digits is looked at, so "512MiB" reads the same as "512M".
uint64_t ParseSize(const std::string& text)
{
    char* end = nullptr;
    uint64_t value = std::strtoull(text.c_str(), &end, 10);
    switch (end != nullptr ? *end : '\0') {
        case 'G':
        case 'g':
            value <<= 30;
            break;
        case 'M':
        case 'm':
            value <<= 20;
            break;
        case 'K':
        case 'k':
            value <<= 10;
            break;
        default:
            break;
    }
    return value;
}

// GiB is used only for exact multiples, so 1536 MiB prints as "1536 MiB" and not as a rounded GiB
// figure.
std::string SizeName(uint64_t size)
{
    char text[32];
    if (size >= (1ull << 30) && size % (1ull << 30) == 0)
        std::snprintf(text, sizeof(text), "%" PRIu64 " GiB", size >> 30);
    else
        std::snprintf(text, sizeof(text), "%" PRIu64 " MiB", size >> 20);
    return text;
}

// An option that takes a value matches only when another argument follows it. As the last word of
// the command line it falls through to the final branch and is refused like an unknown one.
bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--generated") {
            options.generated = true;
        } else if (option == "--store") {
            options.store = true;
        } else if (i + 1 < argc && option == "--receiver") {
            const std::string receiver = argv[++i];
            if (receiver != "sink" && receiver != "simbmc") return false;
            options.sink = receiver == "sink";
        } else if (i + 1 < argc && option == "--sizes") {
            // A given list replaces the default sizes instead of adding to them.
            options.sizes.clear();
            std::string list = argv[++i];
            size_t start = 0;
            while (start <= list.size()) {
                // After the last comma find returns npos, which min clamps to the end of the list;
                // start then moves past the end and the loop stops. Empty items are skipped:
                // "512M,,8G" gives items at 0 to 4, 5 to 5 (dropped) and 6 to 8.
                const size_t comma = std::min(list.find(',', start), list.size());
                if (comma > start)
                    options.sizes.push_back(ParseSize(list.substr(start, comma - start)));
                start = comma + 1;
            }
        } else if (i + 1 < argc && option == "--repeat") {
            // atoi turns text that is no number into 0, and max raises that to 1. Median and
            // min_element in main rely on at least one run.
            options.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (i + 1 < argc && option == "--dir") {
            options.dir = argv[++i];
        } else if (i + 1 < argc && option == "--curl") {
            options.curl = argv[++i];
        } else {
            return false;
        }
    }
    return !options.sizes.empty();
}

// A package of |size| bytes: a sparse file, or written pseudo-random bytes.
bool MakePackage(const std::string& path, uint64_t size, bool generated)
{
    // Truncating first matters for a file left in a user's directory: without it, ftruncate would
    // keep the old blocks and the package would not be sparse.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    if (!generated) {
        ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    } else {
        // Seeding with the size makes the content repeatable: the same size gives the same bytes
        // in every run of the benchmark.
        std::mt19937_64 random(size);
        std::vector<uint64_t> block(1 << 17);  // 1 MiB
        uint64_t left = size;
        while (ok && left > 0) {
            for (uint64_t& word : block) word = random();
            const size_t chunk =
                static_cast<size_t>(std::min<uint64_t>(left, block.size() * sizeof(uint64_t)));
            ok = ::write(fd, block.data(), chunk) == static_cast<ssize_t>(chunk);
            left -= chunk;
        }
    }
    // The close comes first in the expression so that the descriptor is released even after a
    // failed write; close can also report a write error of its own.
    return ::close(fd) == 0 && ok;
}

// ---- the controller process ------------------------------------------------

struct ControllerProcess {
    // The defaults describe a controller that never started: StopController skips the negative
    // values, and main takes port 0 as failure.
    pid_t pid = -1;
    int port = 0;
    int keepAlive = -1;  // closing it stops the controller
};

// Forks the receiver and links it to the parent with two pipes: one carries the port back, the
// other only signals by being closed. The parent blocks until the port arrives, so uploads can
// begin as soon as this returns a port other than 0.
ControllerProcess StartController(const Options& options)
{
    ControllerProcess process;
    int portPipe[2];
    int alivePipe[2];
    if (pipe(portPipe) != 0 || pipe(alivePipe) != 0) return process;
    process.pid = fork();
    if (process.pid == 0 && options.sink) {
        close(portPipe[0]);
        // The child must drop its own copy of the write end. While it held one, its read on the
        // other end could not reach end of file and the controller would not stop.
        close(alivePipe[1]);
        _exit(zepbench::RunSink(portPipe[1], alivePipe[0], options.dir, kInventoryPath,
                                std::string(kInventoryPath) + "/Available-1",
                                "/redfish/v1/TaskService/Tasks/1/Monitor"));
    }
    if (process.pid == 0) {
        close(portPipe[0]);
        close(alivePipe[1]);
        simbmc::ServerOptions serverOptions;
        serverOptions.user = kUser;
        serverOptions.password = kPassword;
        serverOptions.ipv6 = false;
        serverOptions.storageDir = options.dir + "/controller";
        serverOptions.storePayloads = options.store;
        serverOptions.readTimeoutSeconds = 60;
        int port = 0;
        try {
            simbmc::Server server(serverOptions);
            // The canned answers give each road what it needs: a collection with an ETag, 201 for
            // the multipart upload and 202 for the raw push, each POST with a Location.
            server.Answer(
                "GET", kInventoryPath,
                simbmc::Response::Json("{\"Members\": []}").WithHeader("ETag", "W/\"inv-1\""));
            server.Answer("POST", kInventoryPath,
                          simbmc::Response::Status(201).WithHeader(
                              "Location", std::string(kInventoryPath) + "/Available-1"));
            server.Answer("POST", kPushPath,
                          simbmc::Response::Status(202).WithHeader(
                              "Location", "/redfish/v1/TaskService/Tasks/1/Monitor"));
            port = server.Port();
            if (write(portPipe[1], &port, sizeof(port)) != sizeof(port)) _exit(1);
            close(portPipe[1]);
            char byte;
            // Nothing is written to this pipe, so the read blocks until the write ends are closed.
            // That also happens when the benchmark dies, so the controller does not outlive it.
            while (read(alivePipe[0], &byte, 1) > 0) {
            }
            server.Stop();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "controller: %s\n", error.what());
            port = 0;
            if (write(portPipe[1], &port, sizeof(port)) != sizeof(port)) _exit(1);
            _exit(1);
        }
        _exit(0);
    }
    // With the parent's write end closed, a child that dies before reporting gives end of file
    // here, and the port becomes 0 instead of the read hanging.
    close(portPipe[1]);
    close(alivePipe[0]);
    process.keepAlive = alivePipe[1];
    if (read(portPipe[0], &process.port, sizeof(process.port)) != sizeof(process.port))
        process.port = 0;
    close(portPipe[0]);
    return process;
}

// The close must come before the wait: the controller exits only once the pipe is closed, so the
// other order would block forever.
void StopController(ControllerProcess& process)
{
    if (process.keepAlive >= 0) close(process.keepAlive);
    if (process.pid > 0) waitpid(process.pid, nullptr, 0);
}

// ---- one library upload, in a child process ------------------------------------

struct Measurement {
    // Stays -1 until an upload has set it. The struct crosses a pipe as raw bytes, so its fields
    // must stay trivially copyable; a std::string here would carry a pointer that is useless to
    // the parent.
    int rc = -1;
    double seconds = 0;
    double cpuSeconds = 0;  // user + system of the client
    long growthKiB = 0;
};

// The child sets up the library, measures one upload and sends its Measurement back through a
// pipe. A fresh process each time keeps the memory peak of one upload from hiding the growth of
// the next.
Measurement LibraryUpload(const Options& options, int port, Road road, const std::string& package)
{
    Measurement result;
    int resultPipe[2];
    if (pipe(resultPipe) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        close(resultPipe[0]);
        Measurement m;
        const std::string log = options.dir + "/library-debug.log";
        ZEPRedfishLibInitParam init = {log.c_str()};
        IZEPRedfishBasicAuthMethod* auth = nullptr;
        if (API_ZEP_REDFISH::Initialize(init) == 0 &&
            API_ZEP_REDFISH::CreateRedfishBasicAuthIF(kUser, kPassword, &auth) == 0) {
            ZEPRedfishConnection connection{};
            connection.socket.addressFamily = 2;
            connection.socket.port = port;
            connection.socket.host = "127.0.0.1";
            connection.authentication.kind = 1;
            connection.authentication.method = auth;
            ZEPImplRedfishSoftwareUpdate update(connection, kInventoryPath,
                                                road == Road::Multipart ? kInstallPath : kPushPath,
                                                kInventoryPath);
            ZEPCurlCommon::HttpResponse response;
            // Set-up is done by now and stays out of the figures. The clock is read last before
            // the upload and first after it, so the getrusage calls do not count as upload time.
            const long before = PeakKiB();
            const double cpuBefore = OwnCpuSeconds();
            const double start = Now();
            m.rc = road == Road::Multipart
                       ? update.uploadFileToServer(package.c_str(), &response)
                       : update.uploadFileToServerJVB(package.c_str(), &response);
            m.seconds = Now() - start;
            m.cpuSeconds = OwnCpuSeconds() - cpuBefore;
            m.growthKiB = PeakKiB() - before;
            response.Release();
        }
        // Deleting null does nothing, so this also serves the case where set-up failed before the
        // object was made. It goes before Finalize, while the library is still up.
        delete auth;
        API_ZEP_REDFISH::Finalize();
        if (write(resultPipe[1], &m, sizeof(m)) != sizeof(m)) _exit(1);
        // _exit skips the flush of stdio buffers. The child inherited a copy of what main had
        // printed but not yet flushed, and exit would print it a second time.
        _exit(0);
    }
    close(resultPipe[1]);
    // A child that crashed leaves a short read, which is turned into rc -1.
    if (read(resultPipe[0], &result, sizeof(result)) != sizeof(result)) result.rc = -1;
    close(resultPipe[0]);
    waitpid(pid, nullptr, 0);
    return result;
}

// ---- the same upload with the curl tool -------------------------------------------

Measurement CurlUpload(const Options& options, int port, Road road, const std::string& package)
{
    Measurement result;
    // Credentials go through a config file, not the command line.
    const std::string config = options.dir + "/curl.config";
    {
        FILE* file = std::fopen(config.c_str(), "w");
        if (file == nullptr) return result;
        // The mode is narrowed before the password is written into the file.
        fchmod(fileno(file), 0600);
        std::fprintf(file, "user = \"%s:%s\"\n", kUser, kPassword);
        std::fclose(file);
    }
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    // The response body goes to /dev/null, which leaves the status code from -w as the only text
    // on standard output. -k accepts the local receiver's certificate without checking it.
    std::vector<std::string> args = {options.curl, "-s",        "-k", "-K",          config,
                                     "-o",         "/dev/null", "-w", "%{http_code}"};
    if (road == Road::Multipart) {
        args.insert(args.end(), {"-F", "sendfile=@" + package, "-F", "filename=" + package, "-F",
                                 "submit=send", base + kInventoryPath});
    } else {
        // -T alone would send a PUT; -X changes the method while the file still goes out as the
        // raw body.
        args.insert(args.end(), {"-T", package, "-X", "POST", base + kPushPath});
    }
    std::vector<char*> argv;
    // These pointers reach into the strings of args, so args must not change from here until
    // execvp. The list must end with a null pointer.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    int output[2];
    if (pipe(output) != 0) return result;
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; 127 is the shell's code for a command that was not
        // found.
        _exit(127);
    }
    close(output[1]);
    char code[16] = {0};
    size_t got = 0;
    ssize_t n;
    // A pipe may deliver the code in pieces, so it is read until end of file. The last byte of the
    // buffer stays zero to end the string for atoi.
    while (got < sizeof(code) - 1 && (n = read(output[0], code + got, sizeof(code) - 1 - got)) > 0)
        got += static_cast<size_t>(n);
    close(output[0]);
    int status = 0;
    struct rusage usage = {};
    // wait4 returns the usage of this one child, whereas RUSAGE_CHILDREN would add up the earlier
    // curl runs and the library children too.
    wait4(pid, &status, 0, &usage);
    result.seconds = Now() - start;
    result.cpuSeconds = CpuSeconds(usage);
    const int http = std::atoi(code);
    result.rc = (WIFEXITED(status) && WEXITSTATUS(status) == 0 && http >= 200 && http < 300)
                    ? 0
                    : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return result;
}

// Needs at least one value. An even count averages the middle two: 1.0, 1.2, 1.6 and 3.0 give 1.4.
// The copy keeps the caller's order intact.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--sizes 512M,8G] [--repeat N] [--dir DIR] [--generated] "
                     "[--receiver sink|simbmc] [--store] [--curl PATH]\n",
                     argv[0]);
        return 2;
    }
    bool ownDir = false;
    if (options.dir.empty()) {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/zep-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        options.dir = pattern;
        ownDir = true;
    }

    std::vector<std::string> packages;
    for (uint64_t size : options.sizes) {
        const std::string path = options.dir + "/package-" + std::to_string(size >> 20) + "M.bin";
        if (!MakePackage(path, size, options.generated)) {
            std::fprintf(stderr, "cannot make %s\n", path.c_str());
            return 1;
        }
        packages.push_back(path);
    }

    ControllerProcess controller = StartController(options);
    if (controller.port == 0) {
        std::fprintf(stderr, "the simulated controller did not start\n");
        StopController(controller);
        return 1;
    }

    std::printf("upload benchmark: %d run(s) each, %s packages, %s on 127.0.0.1:%d\n\n",
                options.repeat, options.generated ? "generated" : "sparse",
                options.sink ? "sink (reads and discards)" : "simulated controller",
                controller.port);
    std::printf("%-10s %-8s %9s %9s %7s %9s %9s %7s %10s %10s %9s\n", "path", "size", "library s",
                "curl s", "ratio", "library s", "curl s", "ratio", "lib CPU", "curl CPU",
                "lib peak");
    std::printf("%-10s %-8s %9s %9s %7s %9s %9s %7s %10s %10s %9s\n", "", "", "(median)",
                "(median)", "", "(best)", "(best)", "", "s/GiB", "s/GiB", "+MiB");
    // A failed upload does not end the benchmark: the remaining rows are still measured, and only
    // the exit status changes to 1.
    bool failed = false;
    for (Road road : {Road::Multipart, Road::RawBody}) {
        for (size_t i = 0; i < packages.size(); ++i) {
            std::vector<double> library;
            std::vector<double> curl;
            std::vector<double> libraryCpu;
            std::vector<double> curlCpu;
            long growth = 0;
            for (int run = 0; run < options.repeat; ++run) {
                const Measurement lib = LibraryUpload(options, controller.port, road, packages[i]);
                const Measurement tool = CurlUpload(options, controller.port, road, packages[i]);
                if (lib.rc != 0 || tool.rc != 0) {
                    std::fprintf(stderr, "%s %s: library 0x%X, curl %d\n", RoadName(road),
                                 SizeName(options.sizes[i]).c_str(), lib.rc, tool.rc);
                    failed = true;
                }
                library.push_back(lib.seconds);
                curl.push_back(tool.seconds);
                libraryCpu.push_back(lib.cpuSeconds);
                curlCpu.push_back(tool.cpuSeconds);
                // Memory is reported as the worst of the repetitions, unlike the times.
                growth = std::max(growth, lib.growthKiB);
            }
            // Can be a fraction: a 512 MiB package is 0.5, so 0.4 CPU seconds show as 0.8 s/GiB.
            const double gib = static_cast<double>(options.sizes[i]) / (1ull << 30);
            const double lib = Median(library);
            const double tool = Median(curl);
            const double libBest = *std::min_element(library.begin(), library.end());
            const double toolBest = *std::min_element(curl.begin(), curl.end());
            // A ratio below 1 means the library was faster: 1.2 s against curl's 1.5 s prints
            // 0.800. A time of zero for curl prints 0 instead of dividing by it.
            std::printf("%-10s %-8s %9.3f %9.3f %7.3f %9.3f %9.3f %7.3f %10.3f %10.3f %9.1f\n",
                        RoadName(road), SizeName(options.sizes[i]).c_str(), lib, tool,
                        tool > 0 ? lib / tool : 0, libBest, toolBest,
                        toolBest > 0 ? libBest / toolBest : 0, Median(libraryCpu) / gib,
                        Median(curlCpu) / gib, growth / 1024.0);
            std::fflush(stdout);
        }
    }
    // The controller may be storing payloads under the directory, so it has to end before the
    // clean-up.
    StopController(controller);

    // Packages are removed from a user's directory too; the debug log and curl's config file stay
    // there.
    for (const std::string& package : packages) ::unlink(package.c_str());
    if (ownDir) {
        std::error_code error;
        // The overload with an error code does not throw, so a failed clean-up leaves the result
        // as it is.
        std::filesystem::remove_all(options.dir, error);
    }
    return failed ? 1 : 0;
}
