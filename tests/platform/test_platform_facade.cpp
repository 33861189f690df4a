// The platform facade's process services: libraries, commands, directories
// and file tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "simhost.h"
#include "test_paths.h"
#include "zep_platform.h"

namespace {

// Checks the static CPlatformLayer calls inside the simhost sandbox, judging them by their return
// values and by the lines they leave in debug.log. The fixture opens that log before each test,
// and LogLines reads the whole of it back, so a count covers everything the test has logged so
// far. Two tests need a process without root's rights: they fork a child that changes its user id
// and reports through its exit status, which the parent collects. Tests that change the working
// directory return to simhost::Root() before they end, because relative names depend on it.
std::vector<std::string> LogLines()
{
    return simhost::ReadLines(simhost::Path("debug.log"));
}

class PlatformFacade : public ::testing::Test {
protected:
    void SetUp() override { CLogger::GetInstance()->Initialize(simhost::Path("debug.log")); }
};

// Matches part of a line, so a caller need not know what else the logger writes on it.
bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace

TEST_F(PlatformFacade, GetPlatformReturnsOneObject)
{
    IPlatformImpl* first = CPlatformLayer::GetPlatform();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, CPlatformLayer::GetPlatform());
    EXPECT_EQ(first, CPlatformLayer::m_pPlatformImpl);
    EXPECT_NE(dynamic_cast<CLinuxImpl*>(first), nullptr);
}

TEST_F(PlatformFacade, LoadsByBareNameWithoutFileTest)
{
    // A name without a '/' is left to the dynamic linker's own search. A file test would look for
    // libm.so.6 in the working directory and fail; the empty log at the end shows that none ran.
    void* handle = CPlatformLayer::Load_Library("libm.so.6");
    ASSERT_NE(handle, nullptr);
    // The linker returns the same handle for a library that is already loaded and counts each
    // load, hence the two calls of FreeLibrary(handle) below.
    EXPECT_EQ(handle, CPlatformLayer::Load_Library_without_Customization("libm.so.6"));
    EXPECT_NE(CPlatformLayer::GetProcAddress(handle, "cos"), nullptr);
    EXPECT_EQ(CPlatformLayer::GetProcAddress(handle, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(CPlatformLayer::GetProcAddress(nullptr, "cos"), nullptr);
    CPlatformLayer::FreeLibrary(nullptr);
    CPlatformLayer::FreeLibrary(handle);
    CPlatformLayer::FreeLibrary(handle);
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(PlatformFacade, LoadsByPathAfterReadabilityTest)
{
    EXPECT_EQ(CPlatformLayer::Load_Library(simhost::Path("missing.so")), nullptr);
    EXPECT_EQ(CPlatformLayer::Load_Library_without_Customization(simhost::Path("missing.so")),
              nullptr);
    auto lines = LogLines();
    // One line from each of the two loaders.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("CLinuxImpl::IsFileExistsAbs() File name " +
                            simhost::Path("missing.so") + " doesnt exist"),
                  std::string::npos)
            << line;
    }

    // A relative path with a '/' in the middle is tested against the
    // working directory.
    simhost::MakeDirs(simhost::Path("lib"));
    ASSERT_EQ(symlink(StubLibrary("libkelnor.so").c_str(), simhost::Path("lib/x.so").c_str()), 0);
    void* handle = CPlatformLayer::Load_Library("lib/x.so");
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(CPlatformLayer::GetProcAddress(handle, "kelnor_stub_version"), nullptr);
    // With " exist" directly after the name, this text cannot match a "doesnt exist" line.
    EXPECT_TRUE(Contains(LogLines(), "File name lib/x.so exist"));

    // A readable file that the dynamic linker rejects: null, no further line.
    simhost::WriteFile(simhost::Path("junk.so"), "not an ELF file");
    const size_t before = LogLines().size();
    EXPECT_EQ(CPlatformLayer::Load_Library(simhost::Path("junk.so")), nullptr);
    // The added line comes from the readability test, which junk.so passes.
    EXPECT_EQ(LogLines().size(), before + 1);
}

TEST_F(PlatformFacade, CommandStatusIsWhatSystemReports)
{
    const long zero = 0;
    // The value is the raw wait status, which holds the exit code in its second byte: 3 * 256 =
    // 768.
    EXPECT_EQ(CPlatformLayer::ExecuteCmd("exit 3", false, zero), 768);
    EXPECT_EQ(CPlatformLayer::ExecuteCmd("true", false, zero), 0);
    // The background command notes its own process id, so that the test
    // ends exactly the process it started.
    const std::string pidFile = simhost::Path("sleeper.pid");
    auto start = std::chrono::steady_clock::now();
    // exec puts sleep in the shell's place under the same process id, so the number written by $$
    // is that of the sleep.
    EXPECT_EQ(
        CPlatformLayer::ExecuteCmdNoWait(
            "sh -c 'echo $$ > \"" + pidFile + "\"; exec sleep 60' >/dev/null 2>&1", false, zero),
        0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    pid_t sleeper = 0;
    // Waits at most 500 * 10 ms = 5 s for the process id to appear.
    for (int i = 0; i < 500 && sleeper <= 0; ++i) {
        const std::string text = simhost::ReadFile(pidFile);
        // The final newline shows that the number was written completely; a partial one could name
        // another process.
        if (!text.empty() && text.back() == '\n') sleeper = std::atoi(text.c_str());
        if (sleeper <= 0) usleep(10 * 1000);
    }
    // This has to end the test on failure, since kill with process id 0 would signal the test's
    // own process group.
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(kill(sleeper, 0), 0);  // still running: the call did not wait for it
    kill(sleeper, SIGTERM);
}

TEST_F(PlatformFacade, SleepGoesThroughTheClock)
{
    CPlatformLayer::Sleep(7);
    EXPECT_EQ(simhost::SleptSeconds(), 7);
}

TEST_F(PlatformFacade, WorkingDirectory)
{
    EXPECT_EQ(CPlatformLayer::getCurrentDirectory(), simhost::Root() + "/");
    // The call reports true even for a missing directory; only the unchanged path on the next line
    // shows that nothing moved.
    EXPECT_TRUE(CPlatformLayer::setCurrentDirectory(simhost::Path("does-not-exist")));
    EXPECT_EQ(CPlatformLayer::getCurrentDirectory(), simhost::Root() + "/");
    EXPECT_TRUE(CPlatformLayer::setCurrentDirectory("/"));
    // A '/' is appended to whatever the path is, so the root directory reads as "//".
    EXPECT_EQ(CPlatformLayer::getCurrentDirectory(), "//");
    EXPECT_TRUE(CPlatformLayer::setCurrentDirectory(simhost::Root()));
}

TEST_F(PlatformFacade, ExecutableDirectory)
{
    // The results follow from cutting the path at its last '/' and adding one again: "/tool"
    // leaves nothing and gives "/", while "tool" has no '/' to cut at and stays whole as "tool/".
    struct Case {
        const char* exe;
        const char* dir;
    } cases[] = {{"/usr/sbin/tool", "/usr/sbin/"}, {"/tool", "/"}, {"tool", "tool/"}};
    for (const Case& c : cases) {
        simhost::SetExecutablePath(c.exe);
        EXPECT_EQ(CPlatformLayer::getCurrentProcessDirectory(), c.dir) << c.exe;
    }
    EXPECT_TRUE(LogLines().empty());

    simhost::FailExecutablePath(true);
    // Without the executable's path the working directory is the fallback.
    EXPECT_EQ(CPlatformLayer::getCurrentProcessDirectory(), simhost::Root() + "/");
    EXPECT_TRUE(
        Contains(LogLines(), "CLinuxImpl::getCurrentProcessDirectory() failed via readlink"));
}

TEST_F(PlatformFacade, DirectoryListings)
{
    simhost::MakeDirs(simhost::Path("d/sub"));
    simhost::WriteFile(simhost::Path("d/a.txt"), "a");
    ASSERT_EQ(symlink("a.txt", simhost::Path("d/link").c_str()), 0);

    std::string dir = simhost::Path("d");
    auto names = CPlatformLayer::GetFileListName(dir);
    // Directory entries come in no fixed order, so each listing is sorted before it is compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "link", "sub"}));
    EXPECT_EQ(dir, simhost::Path("d"));

    std::string slashed = dir + "/";
    auto paths = CPlatformLayer::GetFileList(slashed);
    std::sort(paths.begin(), paths.end());
    // The separator is added without a look at the end of the directory name, so a trailing '/' is
    // doubled.
    EXPECT_EQ(paths, (std::vector<std::string>{dir + "//a.txt", dir + "//link", dir + "//sub"}));

    ASSERT_EQ(chdir(dir.c_str()), 0);
    // An empty name lists the working directory, with "./" before each entry.
    std::string empty;
    auto here = CPlatformLayer::GetFileList(empty);
    std::sort(here.begin(), here.end());
    EXPECT_EQ(here, (std::vector<std::string>{"./a.txt", "./link", "./sub"}));
    ASSERT_EQ(chdir(simhost::Root().c_str()), 0);

    std::string missing = simhost::Path("nope");
    EXPECT_TRUE(CPlatformLayer::GetFileList(missing).empty());
    EXPECT_TRUE(CPlatformLayer::GetFileListName(missing).empty());
}

TEST_F(PlatformFacade, FileTestsAreReadabilityTests)
{
    simhost::WriteFile(simhost::Path("NUVIPMIConfig.xml"), "<x/>");
    EXPECT_TRUE(CPlatformLayer::IsFileExits("NUVIPMIConfig.xml"));
    EXPECT_TRUE(Contains(LogLines(), "CLinuxImpl::IsFileExistsAbs() File name " + simhost::Root() +
                                         "/NUVIPMIConfig.xml exist"));
    EXPECT_FALSE(CPlatformLayer::IsFileExits("absent.xml"));
    EXPECT_TRUE(Contains(LogLines(), "File name " + simhost::Root() + "/absent.xml doesnt exist"));
    EXPECT_TRUE(CPlatformLayer::IsFileExistsAbs(simhost::Path("NUVIPMIConfig.xml")));

    // A file the process may not read: checked in a child without root's
    // override of file permissions.
    simhost::WriteFile(simhost::Path("secret"), "x", 0000);
    // The child must be able to pass through the sandbox root; otherwise the test would succeed
    // because of the directory and not because of the file's mode.
    chmod(simhost::Root().c_str(), 0755);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 3 keeps a failed change of user apart from 1, the wrong answer of the call.
        // _exit skips the exit handlers inherited from the parent.
        if (getuid() == 0 && setuid(65534) != 0) _exit(3);
        _exit(CPlatformLayer::IsFileExistsAbs(simhost::Path("secret")) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(Contains(LogLines(), "File name " + simhost::Path("secret") + " doesnt exist"));
}

TEST_F(PlatformFacade, CreatesEmptyMarkerFile)
{
    // Old content shows that an existing file is emptied and not just left in place.
    simhost::WriteFile(simhost::Path("wexdebuglog"), "something");
    EXPECT_TRUE(CPlatformLayer::CreateEmptyWEXDebuLogFile());
    EXPECT_EQ(simhost::ReadFile(simhost::Path("wexdebuglog")), "");

    simhost::MakeDirs(simhost::Path("ro"));
    // The marker file is created in the working directory, which the child inherits.
    ASSERT_EQ(chdir(simhost::Path("ro").c_str()), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The mode is changed before the user id, while the child still has the right to do so.
        chmod(".", 0555);
        if (getuid() == 0 && setuid(65534) != 0) _exit(3);
        _exit(CPlatformLayer::CreateEmptyWEXDebuLogFile() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(chdir(simhost::Root().c_str()), 0);
}
