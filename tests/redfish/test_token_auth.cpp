// Token authentication: the factory with its length probe, the channel's
// end in Finalize, and whole token-authenticated reads and updates on both
// controller kinds, the kind learned over IPMI and the token read from the
// controller's OEM side before every request.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ZEPImplRedfishOAuthMethod.h"
#include "ZEPUsbnicIPMIHelper.h"
#include "simhost.h"
#include "token_support.h"

using ipmidev::OemFault;
using ipmidev::OemOp;
using tokentest::Controller;

namespace {

// A void helper, so ASSERT may be used, but a failure returns only from here and the calling test
// goes on. param holds a bare pointer into path, so the string must live through the Initialize
// call.
void InitializeLibrary()
{
    const std::string path = testlog::LogPath();
    ZEPRedfishLibInitParam param = {path.c_str()};
    ASSERT_EQ(API_ZEP_REDFISH::Initialize(param), 0);
}

std::string PackagePath()
{
    const std::string path = simhost::Path("firmware.d9");
    simhost::WriteFile(path, std::string(4096, 'F'));
    return path;
}

// Every request the HTTPS side received carried "bearer <token>" with a
// token that was accepted, each one a token not used before (a fresh read
// per request, when the OEM side rotates them).
void ExpectFreshBearerOnEveryRequest(const simbmc::Server& bmc, const std::string& base)
{
    const std::vector<simbmc::Request> requests = bmc.Requests();
    // An empty record would let the loop below pass without checking anything.
    ASSERT_FALSE(requests.empty());
    std::set<std::string> seen;
    for (const simbmc::Request& r : requests) {
        SCOPED_TRACE(r.requestLine);
        const std::string value = r.Header("Authorization");
        // rfind with start 0 matches only at the beginning, so it tests for a prefix. The "-"
        // after the base keeps similar bases apart: "bearer inv-" does not match "bearer inv2-1".
        EXPECT_EQ(value.rfind("bearer " + base + "-", 0), 0u) << value;
        EXPECT_TRUE(r.authorized);
        EXPECT_TRUE(seen.insert(value).second) << "token reused: " << value;
    }
}

std::unique_ptr<IZEPRedfishSoftwareInventory> MakeReader(const ZEPRedfishConnection& connection)
{
    IZEPRedfishSoftwareInventory* raw = nullptr;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishInventoryIF(connection, &raw), 0);
    return std::unique_ptr<IZEPRedfishSoftwareInventory>(raw);
}

std::unique_ptr<IZEPRedfishSoftwareUpdate> MakeUpdate(const ZEPRedfishConnection& connection)
{
    IZEPRedfishSoftwareUpdate* raw = nullptr;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(connection, &raw), 0);
    return std::unique_ptr<IZEPRedfishSoftwareUpdate>(raw);
}

// Starts the library on |controller| and reads the inventory over its token
// connection, every token read handing out a new "<tokens>-<n>".
void ReadInventory(Controller& controller, const std::string& tokens,
                   std::unique_ptr<IZEPRedfishInventoryResult>* result)
{
    controller.StartLibrary();
    controller.oem.RotateTokens(tokens);
    auto reader = MakeReader(controller.connection);
    ASSERT_NE(reader, nullptr);

    IZEPRedfishInventoryResult* raw = nullptr;
    ASSERT_EQ(reader->Inventory(&raw), 0);
    result->reset(raw);
}

// A token method of the caller's own, with no channel behind it.
class FixedToken : public IZEPRedfishOAuthMethod {
public:
    explicit FixedToken(const std::string& token) : token_(token) {}
    // Gives the same text on each call and touches no IPMI device, unlike the method made by the
    // factory, which reads the controller every time.
    std::string GetOAuthToken() override { return token_; }

private:
    std::string token_;
};

}  // namespace

// ---- the factory ---------------------------------------------------------------

TEST(TokenFactory, RefusesBeforeInitializeAndANullOut)
{
    IZEPRedfishOAuthMethod* out = nullptr;
    // The out-pointer is good here, so 0xE00A can only come from the library not being
    // initialized.
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishOAuthAuthIF(&out), 0xE00A);
    InitializeLibrary();
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishOAuthAuthIF(nullptr), 0xE00B);
    EXPECT_TRUE(testlog::Logged("CreateRedfishOAuthAuthIF Ret Code = 57355"));
    EXPECT_EQ(ZEPUsbnicIPMIHelper::GetIf(), nullptr);
    API_ZEP_REDFISH::Finalize();
}

TEST(TokenFactory, NoIpmiDeviceGivesE00F)
{
    simhost::FakeTool("lsmod", {0}, tokentest::kAllModules);
    ipmidev::Device device;
    device.Install({});
    InitializeLibrary();
    IZEPRedfishOAuthMethod* out = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishOAuthAuthIF(&out), 0xE00F);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, nullptr);
    // No half-built channel is kept, which a later factory call could otherwise pick up.
    EXPECT_EQ(ZEPUsbnicIPMIHelper::GetIf(), nullptr);
    EXPECT_TRUE(testlog::Logged("CreateRedfishOAuthAuthIF Ret Code = 57359"));
    API_ZEP_REDFISH::Finalize();
}

TEST(TokenFactory, LengthProbeDecidesOnLinuxOnly)
{
    // One row per outcome of the length probe. Only an answer of 0xC1 makes the factory fail; the
    // other refusal, and even a failed exchange, is let through, and the token is then read on
    // use. On ESXi the probe is not sent, so the same 0xC1 has no effect and the request count is
    // 0.
    struct Case {
        const char* name;
        std::string sysname;
        OemFault probe;
        int rc;
        size_t requests;
    } cases[] = {
        {"answered", "", OemFault::Model(), 0, 1},
        {"refused with 0xC1", "", OemFault::Code(0xC1), 0xE010, 1},
        {"refused otherwise", "", OemFault::Code(0xCC), 0, 1},
        {"exchange failed", "", OemFault::FailSend(), 0, 1},
        {"ESXi makes no probe", "VMkernel", OemFault::Code(0xC1), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Controller controller(simbmc::Kind::Kmote);
        controller.oem.Script(OemOp::TokenLength, {c.probe});
        InitializeLibrary();
        // The host type is remembered after it has been examined. Dropping the stored object and
        // its call counter makes the next query look again and find the system name set below;
        // without this the ESXi row could still be treated like the rows before it.
        ZEPSingletonQueryHostOS::Release();  // examine the host anew
        ZEPSingletonQueryHostOS::m_iHostOSFuncCall = 0;
        simhost::SetSystemName(c.sysname);
        IZEPRedfishOAuthMethod* out = nullptr;
        EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishOAuthAuthIF(&out), c.rc);
        // Counted before GetOAuthToken runs, because the token reads below send requests of their
        // own.
        EXPECT_EQ(controller.device.Requests().size(), c.requests);
        if (c.rc == 0) {
            ASSERT_NE(out, nullptr);
            // The method reads the token from the controller on each call.
            EXPECT_EQ(out->GetOAuthToken(), "tkn-4f9a2c71e0");
            controller.oem.SetToken("changed");
            EXPECT_EQ(out->GetOAuthToken(), "changed");
            delete out;
        } else {
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_TRUE(testlog::Logged("CreateRedfishOAuthAuthIF Ret Code = " + std::to_string(c.rc)));
        simhost::SetSystemName("");
    }
}

TEST(TokenFactory, SecondFactoryCallSharesTheChannelAndFinalizeEndsIt)
{
    Controller controller(simbmc::Kind::Kmote);
    controller.StartLibrary();
    // Kept to compare addresses: the second factory call must find this same channel and must not
    // open the device again.
    ZEPUsbnicIPMIHelper* channel = ZEPUsbnicIPMIHelper::GetIf();
    ASSERT_NE(channel, nullptr);
    IZEPRedfishOAuthMethod* second = nullptr;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishOAuthAuthIF(&second), 0);
    EXPECT_EQ(ZEPUsbnicIPMIHelper::GetIf(), channel);
    EXPECT_EQ(controller.device.OpensSucceeded(), 1);
    delete second;

    // The method goes first, before Finalize ends the channel it reads through.
    controller.method.reset();
    EXPECT_EQ(API_ZEP_REDFISH::Finalize(), 0);
    EXPECT_EQ(ZEPUsbnicIPMIHelper::GetIf(), nullptr);
    EXPECT_TRUE(controller.device.OpenDescriptors().empty());

    // A new library run builds a new channel.
    controller.StartLibrary();
    EXPECT_NE(ZEPUsbnicIPMIHelper::GetIf(), nullptr);
    EXPECT_EQ(controller.device.OpensSucceeded(), 2);
}

// ---- token-authenticated reads and updates ---------------------------------------

TEST(TokenSession, Kind1InventoryReadSendsAFreshTokenWithEveryRequest)
{
    Controller controller(simbmc::Kind::Kmote);
    controller.bmc->SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
    std::unique_ptr<IZEPRedfishInventoryResult> result;
    // Without this wrapper a failed ASSERT inside ReadInventory would return only from the helper,
    // and the next line would dereference an empty result.
    ASSERT_NO_FATAL_FAILURE(ReadInventory(controller, "inv", &result));
    const std::vector<IZEPDeviceInfo*> devices = result->GetDeviceList();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0]->GetDisplayName(), "BIOS");

    ExpectFreshBearerOnEveryRequest(*controller.bmc, "inv");
    // One token read (one request block) per HTTPS request, and the kind
    // asked by the service query and by the read.
    EXPECT_EQ(controller.oem.Count(OemOp::TokenWrite), controller.bmc->RequestCount());
    EXPECT_EQ(controller.oem.Count(OemOp::ConnectedBmc), 2u);
    EXPECT_EQ(testlog::LogCount("Connected to kMOTE."), 2u);
}

TEST(TokenSession, Kind2InventoryReadTakesTheKindFromIpmi)
{
    Controller controller(simbmc::Kind::OpenBmc);
    controller.bmc->SetFirmware(simbmc::SampleInventory(simbmc::Kind::OpenBmc));
    std::unique_ptr<IZEPRedfishInventoryResult> result;
    ASSERT_NO_FATAL_FAILURE(ReadInventory(controller, "inv2", &result));
    const std::vector<IZEPDeviceInfo*> devices = result->GetDeviceList();
    ASSERT_FALSE(devices.empty());
    // The kind-2 reading: names from "Description", types from "SoftwareId".
    EXPECT_EQ(devices[0]->GetDisplayName(), "Host BIOS");
    EXPECT_EQ(devices[0]->GetComponentId(), "913");
    ExpectFreshBearerOnEveryRequest(*controller.bmc, "inv2");
    EXPECT_TRUE(testlog::Logged("Connected to OpenBMC."));
}

TEST(TokenSession, Kind1UpdateTakesTheKind1Road)
{
    Controller controller(simbmc::Kind::Kmote);
    // The job is seen once as running before it completes, so the update has to poll it. The
    // message of the completed step is the one handed to the caller.
    controller.bmc->SetJobSteps(
        {simbmc::JobStep::Running(), simbmc::JobStep::Completed().WithMessage("Done", "PR19")});
    controller.StartLibrary();
    controller.oem.RotateTokens("upd");
    auto update = MakeUpdate(controller.connection);
    ASSERT_NE(update, nullptr);
    const std::string path = PackagePath();

    IZEPRedfishUpdateJobMessage* raw = nullptr;
    EXPECT_EQ(update->InstallPackage(path.c_str(), &raw), 0);
    std::unique_ptr<IZEPRedfishUpdateJobMessage> message(raw);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetJobMessage(), "Done");
    ASSERT_EQ(controller.bmc->Uploads().size(), 1u);
    EXPECT_EQ(controller.bmc->Installs().size(), 1u);
    // Kind 1 uploads the package and then starts an install. A push is the kind-2 way, so one here
    // would mean that the wrong road was taken.
    EXPECT_TRUE(controller.bmc->Pushes().empty());
    ExpectFreshBearerOnEveryRequest(*controller.bmc, "upd");
    EXPECT_EQ(controller.oem.Count(OemOp::TokenWrite), controller.bmc->RequestCount());
}

TEST(TokenSession, Kind2UpdateTakesTheKind2RoadWithTheKindFromIpmi)
{
    Controller controller(simbmc::Kind::OpenBmc);
    controller.StartLibrary();
    controller.oem.RotateTokens("upd2");
    // The connection stores only the address of this record, so it is declared in the test's own
    // scope and stays alive through the install.
    ZEPRedfishUpdateOptions options = {false, 300, 30, 1800, 10, 2};
    controller.connection.options = &options;
    auto update = MakeUpdate(controller.connection);
    ASSERT_NE(update, nullptr);
    const std::string path = PackagePath();

    IZEPRedfishUpdateJobMessage* raw = nullptr;
    EXPECT_EQ(update->InstallPackage(path.c_str(), &raw), 0);
    EXPECT_EQ(raw, nullptr);  // the kind-2 road hands out no message
    EXPECT_EQ(controller.bmc->ApplyTimes(), std::vector<std::string>{"Immediate"});
    const std::vector<simbmc::Push> pushes = controller.bmc->Pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].content.Read(), simhost::ReadFile(path));
    // The monitor address belongs to this one push. At least one GET on it shows that the update
    // followed the task instead of ending once the package was sent.
    EXPECT_GE(controller.bmc->Count("GET", pushes[0].monitorUri), 1u);
    EXPECT_TRUE(controller.bmc->Uploads().empty());
    ExpectFreshBearerOnEveryRequest(*controller.bmc, "upd2");
    EXPECT_TRUE(testlog::Logged("Connected to OpenBMC."));
}

TEST(TokenSession, TokenNeverReachesTheLogs)
{
    // The middle word serves as a marker. Searching for it alone also finds a token that was
    // logged cut short or without its beginning.
    const std::string token = "Hx81-PRIVATE-bearer-0c3d";
    Controller controller(simbmc::Kind::OpenBmc, token);
    controller.bmc->SetFirmware(simbmc::SampleInventory(simbmc::Kind::OpenBmc));
    simhost::WriteFile(simhost::Path("wexdebuglog"), "");
    // Both streams are captured before the library starts and released after Finalize, so output
    // from starting and ending the library is searched as well.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    controller.StartLibrary();
    {
        auto reader = MakeReader(controller.connection);
        IZEPRedfishInventoryResult* raw = nullptr;
        EXPECT_EQ(reader->Inventory(&raw), 0);
        delete raw;
        auto update = MakeUpdate(controller.connection);
        const std::string path = PackagePath();
        // A null message pointer is allowed for an install; the result code is still returned.
        EXPECT_EQ(update->InstallPackage(path.c_str(), nullptr), 0);
    }
    controller.method.reset();
    API_ZEP_REDFISH::Finalize();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Proves that the marked token was really in use; otherwise its absence from the logs would
    // say nothing.
    EXPECT_EQ(controller.bmc->Requests().back().Header("Authorization"), "bearer " + token);

    // Likewise an empty or unwritten log would pass the search below, so one known line must be
    // there first.
    ASSERT_TRUE(testlog::Logged("CreateRedfishOAuthAuthIF Ret Code = 0"));
    for (const std::string& text : {out, err, simhost::ReadFile(testlog::LogPath()),
                                    simhost::ReadFile(simhost::Path("nuvipmi.log")),
                                    simhost::ReadFile(simhost::Path("nuvipmi_internal.log"))})
        EXPECT_EQ(text.find("PRIVATE"), std::string::npos);
}

TEST(TokenSession, WrongOrMissingTokenIsRefused)
{
    Controller controller(simbmc::Kind::Kmote);
    controller.bmc->SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
    controller.StartLibrary();
    auto reader = MakeReader(controller.connection);
    ASSERT_NE(reader, nullptr);

    // The controller's HTTPS side now wants another token than its OEM side hands out.
    controller.bmc->SetTokenSource([] { return std::string("other"); });
    IZEPRedfishInventoryResult* raw = nullptr;
    // The OEM side still hands out its own token, so the reader sends a header that the HTTPS side
    // does not accept. The status 401 is 0x191, which combined with 0xE000 gives 0xE191.
    EXPECT_EQ(reader->Inventory(&raw), 0xE000 | 401);

    // No token at all: no "Authorization" header, and the controller refuses.
    tokentest::ShareToken(*controller.bmc, controller.oem);
    // The sides agree on the token again by now, so from here on the refusal comes from the failed
    // token read and not from the mismatch above.
    controller.oem.Always(OemOp::TokenWrite, OemFault::Code(0xCC));
    controller.bmc->ClearRequests();
    EXPECT_EQ(reader->Inventory(&raw), 0xE000 | 401);
    const std::vector<simbmc::Request> requests = controller.bmc->Requests();
    // The reader still sends its request without a token and stops at the first refusal; it does
    // not try again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    EXPECT_EQ(raw, nullptr);
}

TEST(TokenSession, KindQueryFailuresStopReadsAndUpdates)
{
    Controller controller(simbmc::Kind::Kmote);
    controller.bmc->SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
    controller.StartLibrary();
    // Both objects are made while the kind query still works, so the failures below come from
    // reading and updating, not from the factories.
    auto reader = MakeReader(controller.connection);
    auto update = MakeUpdate(controller.connection);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(update, nullptr);
    const std::string path = PackagePath();

    controller.oem.Always(OemOp::ConnectedBmc, OemFault::FailSend());
    // Creating the objects may already have sent requests. Clearing the record makes the zero at
    // the end stand for the failed calls alone.
    controller.bmc->ClearRequests();
    IZEPRedfishInventoryResult* result = nullptr;
    EXPECT_EQ(reader->Inventory(&result), 0xE000);
    EXPECT_TRUE(testlog::Logged("Failed to retreive BMC type."));
    EXPECT_EQ(update->InstallPackage(path.c_str(), nullptr), 0xE000);
    EXPECT_TRUE(testlog::Logged("Failed to retreive BMC type"));
    EXPECT_EQ(controller.bmc->RequestCount(), 0u);

    // The update-service query does not look at the result: kind 1 stays,
    // and the kind-1 install action is found.
    IZEPRedfishSoftwareUpdate* raw = nullptr;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(controller.connection, &raw), 0);
    delete raw;
}

TEST(TokenSession, CallersOwnTokenMethodWithoutAChannel)
{
    Controller controller(simbmc::Kind::Kmote);
    controller.bmc->SetFirmware(simbmc::SampleInventory(simbmc::Kind::Kmote));
    InitializeLibrary();
    // The text equals the controller's own token, so the HTTPS side would accept it. What fails
    // later is the kind query, not the authentication.
    FixedToken token("tkn-4f9a2c71e0");
    const ZEPRedfishConnection connection =
        tokentest::LoopbackTokenConnection(controller.bmc->Port(), &token);
    // The premise of the test: the library is initialized, but no factory call has opened a
    // channel.
    ASSERT_EQ(ZEPUsbnicIPMIHelper::GetIf(), nullptr);

    // The service query keeps kind 1; the reader and the update object
    // cannot learn the kind.
    auto reader = MakeReader(connection);
    auto update = MakeUpdate(connection);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(update, nullptr);
    IZEPRedfishInventoryResult* result = nullptr;
    EXPECT_EQ(reader->Inventory(&result), 0xE000);
    const std::string path = PackagePath();
    EXPECT_EQ(update->InstallPackage(path.c_str(), nullptr), 0xE000);
    // Neither the factories nor the failed calls open a channel on their own; the device saw no
    // request.
    EXPECT_TRUE(controller.device.Requests().empty());
}
