// The software update on the OpenBMC-based controller: the apply-time PATCH
// of the push URI, the raw-body push, the task-monitor polling and the task
// reads, on virtual time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ZEPImplRedfishSoftwareUpdate.h"
#include "simbmc/server.h"
#include "simhost.h"
#include "test_paths.h"
#include "update_test_support.h"

using namespace updatetest;
using simbmc::Response;

namespace {

// The PATCH body is compared as exact text, so the tabs, the newlines and the tab after each colon
// count as much as the values. A change in how the library formats its JSON fails the comparison
// even when the meaning is the same.
std::string ApplyTimeBody(const std::string& applyTime)
{
    return "{\n\t\"HttpPushUriOptions\":\t{\n\t\t\"HttpPushUriApplyTime\":\t{\n\t\t\t"
           "\"ApplyTime\":\t\"" +
           applyTime + "\"\n\t\t}\n\t}\n}";
}

// Shared fixture of the push-update tests. A test scripts the simulated controller with
// ServeKind2, runs the object from MakeKind2, then compares the recorded requests, log lines and
// virtual sleeps with what it expects.
class UpdateKind2 : public ControllerTest {
protected:
    // The object as the factory builds it for an OpenBMC-based controller,
    // whose install URI is the update service's push URI.
    std::unique_ptr<ZEPImplRedfishSoftwareUpdate> MakeKind2()
    {
        // The inventory path is passed twice, as the second and the fourth argument, with the push
        // path between them. All three are plain paths, so a swapped pair would still compile and
        // only show up as requests going to the wrong place.
        return std::unique_ptr<ZEPImplRedfishSoftwareUpdate>(new ZEPImplRedfishSoftwareUpdate(
            connection, kInventoryPath, kPushPath, kInventoryPath));
    }

    // Apply-time PATCH accepted, push answering the monitor's "Location",
    // then the monitor and task reads in |monitor| and |task|.
    void ServeKind2(const std::vector<Response>& monitor, const std::vector<Response>& task,
                    const std::string& location = kMonitorPath)
    {
        // These answers are defaults: a test that needs another outcome calls Answer again for the
        // same method and path after ServeKind2, and the later answer is the one served.
        bmc->Answer("PATCH", kPushPath, Response::Status(204));
        Response push = Response::Status(202);
        // An empty location leaves the header out altogether instead of sending it with no value.
        if (!location.empty()) push.WithHeader("Location", location);
        bmc->Answer("POST", kPushPath, push);
        // A script's last response goes on being served once the earlier ones are used up, so a
        // single "Running" entry is enough for 180 reads. An empty list leaves the path
        // unscripted, for tests that expect no read there or register their own answer.
        if (!monitor.empty()) bmc->Script("GET", kMonitorPath, monitor);
        if (!task.empty()) bmc->Script("GET", kTaskPath, task);
    }

    // Builds the expected sleep list: one pause of the given interval for each monitor read, then
    // one of 3 seconds for each task read. Pauses(2, 10, 1) gives {10, 10, 3}. A read that fails
    // still counts, because it has its pause too.
    static std::vector<double> Pauses(size_t monitorReads, double interval, size_t taskReads)
    {
        std::vector<double> pauses(monitorReads, interval);
        pauses.insert(pauses.end(), taskReads, 3);
        return pauses;
    }
};

TEST_F(UpdateKind2, PushesTheFileAsTheBodyAndReadsTheTask)
{
    // The task answers in another letter case than the monitor, and the update must still return
    // 0, so states and statuses have to be compared without regard to case.
    ServeKind2({Response::Json(TaskJson("Completed", "OK"))},
               {Response::Json(TaskJson("COMPLETED", "ok"))});
    // A long run of zero bytes shows that the body is sent by its size: code that treated it as a
    // C string would stop at the first byte.
    const std::string content(200000, '\0');
    const std::string package = Package(content + "tail\x7f", "image.tar");

    EXPECT_EQ(MakeKind2()->InstallPackageJVB(package.c_str()), 0);

    const std::vector<simbmc::Request> requests = bmc->Requests();
    // The order is part of the check: PATCH, push, monitor read, task read. The count is asserted
    // because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(requests.size(), 4u);
    const simbmc::Request& patch = requests[0];
    EXPECT_EQ(patch.method + " " + patch.path, std::string("PATCH ") + kPushPath);
    EXPECT_EQ(patch.Header("Content-Type"), "application/json");
    EXPECT_EQ(patch.Body(), ApplyTimeBody("OnReset"));

    const simbmc::Request& push = requests[1];
    EXPECT_EQ(push.method + " " + push.path, std::string("POST ") + kPushPath);
    // The tail is four letters and the byte 0x7f, five bytes in all, so the body must be 200005
    // bytes long.
    EXPECT_EQ(push.body.size, content.size() + 5);
    EXPECT_EQ(push.Body(), simhost::ReadFile(package));
    // The file travels as the bare request body; a multipart upload would have been split into
    // parts here.
    EXPECT_TRUE(push.parts.empty());
    // Only what libcurl itself sends: no header of the library's own making
    // (with Basic authentication the credentials travel as libcurl's
    // user-and-password setting).
    const std::set<std::string> libcurlOwn = {"Host",           "Authorization", "Accept",
                                              "Content-Length", "Content-Type",  "Expect"};
    for (const std::string& name : push.HeaderNames()) EXPECT_TRUE(libcurlOwn.count(name)) << name;
    EXPECT_EQ(push.authScheme, "basic");
    // The JSON content type belongs to the PATCH before it and must not be carried over to the
    // push.
    EXPECT_NE(push.Header("Content-Type"), "application/json");

    EXPECT_EQ(requests[2].method + " " + requests[2].path, std::string("GET ") + kMonitorPath);
    EXPECT_EQ(requests[3].method + " " + requests[3].path, std::string("GET ") + kTaskPath);
    EXPECT_EQ(simhost::Sleeps(), Pauses(1, 10, 1));

    EXPECT_TRUE(Logged("User input option for HTTPS URI: OnReset"));
    EXPECT_TRUE(Logged("HTTP Status of URI option: 204"));
    EXPECT_TRUE(Logged("Job ID Location Data Found: True"));
    EXPECT_TRUE(Logged("taskState = COMPLETED, taskStatus = ok"));
    EXPECT_TRUE(Logged("Got the job status and state"));
    EXPECT_TRUE(Logged("Ret == 0, Job Status == 0x0"));
}

// ---- apply time -------------------------------------------------------------

struct ApplyTimeCase {
    const char* name;
    // When false, the connection gets no options record and the applyTime of the case goes unused.
    bool withOptions;
    int32_t applyTime;
    const char* expected;
    // GoogleTest finds this overload when it prints a parameter, so a failure shows the case name
    // instead of a dump of the struct's bytes.
    friend void PrintTo(const ApplyTimeCase& c, std::ostream* os) { *os << c.name; }
};

class ApplyTimes : public UpdateKind2, public ::testing::WithParamInterface<ApplyTimeCase> {};

// The value 2 alone gives "Immediate"; 0, 1, 3 and a connection without options all give
// "OnReset". The result is checked twice, in the PATCH body and in the log.
TEST_P(ApplyTimes, OnlyTwoSelectsImmediate)
{
    const ApplyTimeCase& c = GetParam();
    // The connection keeps a pointer to this local record, so it has to stay in scope until the
    // update has returned.
    ZEPRedfishUpdateOptions options = {false, 300, 30, 1800, 10, c.applyTime};
    if (c.withOptions) connection.options = &options;
    ServeKind2({Response::Json(TaskJson("Completed", "OK"))},
               {Response::Json(TaskJson("Completed", "OK"))});

    EXPECT_EQ(MakeKind2()->InstallPackageJVB(Package().c_str()), 0);
    const std::vector<simbmc::Request> patches = bmc->Requests("PATCH", kPushPath);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].Body(), ApplyTimeBody(c.expected));
    EXPECT_TRUE(Logged(std::string("User input option for HTTPS URI: ") + c.expected));
}

INSTANTIATE_TEST_SUITE_P(Options, ApplyTimes,
                         ::testing::Values(ApplyTimeCase{"NoRecord", false, 0, "OnReset"},
                                           ApplyTimeCase{"Zero", true, 0, "OnReset"},
                                           ApplyTimeCase{"One", true, 1, "OnReset"},
                                           ApplyTimeCase{"Two", true, 2, "Immediate"},
                                           ApplyTimeCase{"Three", true, 3, "OnReset"}),
                         [](const ::testing::TestParamInfo<ApplyTimeCase>& info) {
                             return info.param.name;
                         });

TEST_F(UpdateKind2, ARefusedPatchStillPushes)
{
    ServeKind2({Response::Json(TaskJson("Completed", "OK"))},
               {Response::Json(TaskJson("Completed", "OK"))});
    // Replaces the 204 set by ServeKind2. The refusal is logged but not returned: the push goes
    // ahead and the update still ends with 0.
    bmc->Answer("PATCH", kPushPath, Response::Error(405));

    EXPECT_EQ(MakeKind2()->InstallPackageJVB(Package().c_str()), 0);
    EXPECT_TRUE(Logged("HTTP Status of URI option: 405"));
    EXPECT_EQ(bmc->Count("POST", kPushPath), 1u);
}

// A null path does not stop the apply-time PATCH, so the controller has already been sent that
// setting when the update gives up with 0xE000. The push is never sent.
TEST_F(UpdateKind2, ANullPathFailsAfterThePatch)
{
    ServeKind2({}, {});
    EXPECT_EQ(MakeKind2()->InstallPackageJVB(nullptr), 0xE000);
    EXPECT_EQ(bmc->Count("PATCH", kPushPath), 1u);
    EXPECT_EQ(bmc->Count("POST", kPushPath), 0u);
}

// The HTTP status is merged into the error code: 413 is 0x19D, so the result is 0xE19D. No sleep
// is recorded either, since the pauses belong to the monitor and task reads, which are not
// reached.
TEST_F(UpdateKind2, AFailedPushEndsTheRoadWithItsCode)
{
    ServeKind2({Response::Json(TaskJson("Completed", "OK"))}, {});
    bmc->Answer("POST", kPushPath, Response::Error(413));

    EXPECT_EQ(MakeKind2()->InstallPackageJVB(Package().c_str()), 0xE000 | 413);
    EXPECT_EQ(bmc->Count("GET", kMonitorPath), 0u);
    EXPECT_TRUE(simhost::Sleeps().empty());
}

// Here it matters only that the result is not 0 and that nothing is pushed; the exact code for a
// missing file, 0xE00B, is checked by the package path tests.
TEST_F(UpdateKind2, AMissingPackageIsNotPushed)
{
    ServeKind2({}, {});
    EXPECT_NE(MakeKind2()->InstallPackageJVB(simhost::Path("no-such-file").c_str()), 0);
    EXPECT_EQ(bmc->Count("POST", kPushPath), 0u);
}

// ---- the task URI -------------------------------------------------------------

struct TaskURICase {
    const char* name;
    // What the push answers as "Location"; an empty string makes the push answer without that
    // header.
    const char* location;
    const char* monitorRead;  // path the monitor reads go to
    const char* taskRead;     // path the task reads go to
    friend void PrintTo(const TaskURICase& c, std::ostream* os) { *os << c.name; }
};

class TaskURIs : public UpdateKind2, public ::testing::WithParamInterface<TaskURICase> {};

// The task path is what stands before the last slash of the monitor path. For "/monitor" nothing
// stands before it, and the read goes to "/". One completed answer on each path is enough, so each
// path is read once.
TEST_P(TaskURIs, AreTheMonitorURILessItsLastSegment)
{
    const TaskURICase& c = GetParam();
    // Both lists stay empty because ServeKind2 scripts fixed paths, while here the paths come from
    // the case and are answered below.
    ServeKind2({}, {}, c.location);
    // The std::string on the left makes this a comparison of text; two plain char pointers would
    // be compared by address.
    const bool samePath = std::string(c.monitorRead) == c.taskRead;
    if (samePath) {
        bmc->Answer("GET", c.monitorRead, Response::Json(TaskJson("Completed", "OK")));
    } else {
        bmc->Answer("GET", c.monitorRead, Response::Json(TaskJson("Completed", "OK")));
        bmc->Answer("GET", c.taskRead, Response::Json(TaskJson("Completed", "OK")));
    }

    EXPECT_EQ(MakeKind2()->InstallPackageJVB(Package().c_str()), 0);
    if (samePath) {
        // Monitor and task share one path here, so their two single reads add up to 2 on the same
        // counter.
        EXPECT_EQ(bmc->Count("GET", c.monitorRead), 2u);
    } else {
        EXPECT_EQ(bmc->Count("GET", c.monitorRead), 1u);
        EXPECT_EQ(bmc->Count("GET", c.taskRead), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locations, TaskURIs,
    ::testing::Values(TaskURICase{"Monitor", kMonitorPath, kMonitorPath, kTaskPath},
                      // A trailing slash is the only thing removed.
                      TaskURICase{"TrailingSlash", "/redfish/v1/TaskService/Tasks/8/",
                                  "/redfish/v1/TaskService/Tasks/8/",
                                  "/redfish/v1/TaskService/Tasks/8"},
                      // Without "Location" both go to the controller's root.
                      TaskURICase{"NoLocation", "", "/", "/"},
                      // One segment: the task is the controller's root.
                      TaskURICase{"OneSegment", "/monitor", "/monitor", "/"}),
    [](const ::testing::TestParamInfo<TaskURICase>& info) { return info.param.name; });

// ---- verdicts -------------------------------------------------------------------

struct TaskCase {
    const char* name;
    std::vector<Response> monitor;
    std::vector<Response> task;
    // The update's return value: 0 for a completed task, 0xE009 for one that is neither completed
    // nor running well, 0xE007 when a task read fails or cannot be understood.
    int result;
    size_t monitorReads;
    size_t taskReads;
    friend void PrintTo(const TaskCase& c, std::ostream* os) { *os << c.name; }
};

// Runs the update once for each pair of monitor and task scripts, checking the result, the number
// of reads on both paths and the pauses.
class TaskVerdicts : public UpdateKind2, public ::testing::WithParamInterface<TaskCase> {};

// The monitor only decides when the task reads begin; its own outcome never becomes the result. In
// MonitorReadFails the monitor answers 500 and the update still returns 0, because the task then
// reads as completed.
TEST_P(TaskVerdicts, ComeFromTheTaskReads)
{
    const TaskCase& c = GetParam();
    ServeKind2(c.monitor, c.task);

    EXPECT_EQ(MakeKind2()->InstallPackageJVB(Package().c_str()), c.result);
    EXPECT_EQ(bmc->Count("GET", kMonitorPath), c.monitorReads);
    EXPECT_EQ(bmc->Count("GET", kTaskPath), c.taskReads);
    EXPECT_EQ(simhost::Sleeps(), Pauses(c.monitorReads, 10, c.taskReads));
}

// Polling goes on only while the state is "Running" with status "OK"; "Running" with "Warning"
// ends it after one read, with 0xE009. In TaskNotJson the first task read says running, the second
// cannot be parsed, and the result is 0xE007 after two reads.
INSTANTIATE_TEST_SUITE_P(
    States, TaskVerdicts,
    ::testing::Values(TaskCase{"RunningThenCompleted",
                               {Response::Json(TaskJson("Running", "OK")),
                                Response::Json(TaskJson("Completed", "OK"))},
                               {Response::Json(TaskJson("Completed", "OK"))},
                               0,
                               2,
                               1},
                      // Not started yet: neither completed nor running.
                      TaskCase{"NotStarted",
                               {Response::Json(TaskJson("New", "OK"))},
                               {Response::Json(TaskJson("New", "OK"))},
                               0xE009,
                               1,
                               1},
                      TaskCase{"RunningWithAWarning",
                               {Response::Json(TaskJson("Running", "Warning"))},
                               {Response::Json(TaskJson("Running", "Warning"))},
                               0xE009,
                               1,
                               1},
                      TaskCase{"Exception",
                               {Response::Json(TaskJson("Exception", "Critical"))},
                               {Response::Json(TaskJson("Exception", "Critical"))},
                               0xE009,
                               1,
                               1},
                      // A monitor read that fails stops the monitor polling at once.
                      TaskCase{"MonitorReadFails",
                               {Response::Error(500)},
                               {Response::Json(TaskJson("Completed", "OK"))},
                               0,
                               1,
                               1},
                      TaskCase{"MonitorAnswerUnreadable",
                               {Response::Text("gone")},
                               {Response::Json(TaskJson("Running", "OK")),
                                Response::Json(TaskJson("Completed", "OK"))},
                               0,
                               1,
                               2},
                      // The task reads then decide: running, running, done.
                      TaskCase{"TaskStillRunningAtFirst",
                               {Response::Json(TaskJson("Completed", "OK"))},
                               {Response::Json(TaskJson("Running", "OK")),
                                Response::Json(TaskJson("Running", "OK")),
                                Response::Json(TaskJson("Completed", "OK"))},
                               0,
                               1,
                               3},
                      TaskCase{
                          "TaskNotJson",
                          {Response::Json(TaskJson("Completed", "OK"))},
                          {Response::Json(TaskJson("Running", "OK")), Response::Text("<html/>")},
                          0xE007,
                          1,
                          2},
                      TaskCase{"TaskMemberMissing",
                               {Response::Json(TaskJson("Completed", "OK"))},
                               {Response::Json("{\"TaskState\": \"Completed\"}")},
                               0xE007,
                               1,
                               1},
                      TaskCase{"TaskReadFails",
                               {Response::Json(TaskJson("Completed", "OK"))},
                               {Response::Error(404)},
                               0xE007,
                               1,
                               1}),
    [](const ::testing::TestParamInfo<TaskCase>& info) { return info.param.name; });

// Each read logs its code and verdict: the monitor's verdict in bare hex,
// the task's with "0x"; a failed or unreadable monitor read keeps the
// verdict it had, an unreadable task answer gives 0xE000.
TEST_F(UpdateKind2, PollsLogTheirCodesAndVerdicts)
{
    ServeKind2({Response::Json(TaskJson("Running", "OK")), Response::Error(500)},
               {Response::Json(TaskJson("Running", "OK")), Response::Text("<html/>")});

    // The last task answer cannot be parsed, so the update returns 0xE007, although that read
    // itself logs 0xE006 as its code and 0xe000 as its verdict.
    EXPECT_EQ(MakeKind2()->InstallPackageJVB(Package().c_str()), 0xE007);
    EXPECT_EQ(bmc->Count("GET", kMonitorPath), 2u);
    EXPECT_EQ(bmc->Count("GET", kTaskPath), 2u);
    // The text for the monitor, "== e008", is not contained in the task's "== 0xe008", so each
    // count sees its own kind of read only.
    EXPECT_EQ(LogCount("Ret == 0, Job Status == e008"), 1u);
    // The code is logged in decimal: HTTP 500 is 0x1F4, which gives 0xE1F4 and is written as
    // 57844. The verdict e008 is left over from the first read.
    EXPECT_EQ(LogCount("Ret == " + std::to_string(0xE1F4) + ", Job Status == e008"), 1u);
    EXPECT_EQ(LogCount("Ret == 0, Job Status == 0xe008"), 1u);
    EXPECT_EQ(LogCount("Ret == " + std::to_string(0xE006) + ", Job Status == 0xe000"), 1u);
}

// With no options set by the test, the monitor is read 180 times and the task 5 times before the
// update gives up with 0xE008, the verdict for a task still running.
TEST_F(UpdateKind2, ATaskThatStaysRunningIsReadTheFullNumberOfTimes)
{
    ServeKind2({Response::Json(TaskJson("Running", "OK"))},
               {Response::Json(TaskJson("Running", "OK"))});

    EXPECT_EQ(MakeKind2()->InstallPackageJVB(Package().c_str()), 0xE008);
    EXPECT_EQ(bmc->Count("GET", kMonitorPath), 180u);
    EXPECT_EQ(bmc->Count("GET", kTaskPath), 5u);
    EXPECT_EQ(simhost::Sleeps(), Pauses(180, 10, 5));
    // 180 pauses of 10 seconds and 5 of 3 seconds make 1800 + 15 = 1815 seconds, all of them
    // virtual.
    EXPECT_DOUBLE_EQ(simhost::SleptSeconds(), 1815);
}

TEST_F(UpdateKind2, MonitorReadsFollowTheOptions)
{
    // The fourth value is the time allowed for the monitor and the fifth the interval between its
    // reads. 65 / 20 leaves 3 whole reads, and the remaining 5 seconds add none. The task reads do
    // not follow these values: they stay at 5, with 3 seconds each.
    ZEPRedfishUpdateOptions options = {false, 300, 30, 65, 20, 1};
    connection.options = &options;
    ServeKind2({Response::Json(TaskJson("Running", "OK"))},
               {Response::Json(TaskJson("Running", "OK"))});

    EXPECT_EQ(MakeKind2()->InstallPackageJVB(Package().c_str()), 0xE008);
    EXPECT_EQ(bmc->Count("GET", kMonitorPath), 3u);
    EXPECT_EQ(simhost::Sleeps(), Pauses(3, 20, 5));
}

TEST_F(UpdateKind2, AZeroPollIntervalStillPauses)
{
    // With both the time and the interval at 0, the monitor is still read once, after falling back
    // to a pause of 10 seconds, and the task reads then settle the result.
    ZEPRedfishUpdateOptions options = {false, 300, 30, 0, 0, 1};
    connection.options = &options;
    ServeKind2({Response::Json(TaskJson("Running", "OK"))},
               {Response::Json(TaskJson("Completed", "OK"))});

    EXPECT_EQ(MakeKind2()->InstallPackageJVB(Package().c_str()), 0);
    EXPECT_EQ(bmc->Count("GET", kMonitorPath), 1u);
    EXPECT_EQ(simhost::Sleeps(), Pauses(1, 10, 1));
}

// ---- a PATCH that cannot start ------------------------------------------------

// libcurl cannot give the PATCH a transfer handle: the road ends before the
// push with 0xE000.
class UpdateKind2NoHandle : public UpdateKind2 {
protected:
    // The faked ldconfig listing makes the library choose the name libcurl.so.0-failinit. This has
    // to be in place before the library starts, since that is when it picks its libcurl.
    void BeforeInitialize() override
    {
        simhost::AddLibrarySearchDir(TestBinaryDir() + "/tests/extra-curlwrap");
        simhost::FakeTool("ldconfig", {0},
                          "\tlibcurl.so.0-failinit (libc6,x86-64) => /nowhere/libcurl.so.0\n");
        setenv("ZEP_CURLWRAP_FAIL_INIT", "1", 1);
    }
};

TEST_F(UpdateKind2NoHandle, APatchThatCannotStartEndsTheRoadBeforeThePush)
{
    ServeKind2({Response::Json(TaskJson("Completed", "OK"))},
               {Response::Json(TaskJson("Completed", "OK"))});

    EXPECT_EQ(MakeKind2()->InstallPackageJVB(Package().c_str()), 0xE000);
    EXPECT_TRUE(Logged("CURL Init Failed"));
    // No HTTP exchange took place, so -1 is logged where the status would stand.
    EXPECT_TRUE(Logged("HTTP Status of URI option: -1"));
    // Counts requests of every method, so it rules out the PATCH as well as the push and the
    // reads.
    EXPECT_EQ(bmc->RequestCount(), 0u);
}

// The same stand-in with no failing call behaves as libcurl itself, so the
// test above fails for the reason it names.
TEST_F(UpdateKind2NoHandle, TheStandInIsOtherwiseLibcurl)
{
    // BeforeInitialize has already set this variable to "1"; the last argument lets setenv replace
    // an existing value, which it would otherwise keep.
    setenv("ZEP_CURLWRAP_FAIL_INIT", "", 1);
    ServeKind2({Response::Json(TaskJson("Completed", "OK"))},
               {Response::Json(TaskJson("Completed", "OK"))});

    EXPECT_EQ(MakeKind2()->InstallPackageJVB(Package().c_str()), 0);
    EXPECT_TRUE(Logged("CURL_LIB_NAME = libcurl.so.0-failinit"));
}

}  // namespace
