// The example update program as a user meets it: its command line is
// checked strictly, its exit status tells a scheduled job from a failure,
// and a failed update-service read (0xE005) comes with the debug-log lines
// that show the cause. The built program runs against the simulated
// controller.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "examples/example_run.h"
#include "simbmc/simbmc.h"
#include "simhost.h"

namespace {

using example::Contains;
using example::Example;
using example::ExampleRun;
using example::RunExample;

// Runs the built program as a child process and judges it by exit status, output and log file,
// while a simulated controller listens on a loopback port in the test process. The fixture writes
// the password and package files and builds a good command line, to which a test adds one bad
// option or one service failure. The statuses told apart are 0 for a completed update, 1 for a
// failed one, 2 for a refused command line and 3 for a scheduled job. SetUp only names the log, so
// a log file that exists was made by the run.
class UpdateExample : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked first because a missing program would otherwise show up as exit status 127 from
        // the child, far from the real cause.
        ASSERT_EQ(access(Example().c_str(), X_OK), 0) << Example() << " is not built";
        passwordFile = simhost::Path("password");
        simhost::WriteFile(passwordFile, "calvin\n", 0600);
        package = simhost::Path("package.bin");
        simhost::WriteFile(package, std::string(100000, 'p'));
        log = simhost::Path("example.log");
    }

    // A complete command line for |port|, with |extra| at the end.
    std::vector<std::string> Args(int port, std::vector<std::string> extra = {}) const
    {
        // The short poll interval and maximum wait keep a run from holding up the tests. The extra
        // words have to come last, because a repeated option overrides the earlier one and a case
        // may end in an option without its value.
        std::vector<std::string> args = {
            "--host",          "127.0.0.1", "--port",          std::to_string(port),
            "--user",          "root",      "--password-file", passwordFile,
            "--package",       package,     "--log",           log,
            "--poll-interval", "1",         "--max-wait",      "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // A loopback port where nothing listens (a server that was stopped).
    static int ClosedPort()
    {
        // The port number comes from a server that really held it, and it is read before the stop.
        // A connection to it is then refused at once, with no wait for a timeout.
        simbmc::Server server;
        const int port = server.Port();
        server.Stop();
        return port;
    }

    // The password shows in none of the program's output nor in its log.
    void ExpectPasswordNowhere(const ExampleRun& run, const std::string& password) const
    {
        for (const std::string& text : {run.out, run.err, simhost::ReadFile(log)})
            EXPECT_FALSE(Contains(text, password));
    }

    std::string passwordFile;
    std::string package;
    std::string log;
};

// ---- the command line -----------------------------------------------------

struct BadArgumentCase {
    // Also the last part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::vector<std::string> args;  // replace or follow the good command line
    const char* message;            // on stderr
    // Without this, googletest would print a failing parameter as raw bytes.
    friend void PrintTo(const BadArgumentCase& c, std::ostream* os) { *os << c.name; }
};

// UpdateExample is already a testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BadArguments : public UpdateExample, public ::testing::WithParamInterface<BadArgumentCase> {};

TEST_P(BadArguments, AreRefusedWithAMessageBeforeAnythingRuns)
{
    const BadArgumentCase& c = GetParam();
    // Options given twice: the later one counts, so each case overrides the
    // good value. Port 1 refuses at once, should a bad value ever pass.
    const ExampleRun run = RunExample(Args(1, c.args));
    // Status 2 is kept for the command line, which separates a refused option from a failed
    // connection with status 1.
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_TRUE(Contains(run.err, "usage: ")) << run.err;
    EXPECT_EQ(run.out, "");
    // The command line names a log, so starting the library would have created the file. Its
    // absence shows that the arguments were checked first.
    EXPECT_NE(access(log.c_str(), F_OK), 0) << "the library was initialised";
}

// The tail shared by the messages for one option; what the program prints before the colon is not
// compared.
const char* const kPortRange = ": not a whole number from 1 to 65535";
const char* const kIntervalRange = ": not a whole number from 1 to 86400";
// The upper limit is the largest 32-bit signed int.
const char* const kWaitRange = ": not a whole number from 1 to 2147483647";

// Several values would pass a careless conversion. 4294967297 is 2^32 + 1 and becomes port 1 when
// cut to 32 bits, and 18446744073709551617 is 2^64 + 1 and becomes 1 in 64 bits. strtol would read
// 443x as 443, 1.5 as 1, and skip the blank before 10. MissingValue works because its --port is
// the last word of the command line.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadArguments,
    ::testing::Values(
        BadArgumentCase{"PortZero", {"--port", "0"}, kPortRange},
        BadArgumentCase{"PortAboveRange", {"--port", "65536"}, kPortRange},
        BadArgumentCase{"PortThatWouldWrap", {"--port", "4294967297"}, kPortRange},
        BadArgumentCase{"NegativePort", {"--port", "-443"}, kPortRange},
        BadArgumentCase{"PortWithTrailingText", {"--port", "443x"}, kPortRange},
        BadArgumentCase{"EmptyPort", {"--port", ""}, kPortRange},
        BadArgumentCase{"IntervalZero", {"--poll-interval", "0"}, kIntervalRange},
        BadArgumentCase{"NegativeInterval", {"--poll-interval", "-10"}, kIntervalRange},
        BadArgumentCase{"FractionalInterval", {"--poll-interval", "1.5"}, kIntervalRange},
        BadArgumentCase{"IntervalWithBlank", {"--poll-interval", " 10"}, kIntervalRange},
        BadArgumentCase{"IntervalAboveRange", {"--poll-interval", "86401"}, kIntervalRange},
        BadArgumentCase{"WaitNotANumber", {"--max-wait", "ten"}, kWaitRange},
        BadArgumentCase{"WaitZero", {"--max-wait", "0"}, kWaitRange},
        BadArgumentCase{"WaitAboveInt", {"--max-wait", "2147483648"}, kWaitRange},
        BadArgumentCase{"WaitThatWouldWrap", {"--max-wait", "18446744073709551617"}, kWaitRange},
        BadArgumentCase{
            "ApplyTimeOutOfRange", {"--apply-time", "3"}, ": not a whole number from 1 to 2"},
        BadArgumentCase{"UnknownOption", {"--prot", "443"}, "unknown option --prot"},
        BadArgumentCase{"MissingValue", {"--port"}, "--port needs a value"}),
    [](const ::testing::TestParamInfo<BadArgumentCase>& info) { return info.param.name; });

TEST_F(UpdateExample, RequiredOptionsAreNamed)
{
    // The password file and the package are left out, and the message still lists all four
    // required options.
    const ExampleRun run = RunExample({"--host", "127.0.0.1", "--user", "root"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, "--host, --user, --password-file and --package are required"))
        << run.err;
}

TEST_F(UpdateExample, HelpPrintsTheUsageAndExitsZero)
{
    // Help that was asked for goes to standard output with status 0, whereas the usage after a bad
    // option goes to standard error with status 2.
    const ExampleRun run = RunExample({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Contains(run.out, "usage: ")) << run.out;
    EXPECT_TRUE(Contains(run.out, "3 scheduled")) << run.out;
    EXPECT_EQ(run.err, "");
}

// The edges of the ranges are taken: the run goes on to the controller
// (where nothing listens) and fails there, not on the command line.
TEST_F(UpdateExample, RangeEdgesAreAccepted)
{
    const int port = ClosedPort();
    // The first set holds both upper limits, the second the lower ones and the highest apply time.
    // The huge wait costs no time, since the connection is refused before there is a job to wait
    // for.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--poll-interval", "86400", "--max-wait", "2147483647"},
          std::vector<std::string>{"--poll-interval", "1", "--max-wait", "1", "--apply-time",
                                   "2"}}) {
        const ExampleRun run = RunExample(Args(port, extra));
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(Contains(run.out, "result: 0xE005")) << run.out;
    }
}

// ---- what a run tells the user --------------------------------------------

struct ServiceFailureCase {
    // The test compares this name to choose which failure to set up, so renaming a case here alone
    // would leave its run without a fault.
    const char* name;
    const char* cause;  // the debug-log line the example quotes
    friend void PrintTo(const ServiceFailureCase& c, std::ostream* os) { *os << c.name; }
};

class ServiceFailures : public UpdateExample,
                        public ::testing::WithParamInterface<ServiceFailureCase> {};

TEST_P(ServiceFailures, NameTheirCauseFromTheDebugLog)
{
    const ServiceFailureCase& c = GetParam();
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    int port = bmc.Port();
    const std::string name = c.name;
    std::string password = "calvin";
    // Replaces the good password that SetUp wrote. The variable changes too, so the final check
    // searches for the password this run really used.
    if (name == "WrongPassword") {
        password = "not-the-password";
        simhost::WriteFile(passwordFile, password + "\n", 0600);
    }
    if (name == "NoUpdateService") bmc.Fault(simbmc::kUpdateServicePath, 404);
    // The controller keeps running, but the program is sent to a port where nobody answers.
    if (name == "Unreachable") port = ClosedPort();

    const ExampleRun run = RunExample(Args(port));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.out, "result: 0xE005")) << run.out;
    EXPECT_TRUE(Contains(run.out, "0xE005 can mean: a wrong user name or password")) << run.out;
    EXPECT_TRUE(Contains(run.out, "from " + log + ":")) << run.out;
    EXPECT_TRUE(Contains(run.out, c.cause)) << run.out;
    EXPECT_TRUE(Contains(run.out, "debug log: " + log)) << run.out;
    // The cause is looked for in the log as well as in the output, which shows that the quoted
    // line really stands there.
    EXPECT_TRUE(Contains(simhost::ReadFile(log), c.cause));
    // The run has to fail before any package is sent.
    EXPECT_TRUE(bmc.Uploads().empty());
    ExpectPasswordNowhere(run, password);
}

// All three failures end in the same 0xE005, so only the quoted log line tells them apart. Code 7
// is curl's "could not connect", where there is no HTTP status at all.
INSTANTIATE_TEST_SUITE_P(
    Causes, ServiceFailures,
    ::testing::Values(ServiceFailureCase{"WrongPassword", "http status code for conversion = 401"},
                      ServiceFailureCase{"NoUpdateService",
                                         "http status code for conversion = 404"},
                      ServiceFailureCase{"Unreachable", "curl error code for conversion = 7"}),
    [](const ::testing::TestParamInfo<ServiceFailureCase>& info) { return info.param.name; });

TEST_F(UpdateExample, ACompletedUpdateExitsZeroAndKeepsTheLogItNames)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    bmc.SetJobSteps({simbmc::JobStep::Completed().WithMessage("Job completed", "PR19")});
    const ExampleRun run = RunExample(Args(bmc.Port()));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "result: 0x0 (update completed)")) << run.out;
    EXPECT_TRUE(Contains(run.out, "debug log: " + log)) << run.out;
    EXPECT_TRUE(Contains(simhost::ReadFile(log), "Job Message: Job completed"));
    ASSERT_EQ(bmc.Uploads().size(), 1u);
    ExpectPasswordNowhere(run, "calvin");
}

TEST_F(UpdateExample, AScheduledJobHasAnExitStatusOfItsOwn)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    // The job goes no further than scheduled, which is neither a completed update nor a plain
    // failure, so the status must differ from both 0 and 1.
    bmc.SetJobSteps({simbmc::JobStep::Scheduled()});
    const ExampleRun run = RunExample(Args(bmc.Port()));
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "result: 0xE00D")) << run.out;
}

TEST_F(UpdateExample, ALogThatCannotBeOpenedIsWarnedAboutAndNotNamed)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    // The directory doesn't exist, so opening the log fails even for root, whom file permissions
    // alone would not stop.
    const std::string unwritable = simhost::Path("no-such-dir/example.log");
    std::vector<std::string> args = Args(bmc.Port(), {"--log", unwritable});
    const ExampleRun run = RunExample(args);
    // A log that can't be opened costs only a warning; the update itself still runs to its end.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "warning: cannot open the debug log " + unwritable)) << run.err;
    EXPECT_FALSE(Contains(run.out, "debug log:")) << run.out;
}

}  // namespace
