// System actions on the kMOTE controller: the host restart and the clearing
// of the firmware-update jobs from the job queue.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ZEPImplRedfishSystemAction.h"
#include "simbmc/server.h"
#include "simhost.h"
#include "update_test_support.h"

using namespace updatetest;
using simbmc::Response;

namespace {

const char* const kResetPath = "/redfish/v1/Systems/System.Embedded.1/Actions/ComputerSystem.Reset";
const char* const kJobsPath = "/redfish/v1/Managers/kMOTE.Embedded.1/Jobs";

std::string JobPath(const std::string& id)
{
    return std::string(kJobsPath) + "/" + id;
}

// Id and type are pasted in without JSON escaping, so they must not contain quotes or backslashes.
std::string JobOfType(const std::string& id, const std::string& type)
{
    return "{\"@odata.id\": \"" + JobPath(id) + "\", \"Id\": \"" + id + "\", \"JobType\": \"" +
           type + "\", \"JobState\": \"Scheduled\"}";
}

// A collection whose members name the given paths (null for a member with
// no "@odata.id").
std::string Collection(const std::vector<const char*>& paths)
{
    std::string json = "{\"@odata.id\": \"" + std::string(kJobsPath) + "\", \"Members\": [";
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) json += ", ";
        // Both branches have to be std::string for the conditional to compile. A null entry still
        // counts as a member: Collection({nullptr}) has one object without a path and a count of
        // 1.
        json += paths[i] == nullptr ? std::string("{\"Name\": \"orphan\"}")
                                    : "{\"@odata.id\": \"" + std::string(paths[i]) + "\"}";
    }
    return json + "], \"Members@odata.count\": " + std::to_string(paths.size()) + "}";
}

class SystemAction : public ControllerTest {
protected:
    // Returns an empty pointer when the factory fails, since EXPECT does not stop the test;
    // callers therefore check it with ASSERT_NE before use. The returned pointer owns the object.
    std::unique_ptr<IZEPRedfishSystemAction> MakeAction()
    {
        IZEPRedfishSystemAction* action = nullptr;
        EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishSystemActionIF(connection, &action), 0);
        return std::unique_ptr<IZEPRedfishSystemAction>(action);
    }

    // Deletion is answered for jobs of any type, so a wrongly deleted job shows up as an extra
    // request and not as a failed one. A test that wants the deletion to fail has to script that
    // after this call.
    void ServeJob(const std::string& id, const std::string& type)
    {
        bmc->Answer("GET", JobPath(id), Response::Json(JobOfType(id, type)));
        bmc->Answer("DELETE", JobPath(id), Response::Status(200));
    }
};

// ---- Reboot -------------------------------------------------------------------

TEST_F(SystemAction, RebootForcesARestart)
{
    // A reply without a body is enough for success.
    bmc->Answer("POST", kResetPath, Response::Status(204));
    auto action = MakeAction();
    ASSERT_NE(action, nullptr);

    EXPECT_EQ(action->Reboot(), 0);
    const std::vector<simbmc::Request> requests = bmc->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method + " " + requests[0].path, std::string("POST ") + kResetPath);
    // The comparison is exact, including the line breaks and tabs of the serialised JSON, so a
    // change of the output format fails here even if the meaning is the same.
    EXPECT_EQ(requests[0].Body(), "{\n\t\"ResetType\":\t\"ForceRestart\"\n}");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].HeaderCount("Content-Type"), 1u);
    // Content-Type is the only header of the library's making; the
    // credentials travel as libcurl's user-and-password setting.
    EXPECT_EQ(requests[0].authScheme, "basic");
    // The names a request may carry; the loop below reports any other header by name.
    const std::set<std::string> libcurlOwn = {"Host", "Authorization", "Accept", "Content-Length",
                                              "Content-Type"};
    for (const std::string& name : requests[0].HeaderNames())
        EXPECT_TRUE(libcurlOwn.count(name)) << name;
}

TEST_F(SystemAction, RebootReturnsTheTransportsCode)
{
    bmc->Answer("POST", kResetPath, Response::Error(409));
    auto action = MakeAction();
    ASSERT_NE(action, nullptr);
    // The HTTP status is merged into the base code: 409 is 0x199, so the result is 0xE199.
    EXPECT_EQ(action->Reboot(), 0xE000 | 409);

    // With the server gone there is no HTTP status to merge, and the same object reports a code
    // from a different range.
    bmc->Stop();
    EXPECT_EQ(action->Reboot(), 0xC007);
}

// ---- ClearkMOTEJobQueue ---------------------------------------------------------

TEST_F(SystemAction, DeletesOnlyTheFirmwareUpdateJobs)
{
    // Collection takes plain character pointers, so the paths are kept in named strings that
    // outlive the call.
    const std::string a = JobPath("JID_1"), b = JobPath("JID_2"), c = JobPath("JID_3"),
                      d = JobPath("JID_4");
    bmc->Answer("GET", kJobsPath,
                Response::Json(Collection({a.c_str(), b.c_str(), c.c_str(), d.c_str()})));
    ServeJob("JID_1", "FirmwareUpdate");
    ServeJob("JID_2", "RAIDConfiguration");
    ServeJob("JID_3", "FirmwareUpdate");
    ServeJob("JID_4", "firmwareupdate");  // another letter case: left in place
    auto action = MakeAction();
    ASSERT_NE(action, nullptr);

    EXPECT_EQ(action->ClearkMOTEJobQueue(), 0);
    std::vector<std::string> sent;
    // Flattens the requests to "METHOD path" so that their order can be compared as well. Each job
    // is read and, if it matches, deleted before the next one is read; JID_2 and JID_4 are read
    // but get no DELETE.
    for (const simbmc::Request& r : bmc->Requests()) sent.push_back(r.method + " " + r.path);
    EXPECT_EQ(sent,
              (std::vector<std::string>{"GET " + std::string(kJobsPath), "GET " + a, "DELETE " + a,
                                        "GET " + b, "GET " + c, "DELETE " + c, "GET " + d}));
    EXPECT_TRUE(Logged("HTTP Status: 200"));
    EXPECT_TRUE(Logged("Ret code = 0"));
    EXPECT_FALSE(Logged("Could not delete Job URL: " + a));
}

TEST_F(SystemAction, AFailingDeleteIsReportedAfterTheOthersWereTried)
{
    const std::string a = JobPath("JID_1"), b = JobPath("JID_2"), c = JobPath("JID_3");
    bmc->Answer("GET", kJobsPath, Response::Json(Collection({a.c_str(), b.c_str(), c.c_str()})));
    ServeJob("JID_1", "FirmwareUpdate");
    ServeJob("JID_2", "FirmwareUpdate");
    ServeJob("JID_3", "FirmwareUpdate");
    // Must follow ServeJob, which scripted a successful deletion for the same path.
    bmc->Answer("DELETE", a, Response::Error(400));
    auto action = MakeAction();
    ASSERT_NE(action, nullptr);

    // The result is one fixed code for a failed deletion, not the HTTP status merged in, which
    // would be 0xE190 for 400. The first job is the failing one, so the counts below prove that
    // the loop went on.
    EXPECT_EQ(action->ClearkMOTEJobQueue(), 0xE011);
    EXPECT_EQ(bmc->Count("DELETE", a), 1u);
    EXPECT_EQ(bmc->Count("DELETE", b), 1u);
    EXPECT_EQ(bmc->Count("DELETE", c), 1u);
    EXPECT_EQ(LogCount("Could not delete Job URL: " + a), 1u);
    EXPECT_FALSE(Logged("Could not delete Job URL: " + b));
    EXPECT_TRUE(Logged("Ret code = " + std::to_string(0xE011)));
}

TEST_F(SystemAction, EntriesThatCannotBeReadArePassedOver)
{
    const std::string gone = JobPath("JID_GONE"), garbled = JobPath("JID_GARBLED"),
                      untyped = JobPath("JID_UNTYPED"), fw = JobPath("JID_FW");
    // The good job stands last, behind all the unusable entries, so its deletion shows that none
    // of them ended the loop.
    bmc->Answer("GET", kJobsPath,
                Response::Json(Collection(
                    {nullptr, gone.c_str(), garbled.c_str(), untyped.c_str(), "", fw.c_str()})));
    bmc->Answer("GET", gone, Response::Error(404));
    // The text holds the wanted type but is not JSON, so it must not be taken for a firmware job.
    bmc->Answer("GET", garbled, Response::Text("JobType=FirmwareUpdate"));
    bmc->Answer("GET", untyped, Response::Json("{\"Id\": \"JID_UNTYPED\"}"));
    ServeJob("JID_FW", "FirmwareUpdate");
    auto action = MakeAction();
    ASSERT_NE(action, nullptr);

    // Unreadable jobs do not affect the result, not even the one answered with 404; a failed
    // deletion does.
    EXPECT_EQ(action->ClearkMOTEJobQueue(), 0);
    // One collection read, four job reads (the member without "@odata.id"
    // and the empty one send nothing), one deletion.
    EXPECT_EQ(bmc->RequestCount(), 6u);
    EXPECT_EQ(bmc->Count("DELETE", fw), 1u);
    EXPECT_EQ(
        bmc->Count("DELETE", gone) + bmc->Count("DELETE", garbled) + bmc->Count("DELETE", untyped),
        0u);
}

// A member that is not a resource path would become part of the request's
// authority (and take the credentials elsewhere): it is not followed.
TEST_F(SystemAction, AMemberThatIsNotAPathIsNotFollowed)
{
    bmc->Answer("GET", kJobsPath, Response::Json(Collection({"@198.51.100.7/jobs/1"})));
    auto action = MakeAction();
    ASSERT_NE(action, nullptr);

    EXPECT_EQ(action->ClearkMOTEJobQueue(), 0);
    // Just the collection read: neither the job read nor a deletion was sent to the member.
    EXPECT_EQ(bmc->RequestCount(), 1u);
    EXPECT_TRUE(Logged("Job URL is not a resource path: @198.51.100.7/jobs/1"));
}

// |name| becomes the suffix of the test name, so it must be unique and made of letters, digits or
// underscores.
struct CollectionCase {
    const char* name;
    Response answer;
    // googletest finds this overload by argument-dependent lookup and prints the case by name;
    // otherwise it would fall back to dumping the object's bytes.
    friend void PrintTo(const CollectionCase& c, std::ostream* os) { *os << c.name; }
};

// Adds the parameter to the existing fixture, so the cases share its controller setup and helpers.
class UnusableCollections : public SystemAction,
                            public ::testing::WithParamInterface<CollectionCase> {};

TEST_P(UnusableCollections, CountAsAnEmptyQueue)
{
    bmc->Answer("GET", kJobsPath, GetParam().answer);
    auto action = MakeAction();
    ASSERT_NE(action, nullptr);

    EXPECT_EQ(action->ClearkMOTEJobQueue(), 0);
    EXPECT_EQ(bmc->RequestCount(), 1u);
    // These answers succeed at the HTTP level, so the log shows a normal read although no job list
    // could be taken from the body.
    EXPECT_TRUE(Logged("HTTP Status: 200"));
    EXPECT_TRUE(Logged("Ret code = 0"));
}

// The last argument names the tests after the case, for example
// Answers/UnusableCollections.CountAsAnEmptyQueue/NotJson, in place of a running index.
INSTANTIATE_TEST_SUITE_P(
    Answers, UnusableCollections,
    ::testing::Values(CollectionCase{"NotJson", Response::Text("<html>Jobs</html>")},
                      CollectionCase{"NoMembers", Response::Json("{\"Name\": \"Jobs\"}")},
                      CollectionCase{"EmptyMembers", Response::Json("{\"Members\": []}")},
                      CollectionCase{"Empty", Response::Text("")}),
    [](const ::testing::TestParamInfo<CollectionCase>& info) { return info.param.name; });

TEST_F(SystemAction, AMissingCollectionGivesTheHttpCode)
{
    bmc->Answer("GET", kJobsPath, Response::Error(404));
    auto action = MakeAction();
    ASSERT_NE(action, nullptr);

    // In contrast to an unusable body, an HTTP error on the collection is passed on: 0xE000 with
    // 404 (0x194) merged in.
    EXPECT_EQ(action->ClearkMOTEJobQueue(), 0xE194);
    EXPECT_TRUE(Logged("Ret code = " + std::to_string(0xE194)));
    // The start position 0 limits rfind to a match at the beginning of the message, so npos means
    // the line does not start with the status text.
    for (const std::string& message : LogMessages())
        EXPECT_EQ(message.rfind("HTTP Status:", 0), std::string::npos) << message;
    EXPECT_EQ(bmc->RequestCount(), 1u);
}

TEST_F(SystemAction, AnObjectWithoutHostSendsNothing)
{
    ZEPRedfishConnection noHost = connection;
    noHost.socket.host = "";
    // Built directly because the factory refuses an empty host with 0xE00B; this reaches the check
    // inside the call itself.
    ZEPImplRedfishSystemAction action(noHost);
    EXPECT_EQ(action.ClearkMOTEJobQueue(), 0xE000);
    EXPECT_EQ(bmc->RequestCount(), 0u);
}

// ---- the factory ---------------------------------------------------------------

TEST_F(SystemAction, TheFactoryChecksItsArgumentsAndLogsNothing)
{
    // Snapshot of the log, compared at the end to show that none of the refused calls added a
    // line.
    const std::vector<std::string> before = LogMessages();
    IZEPRedfishSystemAction* action = nullptr;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishSystemActionIF(connection, nullptr), 0xE00B);
    ZEPRedfishConnection noHost = connection;
    noHost.socket.host = "";
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishSystemActionIF(noHost, &action), 0xE00B);
    ZEPRedfishConnection noMethod = connection;
    // Each bad record is a fresh copy of the valid connection with one field spoiled, so the
    // refusal can be traced to that field.
    noMethod.authentication.method = nullptr;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishSystemActionIF(noMethod, &action), 0xE00B);
    EXPECT_EQ(action, nullptr);

    // Comes after the argument checks because it shuts the library down for the rest of the test.
    // The connection is valid here, so 0xE00A stems from the library's state alone.
    API_ZEP_REDFISH::Finalize();
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishSystemActionIF(connection, &action), 0xE00A);
    EXPECT_EQ(action, nullptr);
    EXPECT_EQ(LogMessages(), before);
    EXPECT_EQ(bmc->RequestCount(), 0u);
}

// The factory takes the family the host resolves to, whatever the caller
// put in the record.
TEST_F(SystemAction, AnIPv6ControllerIsReachedInBrackets)
{
    // Skipped rather than failed where the machine has no IPv6 loopback.
    if (!bmc->HasIpv6()) GTEST_SKIP() << "no ::1 on this machine";
    connection.socket.host = "::1";
    connection.socket.addressFamily = 2;
    bmc->Answer("POST", kResetPath, Response::Status(200));
    auto action = MakeAction();
    ASSERT_NE(action, nullptr);

    EXPECT_EQ(action->Reboot(), 0);
    // Fatal, because the next line indexes the first request, which tells over which family the
    // connection arrived.
    ASSERT_EQ(bmc->RequestCount(), 1u);
    EXPECT_TRUE(bmc->Requests()[0].ipv6);
}

}  // namespace
