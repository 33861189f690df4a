// The process-wide debug log and the debug-log front end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <regex>
#include <thread>

#include "simhost.h"
#include "zep_platform.h"
#include "zep_redfish.h"

namespace {

std::string LogPath() { return simhost::Path("debug.log"); }

// The result is not checked here, because the first successful open returns false; true means that
// the log was already open.
void OpenLog() { CLogger::GetInstance()->Initialize(LogPath()); }

}  // namespace

TEST(DebugLog, LineFormatHasTimestampNameAndLineFields)
{
    OpenLog();
    CLogger::GetInstance()->log("/src/deep/dir/ZEPCurlCommon.cpp", 115, std::string("hello"));
    auto lines = simhost::ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    // The name field is 25 columns wide and the line field 5, both padded on the left with blanks.
    std::regex pattern(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\] : (.{25}):(.{5}): hello$)");
    std::smatch m;
    // The groups are read only after a match. They refer to the text of lines[0], which therefore
    // has to stay unchanged until then.
    ASSERT_TRUE(std::regex_match(lines[0], m, pattern)) << lines[0];
    EXPECT_EQ(m[1].str(), "        ZEPCurlCommon.cpp");  // 17 characters, right-aligned
    EXPECT_EQ(m[2].str(), "  115");
}

// The field widths are minimums: a name of 37 characters and a number of seven digits are written
// in full and push the rest of the line to the right. A path without a slash is taken whole as the
// name, here 16 characters behind 9 blanks.
TEST(DebugLog, LongNamesAndLineNumbersAreWrittenWhole)
{
    OpenLog();
    const std::string longName = "AVeryLongSourceFileNameThatIsWide.cpp";
    CLogger::GetInstance()->log(("a/" + longName).c_str(), 1234567, std::string("m"));
    CLogger::GetInstance()->log("NoSlashAtAll.cpp", 7, std::string("n"));
    auto lines = simhost::ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] : " + longName + ":1234567: m"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(": " + std::string(9, ' ') + "NoSlashAtAll.cpp:    7: n"),
              std::string::npos)
        << lines[1];
}

TEST(DebugLog, LinesBeforeInitializeAreDroppedAndFirstOpenWins)
{
    CLogger* logger = CLogger::GetInstance();
    logger->log("x.cpp", 1, std::string("dropped"));

    simhost::WriteFile(LogPath(), "old content\n");
    // A failed open leaves the log closed, so the next line is still dropped, but a later call can
    // try again.
    EXPECT_FALSE(logger->Initialize(simhost::Path("missing-dir/debug.log")));
    logger->log("x.cpp", 2, std::string("still dropped"));
    EXPECT_FALSE(logger->Initialize(LogPath()));  // opens and truncates
    logger->log("x.cpp", 3, std::string("first"));

    simhost::WriteFile(simhost::Path("other.log"), "");
    // True is the answer for a log that is open already. The new path is ignored, so the fourth
    // line goes to the first file and other.log stays empty.
    EXPECT_TRUE(logger->Initialize(simhost::Path("other.log")));  // already open: no effect
    logger->log("x.cpp", 4, std::string("second"));

    auto lines = simhost::ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(":    3: first"), std::string::npos);
    EXPECT_NE(lines[1].find(":    4: second"), std::string::npos);
    EXPECT_EQ(simhost::ReadFile(simhost::Path("other.log")), "");
}

// A log file cut short by someone else gets its next line at its new end.
TEST(DebugLog, EachLineGoesToTheCurrentEndOfARegularFile)
{
    OpenLog();
    CLogger::GetInstance()->log("x.cpp", 1, std::string("before the cut"));
    ASSERT_EQ(truncate(LogPath().c_str(), 0), 0);
    CLogger::GetInstance()->log("x.cpp", 2, std::string("after the cut"));
    const std::string content = simhost::ReadFile(LogPath());
    EXPECT_EQ(content.find('\0'), std::string::npos);
    EXPECT_EQ(content.rfind("[", 0), 0u) << content;
    auto lines = simhost::ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(":    2: after the cut"), std::string::npos) << lines[0];
}

namespace {

// A descriptor closed when it goes out of scope.
struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor()
    {
        if (fd >= 0) close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// Reads from |fd| (non-blocking) until |lines| newlines have arrived or
// |seconds| have passed.
std::string ReadLinesFrom(int fd, size_t lines, double seconds)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < lines) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got <= 0) {
            // No writer yet, or the data is not there yet: wait a little.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

}  // namespace

// A log on a path that cannot seek (a FIFO here; a pipe or a terminal alike)
// gets every line.
TEST(DebugLog, LinesReachAPathThatCannotSeek)
{
    const std::string fifo = simhost::Path("debug.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::unique_ptr<const char, int (*)(const char*)> removeFifo(fifo.c_str(), unlink);
    // The reading end first, so that the log's open finds a reader and does
    // not wait.
    Descriptor reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_GE(reader.fd, 0);

    EXPECT_FALSE(CLogger::GetInstance()->Initialize(fifo));
    CLogger::GetInstance()->log("x.cpp", 1, std::string("first"));
    std::ostringstream second;
    second << "second";
    CLogger::GetInstance()->log("x.cpp", 2, second);
    EXPECT_EQ(second.str(), "");

    const std::string text = ReadLinesFrom(reader.fd, 2, 5.0);
    std::regex pattern(
        R"(^\[[^\]]+\] : {21}x\.cpp:    1: first\n\[[^\]]+\] : {21}x\.cpp:    2: second\n$)");
    EXPECT_TRUE(std::regex_match(text, pattern)) << "read: \"" << text << "\"";
}

namespace {

// Makes a FIFO in the sandbox; removed again when the result goes away.
struct Fifo {
    explicit Fifo(const std::string& name) : path(simhost::Path(name))
    {
        made = mkfifo(path.c_str(), 0600) == 0;
    }
    ~Fifo()
    {
        if (made) unlink(path.c_str());
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    std::string path;
    bool made = false;
};

// How a child process of RunInChild ended.
struct ChildEnd {
    bool inTime = false;  // false: still running at the time limit, killed
    bool exited = false;  // ended by _exit, not by a signal
    int code = -1;        // its exit code
    int signal = 0;       // the signal that ended it
    std::string report;   // what the child's body put into its report
};

// Runs |body| in a child process whose SIGPIPE is at its default disposition
// and unblocked; the child exits with |body|'s result and hands back the
// report text that |body| filled in. A child still running after |seconds|
// is killed.
ChildEnd RunInChild(const std::function<int(std::string& report)>& body, double seconds)
{
    ChildEnd end;
    int channel[2];
    if (pipe(channel) != 0) return end;
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
        std::string report;
        const int code = body(report);
        if (write(channel[1], report.data(), report.size()) < 0) _exit(125);
        _exit(code);
    }
    close(channel[1]);
    Descriptor reportEnd(channel[0]);
    if (pid < 0) return end;

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    end.inTime = true;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    char buffer[512];
    ssize_t got;
    while ((got = read(reportEnd.fd, buffer, sizeof(buffer))) > 0)
        end.report.append(buffer, static_cast<size_t>(got));
    return end;
}

bool PipeSignalIn(const sigset_t& set)
{
    return sigismember(&set, SIGPIPE) == 1;
}

}  // namespace

// A FIFO nobody reads: the open does not wait for a reader, and the log stays
// closed as for a path that cannot be opened.
TEST(DebugLog, AFifoWithoutAReaderLeavesTheLogClosedAtOnce)
{
    Fifo fifo("debug.fifo");
    ASSERT_TRUE(fifo.made);
    const ChildEnd end = RunInChild(
        [&](std::string& report) {
            CLogger* logger = CLogger::GetInstance();
            if (logger->Initialize(fifo.path)) {
                report = "Initialize on the FIFO returned true";
                return 1;
            }
            // A reader that comes afterwards finds no writer and no line.
            Descriptor reader(open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK));
            logger->log("x.cpp", 1, std::string("dropped"));
            char byte;
            const ssize_t got = read(reader.fd, &byte, 1);
            if (got != 0) {
                report = got > 0 ? "a line reached the FIFO" : "the log holds the FIFO open";
                return 1;
            }
            // Still closed: the next Initialize opens the log.
            if (logger->Initialize(LogPath())) {
                report = "Initialize on a regular file returned true";
                return 1;
            }
            logger->log("x.cpp", 2, std::string("kept"));
            return 0;
        },
        5.0);
    ASSERT_TRUE(end.inTime) << "Initialize on a FIFO without a reader did not return within 5 s";
    ASSERT_TRUE(end.exited) << "child ended by signal " << end.signal;
    EXPECT_EQ(end.code, 0) << end.report;
    auto lines = simhost::ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(":    2: kept"), std::string::npos) << lines[0];
}

// The caller's SIGPIPE state before its log lines meet a reader that has
// gone.
struct CallerPipeSignal {
    const char* name;
    bool blocked;  // SIGPIPE blocked in the calling thread
    bool pending;  // and one already pending (the caller's own)
};

void PrintTo(const CallerPipeSignal& caller, std::ostream* out)
{
    *out << caller.name;
}

class DebugLogReaderGone : public testing::TestWithParam<CallerPipeSignal> {};

// A reader that reads and goes away: the lines written meanwhile are dropped,
// the caller goes on, its SIGPIPE disposition, mask and pending set are as
// they were, and a new reader gets the lines written from then on.
TEST_P(DebugLogReaderGone, LinesAreDroppedAndTheCallerGoesOn)
{
    const CallerPipeSignal caller = GetParam();
    Fifo fifo("debug.fifo");
    ASSERT_TRUE(fifo.made);
    const ChildEnd end = RunInChild(
        [&](std::string& report) {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            if (caller.blocked) pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            if (caller.pending) raise(SIGPIPE);

            CLogger* logger = CLogger::GetInstance();
            auto reader =
                std::make_unique<Descriptor>(open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK));
            logger->Initialize(fifo.path);
            logger->log("x.cpp", 1, std::string("read"));
            const std::regex readLine(R"(^\[[^\]]+\] : {21}x\.cpp:    1: read\n$)");
            const std::string first = ReadLinesFrom(reader->fd, 1, 5.0);
            if (!std::regex_match(first, readLine)) {
                report = "first reader got \"" + first + "\"";
                return 1;
            }
            reader.reset();

            logger->log("x.cpp", 2, std::string("dropped"));
            std::ostringstream stream;
            stream << "dropped too";
            logger->log("x.cpp", 3, stream);
            if (!stream.str().empty()) report += "stream not emptied; ";

            struct sigaction action {};
            sigaction(SIGPIPE, nullptr, &action);
            if (action.sa_handler != SIG_DFL) report += "SIGPIPE disposition changed; ";
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            if (PipeSignalIn(mask) != caller.blocked) report += "SIGPIPE mask changed; ";
            sigset_t pending;
            sigpending(&pending);
            if (PipeSignalIn(pending) != caller.pending)
                report += PipeSignalIn(pending) ? "a SIGPIPE left pending; "
                                                : "the caller's pending SIGPIPE taken; ";

            Descriptor again(open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK));
            logger->log("x.cpp", 4, std::string("new reader"));
            const std::regex newLine(R"(^\[[^\]]+\] : {21}x\.cpp:    4: new reader\n$)");
            const std::string next = ReadLinesFrom(again.fd, 1, 5.0);
            if (!std::regex_match(next, newLine)) report += "new reader got \"" + next + "\"";
            return report.empty() ? 0 : 1;
        },
        20.0);
    ASSERT_TRUE(end.inTime) << "child still running after 20 s";
    ASSERT_TRUE(end.exited) << "child ended by signal " << end.signal;
    EXPECT_EQ(end.code, 0) << end.report;
}

INSTANTIATE_TEST_SUITE_P(CallerStates, DebugLogReaderGone,
                         testing::Values(CallerPipeSignal{"Unblocked", false, false},
                                         CallerPipeSignal{"Blocked", true, false},
                                         CallerPipeSignal{"BlockedAndPending", true, true}),
                         [](const testing::TestParamInfo<CallerPipeSignal>& info) {
                             return std::string(info.param.name);
                         });

TEST(DebugLog, StreamFormIsEmptiedOnlyWhenWritten)
{
    std::ostringstream message;
    message << "kept";
    CLogger::GetInstance()->log("x.cpp", 1, message);
    EXPECT_EQ(message.str(), "kept");  // closed log leaves the stream alone

    OpenLog();
    // Puts the stream into a failed state, to show that a write to the log resets the state flags
    // as well as the text. The text in the buffer can still be read despite the flag.
    message.setstate(std::ios::failbit);
    CLogger::GetInstance()->log("x.cpp", 2, message);
    EXPECT_EQ(message.str(), "");
    EXPECT_TRUE(message.good());
    auto lines = simhost::ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(":    2: kept"), std::string::npos);
}

// Each thread writes its own letter at its own length, so a line mixed from two threads cannot
// pass: thread 3, for example, writes 103 times 'd'. All lengths stay below the 254 characters at
// which the front end cuts.
TEST(DebugLog, LinesFromManyThreadsStayWhole)
{
    OpenLog();
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string payload(100 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                API_ZEP_REDFISH::dbgLog("thread.cpp", t, "%s", payload.c_str());
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto lines = simhost::ReadLines(LogPath());
    // 8 threads with 400 lines each make 3200, so no line was lost or split either.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // One digit is enough for the line field, because the thread numbers run from 0 to 7.
    std::regex pattern(R"(^\[[^\]]+\] : +thread\.cpp: +(\d): ([a-z]+)$)");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
        const int t = std::stoi(m[1].str());
        EXPECT_EQ(m[2].str(), std::string(100 + t, static_cast<char>('a' + t)));
    }
}

TEST(DebugLog, FrontEndCutsMessagesAt254Characters)
{
    OpenLog();
    const std::string text(300, 'x');
    API_ZEP_REDFISH::dbgLog("front.cpp", 9, "%s", text.c_str());
    API_ZEP_REDFISH::dbgLog("front.cpp", 10, "Ret Code = %d", 0xE00A);
    auto lines = simhost::ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 2u);
    // The searched text, a colon, four blanks, the 9, a colon and a blank, is 8 characters long,
    // so the message starts 8 after the match.
    const std::string::size_type start = lines[0].find(":    9: ") + 8;
    EXPECT_EQ(lines[0].substr(start), std::string(254, 'x'));
    // 0xE00A is 57354 in decimal, and %d prints it that way.
    EXPECT_NE(lines[1].find("Ret Code = 57354"), std::string::npos);
}

// The front end for writable texts writes the same lines as the one for
// constant texts: base name, line, formatted message cut at 254 characters.
TEST(DebugLog, FrontEndTakesWritableTexts)
{
    OpenLog();
    char file[] = "dir/writable.cpp";
    char format[] = "%s = %d";
    // The pointer's type selects the overload that takes writable texts. The arrays above are
    // needed because string literals cannot be passed to it.
    void (*writable)(char*, uint32_t, char*, ...) = &API_ZEP_REDFISH::dbgLog;
    writable(file, 7, format, "Ret Code", 0xE00A);
    std::string longText(300, 'y');
    char plain[] = "%s";
    writable(file, 8, plain, longText.c_str());
    auto lines = simhost::ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("    writable.cpp:    7: Ret Code = 57354"), std::string::npos)
        << lines[0];
    const std::string::size_type start = lines[1].find(":    8: ") + 8;
    EXPECT_EQ(lines[1].substr(start), std::string(254, 'y'));
}

TEST(DebugLog, ExportedFileNames)
{
    EXPECT_EQ(strEnableLogFileName, "wexdebuglog");
    EXPECT_EQ(strBaseUtilsLogFileName, "baseutils.log");
    // The name is what follows the last slash, so a path that ends in one gives an empty name.
    EXPECT_EQ(CLogger::GetInstance()->getFileName("a/b/"), "");
    EXPECT_EQ(CLogger::GetInstance()->getFileName("plain"), "plain");
}
