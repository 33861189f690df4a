// zep-simbmc: the simulated management controller as a program, serving a
// kind-1 or kind-2 Redfish model on loopback until SIGTERM or SIGINT.
//
// It prints "port=N", "cert=PATH" and "dir=PATH" lines on stdout once it
// serves (and writes them to --info-file, which appears whole), then one
// line per request with --verbose on stderr. Without --dir it works in a
// new directory of its own, which it removes when it stops.
#include <ftw.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "simbmc/simbmc.h"

namespace {

// The defaults stand for whatever the command line leaves out. An empty dir makes main create a
// temporary directory, and an empty infoFile means no such file is written.
struct Options {
    int kind = 1;
    std::string user = "root";
    std::string password = "calvin";
    std::string token;
    int jobPolls = 2;
    std::string jobResult = "completed";
    int qvNotReady = 0;
    std::string dir;
    std::string infoFile;
    bool ipv6 = true;
    bool verbose = false;
};

void usage(std::FILE* out, const char* program)
{
    std::fprintf(out,
                 "usage: %s [options]\n"
                 "Serves a simulated Redfish management controller on 127.0.0.1 (and ::1)\n"
                 "until SIGTERM or SIGINT; prints port=, cert= and dir= lines once it serves.\n"
                 "  --kind 1|2           controller kind: 1 kMOTE, 2 OpenBMC-based (default 1)\n"
                 "  --user NAME          Basic user name (default root)\n"
                 "  --password TEXT      Basic password (default calvin)\n"
                 "  --password-file FILE Basic password from the first line of FILE (keeps it\n"
                 "                       out of the process list)\n"
                 "  --token TEXT         also accept \"Authorization: bearer TEXT\"\n"
                 "  --token-file FILE    the bearer token from the first line of FILE\n"
                 "  --job-polls N        reads that show a new job or task running (default 2)\n"
                 "  --job-result R       completed, failed or scheduled (default completed)\n"
                 "  --qv-not-ready N     QV status reads answering NotReady first (default 0)\n"
                 "  --dir DIR            certificate and uploads, kept (default: a new directory\n"
                 "                       in $TMPDIR, removed when the program stops)\n"
                 "  --info-file FILE     also write the port=, cert=, dir= lines there\n"
                 "  --no-ipv6            listen on 127.0.0.1 only\n"
                 "  --verbose            one line per request on stderr\n"
                 "  --help               this text\n",
                 program);
}

// Accepts a whole decimal number from 0 to 100000 and leaves out untouched on failure. "12x" fails
// because strtol stops at the x, and "" fails because it consumes nothing. A number too large for
// long comes back as LONG_MAX, which the upper limit rejects.
bool parseNumber(const char* text, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 100000) return false;
    out = static_cast<int>(value);
    return true;
}

// Fills |options|; on a bad command line names the culprit in |error|.
bool parse(int argc, char** argv, Options& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // Steps i onto the value, so that the loop's own ++i then moves past it. Call it once per
        // option, and only when hasValue is true, or it reads beyond the last argument.
        auto value = [&]() -> const char* { return argv[++i]; };
        // Set in advance so that a branch can simply return false: "--kind 3" is reported as
        // "--kind 3: not valid". Branches with a better message overwrite it. After a successful
        // parse the text is left over and has no meaning.
        error = arg + (hasValue ? std::string(" ") + argv[i + 1] : std::string()) + ": not valid";
        // The two flags are matched before the hasValue test, otherwise a flag at the end of the
        // command line would be refused. Every branch after that test may call value().
        if (arg == "--no-ipv6") {
            options.ipv6 = false;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (!hasValue) {
            error = arg + ": unknown, or needs a value";
            return false;
        } else if (arg == "--kind") {
            if (!parseNumber(value(), options.kind) || (options.kind != 1 && options.kind != 2))
                return false;
        } else if (arg == "--user") {
            options.user = value();
        } else if (arg == "--password") {
            options.password = value();
        } else if (arg == "--password-file") {
            // Kept in a variable because the error message needs the name again and a second
            // value() would take the next argument. getline drops the newline. An empty file is an
            // error, while an empty first line gives an empty password.
            const char* file = value();
            std::ifstream in(file);
            if (!in || !std::getline(in, options.password)) {
                error = std::string("cannot read a password from ") + file;
                return false;
            }
        } else if (arg == "--token") {
            options.token = value();
        } else if (arg == "--token-file") {
            std::ifstream in(value());
            if (!in || !std::getline(in, options.token)) return false;
        } else if (arg == "--job-polls") {
            if (!parseNumber(value(), options.jobPolls)) return false;
        } else if (arg == "--job-result") {
            options.jobResult = value();
            if (options.jobResult != "completed" && options.jobResult != "failed" &&
                options.jobResult != "scheduled")
                return false;
        } else if (arg == "--qv-not-ready") {
            if (!parseNumber(value(), options.qvNotReady)) return false;
        } else if (arg == "--dir") {
            options.dir = value();
        } else if (arg == "--info-file") {
            options.infoFile = value();
        } else {
            error = arg + ": unknown option";
            return false;
        }
    }
    return true;
}

// mkdtemp replaces the six X characters in place, so it needs a writable buffer with its own
// terminating zero, and the buffer holds the real name afterwards. An empty TMPDIR counts as unset
// and gives /tmp.
std::string defaultDir()
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zep-simbmc-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("cannot create a directory from " + pattern);
    return buffer.data();
}

// Called by nftw for each entry. A nonzero result ends the walk, so the first entry that cannot be
// removed stops the clean-up.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path) == 0 ? 0 : -1;
}

// Removes the directory it made, whatever is in it, when it goes.
class OwnDirectory {
public:
    // FTW_DEPTH visits the contents before their directory, which must be empty when its turn
    // comes. FTW_PHYS does not follow symbolic links, so a link is removed and its target stays.
    // An empty path means that the directory came from --dir and is kept. A failure is only
    // reported, as a destructor should not throw.
    ~OwnDirectory()
    {
        if (!path.empty() && nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0)
            std::fprintf(stderr, "zep-simbmc: cannot remove %s\n", path.c_str());
    }
    std::string path;
};

// Turns the options into the scripted answers of the controller and must run before the port is
// announced, or an early client could meet an unconfigured one. With qvNotReady 2 the QV list is
// NotReady, NotReady, Ready. Kmote gets job steps and the other kind gets task steps.
void configure(simbmc::Controller& bmc, const Options& options)
{
    const simbmc::Kind kind = bmc.GetKind();
    bmc.SetFirmware(simbmc::SampleInventory(kind));
    std::vector<std::string> qv(static_cast<size_t>(options.qvNotReady), "NotReady");
    qv.push_back("Ready");
    bmc.SetQvStatus(qv);

    if (kind == simbmc::Kind::Kmote) {
        std::vector<simbmc::JobStep> steps;
        // Spreads the progress evenly below 100: two polls give 33 and 66, and the end step
        // follows. Zero polls leave just the end step. At the limit of 100000 polls the product is
        // 10000000, which still fits an int.
        for (int i = 0; i < options.jobPolls; ++i)
            steps.push_back(simbmc::JobStep::Running((i + 1) * 100 / (options.jobPolls + 1)));
        if (options.jobResult == "failed")
            steps.push_back(simbmc::JobStep::Failed());
        else if (options.jobResult == "scheduled")
            steps.push_back(simbmc::JobStep::Scheduled());
        else
            steps.push_back(simbmc::JobStep::Completed());
        bmc.SetJobSteps(steps);
    } else {
        std::vector<simbmc::TaskStep> monitor;
        for (int i = 0; i < options.jobPolls; ++i)
            monitor.push_back(simbmc::TaskStep::Running((i + 1) * 100 / (options.jobPolls + 1)));
        // Tasks have no scheduled end here, so "scheduled" finishes as Completed for this kind.
        // The same end step closes the monitor list and forms the whole second list.
        const simbmc::TaskStep end = options.jobResult == "failed" ? simbmc::TaskStep::Exception()
                                                                   : simbmc::TaskStep::Completed();
        monitor.push_back(end);
        bmc.SetTaskSteps(monitor, {end});
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    // Looked for before parsing, so that help is shown even when another option is wrong.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout, argv[0]);
            return 0;
        }
    }
    std::string error;
    if (!parse(argc, argv, options, error)) {
        std::fprintf(stderr, "zep-simbmc: %s\n", error.c_str());
        usage(stderr, argv[0]);
        return 2;
    }

    // Block the stop signals before any thread starts, then wait for them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // A closed terminal also stops the program in the orderly way, so that its own directory is
    // removed.
    sigaddset(&stop, SIGHUP);
    // Blocked so that a write to a closed connection or pipe fails with EPIPE instead of ending
    // the process.
    sigaddset(&stop, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // Declared outside the try block so that it outlives the controller: the directory is removed
    // after bmc is destroyed, on the error path too.
    OwnDirectory own;
    try {
        if (options.dir.empty()) own.path = defaultDir();
        simbmc::ServerOptions serverOptions;
        serverOptions.user = options.user;
        serverOptions.password = options.password;
        serverOptions.token = options.token;
        serverOptions.ipv6 = options.ipv6;
        serverOptions.storageDir = options.dir.empty() ? own.path : options.dir;
        simbmc::Controller bmc(options.kind == 2 ? simbmc::Kind::OpenBmc : simbmc::Kind::Kmote,
                               serverOptions);
        configure(bmc, options);
        if (options.verbose) {
            bmc.OnRequest([](const simbmc::Request& r) {
                std::fprintf(stderr, "zep-simbmc: %s %s -> %d %s\n", r.method.c_str(),
                             r.target.c_str(), r.status, r.outcome.c_str());
            });
        }

        std::ostringstream info;
        info << "port=" << bmc.Port() << "\ncert=" << bmc.CertificateFile()
             << "\ndir=" << bmc.StorageDir() << "\n";
        if (!options.infoFile.empty()) {
            // The text goes to a neighbouring name and is then renamed over the real one, so that
            // a reader waiting for the file never sees half of it. Being in the same directory
            // keeps the rename within one file system.
            const std::string partial = options.infoFile + ".partial";
            std::ofstream out(partial, std::ios::trunc);
            out << info.str();
            // Closing flushes the buffer, so the test of out below also catches a write that fails
            // only then, such as on a full disk.
            out.close();
            if (!out || std::rename(partial.c_str(), options.infoFile.c_str()) != 0)
                throw std::runtime_error("cannot write " + options.infoFile);
        }
        // Flushed because stdout into a pipe is buffered, and a parent waiting for the port would
        // otherwise get nothing while the program sleeps in sigwait.
        std::cout << info.str() << std::flush;

        int signal = 0;
        // SIGPIPE is in the set only to keep it blocked, so receiving it is no reason to stop.
        do {
            sigwait(&stop, &signal);
        } while (signal == SIGPIPE);
        bmc.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zep-simbmc: %s\n", e.what());
        return 1;
    }
    return 0;
}
