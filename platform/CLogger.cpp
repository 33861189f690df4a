// The library's text debug log.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <iomanip>
#include <mutex>

#include "zep_platform.h"

std::string strEnableLogFileName = "wexdebuglog";
std::string strBaseUtilsLogFileName = "baseutils.log";

CLogger* CLogger::m_ptrInstance = nullptr;

namespace {
// Serialises the composition and write of one line so that lines from
// several threads never interleave, and guards the open.
std::mutex& logMutex()
{
    // Being a function-local static, the mutex is constructed on first use, so even a log call
    // made while other globals are still being initialised finds it ready.
    static std::mutex m;
    return m;
}

std::once_flag g_instanceOnce;

// A descriptor closed when it goes out of scope.
class ScopedDescriptor {
public:
    explicit ScopedDescriptor(int fd) : m_fd(fd) {}
    ~ScopedDescriptor()
    {
        if (m_fd >= 0) close(m_fd);
    }
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Blocks SIGPIPE in the calling thread while one line is written, so that a
// pipe or FIFO whose reader has gone costs the line, not the process. The
// process's disposition is left alone (the calling program may rely on it),
// and send's MSG_NOSIGNAL is no help: the log is not a socket. The mask is
// restored on leaving the scope.
class PipeSignalBlock {
public:
    PipeSignalBlock()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        m_blocked = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous) == 0;
        m_wasPending = pending();
    }
    ~PipeSignalBlock()
    {
        if (m_blocked) pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

    // Takes back the SIGPIPE that a write to a reader that has gone raised,
    // before the mask is restored. A SIGPIPE that was pending already is the
    // caller's (the write's one merged with it) and stays pending.
    void takeBackOwn()
    {
        if (!m_blocked || m_wasPending || !pending()) return;
        const timespec noWait{0, 0};
        while (sigtimedwait(&m_pipe, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }

private:
    static bool pending()
    {
        sigset_t set;
        return sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
    }

    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_blocked = false;
    bool m_wasPending = false;
};
}  // namespace

CLogger::CLogger() : m_fileName("debug.log"), m_initialized(false) {}

CLogger::~CLogger()
{
    if (m_stream.is_open())
        m_stream.close();
}

CLogger* CLogger::GetInstance()
{
    // Racing first callers wait here until the one construction has finished, so the pointer read
    // below is already set for all of them.
    std::call_once(g_instanceOnce, [] { m_ptrInstance = new CLogger(); });
    return m_ptrInstance;
}

bool CLogger::Initialize(const std::string& path)
{
    std::lock_guard<std::mutex> guard(logMutex());
    if (m_initialized)
        return true;
    m_fileName = path;
    m_stream.clear();

    // Opening a FIFO for writing waits for a reader, so the path is first
    // opened without waiting: a FIFO that nobody reads fails with ENXIO and
    // the log stays closed. Any other failure is left to the open below.
    const ScopedDescriptor probe(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (probe.get() < 0 && errno == ENXIO) {
        m_stream.setstate(std::ios::failbit);
        return false;
    }
    // A FIFO's reader may leave before the stream opens it: a reading end of
    // our own keeps that open from waiting. The probe stays open until then,
    // so the reader never sees the writers go. A FIFO that we may not read
    // gives no such guard, and its open could wait for ever: the log stays
    // closed.
    struct stat info {};
    const bool fifo = probe.get() >= 0 && fstat(probe.get(), &info) == 0 && S_ISFIFO(info.st_mode);
    const ScopedDescriptor reader(fifo ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                       : -1);
    if (fifo && reader.get() < 0) {
        m_stream.setstate(std::ios::failbit);
        return false;
    }

    // Unbuffered: each line leaves in one write, and a line that could not be
    // written is not held back to go out in front of a later one.
    m_stream.rdbuf()->pubsetbuf(nullptr, 0);
    m_stream.open(path, std::ios::out | std::ios::trunc);
    if (m_stream.is_open())
        m_initialized = true;
    return false;
}

std::string CLogger::getFileName(const std::string& path)
{
    // "src/a.cpp" gives "a.cpp", a path without a separator comes back whole, and one ending in
    // '/' gives an empty string.
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
    return path.substr(slash + 1);
}

void CLogger::log(const char* file, unsigned int line, const std::string& message)
{
    std::lock_guard<std::mutex> guard(logMutex());
    if (!m_initialized)
        return;

    char stamp[80] = {0};
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "[%Y-%m-%dT%H:%M:%S] ", &local);

    std::ostringstream out;
    out << stamp << ": " << std::setw(25) << getFileName(file) << ":" << std::setw(5) << line
        << ": " << message << "\n";

    const std::string text = out.str();
    PipeSignalBlock pipeSignal;
    // A FIFO, a pipe or a terminal cannot seek; the failed seek must not
    // leave the stream failed, or every later line would be dropped.
    if (!m_stream.seekp(0, std::ios::end)) m_stream.clear();
    errno = 0;
    m_stream << text;
    m_stream.flush();
    if (!m_stream) {
        // The line is lost (a reader that has gone, a full disk); the next
        // one is tried afresh.
        if (errno == EPIPE) pipeSignal.takeBackOwn();
        m_stream.clear();
    }
}

void CLogger::log(const char* file, unsigned int line, std::ostringstream& message)
{
    {
        // This check has a scope of its own because the overload called below locks the same
        // non-recursive mutex; still holding it there would deadlock. When the log is not open,
        // the early return leaves the caller's text in the stream.
        std::lock_guard<std::mutex> guard(logMutex());
        if (!m_initialized)
            return;
    }
    log(file, line, message.str());
    message.str("");
    // str("") removes the text but not the error flags; clear() resets those, so the caller can go
    // on using the same stream.
    message.clear();
}
