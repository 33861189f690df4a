// NUVLoggingOptions and NUVLogger: the levelled two-file logger.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "nuv_base.h"

// ---- NUVLoggingOptions ---------------------------------------------------------

NUVLoggingOptions::NUVLoggingOptions()
    : mNumberOfSupportedLevels(0), mNumberOfLevelsToShowInUserLog(0)
{
}

NUVLoggingOptions::~NUVLoggingOptions() {}

NUVString NUVLoggingOptions::GetApplicationName() const
{
    return mApplicationName;
}

bool NUVLoggingOptions::SetApplicationName(const NUVString& name)
{
    mApplicationName = name;
    return true;
}

int NUVLoggingOptions::NumberOfSupportedLevels() const
{
    return mNumberOfSupportedLevels;
}

bool NUVLoggingOptions::SetNumberOfSupportedLevels(int count)
{
    mNumberOfSupportedLevels = count;
    return true;
}

int NUVLoggingOptions::NumberOfLevelsToShowInUserLog() const
{
    return mNumberOfLevelsToShowInUserLog;
}

bool NUVLoggingOptions::SetNumberOfLevelsToShowInUserLog(int count)
{
    mNumberOfLevelsToShowInUserLog = count;
    return true;
}

NUVFile NUVLoggingOptions::GetUserLogFile() const
{
    return mUserLogFile;
}

bool NUVLoggingOptions::SetUserLogFile(const NUVFile& file)
{
    mUserLogFile = file;
    return true;
}

NUVFile NUVLoggingOptions::GetInternalLogFile() const
{
    return mInternalLogFile;
}

bool NUVLoggingOptions::SetInternalLogFile(const NUVFile& file)
{
    mInternalLogFile = file;
    return true;
}

// ---- NUVLogger -----------------------------------------------------------------------

FILE* NUVLogger::mUserLogFile = nullptr;
// Both streams stay null until Initialize opens them, and Log returns early unless both are set.
FILE* NUVLogger::mInternalLogFile = nullptr;
// Copy of the options given to the latest Initialize call. Log takes the application name and the
// user log's level count from here, under the logger lock.
NUVLoggingOptions NUVLogger::mOptions;

namespace {

// Index of "TRACE" in Log's table of level names. Log treats this level apart from the others when
// it decides what reaches the user log.
const int kTraceLevel = 5;

// Holds the logger lock for one scope.
class LoggerLockHolder {
public:
    // The destructor does the unlocking, so the early returns in Log, including the one in its
    // catch block, release the lock too.
    explicit LoggerLockHolder(NUVLock* lock) : mLock(lock) { mLock->Lock(); }
    ~LoggerLockHolder() { mLock->Unlock(); }
    LoggerLockHolder(const LoggerLockHolder&) = delete;
    LoggerLockHolder& operator=(const LoggerLockHolder&) = delete;

private:
    NUVLock* mLock;
};

// Opens |file| for the log: appending when it exists, else created.
FILE* openLog(const NUVFile& file)
{
    const std::string path = file.GetPath().GetUTF8String();
    // An existing file is appended to, so earlier records survive a restart. The "e" in both modes
    // asks for close-on-exec, which keeps the stream's descriptor out of programs started with
    // exec.
    FILE* stream = std::fopen(path.c_str(), file.Exists() ? "a+e" : "we");
    if (stream == nullptr)
        std::fprintf(stderr, "Error in %s opening user log file: %s\n", "Initialize", path.c_str());
    return stream;
}

// The message and, unless the format ends with one, a newline.
void writeMessage(FILE* stream, const char* format, va_list args)
{
    // A null format becomes an empty one, so the record still ends with a newline.
    if (format == nullptr) format = "";
    std::vfprintf(stream, format, args);
    const size_t length = std::strlen(format);
    // The test looks at the format, not at the formatted text: "%s" with an argument ending in a
    // newline still gets a second one.
    if (length == 0 || format[length - 1] != '\n') std::fputc('\n', stream);
}

}  // namespace

NUVLock* NUVLogger::GetLockObject()
{
    // Created on first use, which C++ makes thread-safe, and never deleted, so code that logs
    // during static destruction still finds a live lock.
    static NUVLock* loggerLock = new NUVLock();
    return loggerLock;
}

// A stream that is already open is kept, so a repeated call replaces the options but not the
// files. Failing to open one file does not stop the other from being tried, and the options are
// stored even when the result is false.
bool NUVLogger::Initialize(const NUVLoggingOptions& options)
{
    bool result = true;
    {
        LoggerLockHolder hold(GetLockObject());
        if (mInternalLogFile == nullptr) {
            mInternalLogFile = openLog(options.GetInternalLogFile());
            if (mInternalLogFile == nullptr) result = false;
        }
    }
    {
        LoggerLockHolder hold(GetLockObject());
        if (mUserLogFile == nullptr && options.NumberOfLevelsToShowInUserLog() != 0) {
            mUserLogFile = openLog(options.GetUserLogFile());
            if (mUserLogFile == nullptr) result = false;
        }
    }
    {
        LoggerLockHolder hold(GetLockObject());
        mOptions = options;
    }
    return result;
}

// Writes one record to the internal log, then the same record to the user log if its level is
// selected. The lock is held throughout, so records from several threads do not mix.
void NUVLogger::Log(const NUVString& function, const NUVString& file, long long line, int level,
                    const char* format, ...)
{
    static const char* const levels[] = {"NONE", "FATAL", "ERROR", "WARN",
                                         "INFO", "TRACE", "DEBUG"};

    LoggerLockHolder hold(GetLockObject());
    if (mUserLogFile == nullptr || mInternalLogFile == nullptr) return;

    std::string application, levelName, dateText, timeText, functionText, fileText;
    int shown = 0;
    // Everything that may throw while texts are built happens before the first write, so a failure
    // here leaves no half-written record.
    try {
        const NUVTime now = NUVTime::CurrentTime();
        NUVString date, time;
        now.DateToString(date, true);
        now.TimeToString(time);
        application = mOptions.GetApplicationName().GetUTF8String();
        // A level without a name in the table is written as its number.
        levelName = (level >= 0 && level <= 6) ? levels[level] : std::to_string(level);
        dateText = date.GetUTF8String();
        timeText = time.GetUTF8String();
        functionText = function.GetUTF8String();
        fileText = file.GetUTF8String();
        shown = mOptions.NumberOfLevelsToShowInUserLog();
    } catch (...) {
        return;  // the record is abandoned
    }

    std::fprintf(mInternalLogFile, "%s %-5s : %s %s %-40s() %-30s:%3lld ", application.c_str(),
                 levelName.c_str(), dateText.c_str(), timeText.c_str(), functionText.c_str(),
                 fileText.c_str(), line);
    va_list args;
    va_start(args, format);
    writeMessage(mInternalLogFile, format, args);
    va_end(args);

    // With shown = 3, levels up to 3 pass. With shown = 5, only level 5 passes. With shown = 6,
    // level 6 and those up to 4 pass, but 5 does not.
    const bool selected = shown != 0 && level <= shown &&
                          ((shown == kTraceLevel && level == kTraceLevel) ||
                           (shown != kTraceLevel && level != kTraceLevel));
    if (!selected) return;
    if (level == kTraceLevel) mUserLogFile = stderr;
    std::fprintf(mUserLogFile, "%s %-5s : %s %s %-40s() %-30s:%lld ", application.c_str(),
                 levelName.c_str(), dateText.c_str(), timeText.c_str(), functionText.c_str(),
                 fileText.c_str(), line);
    // The first writeMessage call consumed the argument list, so it has to be started again for
    // the second stream.
    va_start(args, format);
    writeMessage(mUserLogFile, format, args);
    va_end(args);
}

bool NUVLogger::Terminate()
{
    LoggerLockHolder hold(GetLockObject());
    // stderr belongs to the process, so it is not closed here.
    if (mUserLogFile != nullptr && mUserLogFile != stderr) {
        std::fclose(mUserLogFile);
        mUserLogFile = nullptr;
    }
    if (mInternalLogFile != nullptr) {
        std::fclose(mInternalLogFile);
        mInternalLogFile = nullptr;
    }
    return true;
}
