// The example update program with token authentication: it learns the
// controller kind and reads the bearer token over the IPMI device, which
// the demo's preloaded stand-in (the simulated controller's OEM model)
// provides in the example's process, and it takes the road of the kind it
// finds through the library's public factory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "examples/example_run.h"
#include "simbmc/simbmc.h"
#include "simhost.h"

namespace {

using example::BinaryDir;
using example::Contains;
using example::ExampleRun;
using example::RunExample;

const char* const kToken = "c0ffee-7Q-token-19d4";

class TokenExample : public ::testing::Test {
protected:
    void SetUp() override
    {
        package = simhost::Path("package.bin");
        simhost::WriteFile(package, std::string(100000, 'p'));
        log = simhost::Path("example.log");
        tokenFile = simhost::Path("token");
        // The file ends with a newline, but the header checked later holds the token without it.
        simhost::WriteFile(tokenFile, std::string(kToken) + "\n", 0600);
        // The IPMI modules listed as loaded, so that the library loads none.
        bin = simhost::Path("bin");
        simhost::MakeDirs(bin);
        // The script needs its execute permission to be found as a command. Its printf, not C++,
        // turns the doubled backslash sequences into line ends, so the output has a heading and
        // one line for each module.
        simhost::WriteFile(bin + "/lsmod",
                           "#!/bin/sh\nprintf 'Module Size Used by\\nipmi_si 1 0\\n"
                           "ipmi_devintf 1 0\\nipmi_msghandler 1 2 ipmi_devintf,ipmi_si\\n'\n",
                           0755);
    }

    std::vector<std::string> Args(int port) const
    {
        return {"--host", "127.0.0.1", "--port", std::to_string(port), "--token", "--package",
                package,  "--log",     log,      "--poll-interval",    "1",       "--max-wait",
                "20"};
    }

    // The demo's stand-in IPMI device answering as a controller of |kind|.
    std::vector<std::string> Device(int kind) const
    {
        const char* path = std::getenv("PATH");
        return {"LD_PRELOAD=" + BinaryDir() + "/tests/extra-ipmipreload/libzep-ipmi-preload.so",
                "ZEP_DEMO_OEM_KIND=" + std::to_string(kind), "ZEP_DEMO_OEM_TOKEN_FILE=" + tokenFile,
                "PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                // The sanitizer build: the preloaded library comes before
                // the sanitizer runtime.
                "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
    }

    // Every request carried the token as its bearer credential.
    static void ExpectBearerEverywhere(const simbmc::Server& bmc)
    {
        const std::vector<simbmc::Request> requests = bmc.Requests();
        // With no requests the loop below would check nothing and still pass.
        ASSERT_FALSE(requests.empty());
        for (const simbmc::Request& r : requests) {
            EXPECT_EQ(r.Header("Authorization"), std::string("bearer ") + kToken) << r.requestLine;
            EXPECT_TRUE(r.authorized) << r.requestLine;
        }
    }

    void ExpectTokenNowhere(const ExampleRun& run) const
    {
        // Looks for a piece from the middle of the token, so a copy with its ends cut off is found
        // too.
        for (const std::string& text : {run.out, run.err, simhost::ReadFile(log)})
            EXPECT_FALSE(Contains(text, "7Q-token"));
    }

    std::string package;
    std::string log;
    std::string tokenFile;
    std::string bin;
};

}  // namespace

TEST_F(TokenExample, OpenBmcControllerTakesTheKind2Road)
{
    simbmc::ServerOptions options;
    options.token = kToken;
    simbmc::Controller bmc(simbmc::Kind::OpenBmc, options);
    bmc.SetFirmware(simbmc::SampleInventory(simbmc::Kind::OpenBmc));
    const ExampleRun run = RunExample(Args(bmc.Port()), Device(2));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Host BIOS")) << run.out;
    // The kind is learned inside the update: both roads' waits are told.
    EXPECT_TRUE(Contains(run.out,
                         "following the job (on an OpenBMC-based controller the task "
                         "monitor, then up to 5 task reads 3 s apart): a read every 1 s, "
                         "at most 20 reads (20 s); "))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "result: 0x0 (update completed)")) << run.out;
    EXPECT_FALSE(bmc.ApplyTimes().empty());
    ASSERT_EQ(bmc.Pushes().size(), 1u);
    EXPECT_EQ(bmc.Pushes()[0].content.Read(), simhost::ReadFile(package));
    EXPECT_TRUE(bmc.Uploads().empty());
    EXPECT_TRUE(Contains(simhost::ReadFile(log), "Connected to OpenBMC."));
    ExpectBearerEverywhere(bmc);
    ExpectTokenNowhere(run);
}

TEST_F(TokenExample, KmoteControllerTakesTheKind1Road)
{
    simbmc::ServerOptions options;
    options.token = kToken;
    simbmc::Controller bmc(simbmc::Kind::Kmote, options);
    bmc.SetJobSteps({simbmc::JobStep::Completed().WithMessage("Job completed", "PR19")});
    const ExampleRun run = RunExample(Args(bmc.Port()), Device(1));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "job message:    Job completed")) << run.out;
    // The opposite of the kind 2 road: one upload followed by an install request, and no push.
    ASSERT_EQ(bmc.Uploads().size(), 1u);
    EXPECT_EQ(bmc.Installs().size(), 1u);
    EXPECT_TRUE(bmc.Pushes().empty());
    ExpectBearerEverywhere(bmc);
    ExpectTokenNowhere(run);
}

TEST_F(TokenExample, ATokenTheControllerDoesNotAcceptFails)
{
    simbmc::ServerOptions options;
    options.token = "another-token";
    simbmc::Controller bmc(simbmc::Kind::OpenBmc, options);
    const ExampleRun run = RunExample(Args(bmc.Port()), Device(2));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "result: 0xE005")) << run.out;
    EXPECT_TRUE(Contains(run.out, "http status code for conversion = 401")) << run.out;
    EXPECT_TRUE(bmc.Pushes().empty());
    EXPECT_EQ(bmc.RequestCount(), 1u);  // the refused token goes out once
    ExpectTokenNowhere(run);
}

TEST_F(TokenExample, NoIpmiDeviceGivesE00F)
{
    // Never near a real controller's device.
    for (const char* node : {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"})
        if (access(node, F_OK) == 0) GTEST_SKIP() << "this machine has " << node;
    simbmc::Controller bmc(simbmc::Kind::OpenBmc);
    std::vector<std::string> env = Device(2);
    // Removes LD_PRELOAD only. The test's lsmod stays in PATH, so the library still finds the
    // modules listed and loads none.
    env.erase(env.begin());  // no stand-in device
    const ExampleRun run = RunExample(Args(bmc.Port()), env);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "CreateRedfishOAuthAuthIF failed: 0xE00F")) << run.err;
    // The failure comes while the authentication is being set up, before anything is sent to the
    // controller.
    EXPECT_EQ(bmc.RequestCount(), 0u);
}

TEST_F(TokenExample, TokenModeTakesNoCredentials)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--host", "127.0.0.1", "--token"}, "--host and --package are required"},
        {{"--host", "127.0.0.1", "--token", "--package", "p", "--user", "root"},
         "--token takes no --user or --password-file"},
        {{"--host", "127.0.0.1", "--token", "--package", "p", "--password-file", "f"},
         "--token takes no --user or --password-file"},
        // The package is checked before the IPMI device is opened.
        {{"--host", "127.0.0.1", "--token", "--package", package + ".missing"},
         "package " + package + ".missing: no such file\n"},
    };
    for (const Case& c : cases) {
        const ExampleRun run = RunExample(c.args, {});
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
}
