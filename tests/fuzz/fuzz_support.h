// Shared pieces of the fuzz targets: the check that turns a broken
// property into a crash libFuzzer records, a connection record that never
// reaches a network (no host, so every request is refused before a
// transfer starts), and a scratch directory of the process that is removed
// however the process ends.
#ifndef ZEP_FUZZ_SUPPORT_H
#define ZEP_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "zep_redfish.h"

// Aborts (and so makes libFuzzer keep the input) when |condition| is false.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace fuzz {

inline std::string Text(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A Basic-authentication connection without a host.
struct OfflineConnection {
    class NoCredentials : public IZEPRedfishBasicAuthMethod {
    public:
        std::string GetUsername() override { return "fuzz"; }
        std::string GetPassword() override { return "fuzz"; }
    };

    NoCredentials method;
    ZEPRedfishConnection connection{};

    OfflineConnection()
    {
        connection.socket.addressFamily = 2;
        connection.socket.port = 0;
        connection.authentication.kind = ZEP_AUTH_BASIC;
        connection.authentication.method = &method;
        connection.options = nullptr;
    }
};

// Takes ownership of what a parser hands out, whether it gives a smart or a
// raw pointer.
template <typename T>
std::unique_ptr<T> Own(std::unique_ptr<T> owned)
{
    return owned;
}
template <typename T>
std::unique_ptr<T> Own(T* raw)
{
    return std::unique_ptr<T>(raw);
}

// Splits |text| at the first occurrence of |separator|: the part before it
// and the part after it (all of |text| and "" when it does not occur).
inline std::pair<std::string, std::string> SplitOnce(const std::string& text,
                                                     const std::string& separator)
{
    const std::string::size_type at = text.find(separator);
    if (at == std::string::npos) return {text, std::string()};
    return {text.substr(0, at), text.substr(at + separator.size())};
}

// A directory "$TMPDIR/zep-fuzz-<name>-XXXXXX" (TMPDIR unset: /tmp), one
// for the process, for targets whose code under test reads files. libFuzzer
// runs every input in one process and ends it in several ways: exit() after
// -max_total_time or -runs (the directory goes with the static object
// below), but _Exit() on SIGINT, SIGTERM, a timeout or a crash, which runs
// no exit handler. For those a watcher process, forked when the directory
// is made, waits for this process to end (the end of a pipe only this
// process holds) and then removes what is left. Call it from
// LLVMFuzzerInitialize, before libFuzzer starts its threads.
class Scratch {
public:
    explicit Scratch(const char* name)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/zep-fuzz-" + name + "-XXXXXX";
        FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
        path_ = pattern;
        owner_ = getpid();
        Watch();
    }
    ~Scratch()
    {
        if (getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& Path() const { return path_; }

private:
    struct Descriptor {
        int fd = -1;
        ~Descriptor()
        {
            if (fd >= 0) close(fd);
        }
    };

    void Watch()
    {
        // Everything the watcher needs is ready before the fork: after it
        // the watcher only makes async-signal-safe calls.
        const char* rm = access("/usr/bin/rm", X_OK) == 0 ? "/usr/bin/rm" : "/bin/rm";
        char* const argv[] = {const_cast<char*>("rm"), const_cast<char*>("-rf"),
                              const_cast<char*>("--"), &path_[0], nullptr};
        int ends[2];
        FUZZ_CHECK(pipe2(ends, O_CLOEXEC) == 0);
        Descriptor readEnd{ends[0]};
        alive_.fd = ends[1];
        const pid_t watcher = fork();
        FUZZ_CHECK(watcher >= 0);
        if (watcher != 0) return;

        close(alive_.fd);
        // Out of the way of the run: no terminal or log output held open,
        // and the interrupt that ends the run does not end the watcher.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            sigaction(signal, &ignore, nullptr);
        char byte;
        ssize_t got;
        do {
            got = read(readEnd.fd, &byte, 1);
        } while (got < 0 && errno == EINTR);
        if (access(path_.c_str(), F_OK) == 0) execv(rm, argv);
        _exit(0);
    }

    std::string path_;
    pid_t owner_ = 0;
    Descriptor alive_;  // write end of the pipe the watcher waits on
};

}  // namespace fuzz

#endif
