// The simulated host's libc boundary. These definitions live in the test
// executable, so they take precedence over libc for every shared object of
// the process; each one forwards to the real function unless the call needs
// simulating (library callers for time, identity and devices; redirected
// fixed prefixes for paths).
#include "simhost.h"
#include "simhost_internal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <stdarg.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace simhost {

// RTLD_NEXT searches the objects after the one that holds this code, so it skips the wrapper of
// the same name. A default lookup would find the wrapper again and recurse without end.
template <typename Fn>
Fn real(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

namespace {

// The static local makes each wrapper look its real function up once, on its first call. decltype
// takes the pointer type from the declared function, so the signature cannot drift.
#define REAL(name) \
    static auto real_##name = simhost::real<decltype(&::name)>(#name)

// One piece of library code, with begin included and end excluded.
struct Range {
    uintptr_t begin;
    uintptr_t end;
};

std::vector<Range> findLibraryRanges()
{
    std::vector<Range> ranges;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) -> int {
            // Returning 0 tells dl_iterate_phdr to go on with the next object. The substring match
            // accepts a directory in front and a version suffix behind the name.
            if (info->dlpi_name == nullptr || strstr(info->dlpi_name, "libzepredfish.so") == nullptr)
                return 0;
            auto* out = static_cast<std::vector<Range>*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                // Only executable segments count, because a return address lies in code. Segment
                // addresses are relative to the load base: base 0x7f0000000000 with p_vaddr 0x1000
                // and p_memsz 0x2000 gives 0x7f0000001000 up to, not including, 0x7f0000003000.
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
                    out->push_back({info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz});
            }
            return 0;
        },
        &ranges);
    return ranges;
}

// Settings made by the test and read by the wrappers, possibly on different threads; the mutex
// guards all the other fields. The devices map holds borrowed pointers, so a device has to outlive
// its descriptors.
struct State {
    std::mutex mutex;
    std::vector<std::string> prefixes;
    std::vector<std::string> libraryDirs;
    std::string sysname;
    std::string exePath;
    bool failExe = false;
    OpenHook openHook;
    SleepHook sleepHook;
    std::vector<std::string> shellCommands;
    std::map<int, FakeDevice*> devices;
};

State& state()
{
    // Created on first use and never destroyed, so wrappers can run before this file's statics
    // would be set up and after exit handlers have started.
    static State* s = new State();
    return *s;
}

bool redirected(const char* path, std::string& out)
{
    // Before the sandbox exists Root() is empty and every path passes through unchanged. Relative
    // paths are never redirected either.
    if (path == nullptr || path[0] != '/' || Root().empty())
        return false;
    std::lock_guard<std::mutex> guard(state().mutex);
    for (const std::string& prefix : state().prefixes) {
        // This is a plain text comparison without regard to path components: "/lib64/libcurl" also
        // matches "/lib64/libcurl.so.4", which becomes "<root>/hostroot/lib64/libcurl.so.4".
        if (strncmp(path, prefix.c_str(), prefix.size()) == 0) {
            out = HostPath(path);
            return true;
        }
    }
    return false;
}

// Path argument as the simulated host sees it.
struct MappedPath {
    // value points either at the caller's string or into storage, so the object has to stay alive
    // until the real call has returned.
    explicit MappedPath(const char* path) : value(path)
    {
        if (redirected(path, storage))
            value = storage.c_str();
    }
    std::string storage;
    const char* value;
};

// Returns null for a descriptor that was not adopted. The lock is released before the caller uses
// the device, so device methods may call functions that take the same mutex.
FakeDevice* deviceFor(int fd)
{
    std::lock_guard<std::mutex> guard(state().mutex);
    auto it = state().devices.find(fd);
    return it == state().devices.end() ? nullptr : it->second;
}

void recordSleep(double seconds)
{
    AdvanceClock(seconds);
    // The hook is copied under the lock and run without it. The mutex is not recursive, so a hook
    // that opened an absolute path or replaced itself would otherwise deadlock.
    SleepHook hook;
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        hook = state().sleepHook;
    }
    if (hook)
        hook(SleptSeconds());
}

}  // namespace

// The ranges are collected once, on the first call, so the library has to be loaded by then.
bool IsLibraryAddress(const void* address)
{
    // Never destroyed: calls keep arriving while the process ends (the
    // sanitizers' exit-time reports open files too).
    static const std::vector<Range>* ranges = new std::vector<Range>(findLibraryRanges());
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    for (const Range& r : *ranges) {
        if (a >= r.begin && a < r.end)
            return true;
    }
    return false;
}

void RedirectPrefix(const std::string& absolutePrefix)
{
    std::lock_guard<std::mutex> guard(state().mutex);
    state().prefixes.push_back(absolutePrefix);
}

void AddLibrarySearchDir(const std::string& directory)
{
    std::lock_guard<std::mutex> guard(state().mutex);
    state().libraryDirs.push_back(directory);
}

void SetSystemName(const std::string& sysname)
{
    std::lock_guard<std::mutex> guard(state().mutex);
    state().sysname = sysname;
}

void SetExecutablePath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(state().mutex);
    state().exePath = path;
}

void FailExecutablePath(bool fail)
{
    std::lock_guard<std::mutex> guard(state().mutex);
    state().failExe = fail;
}

void SetOpenHook(OpenHook hook)
{
    std::lock_guard<std::mutex> guard(state().mutex);
    state().openHook = std::move(hook);
}

void SetSleepHook(SleepHook hook)
{
    std::lock_guard<std::mutex> guard(state().mutex);
    state().sleepHook = std::move(hook);
}

std::vector<std::string> ShellCommands()
{
    std::lock_guard<std::mutex> guard(state().mutex);
    return state().shellCommands;
}

int AdoptDescriptor(FakeDevice* device)
{
    // An eventfd reserves a genuine descriptor number, so no other open can receive it while the
    // device uses it. The map entry lasts until close() on that number.
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> guard(state().mutex);
    state().devices[fd] = device;
    return fd;
}

}  // namespace simhost

using simhost::IsLibraryAddress;
using simhost::MappedPath;

// This has to be a macro: the return address must be read in the wrapper's own frame. Inside a
// helper function it would point back into the wrapper, and no call would seem to come from the
// library.
#define FROM_LIBRARY() IsLibraryAddress(__builtin_return_address(0))

extern "C" {

// ---- identity ----------------------------------------------------------------
int uname(struct utsname* name)
{
    REAL(uname);
    int rc = real_uname(name);
    // The real call has already filled the structure, so release, machine and the other fields
    // stay true and only sysname is replaced. snprintf cuts a long name to the field and
    // terminates it.
    if (rc == 0 && FROM_LIBRARY()) {
        std::lock_guard<std::mutex> guard(simhost::state().mutex);
        const std::string& sysname = simhost::state().sysname;
        if (!sysname.empty())
            snprintf(name->sysname, sizeof(name->sysname), "%s", sysname.c_str());
    }
    return rc;
}

ssize_t readlink(const char* path, char* buffer, size_t size)
{
    REAL(readlink);
    if (strcmp(path, "/proc/self/exe") == 0 && FROM_LIBRARY()) {
        std::string exe;
        {
            std::lock_guard<std::mutex> guard(simhost::state().mutex);
            // A requested failure wins over a path that has been set.
            if (simhost::state().failExe) {
                errno = ENOENT;
                return -1;
            }
            exe = simhost::state().exePath;
        }
        if (!exe.empty()) {
            // As with the real readlink, the result is cut to the buffer and gets no terminating
            // zero: "/opt/x" with size 4 stores "/opt" and returns 4.
            size_t n = exe.size() < size ? exe.size() : size;
            memcpy(buffer, exe.data(), n);
            return static_cast<ssize_t>(n);
        }
    }
    // Reached by callers outside the library, for other links, and when no executable path has
    // been set.
    MappedPath mapped(path);
    return real_readlink(mapped.value, buffer, size);
}

// ---- commands ------------------------------------------------------------------
FILE* popen(const char* command, const char* type)
{
    REAL(popen);
    if (command != nullptr && FROM_LIBRARY()) {
        std::lock_guard<std::mutex> guard(simhost::state().mutex);
        // Recorded before the command runs, so a command that fails to start is listed too. The
        // lock ends with this block and is not held during the real popen.
        simhost::state().shellCommands.push_back(command);
    }
    return real_popen(command, type);
}

// ---- virtual clock -------------------------------------------------------------
unsigned int sleep(unsigned int seconds)
{
    REAL(sleep);
    if (!FROM_LIBRARY())
        return real_sleep(seconds);
    simhost::recordSleep(seconds);
    // Zero means that no part of the sleep was left over.
    return 0;
}

int usleep(useconds_t usec)
{
    REAL(usleep);
    if (!FROM_LIBRARY())
        return real_usleep(usec);
    // Microseconds become seconds: 250000 is recorded as 0.25.
    simhost::recordSleep(usec / 1e6);
    return 0;
}

int nanosleep(const struct timespec* request, struct timespec* remaining)
{
    REAL(nanosleep);
    // A null request is left to the real function, since there is no duration to record.
    if (!FROM_LIBRARY() || request == nullptr)
        return real_nanosleep(request, remaining);
    simhost::recordSleep(request->tv_sec + request->tv_nsec / 1e9);
    if (remaining)
        *remaining = {0, 0};
    return 0;
}

time_t time(time_t* out)
{
    REAL(time);
    time_t now = real_time(nullptr);
    // Library callers see real time plus the virtual waits, cut to whole seconds: after 2.7
    // virtual seconds, time() is 2 ahead. Loops that wait for a deadline thus make progress
    // without real waiting.
    if (FROM_LIBRARY())
        now += static_cast<time_t>(simhost::internal::VirtualOffset());
    if (out)
        *out = now;
    return now;
}

// The library's own clock readings run on the virtual clock as well, so
// its deadlines pass when the virtual clock is advanced.
int clock_gettime(clockid_t id, struct timespec* out)
{
    REAL(clock_gettime);
    const int rc = real_clock_gettime(id, out);
    if (rc == 0 && FROM_LIBRARY() &&
        (id == CLOCK_MONOTONIC || id == CLOCK_REALTIME || id == CLOCK_BOOTTIME)) {
        const double offset = simhost::internal::VirtualOffset();
        const double whole = std::floor(offset);
        long nsec = out->tv_nsec + static_cast<long>((offset - whole) * 1e9);
        out->tv_sec += static_cast<time_t>(whole) + nsec / 1000000000L;
        out->tv_nsec = nsec % 1000000000L;
    }
    return rc;
}

// Library calls take one of two routes. With only real descriptors the kernel does the waiting,
// within a bound. With a faked device in readfds, or with no descriptors at all, nothing really
// waits: devices are asked whether they are readable and the time-out goes to the virtual clock.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout)
{
    REAL(select);
    if (!FROM_LIBRARY())
        return real_select(nfds, readfds, writefds, exceptfds, timeout);

    bool anyDevice = false;
    int ready = 0;
    // Results are gathered in a separate set because readfds is needed unchanged for the scans
    // further down.
    fd_set readable;
    FD_ZERO(&readable);
    for (int fd = 0; readfds != nullptr && fd < nfds; ++fd) {
        if (!FD_ISSET(fd, readfds))
            continue;
        if (simhost::FakeDevice* device = simhost::deviceFor(fd)) {
            anyDevice = true;
            if (device->Readable(fd)) {
                FD_SET(fd, &readable);
                ++ready;
            }
        }
    }
    // A select with nfds 0 is merely a sleep, so it skips this branch and is put on the virtual
    // clock.
    if (!anyDevice && nfds > 0) {
        // Real descriptors only (a socket): the wait is real, but at most the
        // real wait bound; when nothing became ready by then, the whole
        // time-out counts on the virtual clock and the select times out.
        if (timeout == nullptr)
            return real_select(nfds, readfds, writefds, exceptfds, timeout);
        const double limit = timeout->tv_sec + timeout->tv_usec / 1e6;
        const double bound = simhost::RealWaitBound();
        struct timeval real = *timeout;
        // Only a time-out above the bound is shortened, and only in the local copy. A bound of 1.5
        // gives tv_sec 1 and tv_usec 500000.
        if (limit > bound) {
            real.tv_sec = static_cast<time_t>(bound);
            real.tv_usec = static_cast<suseconds_t>((bound - std::floor(bound)) * 1e6);
        }
        const int rc = real_select(nfds, readfds, writefds, exceptfds, &real);
        if (rc == 0) {
            // The full time-out is recorded, not the real wait: 30 seconds with a bound of 1 takes
            // one real second and adds 30 to the clock.
            simhost::recordSleep(limit);
            *timeout = {0, 0};
        }
        return rc;
    }

    if (ready == 0 && timeout != nullptr) {
        const double limit = timeout->tv_sec + timeout->tv_usec / 1e6;
        // Looks for the earliest device that expects data before the time-out. With a limit of 5
        // and ReadyIn values of 2 and -1 the wait is 2; if all are negative it stays 5.
        double wait = limit;
        for (int fd = 0; readfds != nullptr && fd < nfds; ++fd) {
            if (!FD_ISSET(fd, readfds))
                continue;
            if (simhost::FakeDevice* device = simhost::deviceFor(fd)) {
                double in = device->ReadyIn(fd);
                if (in >= 0 && in < wait)
                    wait = in;
            }
        }
        // The clock moves before the devices are asked again, because their data, or the sleep
        // hook that supplies it, may depend on the new time.
        simhost::recordSleep(wait);
        // When wait equals limit this is a plain time-out and the loop does not run. A smaller
        // wait can only come from a descriptor found in readfds, so readfds is not null here.
        for (int fd = 0; wait < limit && fd < nfds; ++fd) {
            if (!FD_ISSET(fd, readfds))
                continue;
            simhost::FakeDevice* device = simhost::deviceFor(fd);
            if (device != nullptr && device->Readable(fd)) {
                FD_SET(fd, &readable);
                ++ready;
            }
        }
    }
    // The sets now hold the answer, as select's callers expect; on this route only faked devices
    // are ever reported ready.
    if (readfds)
        *readfds = readable;
    if (writefds)
        FD_ZERO(writefds);
    if (exceptfds)
        FD_ZERO(exceptfds);
    if (timeout)
        *timeout = {0, 0};
    return ready;
}

// ---- devices ---------------------------------------------------------------------
int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    // The caller check must see the library's return address.
    if (IsLibraryAddress(__builtin_return_address(0))) {
        // Copied and then called without the lock, because a hook normally calls AdoptDescriptor,
        // which takes the same mutex.
        simhost::OpenHook hook;
        {
            std::lock_guard<std::mutex> guard(simhost::state().mutex);
            hook = simhost::state().openHook;
        }
        if (hook) {
            int fd = hook(path, flags);
            // -2 means that the hook declined and the real open runs. Anything else, including -1,
            // goes straight back to the library.
            if (fd != -2)
                return fd;
        }
    }
    REAL(open);
    MappedPath mapped(path);
    return real_open(mapped.value, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    // Code built with large-file support calls this symbol instead of open, so the hook has to be
    // consulted here as well.
    if (IsLibraryAddress(__builtin_return_address(0))) {
        simhost::OpenHook hook;
        {
            std::lock_guard<std::mutex> guard(simhost::state().mutex);
            hook = simhost::state().openHook;
        }
        if (hook) {
            int fd = hook(path, flags);
            if (fd != -2)
                return fd;
        }
    }
    REAL(open64);
    MappedPath mapped(path);
    return real_open64(mapped.value, flags, mode);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    // No caller check is needed: a descriptor is in the map only if it was adopted for a fake
    // device.
    if (simhost::FakeDevice* device = simhost::deviceFor(fd))
        return device->Ioctl(fd, request, arg);
    REAL(ioctl);
    return real_ioctl(fd, request, arg);
}

int close(int fd)
{
    REAL(close);
    simhost::FakeDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(simhost::state().mutex);
        auto it = simhost::state().devices.find(fd);
        if (it != simhost::state().devices.end()) {
            device = it->second;
            // The entry goes before the real close. Once the number is free the kernel may hand it
            // to another thread's open, which would then be mistaken for the device.
            simhost::state().devices.erase(it);
        }
    }
    // Called outside the lock, so the device may adopt a new descriptor from here.
    if (device)
        device->Closed(fd);
    return real_close(fd);
}

// ---- redirected paths ----------------------------------------------------------
int openat(int dirfd, const char* path, int flags, ...)
{
    REAL(openat);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    // A redirected path is absolute, so the kernel ignores dirfd for it; relative paths reach the
    // real call with dirfd unchanged.
    MappedPath mapped(path);
    return real_openat(dirfd, mapped.value, flags, mode);
}

// Path wrappers do not check the caller: a test that opens "/etc/vmware-release" gets the
// sandbox's file just as the library does.
FILE* fopen(const char* path, const char* mode)
{
    REAL(fopen);
    MappedPath mapped(path);
    return real_fopen(mapped.value, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    REAL(fopen64);
    MappedPath mapped(path);
    return real_fopen64(mapped.value, mode);
}

// Generates a wrapper for a function that takes a path and one more argument; the path is mapped
// and the rest is passed on.
#define PATH1(ret, name, T1)                   \
    ret name(const char* path, T1 a)           \
    {                                          \
        REAL(name);                            \
        MappedPath mapped(path);               \
        return real_##name(mapped.value, a);   \
    }

PATH1(int, stat, struct stat*)
PATH1(int, stat64, struct stat64*)
PATH1(int, lstat, struct stat*)
PATH1(int, lstat64, struct stat64*)
PATH1(int, access, int)
PATH1(int, mkdir, mode_t)
PATH1(int, chmod, mode_t)
PATH1(int, truncate, off_t)

#define PATH0(ret, name)                      \
    ret name(const char* path)                \
    {                                         \
        REAL(name);                           \
        MappedPath mapped(path);              \
        return real_##name(mapped.value);     \
    }

PATH0(int, unlink)
PATH0(int, rmdir)
PATH0(int, remove)
PATH0(DIR*, opendir)

int rename(const char* from, const char* to)
{
    REAL(rename);
    // Each side is mapped by itself, so a file can be moved between a redirected and an ordinary
    // path.
    MappedPath a(from), b(to);
    return real_rename(a.value, b.value);
}

void* dlopen(const char* path, int flags)
{
    REAL(dlopen);
    // The real access probes the candidates, so the search directories are taken literally and are
    // not redirected.
    REAL(access);
    // Only bare names are searched for, in the order the directories were added; the first one
    // that holds the file wins. Without a match the dynamic linker does its usual search.
    if (path != nullptr && strchr(path, '/') == nullptr) {
        std::vector<std::string> dirs;
        {
            std::lock_guard<std::mutex> guard(simhost::state().mutex);
            dirs = simhost::state().libraryDirs;
        }
        for (const std::string& dir : dirs) {
            const std::string candidate = dir + "/" + path;
            if (real_access(candidate.c_str(), F_OK) == 0)
                return real_dlopen(candidate.c_str(), flags);
        }
    }
    MappedPath mapped(path);
    return real_dlopen(mapped.value, flags);
}

}  // extern "C"
