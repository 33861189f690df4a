// Per-thread sessions: the session map, device handles per thread and the
// choice of the settings that govern a request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "CNUVIPMICommandData.h"
#include "NUVIPMISessionHandler.h"
#include "ipmidev.h"
#include "simhost.h"
#include "zep_platform.h"

using ipmidev::Reply;

namespace {

// Puts the settings two levels below the root, in a group and a settings element that are both
// named Default, because the lookup matches these two name attributes. The body goes in unescaped,
// so it must be well-formed XML.
std::string Settings(const std::string& body)
{
    return "<IPMIConfig><Group name=\"Default\"><Settings name=\"Default\">" + body +
           "</Settings></Group></IPMIConfig>\n";
}

// A request of two bytes, 0x30 and 0xCF, the same pair the fixture programs the responder for.
// With no configuration attached, the settings of the session or of the file apply unless a test
// sets its own.
struct Record {
    Record()
    {
        // Clears the whole record before the fields are filled in. This also leaves the
        // Configuration pointer null, which marks a request without settings of its own.
        std::memset(&data, 0, sizeof(data));
        data.Request[0] = 0x30;
        data.Request[1] = 0xCF;
        data.RequestLength = 2;
    }
    _NUVIPMICommandData data;
};

// Looks up the session of the calling thread, so it has to run on the thread whose session is
// under test, and it creates that session if there is none. A result of 0 means that the exchange
// was carried out, not that the controller accepted the command: the busy code 0xC0 also ends in
// 0. The call may also change the Configuration pointer in the record.
unsigned int Request(_NUVIPMICommandData& data)
{
    CNUVIPMICommandData command(&data);
    return NUVIPMISessionHandler::GetInstance()->GetSession()->ProcessCommand(command);
}

// Joins before it returns, so locals captured by reference outlive the thread and its writes are
// visible to the caller afterwards. Two threads started this way never overlap, and the second may
// be given the identifier of the first.
template <typename Fn>
void OnThread(Fn fn)
{
    std::thread t(fn);
    t.join();
}

class Sessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With the busy reply below, the number of requests seen equals the RetryCount in force:
        // the default of 5 gives five sends, a configuration with 2 gives two.
        device.Install();
        // A controller that stays busy shows how many runs an exchange made.
        device.responder().Always(0x30, 0xCF, Reply::Completion(0xC0));
    }
    // The handler is process-wide, so its sessions and changed defaults would otherwise carry over
    // into the next test. TearDown runs before the fixture's members are destroyed, so the
    // simulated device still exists while the handles are closed.
    void TearDown() override { NUVIPMISessionHandler::DestroyInstance(); }

    // Counts the requests of all threads since the test began, so expected values add up from step
    // to step.
    size_t Sends() const { return device.Requests().size(); }

    ipmidev::Device device;
};

}  // namespace

TEST_F(Sessions, HandlerIsOneInstanceUntilDestroyed)
{
    NUVIPMISessionHandler* handler = NUVIPMISessionHandler::GetInstance();
    EXPECT_EQ(handler, NUVIPMISessionHandler::GetInstance());
    EXPECT_EQ(handler, NUVIPMISessionHandler::mIPMISessionHandlerInstance.load());
    _NUVIPMIConfiguration* defaults = handler->GetApplicationDefaultConfiguration();
    EXPECT_EQ(defaults->PollInterval, 60u);
    EXPECT_EQ(defaults->PollCount, 5u);
    EXPECT_EQ(defaults->RetryCount, 5u);
    EXPECT_EQ(defaults->RetryInterval, 50u);
    EXPECT_EQ(defaults->PollingByte, 0u);
    EXPECT_EQ(defaults->PollingStatus, 0u);

    // The first four values are PollInterval, PollCount, RetryCount and RetryInterval, in that
    // order.
    _NUVIPMIConfiguration changed = {10, 2, 7, 200, 9, 1};
    handler->SetApplicationDefaultConfiguration(&changed);
    // A null pointer is ignored: the comparison below still finds the values set just before. It
    // also shows that the pointer fetched earlier follows the change, so the setter copies into
    // the existing defaults.
    handler->SetApplicationDefaultConfiguration(nullptr);
    EXPECT_EQ(std::memcmp(defaults, &changed, sizeof(changed)), 0);
    // The session key is the pthread identifier of the caller. Such identifiers are unique only
    // among living threads, which matters to the takeover test further down.
    EXPECT_EQ(handler->GetSessionID(), static_cast<unsigned long long>(pthread_self()));

    NUVIPMISessionHandler::DestroyInstance();
    EXPECT_EQ(NUVIPMISessionHandler::mIPMISessionHandlerInstance.load(), nullptr);
    // Destroying without an instance is allowed and does nothing.
    NUVIPMISessionHandler::DestroyInstance();
    // A new instance starts from the built-in values: RetryCount is 5 again, not the 7 set on the
    // destroyed one.
    EXPECT_EQ(
        NUVIPMISessionHandler::GetInstance()->GetApplicationDefaultConfiguration()->RetryCount, 5u);
    EXPECT_EQ(NUVIPMISessionHandler::GetLockObject(), NUVIPMISessionHandler::GetLockObject());
}

TEST_F(Sessions, EachThreadHasItsOwnSessionAndHandle)
{
    // The main thread stays alive throughout, so the helper thread cannot share its identifier and
    // must get a second session.
    NUVIPMISessionHandler* handler = NUVIPMISessionHandler::GetInstance();
    NUVIPMISession* mine = handler->GetSession();
    EXPECT_EQ(mine, handler->GetSession());
    EXPECT_FALSE(mine->IsInitialized());
    EXPECT_TRUE(device.OpenDescriptors().empty());  // created, not set up

    // Assigned in the thread and compared after it has ended. The session stays in the handler's
    // map beyond the life of its thread, which is why the count below is 2.
    NUVIPMISession* theirs = nullptr;
    OnThread([&] {
        theirs = handler->GetSession();
        Record r;
        EXPECT_EQ(Request(r.data), 0u);
    });
    Record r;
    EXPECT_EQ(Request(r.data), 0u);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(handler->GetSessionCount(), 2u);

    std::vector<int> fds = device.OpenDescriptors();
    ASSERT_EQ(fds.size(), 2u);
    // Each request is sent five times on one handle, and the set folds these repeats. Equality
    // with the open descriptors then shows that both handles were used and no other was.
    std::set<int> used;
    for (const ipmidev::Request& request : device.Requests()) used.insert(request.fd);
    EXPECT_EQ(used, std::set<int>(fds.begin(), fds.end()));

    // A second request of this thread reuses its session and handle.
    Record again;
    EXPECT_EQ(Request(again.data), 0u);
    // Still two opens, one for each thread: the session keeps its handle between requests.
    EXPECT_EQ(device.OpensSucceeded(), 2);
}

TEST_F(Sessions, ReleaseEndsOnlyTheCallersSession)
{
    NUVIPMISessionHandler* handler = NUVIPMISessionHandler::GetInstance();
    // Releasing without a session reports success and does not create one, as the count of 0
    // shows.
    EXPECT_TRUE(handler->ReleaseSession());  // none yet
    EXPECT_EQ(handler->GetSessionCount(), 0u);

    Record r;
    EXPECT_EQ(Request(r.data), 0u);
    OnThread([&] {
        Record other;
        EXPECT_EQ(Request(other.data), 0u);
    });
    // The other thread has already ended, yet its descriptor is still open. The end of a thread
    // does not release its session.
    EXPECT_EQ(device.OpenDescriptors().size(), 2u);
    EXPECT_TRUE(handler->ReleaseSession());
    EXPECT_EQ(handler->GetSessionCount(), 1u);
    // One close, for the caller's handle; the ended thread's session and handle stay.
    EXPECT_EQ(device.Closes(), 1);

    // The next request opens a new handle in a new session.
    Record next;
    EXPECT_EQ(Request(next.data), 0u);
    // Three opens so far: this thread's first, the other thread's, and this thread's second. With
    // one close, two descriptors remain open.
    EXPECT_EQ(device.OpensSucceeded(), 3);
    EXPECT_EQ(device.OpenDescriptors().size(), 2u);
}

TEST_F(Sessions, DestroyingTheHandlerClosesEveryHandle)
{
    Record r;
    EXPECT_EQ(Request(r.data), 0u);
    // Both threads stay alive until both have sent, so they are told apart.
    std::atomic<int> done(0);
    auto worker = [&done] {
        Record x;
        EXPECT_EQ(Request(x.data), 0u);
        // Counted after the send, so once the loop ends both workers have opened their handles. If
        // one worker ended earlier, the other could inherit its identifier and session, and there
        // would be two handles instead of three.
        ++done;
        while (done.load() < 2) {
        }
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    // One handle for the main thread and one for each worker.
    EXPECT_EQ(device.OpenDescriptors().size(), 3u);
    NUVIPMISessionHandler::DestroyInstance();
    EXPECT_TRUE(device.OpenDescriptors().empty());
    EXPECT_EQ(device.Closes(), 3);

    // Creates a session that was not set up, so Cleanup also has to cope with a session without a
    // handle. Cleanup empties the map, while the handler itself stays usable.
    NUVIPMISessionHandler::GetInstance()->GetSession();
    NUVIPMISessionHandler::GetInstance()->Cleanup();
    EXPECT_EQ(NUVIPMISessionHandler::GetInstance()->GetSessionCount(), 0u);
}

// Sessions are found by thread identifier alone, so a new thread with a reused identifier gets the
// session, and the open handle, of the ended one.
TEST_F(Sessions, LaterThreadWithTheSameIdentifierTakesTheSessionOver)
{
    unsigned long long firstId = 0;
    unsigned long long secondId = 0;
    OnThread([&] {
        firstId = NUVIPMISessionHandler::GetInstance()->GetSessionID();
        Record r;
        EXPECT_EQ(Request(r.data), 0u);
    });
    OnThread([&] {
        secondId = NUVIPMISessionHandler::GetInstance()->GetSessionID();
        Record r;
        EXPECT_EQ(Request(r.data), 0u);
    });
    // Whether an identifier is reused is up to the thread library, so the test is skipped when the
    // two differ.
    if (firstId != secondId) GTEST_SKIP() << "the second thread got another identifier";
    EXPECT_EQ(NUVIPMISessionHandler::GetInstance()->GetSessionCount(), 1u);
    EXPECT_EQ(device.OpensSucceeded(), 1);
}

TEST_F(Sessions, SettingsPrecedence)
{
    // Without a file: the request's own configuration governs, and the
    // record keeps it.
    _NUVIPMIConfiguration own = {60, 5, 2, 10, 0, 0};
    Record withOwn;
    withOwn.data.Configuration = &own;
    EXPECT_EQ(Request(withOwn.data), 0u);
    // Two sends, from the RetryCount of 2 in the request's own configuration; the default would
    // have given five.
    EXPECT_EQ(Sends(), 2u);
    EXPECT_EQ(withOwn.data.Configuration, &own);
    EXPECT_EQ(withOwn.data.Response[2], 0xC0);

    // Without one: the session's copy of the application default, attached
    // to the record.
    Record plain;
    EXPECT_EQ(Request(plain.data), 0u);
    // The first request sent twice and this one five times, 7 in all.
    EXPECT_EQ(Sends(), 2u + 5u);
    NUVIPMISession* session = NUVIPMISessionHandler::GetInstance()->GetSession();
    // Compares pointers, not values: the record now refers to the session's settings instead of
    // holding a copy.
    EXPECT_EQ(plain.data.Configuration, session->GetConfiguration());
    EXPECT_FALSE(session->IsFromFile());
}

TEST_F(Sessions, ApplicationDefaultReachesSessionsSetUpLater)
{
    Record first;
    EXPECT_EQ(Request(first.data), 0u);  // set up with 5 runs
    _NUVIPMIConfiguration changed = {10, 2, 7, 200, 0, 0};
    // The existing session took its copy of the defaults when it was set up, so the next request
    // on this thread still sends five times, 10 in total.
    NUVIPMISessionHandler::GetInstance()->SetApplicationDefaultConfiguration(&changed);
    Record again;
    EXPECT_EQ(Request(again.data), 0u);
    EXPECT_EQ(Sends(), 10u);

    OnThread([&] {
        // The main thread's requests have already added simulated sleep. The reset makes the time
        // measured below belong to this request alone.
        simhost::ResetClock();
        Record r;
        EXPECT_EQ(Request(r.data), 0u);
        _NUVIPMIConfiguration* used = r.data.Configuration;
        ASSERT_NE(used, nullptr);
        EXPECT_EQ(used->PollInterval, 10u);
        EXPECT_EQ(used->PollCount, 2u);
        EXPECT_EQ(used->RetryCount, 7u);
        EXPECT_EQ(used->RetryInterval, 200u);
        // Seven runs with 200 ms each give 1.4 seconds, so there is a wait after the last run too.
        EXPECT_NEAR(simhost::SleptSeconds(), 7 * 0.2, 1e-9);
    });
    // 10 sends from the main thread plus 7 from the new session.
    EXPECT_EQ(Sends(), 17u);
}

TEST_F(Sessions, FileWithOnlyRetryCountOverridesTheRequest)
{
    // The file has to exist before the first request, because a session takes its settings when it
    // is set up.
    simhost::WriteFile(simhost::Path("NUVIPMIConfig.xml"), Settings("<RetryCount>3</RetryCount>"));
    // Every one of the first four values differs from the default, so the checks below can tell
    // which source was used.
    _NUVIPMIConfiguration own = {1, 1, 2, 10, 0, 0};
    Record r;
    r.data.Configuration = &own;
    EXPECT_EQ(Request(r.data), 0u);
    // The file's 3 wins over the request's 2.
    EXPECT_EQ(Sends(), 3u);
    NUVIPMISession* session = NUVIPMISessionHandler::GetInstance()->GetSession();
    EXPECT_TRUE(session->IsFromFile());
    // The record no longer points at the caller's configuration. The values missing from the file
    // come from the defaults, 60, 5 and 50, and not from the request's 1, 1 and 10.
    ASSERT_EQ(r.data.Configuration, session->GetConfiguration());
    EXPECT_EQ(r.data.Configuration->RetryCount, 3u);
    EXPECT_EQ(r.data.Configuration->PollInterval, 60u);
    EXPECT_EQ(r.data.Configuration->PollCount, 5u);
    EXPECT_EQ(r.data.Configuration->RetryInterval, 50u);
    // The caller's record is left as it was, bar its polling fields.
    EXPECT_EQ(own.RetryCount, 2u);
}

// Values are read as a leading integer and stored unsigned: "x" gives 0, "-1" gives 0xFFFFFFFF, "
// 9 " gives 9 and "20ms" gives 20. None of them is rejected or replaced by a default.
TEST_F(Sessions, FileValuesAsRead)
{
    simhost::WriteFile(simhost::Path("NUVIPMIConfig.xml"),
                       Settings("<RetryCount>x</RetryCount><PollingInterval>-1</PollingInterval>"
                                "<PollingCount> 9 </PollingCount>"
                                "<RetryInterval>20ms</RetryInterval>"));
    Record r;
    // RetryCount 0: the request is sent and fails at once.
    EXPECT_EQ(Request(r.data), 320u);
    EXPECT_EQ(Sends(), 1u);
    EXPECT_EQ(simhost::SleptSeconds(), 0.0);
    _NUVIPMIConfiguration* used = r.data.Configuration;
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->RetryCount, 0u);
    EXPECT_EQ(used->PollInterval, 0xFFFFFFFFu);
    EXPECT_EQ(used->PollCount, 9u);
    EXPECT_EQ(used->RetryInterval, 20u);
}

// The main thread's session was set up without a file and keeps its 5 runs; the new thread reads
// the file and makes 3. The totals are therefore 5, then 8, then 13.
TEST_F(Sessions, FileCreatedLaterReachesNewSessionsOnly)
{
    Record before;
    EXPECT_EQ(Request(before.data), 0u);
    EXPECT_EQ(Sends(), 5u);

    simhost::WriteFile(simhost::Path("NUVIPMIConfig.xml"), Settings("<RetryCount>3</RetryCount>"));
    OnThread([] {
        Record r;
        EXPECT_EQ(Request(r.data), 0u);
    });
    EXPECT_EQ(Sends(), 8u);

    Record still;
    EXPECT_EQ(Request(still.data), 0u);
    EXPECT_EQ(Sends(), 13u);
}

TEST_F(Sessions, ConcurrentSetUpsReadTheFileOnce)
{
    // The log has to be open before the threads start, because the looks at the file are counted
    // from its lines.
    CLogger::GetInstance()->Initialize(simhost::Path("debug.log"));
    simhost::WriteFile(simhost::Path("NUVIPMIConfig.xml"), Settings("<RetryCount>3</RetryCount>"));
    device.responder().Always(0x30, 0xCF, Reply::Completion(0x00));

    constexpr int kThreads = 8;
    std::atomic<int> waiting(kThreads);
    // Sized in advance, with one slot for each thread, so the threads write without a lock and
    // nothing is reallocated under them.
    std::vector<unsigned int> retryCounts(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            NUVIPMISession* session = NUVIPMISessionHandler::GetInstance()->GetSession();
            // Serves as a barrier: no thread goes on until all eight have a session, so the
            // set-ups below compete for the file. It also keeps the threads alive together, which
            // gives them eight different identifiers.
            --waiting;
            while (waiting.load() > 0) {
            }
            // Sets the session up directly, without sending a request and without a configuration
            // from a caller.
            EXPECT_TRUE(session->Initialize(nullptr));
            retryCounts[i] = session->GetConfiguration()->RetryCount;
        });
    }
    for (std::thread& t : threads) t.join();
    for (unsigned int count : retryCounts) EXPECT_EQ(count, 3u);
    std::vector<std::string> lines = simhost::ReadLines(simhost::Path("debug.log"));
    int looks =
        static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("NUVIPMIConfig.xml exist") != std::string::npos;
        }));
    // The file is looked for once although eight sessions were set up, and all of them got its
    // RetryCount of 3. The handles are not shared: there are eight.
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(device.OpenDescriptors().size(), static_cast<size_t>(kThreads));
}

TEST_F(Sessions, FailedSetUpIsTriedAgainByTheNextRequest)
{
    for (const std::string& node : ipmidev::AllNodes()) device.SetPresent(node, false);
    // The message goes to stderr, so the capture has to begin before the request and is ended by
    // reading it back below.
    testing::internal::CaptureStderr();
    Record r;
    EXPECT_EQ(Request(r.data), 257u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open IPMI device\n");
    // Set-up spends five simulated seconds before it gives up.
    EXPECT_DOUBLE_EQ(simhost::SleptSeconds(), 5.0);
    NUVIPMISession* session = NUVIPMISessionHandler::GetInstance()->GetSession();
    // The session stays in the map although its set-up failed. Its state is what makes the next
    // request try again.
    EXPECT_FALSE(session->IsInitialized());
    EXPECT_EQ(NUVIPMISessionHandler::GetInstance()->GetSessionCount(), 1u);
    EXPECT_TRUE(device.Requests().empty());

    // One node is enough for the set-up to succeed.
    device.SetPresent(ipmidev::kIpmiSlash0, true);
    Record again;
    EXPECT_EQ(Request(again.data), 0u);
    EXPECT_TRUE(session->IsInitialized());
    // The same object was set up at the second try; no new session replaced it.
    EXPECT_EQ(session, NUVIPMISessionHandler::GetInstance()->GetSession());
}
