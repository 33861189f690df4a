// The update-service query: which URIs the controller's update service
// names, for both controller kinds, and how many requests it takes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ZEPImplRedfishServiceInfo.h"
#include "redfish/reading_support.h"
#include "simbmc/controller.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

using reading::LogLinesWith;
using reading::Session;

// Sets the controller kind of a query object, as the controller-kind query
// of a token-authenticated connection would.
class ZEPServiceInfoTestAccess {
public:
    // Has to be called before the first getter, because the kind decides which members of the
    // service's answer are read.
    static void SetKind(ZEPImplRedfishServiceInfo& info, ZEP_BMC_TYPES kind)
    {
        info.m_bmcType = kind;
    }
    static ZEP_BMC_TYPES Kind(const ZEPImplRedfishServiceInfo& info) { return info.m_bmcType; }
};

namespace {

const std::string kService = "/redfish/v1/UpdateService";

// Constructs the query directly instead of through the factory, then overwrites the kind the
// constructor chose. The kind is independent of the simulated server's kind, so a test can read
// one controller's answer in the manner of the other.
std::unique_ptr<ZEPImplRedfishServiceInfo> MakeQuery(const ZEPRedfishConnection& connection,
                                                     ZEP_BMC_TYPES kind = ZEP_BMC_KMOTE)
{
    std::unique_ptr<ZEPImplRedfishServiceInfo> info(
        new ZEPImplRedfishServiceInfo(REDFISH_V1_UPDATESERVICE_ROOT_URL, connection));
    ZEPServiceInfoTestAccess::SetKind(*info, kind);
    return info;
}

}  // namespace

TEST(ServiceInfo, ConstantAndFactoryFunction)
{
    EXPECT_STREQ(REDFISH_V1_UPDATESERVICE_ROOT_URL, "/redfish/v1/UpdateService");
    EXPECT_STREQ(ZEPImplRedfishServiceInfo::EMPTY_URL, "");

    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    std::unique_ptr<IZEPRedfishServiceInfo> info(createRedfishServiceInfoIF(session.connection));
    ASSERT_NE(info, nullptr);
    // The factory returns the interface, but the kind can be read from the implementation class
    // alone, hence the cast and the fatal check before it is dereferenced.
    auto* impl = dynamic_cast<ZEPImplRedfishServiceInfo*>(info.get());
    ASSERT_NE(impl, nullptr);
    // Basic authentication: the kMOTE controller, and no request is made.
    EXPECT_EQ(ZEPServiceInfoTestAccess::Kind(*impl), ZEP_BMC_KMOTE);
    // Creating the object is free of traffic; the first getter below makes the one read.
    EXPECT_EQ(bmc.RequestCount(), 0u);
    EXPECT_EQ(info->GetInventoryURL(), simbmc::kInventoryPath);
    ASSERT_EQ(bmc.RequestCount(), 1u);
    EXPECT_EQ(bmc.Requests()[0].method, "GET");
    EXPECT_EQ(bmc.Requests()[0].path, kService);
    EXPECT_EQ(bmc.Requests()[0].authScheme, "basic");
    EXPECT_FALSE(bmc.Requests()[0].HasHeader("Content-Type"));
}

TEST(ServiceInfo, KmoteAnswerGivesAllThreeURIsInOneRead)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.SetServiceEnabled("true");
    auto info = MakeQuery(session.connection);

    EXPECT_EQ(info->GetInventoryURL(), simbmc::kInventoryPath);
    EXPECT_EQ(info->GetUploadURL(), simbmc::kInventoryPath);
    EXPECT_EQ(info->GetInstallURL(), simbmc::kInstallPath);
    // The first getter's read filled all three URIs.
    EXPECT_EQ(bmc.Count("GET", kService), 1u);  // the later getters send nothing
    EXPECT_TRUE(info->IsServiceEnabled());
    EXPECT_TRUE(info->IsServiceEnabled());
    EXPECT_EQ(bmc.Count("GET", kService), 3u);  // a read on every call
    // One status line and one return code line for each of the three reads: one from the getters
    // and two from the enabled queries.
    EXPECT_EQ(LogLinesWith("HTTP Status: 200").size(), 3u);
    EXPECT_EQ(LogLinesWith("Ret code = 0").size(), 3u);
}

TEST(ServiceInfo, ServiceEnabledOnlyForTheExactTextTrue)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    auto info = MakeQuery(session.connection);
    // The first item is pasted as raw JSON, so true is a boolean and "\"true\"" a string; both
    // count as enabled. Another letter case, a trailing blank, a number or null does not.
    const std::pair<const char*, bool> cases[] = {
        {"true", true},      {"\"true\"", true},   {"\"True\"", false},
        {"\"TRUE\"", false}, {"1", false},         {"false", false},
        {"null", false},     {"\"true \"", false}, {"", false},  // member left out
    };
    for (const auto& c : cases) {
        // A read that yields nothing usable keeps the old flag, so each case starts from true: a
        // false result then shows that this very answer cleared it. That includes the last case,
        // where the member is absent.
        bmc.SetServiceEnabled("true");
        ASSERT_TRUE(info->IsServiceEnabled());  // starts from true each time
        bmc.SetServiceEnabled(c.first);
        EXPECT_EQ(info->IsServiceEnabled(), c.second) << c.first;
    }
}

TEST(ServiceInfo, FirstOemActionWinsWhateverItsName)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    // Zeta is listed before Alpha, so picking by sorted name would return the second target; the
    // order in the document decides.
    bmc.SetInstallActions(
        {{"#Zeta.Install", "/redfish/v1/first"}, {"#Alpha.Install", "/redfish/v1/second"}});
    auto info = MakeQuery(session.connection);
    EXPECT_EQ(info->GetInstallURL(), "/redfish/v1/first");
}

TEST(ServiceInfo, MemberNamesMatchWithoutRegardToCase)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    // The usual spelling is removed before the odd one is added, otherwise the getter could find
    // the normal member and the test would prove nothing.
    bmc.Omit(kService, "FirmwareInventory");
    bmc.Override(kService, "firmwareINVENTORY", "{\"@ODATA.ID\": \"/redfish/v1/Inv\"}");
    bmc.Omit(kService, "Actions");
    bmc.Override(kService, "actions", "{\"OEM\": {\"x\": {\"TARGET\": \"/redfish/v1/Go\"}}}");
    bmc.Omit(kService, "ServiceEnabled");
    bmc.Override(kService, "serviceenabled", "true");
    auto info = MakeQuery(session.connection);
    EXPECT_EQ(info->GetInventoryURL(), "/redfish/v1/Inv");
    EXPECT_EQ(info->GetInstallURL(), "/redfish/v1/Go");
    EXPECT_TRUE(info->IsServiceEnabled());
}

TEST(ServiceInfo, ContainerWithoutItsMemberEmptiesTheURI)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    auto info = MakeQuery(session.connection);
    ASSERT_EQ(info->GetInstallURL(), simbmc::kInstallPath);  // all three known now

    bmc.Override(kService, "FirmwareInventory", "{}");
    // The first action has no target and the second has one. The expected empty install URI shows
    // that the search stops at the first action and does not move on to "/y".
    bmc.Override(kService, "Actions/Oem",
                 "{\"#First\": {\"uri\": \"/x\"}, \"#B\": {\"target\": \"/y\"}}");
    // Called for its read and not for its result: getters whose URI is already known send nothing,
    // so this is the way to make the object see the changed answer.
    info->IsServiceEnabled();
    EXPECT_EQ(info->GetInventoryURL(), "");  // emptied, so read again
    EXPECT_EQ(info->GetUploadURL(), "");
    EXPECT_EQ(info->GetInstallURL(), "");
    // One read by the first getter, one by the enabled query, and one by each of the three getters
    // that found their URI empty: 1 + 1 + 3 = 5.
    EXPECT_EQ(bmc.Count("GET", kService), 5u);
}

TEST(ServiceInfo, MissingContainersKeepWhatWasLearned)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    auto info = MakeQuery(session.connection);
    ASSERT_EQ(info->GetInventoryURL(), simbmc::kInventoryPath);

    // Here the container itself is gone, which leaves the learned URI alone; a container that is
    // present without its member would empty it.
    bmc.Omit(kService, "FirmwareInventory");
    bmc.SetInstallActions({});  // "Oem" without a member
    info->IsServiceEnabled();
    EXPECT_EQ(info->GetInventoryURL(), simbmc::kInventoryPath);
    EXPECT_EQ(info->GetInstallURL(), simbmc::kInstallPath);
    bmc.Omit(kService, "Actions");
    info->IsServiceEnabled();
    EXPECT_EQ(info->GetInstallURL(), simbmc::kInstallPath);
    // The first getter and the two enabled queries each read once; the later getters are served
    // from what was kept.
    EXPECT_EQ(bmc.Count("GET", kService), 3u);
}

TEST(ServiceInfo, UnusableAnswersChangeNothing)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.SetServiceEnabled("true");
    auto info = MakeQuery(session.connection);
    ASSERT_TRUE(info->IsServiceEnabled());

    bmc.Answer("GET", kService, simbmc::Response::Text("this is not JSON"));
    EXPECT_TRUE(info->IsServiceEnabled());
    bmc.Answer("GET", kService, simbmc::Response::Error(503));
    EXPECT_TRUE(info->IsServiceEnabled());
    // 57847 is 0xE000 plus the HTTP status 503. The unparsable answer before it did not produce
    // this line, so the count is one.
    EXPECT_EQ(LogLinesWith("Ret code = 57847").size(), 1u);  // 0xE1F7
    // Removes the scripted answers so that the service description is served again; the false that
    // follows shows that the flag was kept by the bad answers and is not stuck.
    bmc.ClearScripts();
    bmc.SetServiceEnabled("false");
    EXPECT_FALSE(info->IsServiceEnabled());
}

TEST(ServiceInfo, FailedReadLeavesURIsEmptyAndEachGetterReadsAgain)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.Fault(kService, 404);
    auto info = MakeQuery(session.connection);
    EXPECT_EQ(info->GetInventoryURL(), "");
    EXPECT_EQ(bmc.Count("GET", kService), 1u);
    EXPECT_EQ(info->GetInventoryURL(), "");
    EXPECT_EQ(info->GetUploadURL(), "");
    EXPECT_EQ(info->GetInstallURL(), "");
    // An empty URI is not remembered as an answer, so all four getter calls read again, the
    // repeated inventory call included.
    EXPECT_EQ(bmc.Count("GET", kService), 4u);
    EXPECT_EQ(LogLinesWith("Ret code = 57748").size(), 4u);  // 0xE194
    EXPECT_TRUE(LogLinesWith("HTTP Status").empty());
    // Placed after the log counts because this call makes a read of its own, which would add a
    // fifth line. The flag has never been set, so it is still false.
    EXPECT_FALSE(info->IsServiceEnabled());
}

TEST(ServiceInfo, EmptyHostSendsNothing)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    // Cleared before the query is built from this connection.
    session.connection.socket.host.clear();
    auto info = MakeQuery(session.connection);
    EXPECT_EQ(info->GetInventoryURL(), "");
    EXPECT_FALSE(info->IsServiceEnabled());
    EXPECT_EQ(bmc.RequestCount(), 0u);
    // One line for each of the two calls; no return code is logged since no request was attempted.
    EXPECT_EQ(LogLinesWith("IP Address Invalid").size(), 2u);
    EXPECT_TRUE(LogLinesWith("Ret code").empty());
}

TEST(ServiceInfo, OpenBmcAnswerNamesThePushURI)
{
    simbmc::Controller bmc(simbmc::Kind::OpenBmc);
    Session session(bmc);
    bmc.SetPushUri("/redfish/v1/UpdateService/update");
    bmc.SetServiceEnabled("true");
    // An OEM action in a kind-2 answer is not the install target.
    bmc.Override(kService, "Actions/Oem", "{\"#A\": {\"target\": \"/redfish/v1/oem\"}}");
    auto info = MakeQuery(session.connection, ZEP_BMC_OPENBMC);
    EXPECT_EQ(info->GetInstallURL(), "/redfish/v1/UpdateService/update");
    EXPECT_EQ(info->GetInventoryURL(), simbmc::kInventoryPath);
    EXPECT_EQ(info->GetUploadURL(), simbmc::kInventoryPath);
    // As with the other kind, a single read fills all three URIs.
    EXPECT_EQ(bmc.Count("GET", kService), 1u);
    // The kind-2 read leaves the flag as it stood.
    EXPECT_FALSE(info->IsServiceEnabled());
}

TEST(ServiceInfo, OpenBmcAnswerWithoutPushURIEmptiesTheInstallURI)
{
    simbmc::Controller bmc(simbmc::Kind::OpenBmc);
    Session session(bmc);
    auto info = MakeQuery(session.connection, ZEP_BMC_OPENBMC);
    ASSERT_EQ(info->GetInstallURL(), simbmc::kUpdateServicePath);  // the default push URI

    bmc.SetPushUri("");
    // Forces a fresh read, which replaces the install URI learned above with an empty one.
    info->IsServiceEnabled();
    EXPECT_EQ(info->GetInventoryURL(), simbmc::kInventoryPath);  // still known
    EXPECT_EQ(info->GetInstallURL(), "");
    // The first getter, the enabled query and the install getter that found its URI empty; the
    // inventory getter used the stored value.
    EXPECT_EQ(bmc.Count("GET", kService), 3u);

    // The same answer read as kind 1 names no install target.
    auto kmote = MakeQuery(session.connection, ZEP_BMC_KMOTE);
    EXPECT_EQ(kmote->GetInstallURL(), "");
}

// Requests go to "https://" + host + URI: a URI that is no absolute path
// could send them (and the credentials) elsewhere, so it counts as missing.
TEST(ServiceInfo, URIsThatAreNoResourcePathCountAsMissing)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.Override(kService, "FirmwareInventory/@odata.id", "\"@[::1]/redfish/v1/inv\"");
    bmc.SetInstallActions({{"#Install", "https://elsewhere.example/install"}});
    auto info = MakeQuery(session.connection);
    EXPECT_EQ(info->GetInventoryURL(), "");
    EXPECT_EQ(info->GetUploadURL(), "");
    EXPECT_EQ(info->GetInstallURL(), "");
    // Three lines, because a rejected URI is stored as empty and each of the three getters
    // therefore reads and rejects it again. Both bad members are seen in each read, so the target
    // line below also appears three times.
    EXPECT_EQ(LogLinesWith("Ignoring @odata.id that is not a resource path: @[::1]/redfish/v1/inv")
                  .size(),
              3u);
    EXPECT_EQ(LogLinesWith("Ignoring target that is not a resource path").size(), 3u);
}

TEST(ServiceInfo, PushURIThatIsNoResourcePathCountsAsMissing)
{
    simbmc::Controller openBmc(simbmc::Kind::OpenBmc);
    Session session(openBmc);
    openBmc.SetPushUri("redfish/v1/relative");
    auto push = MakeQuery(session.connection, ZEP_BMC_OPENBMC);
    EXPECT_EQ(push->GetInstallURL(), "");
    // Rejecting the push URI does not affect the other URIs of the same answer.
    EXPECT_EQ(push->GetInventoryURL(), simbmc::kInventoryPath);
}
