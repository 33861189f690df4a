// zep-vmhost: boots a virtual machine under QEMU (software emulation) with
// an emulated KCS IPMI interface whose controller is this program, runs the
// test program inside it, and reports its verdict.
//
//   zep-vmhost --kernel VMLINUZ --initrd INITRD [--qemu PROGRAM] [--usb]
//              [--boot-bound SECONDS] [--bound SECONDS] [--memory MIB]
//
// The controller answers on the chardev socket of QEMU's ipmi-bmc-extern
// device (vmwire framing, vmbmc::VmBmc model). With --usb the machine gets
// an xHCI controller, and when the OEM mode command switches the USB network
// interface on, a usb-net device is hot-plugged through QEMU's QMP monitor
// (and unplugged when it is switched off).
//
// The machine's console comes back on QEMU's standard output and is copied
// here line by line. Its init prints "ZEPVM-BOOTED" once user space runs and
// "ZEPVM-RESULT N" with the test program's exit status at the end. Exit
// status: 0 when N is 0; 1 when the tests failed, the machine did not boot
// within the boot bound, or the whole run took longer than its bound; 2 on
// bad usage or when QEMU could not be started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vm_bmc.h"
#include "vm_wire.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set by SIGINT, SIGTERM and SIGHUP: the run ends through its normal path,
// which stops QEMU.
volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int)
{
    g_stop = 1;
}

// "ZEPVM-RESULT N" with N a whole decimal number and nothing after it.
bool ParseResult(const std::string& line, int* result)
{
    const std::string marker = "ZEPVM-RESULT ";
    const size_t at = line.find(marker);
    if (at == std::string::npos) return false;
    const std::string text = line.substr(at + marker.size());
    if (text.empty() || text.size() > 3) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    *result = std::stoi(text);
    return true;
}

struct Options {
    std::string qemu = "qemu-system-x86_64";
    std::string kernel;
    std::string initrd;
    bool usb = false;
    int bootBound = 180;
    int bound = 1200;
    int memory = 768;
    int cpus = 2;
};

// A descriptor owned by one object.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// The working folder of one run (sockets), removed at the end.
class WorkDir {
public:
    WorkDir()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zep-vmhost.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
    }
    ~WorkDir()
    {
        if (path_.empty()) return;
        ::unlink((path_ + "/bmc.sock").c_str());
        ::unlink((path_ + "/qmp.sock").c_str());
        ::rmdir(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

bool UnixAddress(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof(address->sun_path)) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

Fd Connect(const std::string& path)
{
    sockaddr_un address;
    if (!UnixAddress(path, &address)) return Fd();
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return Fd();
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return Fd();
    return fd;
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool ParseInt(const char* text, int low, int high, int* out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

int Usage(const char* why)
{
    std::fprintf(stderr,
                 "zep-vmhost: %s\nusage: zep-vmhost --kernel VMLINUZ --initrd INITRD [--qemu "
                 "PROGRAM] [--usb] [--boot-bound S] [--bound S] [--memory MIB] [--cpus N]\n",
                 why);
    return 2;
}

// QEMU's child process; killed when the run ends without its power-off.
class Qemu {
public:
    ~Qemu() { Stop(0); }

    bool Start(const std::vector<std::string>& argv, Fd* output)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
        Fd readEnd(pipeFds[0]);
        Fd writeEnd(pipeFds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            // QEMU never outlives this program, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            const int devNull = ::open("/dev/null", O_RDONLY);
            if (devNull >= 0) {
                ::dup2(devNull, 0);
                if (devNull != 0) ::close(devNull);
            }
            ::dup2(writeEnd.Get(), 1);
            ::dup2(writeEnd.Get(), 2);
            ::execvp(args[0], args.data());
            std::fprintf(stderr, "zep-vmhost: cannot run %s: %s\n", args[0], std::strerror(errno));
            ::_exit(127);
        }
        *output = std::move(readEnd);
        return true;
    }

    // Waits up to |seconds| for QEMU to end, then kills it. Its exit status,
    // or -1 when it had to be killed.
    int Stop(int seconds)
    {
        for (int i = 0; i < seconds * 10 && Running(); ++i) ::usleep(100000);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            status_ = -1;
        }
        return status_;
    }

    // Reaps QEMU when it has ended.
    bool Running()
    {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// The QMP monitor: capabilities negotiated once, then one command at a time
// (answers are read and shown, not waited for).
class Qmp {
public:
    bool Open(const std::string& path)
    {
        fd_ = Connect(path);
        if (!fd_.Valid()) return false;
        return WriteAll(fd_.Get(), "{\"execute\":\"qmp_capabilities\"}\n");
    }
    bool Valid() const { return fd_.Valid(); }
    int Get() const { return fd_.Get(); }
    bool Send(const std::string& json)
    {
        std::printf("vmhost: qmp <- %s\n", json.c_str());
        return fd_.Valid() && WriteAll(fd_.Get(), json + "\n");
    }
    // Reads what is there and prints each answer line.
    bool Drain()
    {
        char buffer[4096];
        const ssize_t n = ::read(fd_.Get(), buffer, sizeof(buffer));
        if (n <= 0) {
            fd_.Reset();
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find("\"QMP\"") == std::string::npos && line != "{\"return\": {}}")
                std::printf("vmhost: qmp -> %s\n", line.c_str());
        }
        return true;
    }

private:
    Fd fd_;
    std::string pending_;
};

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The argument after an option, or null at the end.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--usb") {
            options.usb = true;
        } else if (arg == "--kernel" && (v = value()) != nullptr) {
            options.kernel = v;
        } else if (arg == "--initrd" && (v = value()) != nullptr) {
            options.initrd = v;
        } else if (arg == "--qemu" && (v = value()) != nullptr) {
            options.qemu = v;
        } else if (arg == "--boot-bound" && (v = value()) != nullptr) {
            if (!ParseInt(v, 1, 3600, &options.bootBound)) return Usage("bad --boot-bound");
        } else if (arg == "--bound" && (v = value()) != nullptr) {
            if (!ParseInt(v, 1, 86400, &options.bound)) return Usage("bad --bound");
        } else if (arg == "--memory" && (v = value()) != nullptr) {
            if (!ParseInt(v, 128, 16384, &options.memory)) return Usage("bad --memory");
        } else if (arg == "--cpus" && (v = value()) != nullptr) {
            if (!ParseInt(v, 1, 8, &options.cpus)) return Usage("bad --cpus");
        } else {
            return Usage(("unknown or incomplete argument " + arg).c_str());
        }
    }
    if (options.kernel.empty() || options.initrd.empty())
        return Usage("--kernel and --initrd are needed");
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop = {};
    stop.sa_handler = OnStopSignal;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &stop, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    WorkDir work;
    if (work.Path().empty()) {
        std::perror("zep-vmhost: mkdtemp");
        return 2;
    }
    const std::string bmcPath = work.Path() + "/bmc.sock";
    const std::string qmpPath = work.Path() + "/qmp.sock";
    std::vector<std::string> qemuArgs = {
        options.qemu,
        "-accel",
        "tcg",
        "-m",
        std::to_string(options.memory),
        "-smp",
        std::to_string(options.cpus),
        "-display",
        "none",
        "-monitor",
        "none",
        "-serial",
        "stdio",
        "-no-reboot",
        "-nic",
        "none",
        "-kernel",
        options.kernel,
        "-initrd",
        options.initrd,
        "-append",
        std::string("console=ttyS0 loglevel=4 panic=-1 oops=panic") +
            (options.usb ? " zepvm.usb=1" : ""),
        "-chardev",
        "socket,id=ipmichr,path=" + bmcPath + ",server=on,wait=off",
        "-device",
        "ipmi-bmc-extern,id=bmc0,chardev=ipmichr",
        "-device",
        "isa-ipmi-kcs,bmc=bmc0",
        "-qmp",
        "unix:" + qmpPath + ",server=on,wait=off"};
    if (options.usb) {
        qemuArgs.push_back("-device");
        qemuArgs.push_back("qemu-xhci,id=xhci");
    }

    const Clock::time_point start = Clock::now();
    Qemu qemu;
    Fd console;
    if (!qemu.Start(qemuArgs, &console)) {
        std::perror("zep-vmhost: starting QEMU");
        return 2;
    }

    // QEMU listens on both sockets once the machine is set up. (A chardev
    // that is already connected while QEMU builds the machine crashes QEMU
    // 7.2's external BMC, so QEMU is the listening side.)
    Fd bmc;
    for (int i = 0; i < 300 && !bmc.Valid() && qemu.Running(); ++i) {
        bmc = Connect(bmcPath);
        if (!bmc.Valid()) ::usleep(100000);
    }
    if (!bmc.Valid()) {
        std::fprintf(stderr, "zep-vmhost: cannot connect to QEMU's controller socket\n");
        char buffer[4096];
        ssize_t n;
        ::fcntl(console.Get(), F_SETFL, O_NONBLOCK);
        while ((n = ::read(console.Get(), buffer, sizeof(buffer))) > 0)
            std::fwrite(buffer, 1, static_cast<size_t>(n), stderr);
        return 2;
    }
    Qmp qmp;
    for (int i = 0; i < 100 && !qmp.Open(qmpPath); ++i) ::usleep(100000);
    if (!qmp.Valid()) std::fprintf(stderr, "zep-vmhost: no QMP monitor (hot-plug unavailable)\n");

    vmbmc::VmBmc model;
    vmwire::Decoder decoder;
    std::multimap<Clock::time_point, std::string> delayed;
    std::vector<std::string> qmpQueue;
    int nicSerial = 0;
    std::string pluggedId;
    model.OnNicSwitch([&](bool on) {
        if (!options.usb) return;
        if (on && pluggedId.empty()) {
            pluggedId = "zepnic" + std::to_string(++nicSerial);
            qmpQueue.push_back(
                "{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-net\",\"id\":\"" +
                pluggedId + "\",\"bus\":\"xhci.0\",\"mac\":\"52:54:00:5a:45:0" +
                std::to_string(nicSerial % 10) + "\"}}");
        } else if (!on && !pluggedId.empty()) {
            qmpQueue.push_back("{\"execute\":\"device_del\",\"arguments\":{\"id\":\"" + pluggedId +
                               "\"}}");
            pluggedId.clear();
        }
    });

    bool booted = false;
    int result = -1;
    double bootSeconds = 0;
    std::string line;
    bool consoleOpen = true;
    size_t frames = 0;
    size_t malformed = 0;

    while (result < 0) {
        if (!booted && SecondsSince(start) > options.bootBound) {
            std::fprintf(stderr, "zep-vmhost: the machine did not boot within %d s\n",
                         options.bootBound);
            return 1;
        }
        if (g_stop) {
            std::fprintf(stderr, "zep-vmhost: stopped by a signal\n");
            return 1;
        }
        if (SecondsSince(start) > options.bound) {
            std::fprintf(stderr, "zep-vmhost: the run took longer than %d s\n", options.bound);
            return 1;
        }
        for (const std::string& command : qmpQueue) qmp.Send(command);
        qmpQueue.clear();

        int timeoutMs = 200;
        if (!delayed.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                delayed.begin()->first - Clock::now());
            timeoutMs = static_cast<int>(
                std::max<long long>(0, std::min<long long>(timeoutMs, wait.count())));
        }
        pollfd watch[3] = {{consoleOpen ? console.Get() : -1, POLLIN, 0},
                           {bmc.Get(), POLLIN, 0},
                           {qmp.Valid() ? qmp.Get() : -1, POLLIN, 0}};
        const int ready = ::poll(watch, 3, timeoutMs);
        if (ready < 0 && errno != EINTR) {
            std::perror("zep-vmhost: poll");
            return 1;
        }
        while (!delayed.empty() && delayed.begin()->first <= Clock::now()) {
            if (bmc.Valid()) WriteAll(bmc.Get(), delayed.begin()->second);
            delayed.erase(delayed.begin());
        }
        if (watch[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::read(console.Get(), buffer, sizeof(buffer));
            if (n <= 0) {
                consoleOpen = false;
            } else {
                for (ssize_t i = 0; i < n; ++i) {
                    const char c = buffer[i];
                    if (c == '\r') continue;
                    if (c != '\n') {
                        line.push_back(c);
                        continue;
                    }
                    std::printf("vm| %s\n", line.c_str());
                    if (!booted && line.find("ZEPVM-BOOTED") != std::string::npos) {
                        booted = true;
                        bootSeconds = SecondsSince(start);
                        std::printf("vmhost: user space runs after %.1f s\n", bootSeconds);
                    }
                    int parsed = 0;
                    if (ParseResult(line, &parsed)) {
                        result = parsed;
                    } else if (line.find("ZEPVM-RESULT") != std::string::npos) {
                        std::fprintf(stderr, "zep-vmhost: unreadable result line\n");
                        return 1;
                    }
                    line.clear();
                }
            }
        }
        if (watch[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char buffer[4096];
            const ssize_t n = ::read(bmc.Get(), buffer, sizeof(buffer));
            if (n <= 0) {
                std::fprintf(stderr, "zep-vmhost: QEMU closed the controller socket\n");
                bmc.Reset();
            } else {
                decoder.Feed(buffer, static_cast<size_t>(n), [&](const vmwire::Frame& frame) {
                    if (frame.kind == vmwire::Frame::Kind::Malformed) {
                        ++malformed;
                        std::printf("vmhost: malformed frame from QEMU: %s\n", frame.why.c_str());
                        return;
                    }
                    if (frame.kind == vmwire::Frame::Kind::Command) return;
                    ++frames;
                    auto reply = model.Handle(frame);
                    if (!reply) return;
                    if (reply->delayMs > 0)
                        delayed.emplace(Clock::now() + std::chrono::milliseconds(reply->delayMs),
                                        reply->bytes);
                    else
                        WriteAll(bmc.Get(), reply->bytes);
                });
            }
        }
        if (qmp.Valid() && (watch[2].revents & (POLLIN | POLLHUP | POLLERR))) qmp.Drain();
        if (!consoleOpen && !qemu.Running()) break;
    }

    if (!line.empty()) std::printf("vm| %s\n", line.c_str());
    // The machine powers itself off right after its result line.
    const int qemuStatus = qemu.Stop(30);
    const double total = SecondsSince(start);
    std::printf(
        "vmhost: %zu requests reached the controller (%zu standard, %zu OEM, %zu control), "
        "%zu malformed frames\n",
        frames, model.Requests(vmbmc::kAppNetFn), model.Requests(vmbmc::kOemNetFn),
        model.Requests(vmbmc::kControlNetFn), malformed);
    std::printf("vmhost: boot %.1f s, whole run %.1f s, QEMU exit status %d\n", bootSeconds, total,
                qemuStatus);
    if (result < 0) {
        std::fprintf(stderr, "zep-vmhost: the machine ended without a result\n");
        return 1;
    }
    if (malformed != 0) {
        std::fprintf(stderr, "zep-vmhost: QEMU sent malformed frames\n");
        return 1;
    }
    std::printf("vmhost: tests in the machine ended with status %d\n", result);
    return result == 0 ? 0 : 1;
}
