// NUVLogger and NUVLoggingOptions: opening, both header formats, the user-log
// selection rule, the switch to the standard error stream, closing, and
// records of several threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base_test_support.h"
#include "nuv_base.h"
#include "simhost.h"

namespace {

// Drives the static logger through real files and compares what they contain with lines rebuilt by
// the helpers. A typical test initialises with these options, logs, and calls Terminate before
// reading the files back. Because the time of a record can't be known beforehand, Records and
// StampedLines replace it with a fixed mark, and Internal and User build their expected lines with
// the same mark. Streams and options are static members of the logger, so they are shared between
// tests of one process, and the fixture terminates the logger after its tests.
NUVLoggingOptions Options(int shown, const std::string& user = "user.log",
                          const std::string& internal = "internal.log",
                          const std::string& application = "App")
{
    NUVLoggingOptions options;
    options.SetApplicationName(N(application));
    // This count stays at 5 for all tests, including those that ask for 6 shown levels and those
    // that log at 6 or 7.
    options.SetNumberOfSupportedLevels(5);
    options.SetNumberOfLevelsToShowInUserLog(shown);
    options.SetUserLogFile(NUVFile(N(user)));
    options.SetInternalLogFile(NUVFile(N(internal)));
    return options;
}

// Success of stat is enough here: an empty file counts as present, which the tests on freshly
// opened logs depend on.
bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Each line with its date and time replaced by <T>.
std::vector<std::string> Records(const std::string& path)
{
    // The lazy first group ends at the " : " directly before a date, so "App WARN  : 3/7/2024
    // 09:05AM rest" becomes "App WARN  : <T> rest". Month and day may have one or two digits, the
    // hour needs two. The last group may be empty, which lets a record with an empty message
    // match.
    static const std::regex stamp(R"(^(.*? : )\d{1,2}/\d{1,2}/\d{4} \d{2}:\d{2}[AP]M (.*)$)");
    std::vector<std::string> records;
    for (const std::string& line : simhost::ReadLines(path)) {
        std::smatch match;
        // A line with no stamp is kept and marked, so it still counts towards the number of
        // records and can't pass for a stamped one.
        if (std::regex_match(line, match, stamp))
            records.push_back(match[1].str() + "<T> " + match[2].str());
        else
            records.push_back("UNSTAMPED " + line);
    }
    return records;
}

// Does for text in memory, such as captured standard error, what Records does for a file.
std::vector<std::string> StampedLines(const std::string& text)
{
    std::vector<std::string> out;
    static const std::regex stamp(R"(^(.*? : )\d{1,2}/\d{1,2}/\d{4} \d{2}:\d{2}[AP]M (.*)$)");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text. The next start then lies
        // beyond the size and ends the loop, and a closing newline yields no extra empty entry.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        std::smatch match;
        out.push_back(std::regex_match(line, match, stamp)
                          ? match[1].str() + "<T> " + match[2].str()
                          : "UNSTAMPED " + line);
        start = end + 1;
    }
    return out;
}

// Builds the expected line of the internal log. The line number is passed as text that is already
// padded, so 12 is given as " 12".
std::string Internal(const char* level, const std::string& message, const char* function = "Func",
                     const char* file = "file.cpp", const char* line = " 12",
                     const char* application = "App")
{
    char header[512];
    // Level, function and file are padded on the right to 5, 40 and 30 characters, and longer
    // values are not cut. With the default arguments the header is 94 characters long; the message
    // is appended afterwards, so its length isn't bounded by the buffer.
    snprintf(header, sizeof(header), "%s %-5s : <T> %-40s() %-30s:%s ", application, level,
             function, file, line);
    return header + message;
}

// Same layout as the internal log except for the line number, which has no padding here: ":12 "
// instead of ": 12 ".
std::string User(const char* level, const std::string& message, const char* function = "Func",
                 const char* file = "file.cpp", const char* line = "12",
                 const char* application = "App")
{
    return Internal(level, message, function, file, line, application);
}

// The function, file and line given here match the defaults of Internal and User, so tests can
// leave those out. The message goes through "%s", so a percent sign in it would not be read as a
// format.
void LogLevel(int level, const char* message)
{
    NUVLogger::Log(N("Func"), N("file.cpp"), 12, level, "%s", message);
}

// Indexed by level, 0 to 6. Levels outside that range have no entry and need their expected text
// written out.
const char* const kNames[] = {"NONE", "FATAL", "ERROR", "WARN", "INFO", "TRACE", "DEBUG"};

class NUVLoggerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // UTC makes local time equal to what gmtime_r gives in the stamp test, and tzset makes the
        // C library take up the change. The C locale fixes the AM and PM texts that the patterns
        // look for.
        setenv("TZ", "UTC", 1);
        tzset();
        setlocale(LC_ALL, "C");
    }
    // Runs after a failed ASSERT too, so an aborted test doesn't leave its logs open. Tests that
    // have already terminated are unaffected, as a second call is expected to succeed.
    void TearDown() override { NUVLogger::Terminate(); }
};

TEST_F(NUVLoggerTest, CreatesBothFilesWhenNeitherExists)
{
    EXPECT_TRUE(NUVLogger::Initialize(Options(5)));
    EXPECT_TRUE(Exists("user.log"));
    EXPECT_TRUE(Exists("internal.log"));
    EXPECT_NE(NUVLogger::mUserLogFile, nullptr);
    EXPECT_NE(NUVLogger::mInternalLogFile, nullptr);
    EXPECT_TRUE(NUVLogger::Terminate());
    // Both files are empty after a full open and close, so neither step writes a record of its
    // own.
    EXPECT_EQ(simhost::ReadFile("user.log"), "");
    EXPECT_EQ(simhost::ReadFile("internal.log"), "");
}

TEST_F(NUVLoggerTest, AppendsToExistingFiles)
{
    simhost::WriteFile("user.log", "old user\n");
    simhost::WriteFile("internal.log", "old internal\n");
    ASSERT_TRUE(NUVLogger::Initialize(Options(3)));
    LogLevel(1, "new");
    NUVLogger::Terminate();
    const std::vector<std::string> user = simhost::ReadLines("user.log");
    ASSERT_EQ(user.size(), 2u);
    EXPECT_EQ(user[0], "old user");
    const std::vector<std::string> internal = simhost::ReadLines("internal.log");
    ASSERT_EQ(internal.size(), 2u);
    EXPECT_EQ(internal[0], "old internal");
    // Index 1 is the new record; the old line at index 0 has no stamp and would come back from
    // Records with the UNSTAMPED mark.
    EXPECT_EQ(Records("internal.log")[1], Internal("FATAL", "new"));
}

TEST_F(NUVLoggerTest, NoLevelsShownOpensOnlyTheInternalLogAndWritesNothing)
{
    EXPECT_TRUE(NUVLogger::Initialize(Options(0)));
    EXPECT_FALSE(Exists("user.log"));
    EXPECT_TRUE(Exists("internal.log"));
    // No level gets through, not even to the internal log that is open, because a record needs
    // both streams.
    for (int level = 0; level <= 6; ++level) LogLevel(level, "dropped");
    NUVLogger::Terminate();
    EXPECT_EQ(simhost::ReadFile("internal.log"), "");
}

TEST_F(NUVLoggerTest, AnInternalLogThatCannotOpenIsReportedAndTheUserLogStillOpens)
{
    const std::string bad = simhost::Path("no/such/dir/internal.log");
    testing::internal::CaptureStderr();
    const bool result = NUVLogger::Initialize(Options(5, "user.log", bad));
    const std::string err = testing::internal::GetCapturedStderr();
    // The result is false if either log fails to open, yet the other one is still opened and stays
    // usable as a stream.
    EXPECT_FALSE(result);
    EXPECT_EQ(err, "Error in Initialize opening user log file: " + bad + "\n");
    EXPECT_EQ(NUVLogger::mInternalLogFile, nullptr);
    EXPECT_NE(NUVLogger::mUserLogFile, nullptr);
    EXPECT_TRUE(Exists("user.log"));
    // With one stream missing nothing is written.
    LogLevel(5, "dropped");
    NUVLogger::Terminate();
    EXPECT_EQ(simhost::ReadFile("user.log"), "");
}

TEST_F(NUVLoggerTest, AUserLogThatCannotOpenIsReportedWithTheSameWording)
{
    const std::string bad = simhost::Path("missing/user.log");
    testing::internal::CaptureStderr();
    const bool result = NUVLogger::Initialize(Options(3, bad));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error in Initialize opening user log file: " + bad + "\n");
    EXPECT_FALSE(result);
    EXPECT_NE(NUVLogger::mInternalLogFile, nullptr);
    EXPECT_EQ(NUVLogger::mUserLogFile, nullptr);
}

TEST_F(NUVLoggerTest, ASecondInitializeOpensNothingButTakesTheNewOptions)
{
    ASSERT_TRUE(NUVLogger::Initialize(Options(3)));
    LogLevel(4, "first");  // internal only with 3 shown
    // The open streams stay in use while the options are replaced. Level 4 is therefore hidden
    // from the user log at 3 shown and appears at 6, under the name "Next" but in the original
    // files.
    EXPECT_TRUE(NUVLogger::Initialize(Options(6, "other-user.log", "other-internal.log", "Next")));
    EXPECT_FALSE(Exists("other-user.log"));
    EXPECT_FALSE(Exists("other-internal.log"));
    LogLevel(4, "second");  // shown with 6
    NUVLogger::Terminate();
    EXPECT_EQ(
        Records("internal.log"),
        (std::vector<std::string>{Internal("INFO", "first"),
                                  Internal("INFO", "second", "Func", "file.cpp", " 12", "Next")}));
    EXPECT_EQ(Records("user.log"),
              (std::vector<std::string>{User("INFO", "second", "Func", "file.cpp", "12", "Next")}));
}

// The levels a user log with |shown| levels receives, and what goes where.
void CheckSelection(int shown, const std::vector<int>& userLevels)
{
    // A failed ASSERT in a helper returns from the helper, not from the test that called it.
    ASSERT_TRUE(NUVLogger::Initialize(Options(shown)));
    for (int level = 0; level <= 6; ++level)
        LogLevel(level, ("level " + std::to_string(level)).c_str());
    NUVLogger::Terminate();
    std::vector<std::string> internal, user;
    // The internal log is expected to hold all seven levels, whatever number is shown.
    for (int level = 0; level <= 6; ++level)
        internal.push_back(Internal(kNames[level], "level " + std::to_string(level)));
    // The records are compared in order, so the caller must list the levels ascending, as they are
    // logged.
    for (int level : userLevels)
        user.push_back(User(kNames[level], "level " + std::to_string(level)));
    EXPECT_EQ(Records("internal.log"), internal);
    EXPECT_EQ(Records("user.log"), user);
}

TEST_F(NUVLoggerTest, ThreeLevelsShown)
{
    CheckSelection(3, {0, 1, 2, 3});
}

TEST_F(NUVLoggerTest, SixLevelsShownLeaveOutTrace)
{
    // Level 5 is missing from the user log although 6 levels are shown, while level 6 is there.
    CheckSelection(6, {0, 1, 2, 3, 4, 6});
}

TEST_F(NUVLoggerTest, FiveLevelsShownSendOnlyTraceToStandardErrorForGood)
{
    ASSERT_TRUE(NUVLogger::Initialize(Options(5)));
    // Capture starts before the first record and lasts beyond the second Initialize, so it gathers
    // what both sessions send to standard error. It redirects the descriptor and not the stream
    // object, so comparing with stderr below still works.
    testing::internal::CaptureStderr();
    for (int level = 0; level <= 6; ++level)
        LogLevel(level, ("level " + std::to_string(level)).c_str());
    EXPECT_EQ(NUVLogger::mUserLogFile, stderr);

    // Later records of the selected levels go to standard error as well,
    // also after Terminate and a new Initialize with 3 levels shown.
    EXPECT_TRUE(NUVLogger::Terminate());
    // Terminate clears the internal stream but leaves this one at stderr. As it is static, the
    // setting outlives the test: whatever runs later in the same process would find it still in
    // place.
    EXPECT_EQ(NUVLogger::mUserLogFile, stderr);
    EXPECT_EQ(NUVLogger::mInternalLogFile, nullptr);
    ASSERT_TRUE(NUVLogger::Initialize(Options(3)));
    LogLevel(2, "after");
    LogLevel(4, "internal only");
    NUVLogger::Terminate();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(StampedLines(err),
              (std::vector<std::string>{User("TRACE", "level 5"), User("ERROR", "after")}));
    // The file was opened by the first Initialize but received nothing: levels 0 to 4 and 6 are
    // not selected with 5 shown.
    EXPECT_EQ(simhost::ReadFile("user.log"), "");
    const std::vector<std::string> internal = Records("internal.log");
    // Seven records come from the loop, at indexes 0 to 6, and two from the second session, at 7
    // and 8.
    ASSERT_EQ(internal.size(), 9u);
    EXPECT_EQ(internal[5], Internal("TRACE", "level 5"));
    EXPECT_EQ(internal[7], Internal("ERROR", "after"));
    EXPECT_EQ(internal[8], Internal("INFO", "internal only"));
}

TEST_F(NUVLoggerTest, LevelsWithoutANameAreWrittenAsNumbers)
{
    ASSERT_TRUE(NUVLogger::Initialize(Options(3)));
    // With 3 shown, 7 is above the limit and stays in the internal log, while -1 is below it and
    // reaches both. The numbers are padded to five characters like the names.
    LogLevel(7, "seven");
    LogLevel(-1, "minus");
    NUVLogger::Terminate();
    EXPECT_EQ(Records("internal.log"),
              (std::vector<std::string>{Internal("7", "seven"), Internal("-1", "minus")}));
    EXPECT_EQ(Records("user.log"), (std::vector<std::string>{User("-1", "minus")}));
}

TEST_F(NUVLoggerTest, MessageFormatsAndTheirNewline)
{
    ASSERT_TRUE(NUVLogger::Initialize(Options(6)));
    // A message that ends in a newline gets no second one, and a message without one has it added,
    // so both end up as a single line.
    NUVLogger::Log(N("Func"), N("file.cpp"), 12, 2, "with newline %d\n", 1);
    NUVLogger::Log(N("Func"), N("file.cpp"), 12, 2, "without newline %s-%d", "x", 2);
    NUVLogger::Log(N("Func"), N("file.cpp"), 12, 2, "%s", "");
    // The header is written once per call, not per line, so "lines" stands alone without a stamp.
    // Four calls thus give five lines.
    NUVLogger::Log(N("Func"), N("file.cpp"), 12, 2, "two\nlines\n");
    NUVLogger::Terminate();
    const std::vector<std::string> expected = {
        Internal("ERROR", "with newline 1"), Internal("ERROR", "without newline x-2"),
        Internal("ERROR", ""), Internal("ERROR", "two"), "UNSTAMPED lines"};
    EXPECT_EQ(Records("internal.log"), expected);
    const std::vector<std::string> expectedUser = {
        User("ERROR", "with newline 1"), User("ERROR", "without newline x-2"), User("ERROR", ""),
        User("ERROR", "two"), "UNSTAMPED lines"};
    EXPECT_EQ(Records("user.log"), expectedUser);
    EXPECT_EQ(simhost::ReadFile("internal.log").back(), '\n');
}

TEST_F(NUVLoggerTest, HeaderColumns)
{
    ASSERT_TRUE(NUVLogger::Initialize(Options(6)));
    // Exactly the width of the function column, so no padding appears before the parentheses. The
    // 45 and 35 character names below exceed their columns and must appear whole.
    const std::string forty(40, 'f');
    const std::string longer(45, 'g');
    const std::string longFile(35, 'p');
    NUVLogger::Log(N(forty), N("a.cpp"), 7, 4, "m");
    // This line number doesn't fit in 32 bits, so it checks that the value isn't narrowed on its
    // way to the log.
    NUVLogger::Log(N(longer), N(longFile), 123456789012LL, 4, "m");
    NUVLogger::Terminate();

    const std::vector<std::string> internal = simhost::ReadLines("internal.log");
    ASSERT_EQ(internal.size(), 2u);
    // "a.cpp" has 5 characters, so 25 spaces fill the column of 30. The number 7 is right-aligned
    // to three places here, and written bare in the user log.
    EXPECT_NE(internal[0].find(" " + forty + "() a.cpp" + std::string(25, ' ') + ":  7 m"),
              std::string::npos)
        << internal[0];
    EXPECT_NE(internal[1].find(" " + longer + "() " + longFile + ":123456789012 m"),
              std::string::npos)
        << internal[1];

    const std::vector<std::string> user = simhost::ReadLines("user.log");
    ASSERT_EQ(user.size(), 2u);
    EXPECT_NE(user[0].find(" " + forty + "() a.cpp" + std::string(25, ' ') + ":7 m"),
              std::string::npos)
        << user[0];
    EXPECT_NE(user[1].find(":123456789012 m"), std::string::npos) << user[1];
    EXPECT_EQ(internal[0].rfind("App INFO  : ", 0), 0u) << internal[0];
}

TEST_F(NUVLoggerTest, TheStampIsTheCurrentLocalDateAndTime)
{
    ASSERT_TRUE(NUVLogger::Initialize(Options(3)));
    // Rebuilds the start of a record for a given second. Month and day have no leading zero, while
    // the clock is in 12-hour form with two digits, so 14:05 gives "02:05PM".
    auto stampOf = [](time_t when) {
        struct tm fields;
        gmtime_r(&when, &fields);
        char text[64];
        char clock[16];
        strftime(clock, sizeof(clock), "%I:%M%p", &fields);
        snprintf(text, sizeof(text), "App WARN  : %d/%d/%d %s ", fields.tm_mon + 1, fields.tm_mday,
                 fields.tm_year + 1900, clock);
        return std::string(text);
    };
    // The minute may change while the record is written. Taking the time on both sides and
    // accepting either stamp keeps the test from failing then.
    const time_t before = time(nullptr);
    LogLevel(3, "now");
    const time_t after = time(nullptr);
    NUVLogger::Terminate();
    const std::vector<std::string> lines = simhost::ReadLines("internal.log");
    ASSERT_EQ(lines.size(), 1u);
    const bool matches =
        lines[0].rfind(stampOf(before), 0) == 0 || lines[0].rfind(stampOf(after), 0) == 0;
    EXPECT_TRUE(matches) << lines[0] << " vs " << stampOf(before);
}

TEST_F(NUVLoggerTest, TerminateTwiceAndLoggingOutsideTheOpenLogs)
{
    LogLevel(1, "before");  // nothing open: no effect
    ASSERT_TRUE(NUVLogger::Initialize(Options(3)));
    LogLevel(1, "inside");
    EXPECT_TRUE(NUVLogger::Terminate());
    EXPECT_TRUE(NUVLogger::Terminate());
    EXPECT_EQ(NUVLogger::mUserLogFile, nullptr);
    EXPECT_EQ(NUVLogger::mInternalLogFile, nullptr);
    LogLevel(1, "after");
    EXPECT_EQ(Records("internal.log"), (std::vector<std::string>{Internal("FATAL", "inside")}));
    EXPECT_EQ(Records("user.log"), (std::vector<std::string>{User("FATAL", "inside")}));

    // A later Initialize opens both again, appending.
    ASSERT_TRUE(NUVLogger::Initialize(Options(3)));
    LogLevel(2, "again");
    NUVLogger::Terminate();
    // The records "inside" and "again" are both there, which shows that reopening didn't truncate
    // the file.
    EXPECT_EQ(Records("user.log").size(), 2u);
}

TEST_F(NUVLoggerTest, RecordsOfSeveralThreadsNeverInterleave)
{
    ASSERT_TRUE(NUVLogger::Initialize(Options(3)));
    const int threads = 8;
    const int perThread = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The
        // constant perThread needs no capture, as its value is known at compile time.
        workers.emplace_back([t] {
            // Each thread has its own letter, and a message is 1401 characters long, so text from
            // another thread inside it would show up in the comparison. The thread number is
            // passed as the line number to identify the sender.
            const std::string body(700, static_cast<char>('a' + t));
            for (int k = 0; k < perThread; ++k)
                NUVLogger::Log(N("Worker"), N("thread.cpp"), t, 2, "%s|%s", body.c_str(),
                               body.c_str());
        });
    }
    for (std::thread& worker : workers) worker.join();
    NUVLogger::Terminate();

    for (const char* log : {"internal.log", "user.log"}) {
        const std::vector<std::string> records = Records(log);
        // 8 threads with 150 records make 1200 lines per log. Level 2 is selected with 3 shown, so
        // both logs must have them all.
        ASSERT_EQ(records.size(), static_cast<size_t>(threads * perThread)) << log;
        std::vector<int> counts(threads, 0);
        // The optional spaces after the colon accept the padded number of the internal log as well
        // as the bare one of the user log.
        static const std::regex tailPattern(R"(^.*\(\) thread\.cpp +: *(\d+) (.*)$)");
        for (const std::string& record : records) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(record, match, tailPattern)) << record.substr(0, 120);
            const int t = std::atoi(match[1].str().c_str());
            // The number is used as an index into counts below, so its range is checked first.
            ASSERT_GE(t, 0);
            ASSERT_LT(t, threads);
            const std::string body(700, static_cast<char>('a' + t));
            ASSERT_EQ(match[2].str(), body + "|" + body) << log;
            ++counts[t];
        }
        // The total alone could hide a lost record balanced by a duplicate from another thread;
        // the separate counts rule that out.
        for (int t = 0; t < threads; ++t) EXPECT_EQ(counts[t], perThread) << log;
    }
}

TEST(NUVLoggingOptions, AccessorsAndCopies)
{
    NUVLoggingOptions options;
    // Fresh options have an empty name, zero levels and files without a path.
    EXPECT_TRUE(options.GetApplicationName().empty());
    EXPECT_EQ(options.NumberOfSupportedLevels(), 0);
    EXPECT_EQ(options.NumberOfLevelsToShowInUserLog(), 0);
    EXPECT_FALSE(options.GetUserLogFile().HasPath());
    EXPECT_FALSE(options.GetInternalLogFile().HasPath());

    EXPECT_TRUE(options.SetApplicationName(N("NUVIPMILibrary")));
    EXPECT_TRUE(options.SetNumberOfSupportedLevels(5));
    EXPECT_TRUE(options.SetNumberOfLevelsToShowInUserLog(4));
    EXPECT_TRUE(options.SetUserLogFile(NUVFile(N("nuvipmi.log"))));
    EXPECT_TRUE(options.SetInternalLogFile(NUVFile(N("nuvipmi_internal.log"))));

    const NUVLoggingOptions copy(options);
    EXPECT_EQ(copy.GetApplicationName().GetUTF8String(), "NUVIPMILibrary");
    EXPECT_EQ(copy.NumberOfSupportedLevels(), 5);
    EXPECT_EQ(copy.NumberOfLevelsToShowInUserLog(), 4);
    EXPECT_EQ(copy.GetUserLogFile().GetPath().GetUTF8String(), "nuvipmi.log");
    EXPECT_EQ(copy.GetInternalLogFile().GetPath().GetUTF8String(), "nuvipmi_internal.log");

    NUVLoggingOptions assigned;
    assigned = options;
    EXPECT_EQ(assigned.NumberOfLevelsToShowInUserLog(), 4);
    // Filling and copying local options leaves the logger's own static options alone. The check
    // expects that no name has been left there earlier in the process.
    EXPECT_TRUE(NUVLogger::mOptions.GetApplicationName().empty());
}

}  // namespace
