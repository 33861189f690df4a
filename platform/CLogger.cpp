// The library's text debug log.
#include "zep_platform.h"

#include <ctime>
#include <iomanip>
#include <mutex>

std::string strEnableLogFileName = "wexdebuglog";
std::string strBaseUtilsLogFileName = "baseutils.log";

CLogger* CLogger::m_ptrInstance = nullptr;

namespace {
// Serialises the composition and write of one line so that lines from
// several threads never interleave, and guards the open.
std::mutex& logMutex()
{
    static std::mutex m;
    return m;
}

std::once_flag g_instanceOnce;
}  // namespace

CLogger::CLogger() : m_fileName("debug.log"), m_initialized(false) {}

CLogger::~CLogger()
{
    if (m_stream.is_open())
        m_stream.close();
}

CLogger* CLogger::GetInstance()
{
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
    m_stream.open(path, std::ios::out | std::ios::trunc);
    if (m_stream.is_open())
        m_initialized = true;
    return false;
}

std::string CLogger::getFileName(const std::string& path)
{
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

    // A FIFO, a pipe or a terminal cannot seek; the failed seek must not
    // leave the stream failed, or every later line would be dropped.
    if (!m_stream.seekp(0, std::ios::end)) m_stream.clear();
    m_stream << out.str();
    m_stream.flush();
}

void CLogger::log(const char* file, unsigned int line, std::ostringstream& message)
{
    {
        std::lock_guard<std::mutex> guard(logMutex());
        if (!m_initialized)
            return;
    }
    log(file, line, message.str());
    message.str("");
    message.clear();
}
