// The standalone zep-simbmc program as a user starts it: --help, a bad
// command line, and the directory it makes for itself without --dir, which
// it removes when it stops (a --dir given by the user stays).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "simhost.h"

namespace {

std::string Program()
{
    // Without ZEP_TEST_BINARY_DIR the path becomes "./tests/support-simbmc/zep-simbmc", which then
    // depends on the working directory.
    const char* build = std::getenv("ZEP_TEST_BINARY_DIR");
    return std::string(build != nullptr ? build : ".") + "/tests/support-simbmc/zep-simbmc";
}

// Starts the program with |args| (TMPDIR in the sandbox), stdout and stderr
// into files of the sandbox.
pid_t Start(std::vector<std::string> args)
{
    // The program name has to go in before any pointer is taken: argv points into the strings of
    // args, and an insert afterwards would move them.
    args.insert(args.begin(), Program());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const std::string out = simhost::Path("tool.out");
    const std::string err = simhost::Path("tool.err");
    const std::string tmp = simhost::Path("tmp");
    simhost::MakeDirs(tmp);
    const pid_t pid = fork();
    // The child only redirects and execs; paths and directories were prepared before the fork. It
    // exits with 126 when the output files cannot be opened and with 127 when the program cannot
    // be run. _exit keeps the child from running the test process's exit handlers.
    if (pid == 0) {
        setenv("TMPDIR", tmp.c_str(), 1);
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Returns the exit status, or -1 when a signal killed the program. A 0 after kill() therefore
// shows that the program handled the signal and ended by itself.
int Wait(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The dir= line of a running program's info file.
std::string ServingDir(const std::string& info)
{
    // Polls for at most 500 times 10 ms, about 5 seconds. If the file never appears, ReadLines
    // finds no lines and the result is "".
    for (int i = 0; i < 500 && !std::ifstream(info).good(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const std::string& line : simhost::ReadLines(info))
        if (line.compare(0, 4, "dir=") == 0) return line.substr(4);
    return "";
}

TEST(ZepSimbmcTool, HelpListsTheOptionsAndExitsZero)
{
    EXPECT_EQ(Wait(Start({"--help"})), 0);
    const std::string out = simhost::ReadFile(simhost::Path("tool.out"));
    for (const char* option :
         {"--kind", "--user", "--password-file", "--token", "--job-polls", "--job-result",
          "--qv-not-ready", "--dir", "--info-file", "--no-ipv6", "--verbose", "--help"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
}

TEST(ZepSimbmcTool, ABadCommandLineIsNamedAndExitsTwo)
{
    EXPECT_EQ(Wait(Start({"--kind", "3"})), 2);
    const std::string err = simhost::ReadFile(simhost::Path("tool.err"));
    EXPECT_NE(err.find("zep-simbmc: --kind 3: not valid"), std::string::npos) << err;
    EXPECT_NE(err.find("usage: "), std::string::npos) << err;
}

TEST(ZepSimbmcTool, RemovesTheDirectoryItMadeWhenItStops)
{
    const std::string info = simhost::Path("own.info");
    const pid_t pid = Start({"--no-ipv6", "--info-file", info});
    const std::string dir = ServingDir(info);
    ASSERT_FALSE(dir.empty());
    // Position 0 means that the path starts with the TMPDIR which Start() set.
    EXPECT_EQ(dir.find(simhost::Path("tmp/zep-simbmc-")), 0u) << dir;
    EXPECT_TRUE(IsDirectory(dir));
    kill(pid, SIGTERM);
    // Waiting comes before the directory check, because the removal is only certain to be over
    // once the process has ended.
    EXPECT_EQ(Wait(pid), 0);
    EXPECT_FALSE(IsDirectory(dir)) << dir;
}

TEST(ZepSimbmcTool, KeepsADirectoryGivenToIt)
{
    const std::string info = simhost::Path("given.info");
    // The test only names this directory and does not create it, so the program has to.
    const std::string given = simhost::Path("given");
    const pid_t pid = Start({"--no-ipv6", "--dir", given, "--info-file", info});
    EXPECT_EQ(ServingDir(info), given);
    // SIGINT here and SIGTERM in the test above cover both ways of stopping.
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), 0);
    EXPECT_TRUE(IsDirectory(given));
    EXPECT_TRUE(std::ifstream(given + "/cert.pem").good());
}

}  // namespace
