// Sandbox, fake tools and virtual clock of the simulated host.
#include "simhost.h"
#include "simhost_internal.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace simhost {
namespace {

// Empty until SetUpSandbox has made the directory, and empty again once removeSandbox has deleted
// it. The clean-up code reads empty as "nothing to remove".
std::string g_root;

struct ClockState {
    std::mutex mutex;
    double slept = 0;
    std::vector<double> sleeps;
};

ClockState& clockState()
{
    // Allocated once and never freed, so the mutex is still valid for code that sleeps or reads
    // the clock while static objects are being destroyed.
    static ClockState* state = new ClockState();
    return *state;
}

std::string shellQuote(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string realToolPath(const char* name)
{
    // Looks in fixed directories rather than on PATH, because SetUpSandbox puts the fakes first
    // there: the grep wrapper would otherwise find itself and exec itself without end.
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return name;
}

}  // namespace

const std::string& Root() { return g_root; }

std::string Path(const std::string& relative) { return g_root + "/" + relative; }

void MakeDirs(const std::string& path)
{
    std::string partial;
    std::stringstream parts(path);
    std::string piece;
    if (!path.empty() && path[0] == '/')
        partial = "/";
    while (std::getline(parts, piece, '/')) {
        // Skips the empty pieces that a leading or doubled slash yields: "/a//b" creates "/a/" and
        // then "/a/b/".
        if (piece.empty())
            continue;
        partial += piece + "/";
        // The result is ignored because most parents exist already. A directory that really could
        // not be made shows up when WriteFile fails to open its file.
        mkdir(partial.c_str(), 0755);
    }
}

void WriteFile(const std::string& path, const std::string& content, unsigned mode)
{
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        MakeDirs(path.substr(0, slash));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("simhost: cannot write " + path);
    out << content;
    out.close();
    // Set explicitly because the umask limits the mode of a new file, and because truncating an
    // existing file keeps its old mode.
    chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened inserts nothing, so a missing file reads as an empty string,
    // just like an empty one.
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    // A missing file gives no lines, which is why ToolCalls returns an empty list for a tool that
    // never ran. A final newline adds no extra empty line.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The argument must begin with a slash, as none is inserted after "hostroot".
std::string HostPath(const std::string& absolute) { return g_root + "/hostroot" + absolute; }

double SleptSeconds()
{
    std::lock_guard<std::mutex> guard(clockState().mutex);
    return clockState().slept;
}

std::vector<double> Sleeps()
{
    std::lock_guard<std::mutex> guard(clockState().mutex);
    return clockState().sleeps;
}

void ResetClock()
{
    std::lock_guard<std::mutex> guard(clockState().mutex);
    clockState().slept = 0;
    clockState().sleeps.clear();
}

void AdvanceClock(double seconds)
{
    std::lock_guard<std::mutex> guard(clockState().mutex);
    // The total and the list change under one lock, so the total stays the sum of the recorded
    // waits since the last ResetClock.
    clockState().slept += seconds;
    clockState().sleeps.push_back(seconds);
}

namespace {
std::atomic<double> g_realWaitBound{1.0};
}

void SetRealWaitBound(double seconds) { g_realWaitBound = seconds; }

double RealWaitBound() { return g_realWaitBound; }

// Reads the same total as SleptSeconds, so ResetClock takes this offset back to zero as well.
double internal::VirtualOffset()
{
    std::lock_guard<std::mutex> guard(clockState().mutex);
    return clockState().slept;
}

void WriteScript(const std::string& path, const std::string& body)
{
    WriteFile(path, "#!/bin/sh\n" + body, 0755);
}

// The script appends its arguments to "calls", and the line count then gives the number of the
// current call, which picks the line of "status". With statuses {1, 0}, call 1 exits with 1 and
// call 2 with 0; call 3 finds no third line and takes the last, 0. An empty list leaves the status
// unset, and the script exits with 0.
void FakeTool(const std::string& name, const std::vector<int>& statuses, const std::string& output)
{
    const std::string dir = Path("sim/tools/" + name);
    MakeDirs(dir);
    std::string statusText;
    for (int status : statuses)
        statusText += std::to_string(status) + "\n";
    WriteFile(dir + "/status", statusText);
    WriteFile(dir + "/stdout", output);
    WriteScript(Path("bin/" + name),
                "d=" + shellQuote(dir) + "\n"
                "printf '%s\\n' \"$*\" >> \"$d/calls\"\n"
                "n=$(wc -l < \"$d/calls\")\n"
                "st=$(sed -n \"${n}p\" \"$d/status\")\n"
                "[ -n \"$st\" ] || st=$(tail -n 1 \"$d/status\")\n"
                "cat \"$d/stdout\"\n"
                "exit ${st:-0}\n");
}

std::vector<std::string> ToolCalls(const std::string& name)
{
    return ReadLines(Path("sim/tools/" + name + "/calls"));
}

namespace internal {

namespace {

// The process that made the sandbox: only it removes it (a forked child that
// ends, or is signalled, leaves it alone).
pid_t g_owner = 0;
// Set when SIMHOST_KEEP exists in the environment, whatever its value; the sandbox then stays on
// disk for inspection.
bool g_keep = false;

// What the signal handler runs, made before any test starts: the real rm
// and the sandbox's path as C strings.
std::string g_rmTool;
// Points into g_root and two static strings and ends with a null pointer for execv. The strings
// must not change while this list is filled; an empty list tells the signal handler to remove
// nothing.
std::vector<char*> g_rmArguments;

void removeSandbox()
{
    // TearDownSandbox and the atexit handler both come here; the second call finds g_root empty
    // and returns.
    if (g_keep || g_root.empty() || getpid() != g_owner) return;
    // Emptied before the deletion starts, so that a signal arriving from here on does not use
    // pointers into g_root, which is cleared below.
    g_rmArguments.clear();
    if (chdir("/") != 0) {
    }
    // The overload with an error code reports failure without throwing; an exception leaving an
    // atexit handler would terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
    g_root.clear();
}

// An interrupted or terminated test run removes its sandbox, then ends as
// the signal would have ended it. Only async-signal-safe calls: vfork and
// execv of the real rm.
extern "C" void removeSandboxOnSignal(int signal)
{
    if (!g_keep && !g_rmArguments.empty() && getpid() == g_owner) {
        const pid_t child = vfork();
        if (child == 0) {
            execv(g_rmTool.c_str(), g_rmArguments.data());
            // Not exit(): the vfork child shares the parent's memory and must not run its atexit
            // handlers or flush its streams.
            _exit(127);
        }
        if (child > 0) {
            // Waits until rm has finished, and resumes the wait when another signal interrupts it.
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    // With the default action restored, the raised signal kills the process, so the parent sees a
    // death by signal and not a normal exit. The signal is blocked while its handler runs and
    // takes effect when the handler returns.
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void removeSandboxOnSignals()
{
    g_rmTool = realToolPath("rm");
    // Static, because the handler uses these buffers long after this function has returned.
    static std::string dashes = "-rf";
    static std::string name = "rm";
    g_rmArguments = {&name[0], &dashes[0], &g_root[0], nullptr};
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            continue;  // ignored, or handled by someone else
        struct sigaction action {};
        action.sa_handler = removeSandboxOnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

void SetUpSandbox()
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zep-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable copy with a
    // terminating zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        perror("simhost: mkdtemp");
        exit(2);
    }
    g_root = buffer.data();
    g_owner = getpid();
    g_keep = getenv("SIMHOST_KEEP") != nullptr;
    // Removed however the process ends: returning from main, exit() from
    // inside a test, or SIGINT, SIGTERM or SIGHUP.
    std::atexit(removeSandbox);
    // Must follow the assignment of g_root, whose buffer it records for the handler.
    removeSandboxOnSignals();
    MakeDirs(Path("bin"));
    MakeDirs(HostPath("/"));
    if (chdir(g_root.c_str()) != 0) {
        perror("simhost: chdir");
        exit(2);
    }
    // The grep wrapper written below reads this variable to find "hostroot".
    setenv("SIMHOST_ROOT", g_root.c_str(), 1);
    const char* path = getenv("PATH");
    // The old PATH stays behind the sandbox's bin, so tools without a fake still run for real.
    setenv("PATH", (Path("bin") + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

    for (const char* prefix :
         {"/etc/vmware-release", "/opt/zarn/", "/scratch/", "/lib64/libcurl", "/lib/modules/"})
        RedirectPrefix(prefix);

    // Tools that would change the machine never run for real in a test.
    for (const char* tool : {"lsmod", "modprobe", "rmmod", "insmod", "esxcli", "esxcfg-vmknic",
                             "lsusb", "wget", "reboot"})
        FakeTool(tool);

    // egrep records its arguments and filters for real.
    WriteScript(Path("bin/egrep"),
                "d=" + shellQuote(Path("sim/tools/egrep")) + "\n"
                "mkdir -p \"$d\"\n"
                "printf '%s\\n' \"$*\" >> \"$d/calls\"\n"
                "exec " + shellQuote(realToolPath("grep")) + " -E \"$@\"\n");

    // grep runs for real, but the kernel's module list is read from the
    // sandbox.
    WriteScript(Path("bin/grep"),
                "i=0\n"
                "for a in \"$@\"; do\n"
                "  case \"$a\" in\n"
                "    /lib/modules/*) a=\"$SIMHOST_ROOT/hostroot$a\" ;;\n"
                "  esac\n"
                "  set -- \"$@\" \"$a\"\n"
                "  i=$((i+1))\n"
                "done\n"
                "shift $i\n"
                "exec " + shellQuote(realToolPath("grep")) + " \"$@\"\n");
}

void TearDownSandbox()
{
    removeSandbox();
}

}  // namespace internal
}  // namespace simhost
