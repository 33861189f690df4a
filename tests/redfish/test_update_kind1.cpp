// The software update on the kMOTE controller: factory, inventory ETag,
// multipart upload with "If-Match", install request, job polling on virtual
// time and the job message handed to the caller.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "simbmc/server.h"
#include "simhost.h"
#include "update_test_support.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

using namespace updatetest;
using simbmc::Response;

namespace {

// Builds the install request body as exact text. The test compares whole strings and not parsed
// JSON, so the tabs, line breaks and member order are part of what is expected.
std::string InstallBody(const std::string& uri)
{
    return "{\n\t\"SoftwareIdentityURIs\":\t[\"" + uri +
           "\"],\n\t\"InstallUpon\":\t\"NextReboot\"\n}";
}

// Adds nothing to ControllerTest. It gives the plain tests their suite name and is the base of the
// parameterized fixtures below, which add a case type each.
class UpdateKind1 : public ControllerTest {};

// ---- the whole road -------------------------------------------------------

TEST_F(UpdateKind1, PushesThePackageAndFollowsTheJobToItsEnd)
{
    // The job answers are served in the order listed, one per read. The first keeps the polling
    // going and the second ends it, which makes the two job reads counted below.
    ServeKind1Update(
        {JobJson("Running", "OK", "Running", "Task started", "JCP007"),
         JobJson("Completed", "OK", "Completed", "Job completed successfully.", "PR19")});
    const std::string package = Package();
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);
    // Creating the update object has already read the update service. Dropping that request makes
    // requests[0] the first one InstallPackage sends.
    bmc->ClearRequests();

    IZEPRedfishUpdateJobMessage* raw = nullptr;
    EXPECT_EQ(update->InstallPackage(package.c_str(), &raw), 0);
    // The message arrives through a raw out pointer and belongs to the caller, so it is wrapped at
    // once and freed even when a later assertion ends the test.
    auto message = Owned(raw);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetJobMessage(), "Job completed successfully.");
    EXPECT_EQ(message->GetJobMessageID(), "PR19");

    // Inventory read, upload, install, two job reads: nothing else.
    const std::vector<simbmc::Request> requests = bmc->Requests();
    // This must be an ASSERT: the indexing up to requests[4] below would run past the end of the
    // vector if fewer requests had been sent.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].method + " " + requests[0].path, std::string("GET ") + kInventoryPath);

    const simbmc::Request& upload = requests[1];
    EXPECT_EQ(upload.method + " " + upload.path, std::string("POST ") + kInventoryPath);
    // The ETag goes back with its quotation marks, which are part of the value.
    EXPECT_EQ(upload.Header("If-Match"), "\"e1\"");
    ASSERT_NE(upload.FindPart("sendfile"), nullptr);
    EXPECT_EQ(upload.FindPart("sendfile")->content.Read(), simhost::ReadFile(package));
    ASSERT_NE(upload.FindPart("filename"), nullptr);
    // The part holds the path exactly as it was passed to InstallPackage, not just its last
    // component.
    EXPECT_EQ(upload.FindPart("filename")->content.Read(), package);
    ASSERT_NE(upload.FindPart("submit"), nullptr);
    EXPECT_EQ(upload.FindPart("submit")->content.Read(), "send");
    EXPECT_EQ(upload.authScheme, "basic");

    const simbmc::Request& install = requests[2];
    EXPECT_EQ(install.method + " " + install.path, std::string("POST ") + kInstallPath);
    EXPECT_EQ(install.Header("Content-Type"), "application/json");
    // The Location of the upload answer becomes the software identity in the install body. This is
    // what ties the second request to the image just uploaded.
    EXPECT_EQ(install.Body(), InstallBody(kImagePath));

    EXPECT_EQ(requests[3].method + " " + requests[3].path, std::string("GET ") + kJobPath);
    EXPECT_EQ(requests[4].path, kJobPath);

    // The first read comes one poll interval after the install request.
    EXPECT_EQ(simhost::Sleeps(), (std::vector<double>{10, 10}));

    EXPECT_TRUE(Logged("Etag Data Found: True"));
    EXPECT_TRUE(Logged("Job ID Location Data Found: True"));
    EXPECT_TRUE(Logged("HTTP Status: 202"));
    // The line pairs the transfer's code with the job verdict, both in decimal. The first read
    // logs 0 and 57352 (0xE008, still running), the last one 0 and 0.
    EXPECT_TRUE(Logged("Ret == 0, Job Status == " + std::to_string(0xE008)));
    EXPECT_TRUE(Logged("Ret == 0, Job Status == 0"));
    EXPECT_TRUE(Logged("Job Message: Job completed successfully."));
    EXPECT_TRUE(Logged("Job MessageId: PR19"));
}

// With Basic authentication the controller is the kMOTE one: the dispatch
// asks nothing over IPMI.
TEST_F(UpdateKind1, BasicAuthenticationTakesTheKmoteRoadWithoutIPMI)
{
    std::vector<std::string> opened;
    // The hook records each path the process tries to open, so that the loop at the end can look
    // for an IPMI device among them.
    simhost::SetOpenHook([&opened](const char* path, int) {
        opened.push_back(path);
        return -2;
    });
    ServeKind1Update({JobJson("Completed", "OK", "Completed", "Done", "PR19")});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    IZEPRedfishUpdateJobMessage* raw = nullptr;
    EXPECT_EQ(update->InstallPackage(Package().c_str(), &raw), 0);
    delete raw;
    // The hook holds a reference to the local vector, so it is taken out before that vector goes
    // out of scope.
    simhost::SetOpenHook(nullptr);
    EXPECT_EQ(bmc->Count("POST", kInstallPath), 1u);
    for (const std::string& path : opened)
        EXPECT_EQ(path.find("/dev/ipmi"), std::string::npos) << path;
}

TEST_F(UpdateKind1, WithoutAnETagTheUploadCarriesNoIfMatch)
{
    // The empty second argument makes the controller serve its inventory without an ETag. The
    // upload must then leave the header out altogether rather than send an empty one.
    ServeKind1Update({JobJson("Completed", "OK", "Completed")}, "");
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0);
    const std::vector<simbmc::Request> uploads = bmc->Requests("POST", kInventoryPath);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_FALSE(uploads[0].HasHeader("If-Match"));
    EXPECT_TRUE(Logged("Etag Data Found: False"));
    EXPECT_FALSE(Logged("Etag Data Found: True"));
}

// Header names are case-insensitive: "Etag" is the inventory's ETag and
// "location" the uploaded image's and the job's URI.
TEST_F(UpdateKind1, HeaderNamesAreLookedUpWithoutRegardToCase)
{
    ServeKind1Update({JobJson("Completed", "OK", "Completed")});
    bmc->Answer("GET", kInventoryPath,
                Response::Json("{\"Members\": []}").WithHeader("Etag", "\"e2\""));
    bmc->Answer("POST", kInventoryPath, Response::Status(201).WithHeader("location", kImagePath));
    bmc->Answer("POST", kInstallPath, Response::Status(202).WithHeader("LOCATION", kJobPath));
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);
    bmc->ClearRequests();

    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0);
    const std::vector<simbmc::Request> uploads = bmc->Requests("POST", kInventoryPath);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].Header("If-Match"), "\"e2\"");
    const std::vector<simbmc::Request> installs = bmc->Requests("POST", kInstallPath);
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].Body(), InstallBody(kImagePath));
    EXPECT_EQ(bmc->Count("GET", kJobPath), 1u);
    EXPECT_EQ(bmc->Count("GET", "/"), 0u);
    EXPECT_TRUE(Logged("Etag Data Found: True"));
    EXPECT_TRUE(Logged("Job ID Location Data Found: True"));
}

TEST_F(UpdateKind1, AnUploadAnswerWithoutLocationGivesAnEmptyInstallBody)
{
    ServeKind1Update({JobJson("Completed", "OK", "Completed")});
    bmc->Answer("POST", kInventoryPath,
                Response::Status(201).WithHeader("Content-Location", kImagePath));
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);
    bmc->ClearRequests();

    update->InstallPackage(Package().c_str());
    // The install request goes out with an empty body.
    const std::vector<simbmc::Request> installs = bmc->Requests("POST", kInstallPath);
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].Body(), "");
    EXPECT_TRUE(Logged("PostData: "));
}

TEST_F(UpdateKind1, AnInstallAnswerWithoutLocationPollsTheControllerRoot)
{
    ServeKind1Update({});
    bmc->Answer("POST", kInstallPath, Response::Status(202));
    bmc->Answer("GET", "/", Response::Json(JobJson("Completed", "OK", "Completed")));
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0);
    EXPECT_EQ(bmc->Count("GET", "/"), 1u);
    EXPECT_EQ(bmc->Count("GET", kJobPath), 0u);
    EXPECT_TRUE(Logged("Job ID Location Data Found: False"));
}

// A "Location" that is not a resource path would become part of the
// request's authority: it is refused and polling stays on the controller.
TEST_F(UpdateKind1, AJobLocationThatIsNotAPathIsNotFollowed)
{
    ServeKind1Update({});
    // Appended to a host and port, this value would give "host:port@other/...". URL rules take
    // what stands before the "@" as user information, so the request would go to the other host.
    bmc->Answer("POST", kInstallPath,
                Response::Status(202).WithHeader("Location", "@198.51.100.7/redfish/v1/Jobs/1"));
    bmc->Answer("GET", "/", Response::Json(JobJson("Completed", "OK", "Completed")));
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0);
    EXPECT_EQ(bmc->Count("GET", "/"), 1u);
    EXPECT_TRUE(Logged("Location is not a resource path: @198.51.100.7/redfish/v1/Jobs/1"));
}

// ---- job verdicts ---------------------------------------------------------

struct VerdictCase {
    // Becomes the last part of the test's name through the generator at the end of the
    // instantiation, so it must be unique in the list and hold only characters that GoogleTest
    // allows there.
    const char* name;
    std::vector<std::string> jobs;
    int result;
    // Expected number of job reads. It is also the expected number of 10 s pauses, because one
    // pause comes before each read.
    size_t reads;
    // GoogleTest finds this function through the argument's type and uses it to print the
    // parameter. Without it a failing case would be shown as raw bytes.
    friend void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }
};

class JobVerdicts : public UpdateKind1, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(JobVerdicts, EndThePollingAsTheStatesSay)
{
    const VerdictCase& c = GetParam();
    ServeKind1Update(c.jobs);
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    EXPECT_EQ(update->InstallPackage(Package().c_str()), c.result);
    EXPECT_EQ(bmc->Count("GET", kJobPath), c.reads);
    // The parentheses matter: they build c.reads copies of 10, so two reads give {10, 10}. Braces
    // would build a list of the two values c.reads and 10.
    EXPECT_EQ(simhost::Sleeps(), std::vector<double>(c.reads, 10));
}

// The first three JobJson arguments are the task state, the task status and the job state; an
// empty job state leaves the OEM block out. The expected results are 0 for a completed job, 0xE009
// for one completed with a status other than OK, 0xE00D for a scheduled one and 0xE000 for an
// answer that cannot be read. A read count below the number of answers would mean that polling
// stopped too early.
INSTANTIATE_TEST_SUITE_P(
    States, JobVerdicts,
    ::testing::Values(
        // Compared after lower-casing.
        VerdictCase{"CapitalsCompleted", {JobJson("COMPLETED", "OK", "COMPLETED")}, 0, 1},
        VerdictCase{"MixedCaseCompleted", {JobJson("Completed", "oK", "cOMPLETED")}, 0, 1},
        VerdictCase{
            "CompletedWithAnotherStatus", {JobJson("Completed", "Critical", "Failed")}, 0xE009, 1},
        // Scheduled for the next reboot ends the polling at once.
        VerdictCase{"Scheduled", {JobJson("Running", "OK", "SCHEDULED")}, 0xE00D, 1},
        VerdictCase{"ScheduledMixedCase",
                    {JobJson("Pending", "OK", "Running"), JobJson("New", "OK", "ScHeDuLeD")},
                    0xE00D,
                    2},
        // An answer without the OEM block keeps the job state of the read
        // before: the second answer reads as still running, not unreadable.
        VerdictCase{"LaterAnswerWithoutOemKeepsTheJobState",
                    {JobJson("Running", "OK", "Running"), JobJson("Running", "OK", ""),
                     JobJson("Completed", "OK", "")},
                    0,
                    3},
        // ... so such an answer still gives its own verdict, not 0xE000.
        VerdictCase{"KeptJobStateStillDecides",
                    {JobJson("Running", "OK", "Running"), JobJson("Completed", "Critical", "")},
                    0xE009,
                    2},
        // The first answer without it has no job state at all.
        VerdictCase{"FirstAnswerWithoutOem", {JobJson("Completed", "OK", "")}, 0xE000, 1},
        VerdictCase{
            "NotJson", {JobJson("Running", "OK", "Running"), "<html>busy</html>"}, 0xE000, 2},
        VerdictCase{"TaskStatusMissing",
                    {"{\"TaskState\": \"Completed\", \"Oem\": {\"Zarn\": {\"JobState\": "
                     "\"Completed\"}}}"},
                    0xE000,
                    1}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

// ---- how many reads, how far apart ----------------------------------------

struct PollingCase {
    const char* name;
    // False leaves the record unattached, so maxWait and interval of that case have no effect and
    // the defaults apply: 180 reads, 10 s apart.
    bool withOptions;
    int32_t maxWait;
    int32_t interval;
    // The maximum wait divided by the interval, rounded down, but at least 1. 65 over 20 gives 3;
    // 5 over 20 gives 0 and is raised to 1; 60 with an interval of 0 is counted with 10 and gives
    // 6.
    size_t reads;
    double pause;
    friend void PrintTo(const PollingCase& c, std::ostream* os) { *os << c.name; }
};

class JobPolling : public UpdateKind1, public ::testing::WithParamInterface<PollingCase> {};

TEST_P(JobPolling, AJobThatRunsForEverIsReadAsOftenAsTheOptionsSay)
{
    const PollingCase& c = GetParam();
    // The connection only points at this local record. It is declared before the update object, so
    // it is destroyed after it and stays valid for the object's whole life.
    ZEPRedfishUpdateOptions options = {false, 300, 30, c.maxWait, c.interval, 1};
    if (c.withOptions) connection.options = &options;
    // One scripted answer is enough for up to 180 reads, as the last answer of a script is
    // repeated. The job therefore never ends, and only the read limit stops the polling.
    ServeKind1Update({JobJson("Running", "OK", "Running")});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    // Running out of reads is not turned into a code of its own: the caller gets the verdict of
    // the last read, still running.
    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0xE008);
    EXPECT_EQ(bmc->Count("GET", kJobPath), c.reads);
    EXPECT_EQ(simhost::Sleeps(), std::vector<double>(c.reads, c.pause));
}

INSTANTIATE_TEST_SUITE_P(Options, JobPolling,
                         ::testing::Values(PollingCase{"SixtyOverTwenty", true, 60, 20, 3, 20},
                                           PollingCase{"SixtyFiveOverTwenty", true, 65, 20, 3, 20},
                                           PollingCase{"NoRecord", false, 0, 0, 180, 10},
                                           PollingCase{"DefaultRecord", true, 1800, 10, 180, 10},
                                           // A maximum wait below one interval still reads once.
                                           PollingCase{"WaitBelowOneInterval", true, 5, 20, 1, 20},
                                           PollingCase{"NoWait", true, 0, 10, 1, 10},
                                           PollingCase{"NegativeWait", true, -30, 10, 1, 10},
                                           // A poll interval of 0 or less takes the 10 s default:
                                           // polling always pauses between reads.
                                           PollingCase{"ZeroInterval", true, 60, 0, 6, 10},
                                           PollingCase{"NegativeInterval", true, 30, -5, 3, 10}),
                         [](const ::testing::TestParamInfo<PollingCase>& info) {
                             return info.param.name;
                         });

TEST_F(UpdateKind1, AFailedReadEndsThePollingAtOnce)
{
    ServeKind1Update({});
    // The sixth answer must never be fetched. If polling went on after the 500, it would read a
    // completed job and the update would return 0.
    bmc->Script("GET", kJobPath,
                {Response::Json(JobJson("Running", "OK", "Running")),
                 Response::Json(JobJson("Running", "OK", "Running")),
                 Response::Json(JobJson("Running", "OK", "Running")),
                 Response::Json(JobJson("Running", "OK", "Running")), Response::Error(500),
                 Response::Json(JobJson("Completed", "OK", "Completed"))});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0xE007);
    EXPECT_EQ(bmc->Count("GET", kJobPath), 5u);
    EXPECT_EQ(simhost::Sleeps(), std::vector<double>(5, 10));
    // Three codes meet here. The transfer's own is 0xE1F4 (0xE000 | 500), the job status keeps
    // 0xE008 from the fourth read, and the caller gets 0xE007 for the failed read.
    EXPECT_TRUE(
        Logged("Ret == " + std::to_string(0xE1F4) + ", Job Status == " + std::to_string(0xE008)));
}

// ---- failures before the job ----------------------------------------------

struct EarlyFailureCase {
    const char* name;
    const char* method;
    const char* path;
    int status;
    // Includes the request that fails: 1 for the inventory read, 2 when the upload follows it, 3
    // when the install is reached. The factory's own read is cleared before counting.
    size_t requestsAfterService;  // requests the road sends in all
    friend void PrintTo(const EarlyFailureCase& c, std::ostream* os) { *os << c.name; }
};

class EarlyFailures : public UpdateKind1, public ::testing::WithParamInterface<EarlyFailureCase> {};

TEST_P(EarlyFailures, EndTheRoadWithTheStepsCodeAndStillHandOutAMessage)
{
    const EarlyFailureCase& c = GetParam();
    // The job is ready to report a message, so the empty message expected below shows that the
    // road never got as far as reading it.
    ServeKind1Update({JobJson("Completed", "OK", "Completed", "never read", "X1")});
    // Replaces one of the good answers set up just above, so it has to come after
    // ServeKind1Update.
    bmc->Answer(c.method, c.path, Response::Error(c.status));
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);
    bmc->ClearRequests();

    IZEPRedfishUpdateJobMessage* raw = nullptr;
    // The HTTP status fits into the low bits that 0xE000 leaves free, so it can be read back from
    // the code: 401 gives 0xE191, 500 gives 0xE1F4 and 400 gives 0xE190.
    EXPECT_EQ(update->InstallPackage(Package().c_str(), &raw), 0xE000 | c.status);
    auto message = Owned(raw);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetJobMessage(), "");
    EXPECT_EQ(message->GetJobMessageID(), "");
    EXPECT_EQ(bmc->RequestCount(), c.requestsAfterService);
    EXPECT_EQ(bmc->Count("GET", kJobPath), 0u);
    // Pauses belong to the job polling, so a road that ends before it takes no virtual time.
    EXPECT_TRUE(simhost::Sleeps().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EarlyFailures,
    ::testing::Values(EarlyFailureCase{"Inventory", "GET", kInventoryPath, 401, 1},
                      EarlyFailureCase{"Upload", "POST", kInventoryPath, 500, 2},
                      EarlyFailureCase{"Install", "POST", kInstallPath, 400, 3}),
    [](const ::testing::TestParamInfo<EarlyFailureCase>& info) { return info.param.name; });

// The install answer's status is logged also when the install failed; an
// upload that failed ends the road before the install, with no such line.
TEST_F(UpdateKind1, TheInstallStatusIsLoggedOnlyOnceTheInstallWasSent)
{
    ServeKind1Update({});
    bmc->Answer("POST", kInstallPath, Response::Error(400));
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);
    // (The update-service query of the factory logs a line of that form too.)
    const auto statusLines = [] {
        // Counts the messages that begin with the text. Calling rfind with position 0 only allows
        // a match at the very start, so a message with the text further in is not counted.
        size_t count = 0;
        for (const std::string& message : LogMessages())
            count += message.rfind("HTTP Status:", 0) == 0 ? 1 : 0;
        return count;
    };
    // Taken after the factory has run, so that its own status line is part of the baseline and not
    // mistaken for one from the install.
    const size_t before = statusLines();

    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0xE190);
    EXPECT_EQ(LogCount("HTTP Status: 400"), 1u);
    EXPECT_EQ(statusLines(), before + 1);

    bmc->Answer("POST", kInventoryPath, Response::Error(500));
    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0xE1F4);
    // The log is not cleared between the two updates, so an unchanged total means the second one
    // added no status line.
    EXPECT_EQ(statusLines(), before + 1);
}

// An unreadable job answer is logged with the transfer's code 0 and the
// verdict 0xE000, and ends the polling.
TEST_F(UpdateKind1, AnUnreadableJobAnswerIsLoggedAsAGenericFailure)
{
    // The first answer lacks its closing brace. The valid one behind it would turn the result into
    // 0 if the polling went on, so both the code and the single read show that it stopped.
    ServeKind1Update({"{\"TaskState\": \"Running\"", JobJson("Completed", "OK", "Completed")});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0xE000);
    EXPECT_EQ(bmc->Count("GET", kJobPath), 1u);
    EXPECT_EQ(LogCount("Ret == 0, Job Status == " + std::to_string(0xE000)), 1u);
}

TEST_F(UpdateKind1, ANullPathFailsBeforeAnyRequest)
{
    ServeKind1Update({JobJson("Completed", "OK", "Completed")});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);
    bmc->ClearRequests();

    IZEPRedfishUpdateJobMessage* raw = nullptr;
    EXPECT_EQ(update->InstallPackage(nullptr, &raw), 0xE000);
    // Deleting is correct whether or not a message was handed out, since deleting a null pointer
    // does nothing. The test makes no claim about which it is.
    delete raw;
    EXPECT_EQ(update->InstallPackage(nullptr), 0xE000);
    // Covers both calls above, with and without a message pointer: the path is checked before the
    // inventory is read.
    EXPECT_EQ(bmc->RequestCount(), 0u);
}

TEST_F(UpdateKind1, AControllerThatIsGoneGivesTheTransportCode)
{
    ServeKind1Update({});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);
    // Stopped only now because the factory needs the service to answer. The first request of the
    // update is then the one that fails.
    bmc->Stop();

    // No HTTP answer came, so there is no status to report and the code does not have the form
    // 0xE000 | status.
    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0xC007);
}

// ---- the QV readiness wait before the update --------------------------------

TEST_F(UpdateKind1, WaitsForQVReadinessFirstWhenAsked)
{
    // The leading true asks for the readiness wait and the 30 is the pause between its reads. The
    // later 10 is the job's poll interval.
    ZEPRedfishUpdateOptions options = {true, 300, 30, 1800, 10, 1};
    connection.options = &options;
    ServeKind1Update({JobJson("Completed", "OK", "Completed")});
    bmc->Script("POST", kQVServicePath,
                {Response::Json("{\"QVStatus\": \"NotReady\"}"),
                 Response::Json("{\"QVStatus\": \"Ready\"}")});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);
    bmc->ClearRequests();

    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0);
    const std::vector<simbmc::Request> requests = bmc->Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, kQVServicePath);
    EXPECT_EQ(requests[1].path, kQVServicePath);
    EXPECT_EQ(requests[2].method + " " + requests[2].path, std::string("GET ") + kInventoryPath);
    // One 30 s pause follows the "NotReady" answer and none follows "Ready". The 10 s are the
    // usual pause before the first job read.
    EXPECT_EQ(simhost::Sleeps(), (std::vector<double>{30, 10}));
}

TEST_F(UpdateKind1, AQVServiceThatNeverGetsReadyDoesNotStopTheUpdate)
{
    ZEPRedfishUpdateOptions options = {true, 60, 30, 20, 10, 1};
    connection.options = &options;
    ServeKind1Update({JobJson("Completed", "OK", "Completed")});
    // Lower-case "ready" does not count: this status is compared exactly, unlike the job states,
    // which are lower-cased first.
    bmc->Answer("POST", kQVServicePath, Response::Json("{\"QVStatus\": \"ready\"}"));
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0);
    EXPECT_EQ(bmc->Count("POST", kQVServicePath), 3u);
    // A 60 s wait with a 30 s interval gives three reads, at 0, 30 and 60 s. The last one is
    // followed by a pause as well, so the update starts after 90 s.
    EXPECT_EQ(simhost::Sleeps(), (std::vector<double>{30, 30, 30, 10}));
}

TEST_F(UpdateKind1, NoQVWaitWithoutTheFlag)
{
    // Differs from the record of the first readiness test only in its leading flag, so the flag
    // alone decides whether the service is asked.
    ZEPRedfishUpdateOptions options = {false, 300, 30, 1800, 10, 1};
    connection.options = &options;
    ServeKind1Update({JobJson("Completed", "OK", "Completed")});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0);
    EXPECT_EQ(bmc->Count("POST", kQVServicePath), 0u);
}

// ---- the factory --------------------------------------------------------------

TEST_F(UpdateKind1, TheFactoryNeedsAllThreeURIs)
{
    // No install action: the install getter asks the service again.
    bmc->Answer("GET", kServicePath,
                Response::Json(std::string("{\"FirmwareInventory\": {\"@odata.id\": \"") +
                               kInventoryPath + "\"}}"));
    // Starts as null so that the check after the call can show that a failing factory hands out no
    // object.
    IZEPRedfishSoftwareUpdate* update = nullptr;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(connection, &update), 0xE005);
    EXPECT_EQ(update, nullptr);
    EXPECT_TRUE(Logged("CreateRedfishUpdateIF Ret Code = " + std::to_string(0xE005)));
    EXPECT_EQ(bmc->Count("GET", kServicePath), 2u);
}

TEST_F(UpdateKind1, TheFactoryWithoutAnUploadTargetGives0xE005)
{
    // An inventory object without "@odata.id" names neither the inventory
    // nor the upload target.
    bmc->Answer("GET", kServicePath,
                Response::Json(std::string("{\"FirmwareInventory\": {}, \"Actions\": {\"Oem\": "
                                           "{\"#Install\": {\"target\": \"") +
                               kInstallPath + "\"}}}}"));
    IZEPRedfishSoftwareUpdate* update = nullptr;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(connection, &update), 0xE005);
    // The same code in decimal: 0xE000 is 57344, and 5 more give 57349.
    EXPECT_TRUE(Logged("CreateRedfishUpdateIF Ret Code = 57349"));
}

TEST_F(UpdateKind1, AnUnreachableServiceGives0xE005)
{
    bmc->Fault(kServicePath, 503);
    IZEPRedfishSoftwareUpdate* update = nullptr;
    // The factory reports its own code here. The 503 is not passed on as 0xE1F7, the way a failed
    // step of the update would do it.
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(connection, &update), 0xE005);
    EXPECT_EQ(update, nullptr);
}

TEST_F(UpdateKind1, TheFactoryChecksItsArguments)
{
    // The service is set up properly, so each refusal below can only come from the argument or
    // state under test.
    ServeKind1UpdateService();
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(connection, nullptr), 0xE00B);
    EXPECT_TRUE(Logged("CreateRedfishUpdateIF Ret Code = " + std::to_string(0xE00B)));

    IZEPRedfishSoftwareUpdate* update = nullptr;
    // Each bad connection is a copy of the good one with a single field spoiled, so each check is
    // tested on its own.
    ZEPRedfishConnection noHost = connection;
    noHost.socket.host = "";
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(noHost, &update), 0xE00B);
    ZEPRedfishConnection noMethod = connection;
    noMethod.authentication.method = nullptr;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(noMethod, &update), 0xE00B);
    EXPECT_EQ(update, nullptr);
    // The three refusals so far happen before the service is contacted.
    EXPECT_EQ(bmc->RequestCount(), 0u);

    // Has to come last: from here on even a valid connection is refused, with 0xE00A, which would
    // hide the argument checks above.
    API_ZEP_REDFISH::Finalize();
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(connection, &update), 0xE00A);
    EXPECT_TRUE(Logged("CreateRedfishUpdateIF Ret Code = " + std::to_string(0xE00A)));
    EXPECT_EQ(update, nullptr);
}

TEST_F(UpdateKind1, TheFactoryReadsTheServiceOnceAndTheObjectOutlivesFinalize)
{
    ServeKind1Update({JobJson("Completed", "OK", "Completed")});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(bmc->Count("GET", kServicePath), 1u);
    EXPECT_TRUE(Logged("CreateRedfishUpdateIF Ret Code = 0"));
    // Creating the object sends nothing else.
    EXPECT_EQ(bmc->RequestCount(), 1u);
    // The object holds its own copies: deleting it after Finalize is sound.
    API_ZEP_REDFISH::Finalize();
    // Destroys the object here, explicitly after Finalize, instead of leaving it to the end of the
    // scope.
    update.reset();
}

}  // namespace
