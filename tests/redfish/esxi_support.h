// Test support for the ESXi host side: the hand-off files in the sandbox and
// a fake host daemon that answers on the virtual clock.
#ifndef ZEP_TESTS_ESXI_SUPPORT_H
#define ZEP_TESTS_ESXI_SUPPORT_H

#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simhost.h"

namespace esxitest {

inline std::string DaemonDir()
{
    return simhost::HostPath("/scratch/opt/zarn/zarn_wex");
}
inline std::string RequestPath()
{
    return DaemonDir() + "/.USBNIC_EnableConfigFile.txt";
}
inline std::string CompletionPath()
{
    return DaemonDir() + "/.USBNIC_EnableConfigFileCompleted.txt";
}

inline bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The host daemon, on a thread of its own. It looks for the request file
// whenever the library has slept; once it has read it, each step runs when
// the virtual clock has gone |after| seconds past that moment. The library's
// sleep returns only when the daemon has handled the new time, so the run is
// the same every time.
class FakeDaemon {
public:
    struct Step {
        double after;
        std::function<void()> act;
    };

    static Step Answer(double after, const std::string& content)
    {
        return {after, [content] { simhost::WriteFile(CompletionPath(), content); }};
    }

    explicit FakeDaemon(std::vector<Step> steps) : m_steps(std::move(steps))
    {
        m_thread = std::thread([this] { run(); });
        simhost::SetSleepHook([this](double now) { tick(now); });
    }

    ~FakeDaemon()
    {
        simhost::SetSleepHook(nullptr);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // The request as the daemon read it (empty until it saw one), and the
    // virtual time at which it read it.
    std::vector<std::string> Request()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_request;
    }
    double SeenAt()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_seenAt;
    }

private:
    void tick(double now)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_now = now;
        ++m_posted;
        m_wake.notify_all();
        m_done.wait(lock, [this] { return m_handled == m_posted; });
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_handled != m_posted; });
            if (m_stop) return;
            const double now = m_now;
            if (m_seenAt < 0 && Exists(RequestPath())) {
                m_request = simhost::ReadLines(RequestPath());
                m_seenAt = now;
            }
            while (m_seenAt >= 0 && m_next < m_steps.size() &&
                   now >= m_seenAt + m_steps[m_next].after)
                m_steps[m_next++].act();
            m_handled = m_posted;
            m_done.notify_all();
        }
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    std::vector<std::string> m_request;
    double m_seenAt = -1;
    double m_now = 0;
    unsigned long m_posted = 0;
    unsigned long m_handled = 0;
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::thread m_thread;
};

}  // namespace esxitest

#endif
