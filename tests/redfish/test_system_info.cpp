// System information (system identifier, controller firmware version, QV
// service status), its factory and the QV readiness wait, against the
// simulated kMOTE controller.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ZEPImplRedfishSystemInfo.h"
#include "redfish/reading_support.h"
#include "simbmc/controller.h"
#include "simhost.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

using reading::LogLinesWith;
using reading::Session;

namespace {

// Hands the caller ownership of the object that the factory writes to raw. The result code is
// checked with EXPECT because ASSERT can only return from a void function, so after a failed call
// raw stays null and the caller gets an empty pointer.
std::unique_ptr<IZEPRedfishSystemInfo> MakeSystemInfo(const ZEPRedfishConnection& connection)
{
    IZEPRedfishSystemInfo* raw = nullptr;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishSystemInfoIF(connection, &raw), 0);
    return std::unique_ptr<IZEPRedfishSystemInfo>(raw);
}

std::string SystemIdRead(IZEPRedfishSystemInfo& info, int* rc)
{
    IZEPRedfishQVAttributeInfo* raw = nullptr;
    *rc = info.GetQVAttributeInfo(&raw);
    std::unique_ptr<IZEPRedfishQVAttributeInfo> attr(raw);
    if (!attr) return "<none>";
    EXPECT_EQ(attr->GetQVServiceStatus(), "");
    return attr->GetSystemID();
}

}  // namespace

// ---- factory -----------------------------------------------------------------

TEST(SystemInfoFactory, NotInitializedIsReportedFirstAndLogged)
{
    // Only the logger is started, not the library, so the factory can write its result line while
    // it still refuses the call as not initialized.
    CLogger::GetInstance()->Initialize(reading::LogPath());
    ZEPRedfishConnection connection{};
    // An invented address that is compared but never dereferenced. A null start value could not
    // show whether the factory wrote null or left the pointer alone.
    IZEPRedfishSystemInfo* sentinel = reinterpret_cast<IZEPRedfishSystemInfo*>(0x10);
    IZEPRedfishSystemInfo* out = sentinel;
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishSystemInfoIF(connection, &out), 0xE00A);
    EXPECT_EQ(out, sentinel);
    // A null out-pointer still gives 0xE00A rather than 0xE00B, so the initialization check comes
    // before the argument check.
    EXPECT_EQ(API_ZEP_REDFISH::CreateRedfishSystemInfoIF(connection, nullptr), 0xE00A);
    EXPECT_EQ(LogLinesWith("CreateRedfishSystemInfoIF Ret Code = 57354").size(), 2u);
}

TEST(SystemInfoFactory, RefusesBadArgumentsAndLogsEachResult)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    struct Case {
        const char* name;
        std::function<void(ZEPRedfishConnection&)> change;
        bool nullOut;
    };
    const Case cases[] = {
        {"null out", [](ZEPRedfishConnection&) {}, true},
        {"empty host", [](ZEPRedfishConnection& c) { c.socket.host.clear(); }, false},
        {"null method", [](ZEPRedfishConnection& c) { c.authentication.method = nullptr; }, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the working connection, so a host cleared by one
        // row cannot be the cause of the refusal in the next.
        ZEPRedfishConnection connection = session.connection;
        c.change(connection);
        IZEPRedfishSystemInfo* sentinel = reinterpret_cast<IZEPRedfishSystemInfo*>(0x20);
        IZEPRedfishSystemInfo* out = sentinel;
        EXPECT_EQ(
            API_ZEP_REDFISH::CreateRedfishSystemInfoIF(connection, c.nullOut ? nullptr : &out),
            0xE00B)
            << c.name;
        EXPECT_EQ(out, sentinel) << c.name;
    }
    EXPECT_EQ(LogLinesWith("CreateRedfishSystemInfoIF Ret Code = 57355").size(), 3u);

    auto info = MakeSystemInfo(session.connection);
    EXPECT_NE(info, nullptr);
    EXPECT_EQ(LogLinesWith("CreateRedfishSystemInfoIF Ret Code = 0").size(), 1u);
    EXPECT_EQ(bmc.RequestCount(), 0u);  // the factory sends nothing
}

TEST(SystemInfoFactory, IPv6LiteralIsReachedWhateverTheFamilySays)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    if (!bmc.HasIpv6()) GTEST_SKIP() << "no ::1 on this machine";
    Session session(bmc);
    // The host is an IPv6 literal while the family stays at a fixed 2. The request must arrive
    // over IPv6 all the same, so the literal decides.
    session.connection.socket.host = "::1";
    session.connection.socket.addressFamily = 2;
    auto info = MakeSystemInfo(session.connection);
    IZEPRedfishkMOTEInfo* raw = nullptr;
    ASSERT_EQ(info->GetkMOTEInfo(&raw), 0);
    std::unique_ptr<IZEPRedfishkMOTEInfo> version(raw);
    ASSERT_EQ(bmc.RequestCount(), 1u);
    EXPECT_TRUE(bmc.Requests()[0].ipv6);
}

// ---- the three queries -------------------------------------------------------

TEST(SystemInfoQueries, SystemIdentifierConversions)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    auto info = MakeSystemInfo(session.connection);
    const std::string id = "Oem/Zarn/ZarnSystem/SystemID";
    struct Case {
        std::function<void()> setUp;
        std::string expected;
    };
    // Numbers, and digits given as a string, become lower-case hexadecimal padded with zeros to at
    // least four digits: 1234 is 0x4d2 and reads "04d2", while 1193046 is 0x123456 and keeps all
    // six digits. A null or missing SystemID counts as 0 and reads "0000". When a parent object is
    // missing the identifier is empty, yet the query still returns 0 and an object.
    const Case cases[] = {
        {[&] { bmc.SetSystemId("1234"); }, "04d2"},
        {[&] { bmc.SetSystemId("255"); }, "00ff"},
        {[&] { bmc.SetSystemId("\"42\""); }, "002a"},
        {[&] { bmc.SetSystemId("1193046"); }, "123456"},
        {[&] { bmc.SetSystemId("null"); }, "0000"},
        {[&] { bmc.Omit(simbmc::kSystemPath, id); }, "0000"},
        {[&] { bmc.Omit(simbmc::kSystemPath, "Oem/Zarn/ZarnSystem"); }, ""},
        {[&] { bmc.Omit(simbmc::kSystemPath, "Oem/Zarn"); }, ""},
        {[&] { bmc.Omit(simbmc::kSystemPath, "Oem"); }, ""},
        // Member names match without regard to case.
        {[&] {
             // The regular member is removed first, so that only the differently cased names are
             // left to match. The value 16 is 0x10 and reads "0010".
             bmc.Omit(simbmc::kSystemPath, "Oem");
             bmc.Override(simbmc::kSystemPath, "oem",
                          "{\"ZARN\":{\"zarnsystem\":{\"systemid\":16}}}");
         },
         "0010"},
    };
    for (const Case& c : cases) {
        // All rows share one controller, so the edits of the previous row are dropped before the
        // next ones are made.
        bmc.ClearEdits();
        c.setUp();
        int rc = -1;
        EXPECT_EQ(SystemIdRead(*info, &rc), c.expected) << c.expected;
        EXPECT_EQ(rc, 0);
    }
    for (const simbmc::Request& r : bmc.Requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, "/redfish/v1/Systems/System.Embedded.1");
    }
}

TEST(SystemInfoQueries, FirmwareVersionAndQVStatusAreRead)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.SetFirmwareVersion("7.20.10.50");
    bmc.SetQvStatus({"Busy"});
    auto info = MakeSystemInfo(session.connection);

    IZEPRedfishkMOTEInfo* rawVersion = nullptr;
    ASSERT_EQ(info->GetkMOTEInfo(&rawVersion), 0);
    std::unique_ptr<IZEPRedfishkMOTEInfo> version(rawVersion);
    EXPECT_EQ(version->GetFirmwareVersion(), "7.20.10.50");

    IZEPRedfishQVAttributeInfo* rawStatus = nullptr;
    ASSERT_EQ(info->GetQVServiceInfo(&rawStatus), 0);
    std::unique_ptr<IZEPRedfishQVAttributeInfo> status(rawStatus);
    EXPECT_EQ(status->GetQVServiceStatus(), "Busy");
    // Both QV queries return the same type, but each fills one half: the service query leaves the
    // system identifier empty, as the system query leaves the status empty.
    EXPECT_EQ(status->GetSystemID(), "");

    // JSON lacking the members gives objects with empty texts.
    bmc.Omit(simbmc::kManagerPath, "FirmwareVersion");
    bmc.Omit(simbmc::kQvStatusPath, "QVStatus");
    ASSERT_EQ(info->GetkMOTEInfo(&rawVersion), 0);
    version.reset(rawVersion);
    EXPECT_EQ(version->GetFirmwareVersion(), "");
    ASSERT_EQ(info->GetQVServiceInfo(&rawStatus), 0);
    status.reset(rawStatus);
    EXPECT_EQ(status->GetQVServiceStatus(), "");

    // Two calls of each query make two requests per path: the object keeps no earlier answer, so a
    // repeated query asks the controller again.
    EXPECT_EQ(bmc.Count("GET", simbmc::kManagerPath), 2u);
    EXPECT_EQ(bmc.Count("POST", simbmc::kQvStatusPath), 2u);
    EXPECT_EQ(LogLinesWith("HTTP Status: 200").size(), 4u);
    EXPECT_EQ(LogLinesWith("Ret code = 0").size(), 4u);
}

TEST(SystemInfoQueries, QVStatusRequestIsAnEmptyJsonObjectWithOnlyContentType)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    auto info = MakeSystemInfo(session.connection);
    IZEPRedfishQVAttributeInfo* raw = nullptr;
    ASSERT_EQ(info->GetQVServiceInfo(&raw), 0);
    delete raw;

    ASSERT_EQ(bmc.RequestCount(), 1u);
    const simbmc::Request r = bmc.Requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, REDFISH_V1_QV_SERVICE_URL);
    EXPECT_EQ(r.Body(), "{\n}");
    EXPECT_EQ(r.HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.authScheme, "basic");
    EXPECT_TRUE(r.authorized);
    // Besides what libcurl sends for every POST, the library adds nothing.
    for (const std::string& name : r.HeaderNames()) {
        const bool expected = name == "Host" || name == "Authorization" || name == "Accept" ||
                              name == "Content-Length" || name == "Content-Type";
        EXPECT_TRUE(expected) << name;
    }
    // GETs carry no Content-Type.
    IZEPRedfishkMOTEInfo* version = nullptr;
    ASSERT_EQ(info->GetkMOTEInfo(&version), 0);
    delete version;
    EXPECT_FALSE(bmc.Requests()[1].HasHeader("Content-Type"));
}

// How each query reports a failed answer, and what it does to the caller's
// pointer: only a 2xx answer that is not JSON writes it (null).
TEST(SystemInfoQueries, FailedAnswersOfEachQuery)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    auto info = MakeSystemInfo(session.connection);

    // The three queries return two different interface types. Passing the out-pointer as void**
    // lets one loop run them all, with each lambda casting it back to the type its query expects.
    struct Query {
        const char* name;
        const char* method;
        const char* path;
        std::function<int(void** out)> run;
    };
    IZEPRedfishSystemInfo* s = info.get();
    const Query queries[] = {
        {"system", "GET", simbmc::kSystemPath,
         [s](void** out) {
             return s->GetQVAttributeInfo(reinterpret_cast<IZEPRedfishQVAttributeInfo**>(out));
         }},
        {"qv", "POST", simbmc::kQvStatusPath,
         [s](void** out) {
             return s->GetQVServiceInfo(reinterpret_cast<IZEPRedfishQVAttributeInfo**>(out));
         }},
        {"manager", "GET", simbmc::kManagerPath,
         [s](void** out) {
             return s->GetkMOTEInfo(reinterpret_cast<IZEPRedfishkMOTEInfo**>(out));
         }},
    };
    struct Fault {
        simbmc::Response answer;
        int rc;
        bool setsNull;
    };
    // An HTTP error status is added to 0xE000: 404 is 0x194 and gives 0xE194, 503 is 0x1F7 and
    // gives 0xE1F7. A transport failure adds libcurl's code to 0xC000, so code 52, 0x34, gives
    // 0xC034. An answer that arrives with 200 but cannot be parsed, an empty body included, gives
    // 0xE006.
    const Fault faults[] = {
        {simbmc::Response::Error(404), 0xE194, false},
        {simbmc::Response::Error(503), 0xE1F7, false},
        {simbmc::Response::Error(401), 0xE191, false},
        {simbmc::Response::Text("<html>not json</html>"), 0xE006, true},
        {simbmc::Response::Json(""), 0xE006, true},
        {simbmc::Response::Drop(), 0xC034, false},  // empty reply from server
    };
    void* const sentinel = reinterpret_cast<void*>(0x40);
    for (const Query& q : queries) {
        for (const Fault& f : faults) {
            bmc.Answer(q.method, q.path, f.answer);
            // The pointer is set again for every fault, because a null written by an earlier one
            // would hide whether this one wrote anything.
            void* out = sentinel;
            EXPECT_EQ(q.run(&out), f.rc) << q.name << " " << f.rc;
            EXPECT_EQ(out, f.setsNull ? nullptr : sentinel) << q.name << " " << f.rc;
        }
        bmc.ClearScripts();
    }
    EXPECT_EQ(LogLinesWith("Ret code = 57350").size(), 6u);  // 0xE006
    EXPECT_EQ(LogLinesWith("Ret code = 57748").size(), 3u);  // 0xE194
    // The status line is written for the 2xx answers only, those that were
    // not JSON included.
    EXPECT_EQ(LogLinesWith("HTTP Status: ").size(), 6u);
    EXPECT_EQ(LogLinesWith("HTTP Status: 200").size(), 6u);
}

// Nothing is sent when the answer could not be handed out (null out-pointer)
// or when the object has no controller host.
TEST(SystemInfoQueries, NullOutPointerOrEmptyHostSendsNothing)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    auto info = MakeSystemInfo(session.connection);
    EXPECT_EQ(info->GetQVAttributeInfo(nullptr), 0xE00B);
    EXPECT_EQ(info->GetQVServiceInfo(nullptr), 0xE00B);
    EXPECT_EQ(info->GetkMOTEInfo(nullptr), 0xE00B);

    ZEPRedfishConnection noHost = session.connection;
    noHost.socket.host.clear();
    // The implementation class is built directly, because the factory already refuses an empty
    // host with 0xE00B and would hand out no object to query.
    ZEPImplRedfishSystemInfo empty(noHost);
    IZEPRedfishQVAttributeInfo* const attrSentinel =
        reinterpret_cast<IZEPRedfishQVAttributeInfo*>(0x70);
    IZEPRedfishQVAttributeInfo* attr = attrSentinel;
    EXPECT_EQ(empty.GetQVAttributeInfo(&attr), 0xE000);
    EXPECT_EQ(attr, attrSentinel);
    EXPECT_EQ(empty.GetQVServiceInfo(&attr), 0xE000);
    EXPECT_EQ(attr, attrSentinel);
    IZEPRedfishkMOTEInfo* const versionSentinel = reinterpret_cast<IZEPRedfishkMOTEInfo*>(0x78);
    IZEPRedfishkMOTEInfo* version = versionSentinel;
    EXPECT_EQ(empty.GetkMOTEInfo(&version), 0xE000);
    EXPECT_EQ(version, versionSentinel);

    EXPECT_EQ(bmc.RequestCount(), 0u);
    // The "Ret code" line belongs to calls that sent a request; these six early returns write
    // none.
    EXPECT_TRUE(LogLinesWith("Ret code").empty());
}

TEST(SystemInfoQueries, WrongCredentialsGiveUnauthorized)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc, "root", "wrong");
    auto info = MakeSystemInfo(session.connection);
    IZEPRedfishkMOTEInfo* sentinel = reinterpret_cast<IZEPRedfishkMOTEInfo*>(0x50);
    IZEPRedfishkMOTEInfo* out = sentinel;
    EXPECT_EQ(info->GetkMOTEInfo(&out), 0xE191);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(simhost::ReadFile(reading::LogPath()).find("wrong"), std::string::npos);
}

TEST(SystemInfoQueries, UnreachableControllerGivesTheTransportCode)
{
    int port = 0;
    {
        // This controller lives only to supply a port number. It is destroyed at the end of the
        // block, so that the connection to its port below is refused.
        simbmc::Controller gone(simbmc::Kind::Kmote);
        port = gone.Port();
    }
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    session.connection.socket.port = port;
    auto info = MakeSystemInfo(session.connection);
    IZEPRedfishQVAttributeInfo* sentinel = reinterpret_cast<IZEPRedfishQVAttributeInfo*>(0x60);
    IZEPRedfishQVAttributeInfo* out = sentinel;
    // libcurl's code for a failed connection is 7, and 0xC000 plus 7 is 0xC007, or 49159 as the
    // log writes it.
    EXPECT_EQ(info->GetQVAttributeInfo(&out), 0xC007);  // connection refused
    EXPECT_EQ(out, sentinel);
    EXPECT_TRUE(LogLinesWith("HTTP Status").empty());
    EXPECT_EQ(LogLinesWith("Ret code = 49159").size(), 1u);
}

TEST(SystemInfoQueries, ResultsOutliveTheServiceAndTheLibrary)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    // Declared outside the block so that the results outlive the service object and the session,
    // which are destroyed at its end.
    std::unique_ptr<IZEPRedfishQVAttributeInfo> attr;
    std::unique_ptr<IZEPRedfishkMOTEInfo> version;
    {
        Session session(bmc);
        bmc.SetSystemId("255");
        bmc.SetFirmwareVersion("1.2.3");
        auto info = MakeSystemInfo(session.connection);
        IZEPRedfishQVAttributeInfo* a = nullptr;
        IZEPRedfishkMOTEInfo* v = nullptr;
        ASSERT_EQ(info->GetQVAttributeInfo(&a), 0);
        attr.reset(a);
        ASSERT_EQ(info->GetkMOTEInfo(&v), 0);
        version.reset(v);
    }
    // The texts are read only after Finalize, so they must live in the result objects themselves,
    // not in the service or the library.
    EXPECT_EQ(API_ZEP_REDFISH::Finalize(), 0);
    EXPECT_EQ(attr->GetSystemID(), "00ff");
    EXPECT_EQ(version->GetFirmwareVersion(), "1.2.3");
}

// ---- the QV readiness wait ---------------------------------------------------

namespace {

struct WaitRun {
    int rc;
    size_t reads;
    double slept;
    std::vector<double> sleeps;
};

// Runs one wait on an implementation object of its own. The connection comes by value, so
// attaching options does not change the caller's session; a null options pointer stands for a
// connection without an option record.
WaitRun RunWait(simbmc::Controller& bmc, ZEPRedfishConnection connection,
                ZEPRedfishUpdateOptions* options)
{
    connection.options = options;
    ZEPImplRedfishSystemInfo info(connection);
    // The simulated clock is set back first, so that slept and sleeps cover this wait alone.
    simhost::ResetClock();
    WaitRun run;
    run.rc = info.waitTillQVReadyToPerformJob();
    // Counts every status request since the controller's record was last cleared, not just those
    // of this wait. A test that compares the reads of two waits on one controller has to clear the
    // record between them.
    run.reads = bmc.Count("POST", simbmc::kQvStatusPath);
    run.slept = simhost::SleptSeconds();
    run.sleeps = simhost::Sleeps();
    return run;
}

}  // namespace

TEST(QVReadinessWait, ReadyAtOnceEndsWithoutSleeping)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    ZEPRedfishUpdateOptions options = reading::DefaultOptions();
    options.waitForQVReady = true;
    const WaitRun run = RunWait(bmc, session.connection, &options);
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.reads, 1u);
    EXPECT_EQ(run.slept, 0.0);
    EXPECT_EQ(LogLinesWith("QV is ready to : Ready").size(), 1u);
}

TEST(QVReadinessWait, NoRecordOrFlagFalseSendsNothing)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    // With this status a wait that did start would poll and sleep, so zero requests prove that it
    // was skipped.
    bmc.SetQvStatus({"Busy"});
    const WaitRun noRecord = RunWait(bmc, session.connection, nullptr);
    EXPECT_EQ(noRecord.rc, 0);
    ZEPRedfishUpdateOptions options = reading::DefaultOptions();  // flag false
    const WaitRun flagFalse = RunWait(bmc, session.connection, &options);
    EXPECT_EQ(flagFalse.rc, 0);
    EXPECT_EQ(bmc.RequestCount(), 0u);
    EXPECT_EQ(simhost::SleptSeconds(), 0.0);
    EXPECT_EQ(LogLinesWith("QV Ready object is NULL").size(), 1u);
    EXPECT_EQ(LogLinesWith("QV Ready check is false.").size(), 1u);
}

TEST(QVReadinessWait, ReadsUntilReadyOrGivesUpAfterTheMaximum)
{
    struct Case {
        const char* name;
        std::vector<std::string> statuses;
        int maxWait;
        int interval;
        int rc;
        size_t reads;
        double slept;
    };
    // After each read that is not ready the wait sleeps one interval, adds it to the time waited,
    // and gives up once that sum exceeds the maximum. With 60 and 30 the sums are 30, 60 and 90:
    // 60 is not above the maximum, so a third read follows, and 90 ends the wait. A wait that
    // gives up has thus slept past its maximum, and even a maximum of 0 or below allows one read.
    const Case cases[] = {
        // The default record: read at 0, 30, ..., 300 s, give up after 330 s.
        {"never ready", {"NotReady"}, 300, 30, 0xE000, 11, 330},
        // The comparison is exact.
        {"lower case", {"ready"}, 300, 30, 0xE000, 11, 330},
        {"padded", {" Ready"}, 300, 30, 0xE000, 11, 330},
        {"ready third", {"Busy", "Busy", "Ready"}, 300, 30, 0, 3, 60},
        {"max wait 0", {"Busy"}, 0, 30, 0xE000, 1, 30},
        // A time waited equal to the maximum does not end the wait.
        {"equal to max", {"Busy"}, 60, 30, 0xE000, 3, 90},
        {"ready on last read", {"Busy", "Busy", "Ready"}, 60, 30, 0, 3, 60},
        {"negative max", {"Busy"}, -5, 10, 0xE000, 1, 10},
    };
    for (const Case& c : cases) {
        simbmc::Controller bmc(simbmc::Kind::Kmote);
        Session session(bmc);
        bmc.SetQvStatus(c.statuses);
        ZEPRedfishUpdateOptions options = reading::DefaultOptions();
        options.waitForQVReady = true;
        options.qvMaxWaitSeconds = c.maxWait;
        options.qvPollIntervalSeconds = c.interval;
        const WaitRun run = RunWait(bmc, session.connection, &options);
        EXPECT_EQ(run.rc, c.rc) << c.name;
        EXPECT_EQ(run.reads, c.reads) << c.name;
        EXPECT_EQ(run.slept, c.slept) << c.name;
        // A wait that gives up sleeps after each read, its last included; a successful one skips
        // the sleep after the ready read. Three reads thus mean three sleeps on failure and two on
        // success.
        EXPECT_EQ(run.sleeps, std::vector<double>(run.reads - (c.rc == 0 ? 1 : 0), c.interval))
            << c.name;
        API_ZEP_REDFISH::Finalize();
    }
}

TEST(QVReadinessWait, LogsEachRoundWithTimeWaitedAndMaximum)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.SetQvStatus({"Busy", "Ready"});
    ZEPRedfishUpdateOptions options = reading::DefaultOptions();
    options.waitForQVReady = true;
    options.qvMaxWaitSeconds = 100;
    options.qvPollIntervalSeconds = 25;
    EXPECT_EQ(RunWait(bmc, session.connection, &options).rc, 0);
    // The text is matched letter for letter, its odd wording included, so changing the log message
    // means changing this line. One round that is not ready, with 25 s slept, writes it once.
    EXPECT_EQ(LogLinesWith("QV is not ready. Waiting for 25 havingwith max wait time 100").size(),
              1u);
    EXPECT_EQ(LogLinesWith("QV is ready to : Ready").size(), 1u);
}

// A status read that fails yields no status object: the wait takes it as
// "not ready", sleeps, and reads again.
TEST(QVReadinessWait, FailedStatusReadsCountAsNotReady)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.SetQvStatus({"Ready"});
    // An error status, an unparseable body and a dropped connection come first; the last entry
    // lets the controller answer from its own state, which is "Ready" as set above.
    bmc.Script("POST", simbmc::kQvStatusPath,
               {simbmc::Response::Error(503), simbmc::Response::Text("not json"),
                simbmc::Response::Drop(), simbmc::Response::Model()});
    ZEPRedfishUpdateOptions options = reading::DefaultOptions();
    options.waitForQVReady = true;
    const WaitRun run = RunWait(bmc, session.connection, &options);
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.reads, 4u);
    // Three failed reads at the default interval of 30 s make 90 s, well below the default maximum
    // of 300.
    EXPECT_EQ(run.slept, 90.0);

    // A controller whose status is never readable makes the wait run out.
    bmc.ClearRequests();
    // The single scripted error is served for every read. The old requests were cleared first,
    // otherwise the four reads above would be counted again.
    bmc.Script("POST", simbmc::kQvStatusPath, {simbmc::Response::Error(500)});
    options.qvMaxWaitSeconds = 60;
    const WaitRun failing = RunWait(bmc, session.connection, &options);
    EXPECT_EQ(failing.rc, 0xE000);
    EXPECT_EQ(failing.reads, 3u);
    EXPECT_EQ(failing.slept, 90.0);
}

// An interval below one second would never advance the wait: it polls once a
// second instead, so the maximum still bounds it.
TEST(QVReadinessWait, IntervalBelowOneSecondPollsEverySecond)
{
    for (int interval : {0, -30}) {
        simbmc::Controller bmc(simbmc::Kind::Kmote);
        Session session(bmc);
        bmc.SetQvStatus({"Busy"});
        ZEPRedfishUpdateOptions options = reading::DefaultOptions();
        options.waitForQVReady = true;
        options.qvMaxWaitSeconds = 3;
        options.qvPollIntervalSeconds = interval;
        const WaitRun run = RunWait(bmc, session.connection, &options);
        EXPECT_EQ(run.rc, 0xE000) << interval;
        EXPECT_EQ(run.reads, 4u) << interval;
        // The time waited grows 1, 2, 3, 4; 3 only equals the maximum, so a fourth read is made
        // before 4 ends the wait.
        EXPECT_EQ(run.sleeps, std::vector<double>(4, 1.0)) << interval;
        API_ZEP_REDFISH::Finalize();
    }
}

TEST(QVReadinessWait, ReadsOnlyTheWaitMembersOfTheRecord)
{
    simbmc::Controller bmc(simbmc::Kind::Kmote);
    Session session(bmc);
    bmc.SetQvStatus({"Busy"});
    ZEPRedfishUpdateOptions options{};
    options.waitForQVReady = true;
    options.qvMaxWaitSeconds = 20;
    options.qvPollIntervalSeconds = 10;
    // Unusual job and apply values that must not matter. The outcome below follows from 20 and 10
    // alone: sums of 10, 20 and 30 give three reads and 30 s.
    options.jobMaxWaitSeconds = -1;  // not read
    options.jobPollIntervalSeconds = 0;
    options.pushApplyTime = 99;
    const WaitRun run = RunWait(bmc, session.connection, &options);
    EXPECT_EQ(run.rc, 0xE000);
    EXPECT_EQ(run.reads, 3u);
    EXPECT_EQ(run.slept, 30.0);
}
