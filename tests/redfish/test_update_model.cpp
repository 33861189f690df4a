// Whole updates against the simulated controller's update model: the kMOTE
// controller checks "If-Match" against its inventory "ETag", keeps the
// uploaded file, starts a job from the install action and lets it advance
// read by read; the OpenBMC-based one takes the apply time, keeps the pushed
// body and runs a task. System actions work on the same model.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ZEPCurlCommon.h"
#include "ZEPImplRedfishSoftwareUpdate.h"
#include "simbmc/simbmc.h"
#include "simhost.h"
#include "update_test_support.h"

using namespace updatetest;

namespace {

// A package bigger than what the controller keeps in memory, so that it
// lands in a file as it arrives.
std::string PackageBytes(size_t size)
{
    // The fixed seed yields the same bytes on every run, and the cast keeps the low eight bits of
    // each draw, so a failed content comparison can be repeated.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Each test calls Start first, since that creates bmc and the package, then programs bmc before
// running the update whose traffic it checks.
class UpdateModel : public LibraryTest {
protected:
    // |spellings|: answer header names as the controller's server writes
    // them; |lookAlikes|: headers it sends beside them.
    void Start(simbmc::Kind kind,
               const std::vector<std::pair<std::string, std::string>>& spellings = {},
               const std::vector<simbmc::HeaderLookAlike>& lookAlikes = {})
    {
        simbmc::ServerOptions options;
        options.user = kUser;
        options.password = kPassword;
        options.headerSpellings = spellings;
        options.headerLookAlikes = lookAlikes;
        // The controller has to exist before StartLibrary, which is handed its port.
        bmc.reset(new simbmc::Controller(kind, options));
        ASSERT_NO_FATAL_FAILURE(StartLibrary(bmc->Port()));
        packagePath = simhost::Path("firmware.d9");
        // 300 * 1024 is 307200 bytes; the InFile() checks on received content depend on the
        // package staying above the controller's in-memory limit.
        simhost::WriteFile(packagePath, PackageBytes(300 * 1024));
    }

    void TearDown() override
    {
        // The library is shut down while the controller is still up. The null check covers a test
        // that ended before Start built the controller.
        API_ZEP_REDFISH::Finalize();
        if (bmc) bmc->Stop();
    }

    // Wraps the raw pointer from the factory so that the test owns it. EXPECT_EQ is used because
    // gtest's ASSERT macros cannot return from a function with a result; callers therefore check
    // for null themselves.
    std::unique_ptr<IZEPRedfishSoftwareUpdate> MakeUpdate()
    {
        IZEPRedfishSoftwareUpdate* update = nullptr;
        EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(connection, &update), 0);
        return std::unique_ptr<IZEPRedfishSoftwareUpdate>(update);
    }

    std::unique_ptr<simbmc::Controller> bmc;
    std::string packagePath;
};

TEST_F(UpdateModel, Kind1UpdateRunsToTheEndOfItsJob)
{
    Start(simbmc::Kind::Kmote);
    bmc->SetRequireIfMatch(true);
    bmc->SetInventoryETag("W/\"inv-7\"");
    // Each read of the job moves it one step on, so these three steps account for the three GETs
    // and the three waits of 10 checked at the end.
    bmc->SetJobSteps({simbmc::JobStep::Running(30).WithMessage("Downloading", "RED001"),
                      simbmc::JobStep::Running(60),
                      simbmc::JobStep::Completed().WithMessage("Job completed", "PR19")});
    // Asked for before the install, while the job it names is still to be created.
    const std::string jobURI = bmc->NextJobUri();
    auto update = MakeUpdate();
    ASSERT_NE(update, nullptr);

    IZEPRedfishUpdateJobMessage* raw = nullptr;
    EXPECT_EQ(update->InstallPackage(packagePath.c_str(), &raw), 0);
    std::unique_ptr<IZEPRedfishUpdateJobMessage> message(raw);
    ASSERT_NE(message, nullptr);
    // The message handed back belongs to the last step, not to the earlier "Downloading" with
    // RED001.
    EXPECT_EQ(message->GetJobMessage(), "Job completed");
    EXPECT_EQ(message->GetJobMessageID(), "PR19");

    const std::vector<simbmc::Upload> uploads = bmc->Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The ETag must come back unchanged, with its weak prefix W/ and its quotes.
    EXPECT_EQ(uploads[0].ifMatch, "W/\"inv-7\"");
    EXPECT_EQ(uploads[0].partName, "sendfile");
    EXPECT_EQ(uploads[0].filenameField, packagePath);
    EXPECT_TRUE(uploads[0].content.InFile());
    EXPECT_EQ(uploads[0].content.Read(), simhost::ReadFile(packagePath));

    const std::vector<simbmc::Install> installs = bmc->Installs();
    ASSERT_EQ(installs.size(), 1u);
    // Ties the two requests together: the install has to name the location that the controller
    // gave to this very upload.
    EXPECT_EQ(installs[0].softwareIdentityUris, std::vector<std::string>{uploads[0].location});
    EXPECT_EQ(installs[0].installUpon, "NextReboot");
    EXPECT_EQ(installs[0].jobUri, jobURI);
    EXPECT_EQ(bmc->Count("GET", jobURI), 3u);
    EXPECT_EQ(simhost::Sleeps(), (std::vector<double>{10, 10, 10}));
}

TEST_F(UpdateModel, Kind1ControllerThatWantsIfMatchRefusesAnUploadWithoutIt)
{
    Start(simbmc::Kind::Kmote);
    bmc->SetRequireIfMatch(true);
    // With an empty inventory ETag the update has no value to send as If-Match, which the
    // controller insists on.
    bmc->SetInventoryETag("");
    auto update = MakeUpdate();
    ASSERT_NE(update, nullptr);

    // An HTTP refusal is returned with its status in the low bits: 428 is 0x1AC, so the result
    // here is 0xE1AC.
    EXPECT_EQ(update->InstallPackage(packagePath.c_str()), 0xE000 | 428);
    EXPECT_TRUE(Logged("Etag Data Found: False"));
    EXPECT_TRUE(bmc->Installs().empty());
}

TEST_F(UpdateModel, AScheduledJobIsFollowedByARestartAndTheQueueIsCleared)
{
    Start(simbmc::Kind::Kmote);
    // The job's only step is Scheduled, so it cannot finish during the update. InstallPackage
    // reads it once and returns 0xE00D instead of polling on.
    bmc->SetJobSteps({simbmc::JobStep::Scheduled()});
    const std::string other = bmc->AddJob("JID_500", "RealTimeNoRebootConfiguration");
    const std::string stuck = bmc->AddJob("JID_501", "FirmwareUpdate", 500);
    auto update = MakeUpdate();
    ASSERT_NE(update, nullptr);
    // Taken after the two extra jobs are added and before the install, so that it names the job
    // which the install creates.
    const std::string jobURI = bmc->NextJobUri();

    EXPECT_EQ(update->InstallPackage(packagePath.c_str()), 0xE00D);
    EXPECT_EQ(bmc->Count("GET", jobURI), 1u);

    IZEPRedfishSystemAction* raw = nullptr;
    ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishSystemActionIF(connection, &raw), 0);
    std::unique_ptr<IZEPRedfishSystemAction> action(raw);
    EXPECT_EQ(action->Reboot(), 0);
    EXPECT_EQ(bmc->Resets(), std::vector<std::string>{"ForceRestart"});

    // The stuck firmware-update job refuses its deletion; the other kind of
    // job stays.
    EXPECT_EQ(action->ClearkMOTEJobQueue(), 0xE011);
    // This loop passes trivially when nothing was deleted; the search of the remaining jobs below
    // is what proves that both are still there.
    for (const std::string& deleted : bmc->DeletedJobs()) EXPECT_NE(deleted, other);
    const std::vector<std::string> left = bmc->JobUris();
    EXPECT_NE(std::find(left.begin(), left.end(), other), left.end());
    EXPECT_NE(std::find(left.begin(), left.end(), stuck), left.end());
    EXPECT_TRUE(Logged("Could not delete Job URL: " + stuck));
}

TEST_F(UpdateModel, Kind2UpdatePushesTheBodyAndFollowsTheTask)
{
    Start(simbmc::Kind::OpenBmc);
    // connection stores only the address of options, so this local is declared ahead of the update
    // object and outlives it.
    ZEPRedfishUpdateOptions options = {false, 300, 30, 1800, 10, 2};
    connection.options = &options;
    // The first list drives the reads of the task monitor and the second those of the task itself:
    // three steps and one step, matching the 3 and 1 GETs counted below.
    bmc->SetTaskSteps({simbmc::TaskStep::Running(20), simbmc::TaskStep::Running(70),
                       simbmc::TaskStep::Completed()},
                      {simbmc::TaskStep::Completed()});
    const std::string taskURI = bmc->NextTaskUri();
    ZEPImplRedfishSoftwareUpdate update(connection, bmc->InventoryUri(), bmc->PushUri(),
                                        bmc->InventoryUri());

    EXPECT_EQ(update.InstallPackageJVB(packagePath.c_str()), 0);
    // The apply time follows from the options set above; the exception test, which leaves
    // connection.options alone, gets "OnReset".
    EXPECT_EQ(bmc->ApplyTimes(), std::vector<std::string>{"Immediate"});
    const std::vector<simbmc::Push> pushes = bmc->Pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_TRUE(pushes[0].content.InFile());
    EXPECT_EQ(pushes[0].content.Read(), simhost::ReadFile(packagePath));
    EXPECT_EQ(pushes[0].taskUri, taskURI);
    EXPECT_EQ(bmc->Count("GET", pushes[0].monitorUri), 3u);
    EXPECT_EQ(bmc->Count("GET", taskURI), 1u);
    // Four waits for four reads: three of the monitor and one of the task.
    EXPECT_EQ(simhost::Sleeps(), (std::vector<double>{10, 10, 10, 3}));
}

TEST_F(UpdateModel, Kind2TaskThatEndsInAnExceptionFails)
{
    Start(simbmc::Kind::OpenBmc);
    // Both the monitor and the task report the exception. The push itself was accepted, so the
    // failure shows only in the result of following the task.
    bmc->SetTaskSteps({simbmc::TaskStep::Running(), simbmc::TaskStep::Exception()},
                      {simbmc::TaskStep::Exception()});
    ZEPImplRedfishSoftwareUpdate update(connection, bmc->InventoryUri(), bmc->PushUri(),
                                        bmc->InventoryUri());

    EXPECT_EQ(update.InstallPackageJVB(packagePath.c_str()), 0xE009);
    EXPECT_EQ(bmc->ApplyTimes(), std::vector<std::string>{"OnReset"});
}

// ---- answer header names in any letter case ------------------------------------

// HTTP header names are case-insensitive, and HTTP/1.1 servers differ in
// how they write them (Go's standard server sends "Etag"). A header whose
// name has the same length and differs from the real one in one letter
// (first or last) must not be taken for it; the look-alikes here come before
// the real headers both on the wire and in byte order.
struct Spelling {
    const char* name;
    const char* etag;
    const char* location;
    // The null defaults let rows without look-alikes leave out the last two values.
    const char* etagLookAlike = nullptr;  // sent beside the ETag, if any
    const char* locationLookAlike = nullptr;
    // gtest finds this through argument-dependent lookup and prints the row's name in failures
    // instead of the raw bytes of the struct.
    friend void PrintTo(const Spelling& s, std::ostream* os) { *os << s.name; }
};

// Both look-alike values differ from the real ones, so taking the wrong header shows up as a wrong
// If-Match or a request to the wrong path.
const char* const kLookAlikeETag = "W/\"look-alike\"";
const char* const kLookAlikeLocation = "/redfish/v1/LookAlike";

class HeaderSpelling : public UpdateModel, public ::testing::WithParamInterface<Spelling> {
protected:
    // Hides the base class's Start, which is why the call below is qualified. It turns the current
    // row into a map from standard header names to the spellings to send, plus the look-alikes
    // that the row names.
    void Start(simbmc::Kind kind)
    {
        std::vector<simbmc::HeaderLookAlike> lookAlikes;
        // Rows without a look-alike hold null here, which must not reach a header name.
        if (GetParam().etagLookAlike != nullptr)
            lookAlikes.push_back({"ETag", GetParam().etagLookAlike, kLookAlikeETag});
        if (GetParam().locationLookAlike != nullptr)
            lookAlikes.push_back({"Location", GetParam().locationLookAlike, kLookAlikeLocation});
        UpdateModel::Start(kind, {{"ETag", GetParam().etag}, {"Location", GetParam().location}},
                           lookAlikes);
    }
};

TEST_P(HeaderSpelling, Kind1UpdateSendsTheETagAndInstallsTheUploadedImage)
{
    Start(simbmc::Kind::Kmote);
    bmc->SetRequireIfMatch(true);
    bmc->SetInventoryETag("W/\"inv-7\"");
    const std::string jobURI = bmc->NextJobUri();
    auto update = MakeUpdate();
    ASSERT_NE(update, nullptr);

    // The inventory answer carries the name as spelled, after its look-alike.
    ZEPCurlCommon::HttpResponse inventory;
    ZEPRedfishAuthentication auth = {ZEP_AUTH_BASIC, credentials.get()};
    // Fetches the inventory separately to prove that the controller really sends the row's
    // spelling; otherwise the update could succeed on the usual one and the test would show
    // nothing.
    ASSERT_EQ(ZEPCurlCommon::GetURL(ZEPCurlCommon::CreateConnectionInfo(
                                        connection.socket, bmc->InventoryUri(), "", auth),
                                    {}, &inventory),
              0);
    ASSERT_NE(inventory.headers, nullptr);
    const std::string raw = inventory.headers->str();
    // The search is case-sensitive, and the leading line break ties it to the start of a header
    // line, so "Etag" cannot match inside another name or value.
    const size_t real = raw.find(std::string("\r\n") + GetParam().etag + ": W/");
    EXPECT_NE(real, std::string::npos) << raw;
    if (GetParam().etagLookAlike != nullptr) {
        // A missing look-alike fails as well: find then returns npos, the largest size_t, which is
        // never less than real.
        EXPECT_LT(raw.find(std::string("\r\n") + GetParam().etagLookAlike + ": " + kLookAlikeETag),
                  real)
            << raw;
    }

    EXPECT_EQ(update->InstallPackage(packagePath.c_str()), 0);
    const std::vector<simbmc::Upload> uploads = bmc->Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].ifMatch, "W/\"inv-7\"");
    const std::vector<simbmc::Install> installs = bmc->Installs();
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].softwareIdentityUris, std::vector<std::string>{uploads[0].location});
    EXPECT_EQ(installs[0].jobUri, jobURI);
    // No job steps are set in this test, so the controller's default sequence runs, which takes
    // two reads.
    EXPECT_EQ(bmc->Count("GET", jobURI), 2u);
    EXPECT_TRUE(Logged("Etag Data Found: True"));
    EXPECT_TRUE(Logged("Job ID Location Data Found: True"));
}

// The monitor's address reaches the library in the Location header of the push answer. Missing
// that header, or following the look-alike, would leave the monitor without its two reads.
TEST_P(HeaderSpelling, Kind2UpdateFollowsTheTaskMonitor)
{
    Start(simbmc::Kind::OpenBmc);
    const std::string taskURI = bmc->NextTaskUri();
    ZEPImplRedfishSoftwareUpdate update(connection, bmc->InventoryUri(), bmc->PushUri(),
                                        bmc->InventoryUri());

    EXPECT_EQ(update.InstallPackageJVB(packagePath.c_str()), 0);
    const std::vector<simbmc::Push> pushes = bmc->Pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(bmc->Count("GET", pushes[0].monitorUri), 2u);
    EXPECT_EQ(bmc->Count("GET", taskURI), 1u);
    EXPECT_TRUE(Logged("Job ID Location Data Found: True"));
}

// In the last row ETAF and Locatiom match the real names in length and, ignoring case, in all but
// the final letter, F for G and m for n. A comparison that stops one letter short would accept
// them. No name generator is given, so gtest numbers the instances 0 to 3.
INSTANTIATE_TEST_SUITE_P(Names, HeaderSpelling,
                         ::testing::Values(Spelling{"EtagAndLowerLocation", "Etag", "location"},
                                           Spelling{"LowerCase", "etag", "location"},
                                           Spelling{"UpperCase", "ETAG", "LOCATION"},
                                           Spelling{"LookAlikesBeside", "Etag", "location", "ETAF",
                                                    "Locatiom"}));

}  // namespace
