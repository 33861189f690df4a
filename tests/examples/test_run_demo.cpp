// The demo script's command line: the build folder (optional, "build" by
// default) and --kind in any order. The script runs on a build folder of
// the test's own that links to the programs of this build, so its logs
// stay in the test's sandbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "examples/example_run.h"
#include "simhost.h"

namespace {

using example::BinaryDir;
using example::Contains;
using example::ExampleRun;
using example::RunProgram;
using example::SourceDir;

class RunDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // sandbox/build: the programs the demo runs, linked from this build.
        build = simhost::Path("build");
        for (const char* program :
             {"tests/support-simbmc/zep-simbmc", "examples/zep_update_example",
              "tests/extra-ipmipreload/libzep-ipmi-preload.so"}) {
            const std::string target = BinaryDir() + "/" + program;
            ASSERT_EQ(access(target.c_str(), F_OK), 0) << target << " is not built";
            const std::string link = build + "/" + program;
            simhost::MakeDirs(link.substr(0, link.rfind('/')));
            ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
        }
    }

    static ExampleRun Demo(const std::vector<std::string>& args)
    {
        std::vector<std::string> words = {"/bin/bash", SourceDir() + "/examples/run-demo.sh"};
        words.insert(words.end(), args.begin(), args.end());
        // The sanitizer build: the preloaded stand-in device comes before the
        // sanitizer runtime in the example's process.
        return RunProgram(words, {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"},
                          simhost::Root());
    }

    std::string build;
};

struct OrderCase {
    const char* name;
    std::vector<std::string> args;  // "BUILD" stands for the build folder
    friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class DemoOptions : public RunDemo, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DemoOptions, RunOneKindInAnyOrder)
{
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args)
        if (arg == "BUILD") arg = build;
    const ExampleRun run = Demo(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "=== OpenBMC-based controller (kind 2)")) << run.out;
    EXPECT_TRUE(Contains(run.out, "--- kind 2, token authentication: update completed")) << run.out;
    EXPECT_FALSE(Contains(run.out, "kind 1")) << run.out;
    EXPECT_TRUE(Contains(run.out, "/demo-logs\n")) << run.out;
    EXPECT_TRUE(Contains(simhost::ReadFile(build + "/demo-logs/debug-kind2-token.log"),
                         "CreateRedfishUpdateIF Ret Code = 0"));
}

INSTANTIATE_TEST_SUITE_P(CommandLine, DemoOptions,
                         ::testing::Values(OrderCase{"BuildFolderFirst", {"BUILD", "--kind", "2"}},
                                           OrderCase{"KindFirst", {"--kind", "2", "BUILD"}},
                                           // "build" in the current directory.
                                           OrderCase{"NoBuildFolder", {"--kind", "2"}}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                             return info.param.name;
                         });

TEST_F(RunDemo, BadCommandLinesAreRefusedBeforeAnythingRuns)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--kind"}, "--kind needs 1 or 2"},
        {{"--kind", "3"}, "--kind needs 1 or 2"},
        {{build, "--kind", "--kind"}, "--kind needs 1 or 2"},
        {{build, build}, "one build folder only"},
        {{"--verbose"}, "unknown option --verbose"},
    };
    for (const Case& c : cases) {
        const ExampleRun run = Demo(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_TRUE(Contains(run.err, "usage: ")) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_NE(access((build + "/demo-logs").c_str(), F_OK), 0);
}

TEST_F(RunDemo, HelpPrintsTheUsage)
{
    const ExampleRun run = Demo({"--help"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "usage: ")) << run.out;
    EXPECT_TRUE(Contains(run.out, "[BUILD_DIR] [--kind 1|2]")) << run.out;
}

}  // namespace
