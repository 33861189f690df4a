// The process-wide debug log and the debug-log front end.
#include <gtest/gtest.h>

#include <cstdint>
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
