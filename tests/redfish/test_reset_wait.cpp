// The controller reset wait (network and host roads, on the simulated
// host's virtual clock) and the lockdown query.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ZEPUsbnicIPMIHelper.h"
#include "connection_support.h"
#include "simhost.h"
#include "token_support.h"

using ipmidev::OemFault;
using ipmidev::OemOp;

namespace {

const char* const kInventoryPath = "/redfish/v1/UpdateService/FirmwareInventory";

// The library with a Basic-authenticated update object on |bmc|.
class Session {
public:
    // Order matters: the library is initialised before either factory is called, and the clock is
    // reset last, so Sleeps() and SleptSeconds() later hold what the test itself caused. EXPECT is
    // used because the ASSERT macros contain a return statement and cannot be used in a
    // constructor.
    explicit Session(simbmc::Server& bmc)
    {
        const std::string path = testlog::LogPath();
        ZEPRedfishLibInitParam param = {path.c_str()};
        EXPECT_EQ(API_ZEP_REDFISH::Initialize(param), 0);
        IZEPRedfishBasicAuthMethod* method = nullptr;
        EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishBasicAuthIF("root", "calvin", &method), 0);
        auth.reset(method);
        connection = LoopbackBasicConnection(bmc.Port(), auth.get());
        IZEPRedfishSoftwareUpdate* raw = nullptr;
        EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(connection, &raw), 0);
        update.reset(raw);
        simhost::ResetClock();
    }
    // The update object goes before Finalize shuts the library. The authentication object is
    // released after this body, as a member, so it outlives the update object whose connection was
    // built from its raw pointer.
    ~Session()
    {
        update.reset();
        API_ZEP_REDFISH::Finalize();
    }

    std::unique_ptr<IZEPRedfishBasicAuthMethod> auth;
    ZEPRedfishConnection connection{};
    std::unique_ptr<IZEPRedfishSoftwareUpdate> update;
};

// Builds a script of |failures| equal answers followed by one good one, so |failures| must not be
// negative. With 17 the script has 18 entries and the eighteenth probe is the first to succeed.
std::vector<simbmc::Response> FailedThenAnswered(int failures, const simbmc::Response& failure)
{
    std::vector<simbmc::Response> answers(failures, failure);
    answers.push_back(simbmc::Response::Model());
    return answers;
}

}  // namespace

// ---- network road ----------------------------------------------------------------

TEST(ResetWaitNetwork, ProbesEveryTwentySecondsUntilTheControllerAnswers)
{
    // |probes| is both the expected number of requests and the expected number of pauses;
    // |argument| goes in as the second parameter of the wait and must not influence either.
    struct Case {
        const char* name;
        std::vector<simbmc::Response> answers;
        int argument;
        int rc;
        size_t probes;
    } cases[] = {
        {"third probe answers",
         {simbmc::Response::Error(503), simbmc::Response::Error(401), simbmc::Response::Model()},
         0,
         0,
         3},
        {"the argument changes nothing",
         {simbmc::Response::Error(503), simbmc::Response::Error(401), simbmc::Response::Model()},
         100,
         0,
         3},
        {"only the eighteenth answers", FailedThenAnswered(17, simbmc::Response::Error(503)), 0, 0,
         18},
        {"connection dropped counts as failed", FailedThenAnswered(4, simbmc::Response::Drop()), 0,
         0, 5},
        {"none answers", {simbmc::Response::Error(503)}, 0, 0xE00E, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simbmc::Controller bmc(simbmc::Kind::Kmote);
        Session session(bmc);
        // Drops whatever the session setup may have sent, so that the totals below belong to the
        // wait alone.
        bmc.ClearRequests();
        // The "none answers" case scripts a single 503 and relies on it serving all 18 probes.
        bmc.Script("GET", kInventoryPath, c.answers);
        EXPECT_EQ(session.update->WaitForkMOTEReset(false, c.argument), c.rc);
        EXPECT_EQ(bmc.Count("GET", kInventoryPath), c.probes);
        // The total equals the count for the inventory path, which proves that the wait sends no
        // other kind of request.
        EXPECT_EQ(bmc.RequestCount(), c.probes);
        // One pause of 20 seconds belongs to each probe, the successful one included: three probes
        // give {20, 20, 20} and 60 seconds, and giving up after 18 probes costs 360.
        EXPECT_EQ(simhost::Sleeps(), std::vector<double>(c.probes, 20.0));
        EXPECT_DOUBLE_EQ(simhost::SleptSeconds(), 20.0 * c.probes);
    }
}

TEST(ResetWaitNetwork, TokenProbesReadTheTokenFirst)
{
    tokentest::Controller controller(simbmc::Kind::Kmote);
    controller.StartLibrary();
    IZEPRedfishSoftwareUpdate* raw = nullptr;
    ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(controller.connection, &raw), 0);
    std::unique_ptr<IZEPRedfishSoftwareUpdate> update(raw);
    // The tokens handed out from here on are numbered, so a probe that reused an earlier token
    // would show up as a repeated "probe-1" in the headers checked below.
    controller.oem.RotateTokens("probe");
    controller.bmc->ClearRequests();
    controller.bmc->Script("GET", kInventoryPath,
                           {simbmc::Response::Error(503), simbmc::Response::Model()});
    // This test does not use Session, so it has to discard the pauses of the setup itself.
    simhost::ResetClock();

    EXPECT_EQ(update->WaitForkMOTEReset(false, 0), 0);
    const std::vector<simbmc::Request> probes = controller.bmc->Requests();
    // Fatal on a mismatch, because the next lines index both entries.
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0].Header("Authorization"), "bearer probe-1");
    EXPECT_EQ(probes[1].Header("Authorization"), "bearer probe-2");
    EXPECT_DOUBLE_EQ(simhost::SleptSeconds(), 40.0);
}

// ---- host road --------------------------------------------------------------------

TEST(ResetWaitHost, ProbesTheControllerOverIpmi)
{
    struct Case {
        const char* name;
        int refusals;  // state queries answered 0xCE before the controller is back
        int rc;
        double slept;
    } cases[] = {
        {"third probe answers", 2, 0, 60},
        {"only the eighteenth answers", 17, 0, 360},
        {"none answers", 18, 0xE00E, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case keeps scripted refusals and query counts from leaking
        // into the next one. It is declared before the session, which uses its server, and so is
        // destroyed after it.
        tokentest::Controller controller(simbmc::Kind::Kmote);
        Session session(*controller.bmc);
        // Two refusals leave the third query to the simulated controller's normal answer; 18
        // refusals use up all the probes the wait makes, which gives 0xE00E.
        controller.oem.Script(OemOp::NicStatus,
                              std::vector<OemFault>(c.refusals, OemFault::Code(0xCE)));
        EXPECT_EQ(session.update->WaitForkMOTEReset(true, 7), c.rc);
        EXPECT_DOUBLE_EQ(simhost::SleptSeconds(), c.slept);
        // One state query is expected for each 20 seconds slept: 60 / 20 = 3 and 360 / 20 = 18.
        EXPECT_EQ(controller.oem.Count(OemOp::NicStatus), static_cast<size_t>(c.slept / 20));
        // The channel the wait created stays until Finalize.
        EXPECT_NE(ZEPUsbnicIPMIHelper::GetIf(), nullptr);
    }
}

TEST(ResetWaitHost, NoIpmiDeviceGivesE00FAtOnce)
{
    simhost::FakeTool("lsmod", {0}, tokentest::kAllModules);
    ipmidev::Device device;
    device.Install({});
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.ClearRequests();
    // Keeps the stderr output of the failing device open out of the test log; the captured text is
    // dropped. googletest allows one stderr capture at a time, so it has to be ended below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(session.update->WaitForkMOTEReset(true, 0), 0xE00F);
    testing::internal::GetCapturedStderr();
    // Only the device open's own retry pause; no probe sleep.
    for (double s : simhost::Sleeps()) EXPECT_NE(s, 20.0);
    // A missing device does not make the wait fall back to the network road.
    EXPECT_EQ(bmc.RequestCount(), 0u);
    EXPECT_EQ(ZEPUsbnicIPMIHelper::GetIf(), nullptr);
}

// ---- lockdown query ---------------------------------------------------------------

TEST(LockDown, FourResults)
{
    tokentest::Controller controller(simbmc::Kind::Kmote);
    Session session(*controller.bmc);

    // Network road: nothing is sent, the flag stays.
    bool locked = true;
    // The flag starts as true, so an unwanted write of false would be noticed.
    EXPECT_EQ(session.update->GetLockDownStatus(false, &locked), 0xE000);
    EXPECT_TRUE(locked);
    EXPECT_TRUE(controller.device.Requests().empty());

    // Answered.
    controller.oem.SetLockDown(0x01);
    // The flag is set to the opposite of the expected value before the call, so the check proves
    // that the call wrote it.
    locked = false;
    EXPECT_EQ(session.update->GetLockDownStatus(true, &locked), 0);
    EXPECT_TRUE(locked);
    controller.oem.SetLockDown(0x00);
    EXPECT_EQ(session.update->GetLockDownStatus(true, &locked), 0);
    EXPECT_FALSE(locked);

    // Refused or not answered: false.
    for (OemFault fault : {OemFault::Code(0xCC), OemFault::FailSend()}) {
        // Both a completion code other than zero and a failed send end in 0xE002, and both
        // overwrite the flag, unlike the network road above.
        controller.oem.Script(OemOp::LockDown, {fault});
        locked = true;
        EXPECT_EQ(session.update->GetLockDownStatus(true, &locked), 0xE002);
        EXPECT_FALSE(locked);
    }
    // An answer without the lockdown byte reads as not locked.
    controller.oem.Script(OemOp::LockDown, {OemFault::Code(0x00, {0, 0})});
    locked = true;
    EXPECT_EQ(session.update->GetLockDownStatus(true, &locked), 0);
    EXPECT_FALSE(locked);
}

TEST(LockDown, NoIpmiDeviceGivesE00FAndLeavesTheFlag)
{
    simhost::FakeTool("lsmod", {0}, tokentest::kAllModules);
    ipmidev::Device device;
    device.Install({});
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bool locked = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(session.update->GetLockDownStatus(true, &locked), 0xE00F);
    testing::internal::GetCapturedStderr();
    // Without a device the query returns before it touches the flag, whereas a refused query
    // clears it.
    EXPECT_TRUE(locked);
}
