// The example update program as a user meets it: its command line and its
// package are checked strictly before anything is sent, it says what it
// waits for and for how long before each wait, it stops at the first
// failure (a refused login goes out once), its exit status tells a
// scheduled job from a failure, a failed transfer is told in words, a
// failed update-service read (0xE005) comes with the debug-log lines that
// show the cause, and what it printed survives an interrupt. The built
// program runs against the simulated controller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "examples/example_run.h"
#include "simbmc/simbmc.h"
#include "simhost.h"

namespace {

using example::BackgroundExample;
using example::Contains;
using example::Example;
using example::ExampleRun;
using example::ReadWhole;
using example::RunExample;
using example::WaitUntil;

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
        // Last, where a value would be missing: still an unknown option.
        BadArgumentCase{"UnknownOptionLast", {"--verbose"}, "unknown option --verbose\n"},
        BadArgumentCase{"StrayWordLast", {"443"}, "unknown option 443\n"},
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

// --help wins wherever it stands, also where a value or a bad option would
// be: the help goes to standard output, nothing else runs.
TEST_F(UpdateExample, HelpAnywherePrintsTheHelpAndExitsZero)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    const std::vector<std::vector<std::string>> commandLines = {
        {"--package", package, "--help"},
        Args(bmc.Port(), {"--help"}),
        Args(bmc.Port(), {"--port", "--help"}),
        {"--help", "--port", "0", "--verbose"},
        {"--verbose", "-h"},
    };
    for (const std::vector<std::string>& args : commandLines) {
        const ExampleRun run = RunExample(args);
        std::string words;
        for (const std::string& word : args) words += " " + word;
        SCOPED_TRACE(words);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(Contains(run.out, "usage: ")) << run.out;
        EXPECT_TRUE(Contains(run.out, "exit status: 0 completed")) << run.out;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(bmc.RequestCount(), 0u);
    EXPECT_NE(access(log.c_str(), F_OK), 0) << "the library was initialised";
}

// Every default, and what the two apply times do.
TEST_F(UpdateExample, HelpGivesTheDefaultsAndTheApplyTimes)
{
    const ExampleRun run = RunExample({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* part : {"HTTPS port, 1 to 65535 (default 443)", "1 to 86400 (default 10)",
                             "1 to 2147483647 (default 1800)", "(default zepredfish-debug.log",
                             "1 OnReset", "2 Immediate", "30 s to connect", "120 s",
                             "2 bad usage, an unreadable password file or a",
                             "package that is not a readable regular file (nothing was sent)"})
        EXPECT_TRUE(Contains(run.out, part)) << part << " in\n" << run.out;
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

// ---- the package ----------------------------------------------------------

struct BadPackageCase {
    const char* name;
    const char* problem;  // after "package FILE", on stderr
    friend void PrintTo(const BadPackageCase& c, std::ostream* os) { *os << c.name; }
};

class BadPackages : public UpdateExample, public ::testing::WithParamInterface<BadPackageCase> {};

// A package the library would refuse (0xE00B) is refused before the first
// request, with the file and what is wrong with it.
TEST_P(BadPackages, AreNamedBeforeAnythingIsSent)
{
    const BadPackageCase& c = GetParam();
    const std::string name = c.name;
    std::string bad = simhost::Path("bad-package");
    if (name == "Directory") simhost::MakeDirs(bad);
    if (name == "Fifo") {
        ASSERT_EQ(mkfifo(bad.c_str(), 0600), 0);
    }
    if (name == "Device") bad = "/dev/null";
    // A file that cannot be opened, also by root.
    if (name == "LinkToItself") {
        ASSERT_EQ(symlink(bad.c_str(), bad.c_str()), 0);
    }
    if (name == "Unreadable") {
        // Root reads a file of mode 000 all the same.
        if (geteuid() == 0) GTEST_SKIP() << "root can read any file";
        simhost::WriteFile(bad, "package", 0000);
    }
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    const ExampleRun run = RunExample(Args(bmc.Port(), {"--package", bad}));
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.err, "package " + bad + c.problem + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(bmc.RequestCount(), 0u);
    EXPECT_NE(access(log.c_str(), F_OK), 0) << "the library was initialised";
}

INSTANTIATE_TEST_SUITE_P(
    Package, BadPackages,
    ::testing::Values(BadPackageCase{"Missing", ": no such file"},
                      BadPackageCase{"Directory", " is a directory"},
                      BadPackageCase{"Fifo", " is not a regular file"},
                      BadPackageCase{"Device", " is not a regular file"},
                      BadPackageCase{"LinkToItself",
                                     " cannot be read: Too many levels of symbolic links"},
                      BadPackageCase{"Unreadable", " cannot be read: Permission denied"}),
    [](const ::testing::TestParamInfo<BadPackageCase>& info) { return info.param.name; });

// ---- what a run tells the user --------------------------------------------

struct ServiceFailureCase {
    const char* name;
    const char* cause;     // the debug-log line the example quotes
    std::size_t requests;  // that reached the controller in all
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
    if (name == "WrongPassword") {
        password = "not-the-password";
        simhost::WriteFile(passwordFile, password + "\n", 0600);
    }
    if (name == "NoUpdateService") bmc.Fault(simbmc::kUpdateServicePath, 404);
    if (name == "Unreachable") port = ClosedPort();

    const ExampleRun run = RunExample(Args(port));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.out, "result: 0xE005")) << run.out;
    EXPECT_TRUE(Contains(run.out, "0xE005 can mean: a wrong user name or password")) << run.out;
    EXPECT_TRUE(Contains(run.out, "from " + log + ":")) << run.out;
    EXPECT_TRUE(Contains(run.out, c.cause)) << run.out;
    EXPECT_TRUE(Contains(run.out, "debug log: " + log)) << run.out;
    EXPECT_TRUE(Contains(simhost::ReadFile(log), c.cause));
    EXPECT_TRUE(bmc.Uploads().empty());
    // The run stops at the inventory factory's failed read: the update
    // factory would only repeat it (a wrong password would count as up to
    // four failed logins against the account's lockout).
    EXPECT_EQ(bmc.RequestCount(), c.requests);
    EXPECT_FALSE(Contains(run.out, "reading the update service for the update")) << run.out;
    ExpectPasswordNowhere(run, password);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ServiceFailures,
    ::testing::Values(
        ServiceFailureCase{"WrongPassword", "http status code for conversion = 401", 1},
        ServiceFailureCase{"NoUpdateService", "http status code for conversion = 404", 1},
        ServiceFailureCase{"Unreachable", "curl error code for conversion = 7", 0}),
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

// A FIFO as the log: nobody reads it, or a reader that, like cat, stops at
// the first end of file.
TEST_F(UpdateExample, ALogFifoThatNobodyReadsIsWarnedAboutAndHoldsNothingUp)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    const std::string fifo = simhost::Path("log.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = simhost::Path("out.txt");
    const std::string err = simhost::Path("err.txt");
    example::BackgroundExample run(Args(bmc.Port(), {"--log", fifo}), out, err);
    int status = 0;
    ASSERT_TRUE(run.Wait(60, &status)) << "the example waits for a reader of its log";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadWhole(out) << ReadWhole(err);
    EXPECT_TRUE(Contains(ReadWhole(err), "warning: cannot open the debug log " + fifo +
                                             " (a FIFO that no program reads)"))
        << ReadWhole(err);
    EXPECT_FALSE(Contains(ReadWhole(out), "debug log:")) << ReadWhole(out);
    EXPECT_EQ(bmc.Uploads().size(), 1u);
}

TEST_F(UpdateExample, ALogFifoReaderGetsEveryLineUpToTheEnd)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    bmc.SetJobSteps({simbmc::JobStep::Completed().WithMessage("Job completed", "PR19")});
    const std::string fifo = simhost::Path("log.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A read end of the test's own, open from the start (such an open never
    // waits), so the example finds a reader however late the thread below
    // gets to its open; the pipe keeps the lines for the thread.
    const int held = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    std::string received;
    bool sawEnd = false;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);  // waits for a writer
        if (fd < 0) return;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) received.append(buffer, n);
        sawEnd = n == 0;
        ::close(fd);
    });
    const ExampleRun run = RunExample(Args(bmc.Port(), {"--log", fifo}));
    // Should the example never have opened the log, this frees the reader.
    const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (unblock >= 0) ::close(unblock);
    reader.join();
    ::close(held);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "debug log: " + fifo)) << run.out;
    EXPECT_TRUE(sawEnd);
    EXPECT_TRUE(Contains(received, "Job Message: Job completed")) << received;
}

// ---- before each wait ------------------------------------------------------

struct ProgressCase {
    const char* name;
    const char* pollInterval;
    const char* maxWait;
    const char* polling;  // how the job is followed, as the example says it
    friend void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
};

class Progress : public UpdateExample, public ::testing::WithParamInterface<ProgressCase> {};

// Each step that waits on the controller is announced, with its longest
// wait, before it starts; the job's reads are the maximum wait over the
// interval (at least one).
TEST_P(Progress, EachWaitIsAnnouncedWithItsBound)
{
    const ProgressCase& c = GetParam();
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    bmc.SetJobSteps({simbmc::JobStep::Completed()});
    const ExampleRun run =
        RunExample(Args(bmc.Port(), {"--poll-interval", c.pollInterval, "--max-wait", c.maxWait}));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // In the order the steps run, each before what it announces.
    const std::vector<std::string> order = {
        "reading the update service for the inventory: 1 request, up to about 150 s if the "
        "controller stops answering\n",
        "reading the firmware inventory: the list, then each component it names; each request "
        "up to about 150 s if the controller stops answering\n",
        "firmware inventory (",
        "reading the update service for the update: up to 3 requests, up to about 450 s if the "
        "controller stops answering\n",
        "pushing " + package +
            ": no time limit while the data moves; each request before, during and after the "
            "upload gives up after about 150 s without an answer\n",
        c.polling,
        "result: 0x0 (update completed)"};
    size_t at = 0;
    for (const std::string& part : order) {
        const size_t found = run.out.find(part, at);
        ASSERT_NE(found, std::string::npos) << "\"" << part << "\" after offset " << at << " in\n"
                                            << run.out;
        at = found + part.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    JobPolling, Progress,
    ::testing::Values(
        ProgressCase{"ManyReads", "1", "20",
                     "following the job: a read every 1 s, at most 20 reads (20 s); a request "
                     "left unanswered ends the update after about 150 s\n"},
        ProgressCase{"WaitNotAMultipleOfTheInterval", "2", "5",
                     "following the job: a read every 2 s, at most 2 reads (4 s); "},
        ProgressCase{"WaitShorterThanTheInterval", "2", "1",
                     "following the job: a read every 2 s, at most 1 read (2 s); "}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

// With output going to a file, Ctrl-C while the example waits on a silent
// controller keeps every line it printed so far.
TEST_F(UpdateExample, OutputInAFileSurvivesAnInterrupt)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    // The inventory factory's read is answered, the update factory's is not.
    bmc.Script("GET", simbmc::kUpdateServicePath,
               {simbmc::Response::Model(), simbmc::Response::Stall()});
    const std::string out = simhost::Path("out.txt");
    BackgroundExample running(Args(bmc.Port()), out, simhost::Path("err.txt"));
    ASSERT_TRUE(
        WaitUntil([&] { return bmc.Requests("GET", simbmc::kUpdateServicePath).size() == 2; }, 30));
    // The stalled request is in; the example now waits in the library.
    usleep(300 * 1000);
    const int status = running.Signal(SIGINT);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    const std::string text = ReadWhole(out);
    EXPECT_TRUE(Contains(text, "firmware inventory (")) << text;
    EXPECT_TRUE(Contains(text, "reading the update service for the update: ")) << text;
}

// ---- a failed transfer, in words ---------------------------------------------

struct TransferFailureCase {
    const char* name;
    const char* result;     // "result: 0x....", as printed
    const char* words;      // what happened
    const char* curlError;  // libcurl's own number, which ends the result line
    friend void PrintTo(const TransferFailureCase& c, std::ostream* os) { *os << c.name; }
};

class TransferFailures : public UpdateExample,
                         public ::testing::WithParamInterface<TransferFailureCase> {};

TEST_P(TransferFailures, AreToldInWords)
{
    const TransferFailureCase& c = GetParam();
    const std::string name = c.name;
    std::atomic<bool> touched{false};
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    // A package big enough to be cut in the middle.
    const std::string big = simhost::Path("big.bin");
    simhost::WriteFile(big, std::string(4 * 1024 * 1024, 'b'));
    const auto upload = [](const simbmc::Request& request) {
        return request.method == "POST" && request.path == simbmc::kInventoryPath;
    };
    if (name == "ConnectionRefused") {
        // The inventory list is answered with a redirect to a loopback port
        // where nothing listens.
        bmc.Answer("GET", simbmc::kInventoryPath,
                   simbmc::Response::Redirect("https://127.0.0.1:" + std::to_string(ClosedPort()) +
                                              simbmc::kInventoryPath));
    } else if (name == "PackageChanged") {
        // The package is rewritten (here: its time stamp) while it is sent.
        bmc.OnBodyBytes([&](const simbmc::Request& request, std::uint64_t) {
            if (upload(request) && !touched.exchange(true)) {
                const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
                utimensat(AT_FDCWD, big.c_str(), times, 0);
            }
            return true;
        });
    } else if (name == "HungUpDuringUpload") {
        bmc.OnBodyBytes([&](const simbmc::Request& request, std::uint64_t received) {
            return !upload(request) || received < 256 * 1024;
        });
    } else if (name == "NoAnswer") {
        bmc.Answer("POST", simbmc::kInventoryPath, simbmc::Response::Drop());
    }
    const ExampleRun run = RunExample(Args(bmc.Port(), {"--package", big}));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const size_t at = run.out.find(c.result);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
    EXPECT_TRUE(Contains(line, c.words)) << line;
    const std::string end = std::string(" (") + c.curlError + "))";
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), end.size())), end) << line;
    EXPECT_TRUE(bmc.Installs().empty());
    ExpectPasswordNowhere(run, "calvin");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, TransferFailures,
    ::testing::Values(
        TransferFailureCase{"ConnectionRefused", "result: 0xC007 (",
                            "the connection was refused or the controller cannot be reached",
                            "libcurl error 7"},
        TransferFailureCase{"PackageChanged", "result: 0xC02A (",
                            "the package changed or could not be read while it was sent",
                            "libcurl error 42"},
        TransferFailureCase{"HungUpDuringUpload", "result: 0xC037 (",
                            "the controller hung up while the request was sent",
                            "libcurl error 55"},
        TransferFailureCase{"NoAnswer", "result: 0xC034 (",
                            "the controller closed the connection without answering",
                            "libcurl error 52"}),
    [](const ::testing::TestParamInfo<TransferFailureCase>& info) { return info.param.name; });

// A failed inventory read ends the run too: the update would start with the
// same read.
TEST_F(UpdateExample, AFailedInventoryReadEndsTheRun)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    bmc.Fault(simbmc::kInventoryPath, 401);
    const ExampleRun run = RunExample(Args(bmc.Port()));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "firmware inventory not readable: 0xE191")) << run.out;
    EXPECT_TRUE(Contains(run.out, "result: 0xE191 (")) << run.out;
    EXPECT_EQ(bmc.RequestCount(), 2u);  // the update service, the inventory list
    EXPECT_TRUE(bmc.Uploads().empty());
}

}  // namespace
