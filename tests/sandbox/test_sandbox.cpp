// Every test process removes its sandbox however it ends: returning from
// main, exit() from inside a test, or SIGINT, SIGTERM or SIGHUP. A forked
// child that ends leaves its parent's sandbox alone. The test runs this
// program again (its disabled helper test) with TMPDIR in a fresh directory,
// and looks at that directory afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "simhost.h"

namespace {

namespace fs = std::filesystem;

// The helper: writes where its sandbox is, then ends as ZEP_SANDBOX_END says.
TEST(SandboxHelper, DISABLED_Ends)
{
    const char* end = std::getenv("ZEP_SANDBOX_END");
    const char* report = std::getenv("ZEP_SANDBOX_REPORT");
    ASSERT_NE(end, nullptr);
    ASSERT_NE(report, nullptr);
    simhost::WriteFile(report, simhost::Root());
    const std::string how = end;
    if (how == "exit") std::exit(3);
    if (how == "SIGINT") std::raise(SIGINT);
    if (how == "SIGTERM") std::raise(SIGTERM);
    if (how == "SIGHUP") std::raise(SIGHUP);
    if (how == "forked-child-exits") {
        const pid_t child = fork();
        if (child == 0) std::exit(0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(fs::is_directory(simhost::Root() + "/bin"));
    }
}

struct EndCase {
    const char* name;
    const char* end;
    int exitCode;  // -1: killed by |signal|
    int signal;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class SandboxRemoval : public ::testing::TestWithParam<EndCase> {};

TEST_P(SandboxRemoval, LeavesNothingInTheTempDirectory)
{
    const EndCase& c = GetParam();
    const std::string tmp = simhost::Path(std::string("tmp-") + c.name);
    const std::string report = simhost::Path(std::string("report-") + c.name);
    simhost::MakeDirs(tmp);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("ZEP_SANDBOX_END", c.end, 1);
        setenv("ZEP_SANDBOX_REPORT", report.c_str(), 1);
        unsetenv("SIMHOST_KEEP");
        char self[] = "/proc/self/exe";
        char disabled[] = "--gtest_also_run_disabled_tests";
        char filter[] = "--gtest_filter=SandboxHelper.DISABLED_Ends";
        char* const argv[] = {self, disabled, filter, nullptr};
        execv(self, argv);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.exitCode >= 0) {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
    }

    // The helper's sandbox was in the fresh directory, and is gone.
    const std::string sandbox = simhost::ReadFile(report);
    EXPECT_EQ(sandbox.rfind(tmp + "/zep-test-", 0), 0u) << sandbox;
    EXPECT_FALSE(fs::exists(sandbox)) << sandbox;
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
}

INSTANTIATE_TEST_SUITE_P(Ends, SandboxRemoval,
                         ::testing::Values(EndCase{"Return", "return", 0, 0},
                                           EndCase{"ExitInsideATest", "exit", 3, 0},
                                           EndCase{"Sigint", "SIGINT", -1, SIGINT},
                                           EndCase{"Sigterm", "SIGTERM", -1, SIGTERM},
                                           EndCase{"Sighup", "SIGHUP", -1, SIGHUP},
                                           EndCase{"ForkedChildExits", "forked-child-exits", 0, 0}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return info.param.name;
                         });

}  // namespace
