// The job message a kind-1 update hands to its caller: only ever its own
// job's message, also when an earlier update in the process had one and when
// several updates run at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZEPRedfishUpdateJobMessage.h"
#include "simbmc/server.h"
#include "simhost.h"
#include "update_test_support.h"

using namespace updatetest;
using simbmc::Response;

namespace {

class JobMessage : public ControllerTest {
protected:
    // Runs one update and returns the message it handed out.
    std::pair<int, std::unique_ptr<IZEPRedfishUpdateJobMessage>> Run(
        IZEPRedfishSoftwareUpdate* update)
    {
        IZEPRedfishUpdateJobMessage* raw = nullptr;
        const int rc = update->InstallPackage(Package().c_str(), &raw);
        return {rc, std::unique_ptr<IZEPRedfishUpdateJobMessage>(raw)};
    }
};

TEST_F(JobMessage, IsTheLastCompleteMessageTheJobReported)
{
    ServeKind1Update({JobJson("Running", "OK", "Running", "Downloading", "RED001"),
                      JobJson("Running", "OK", "Running", "Installing", "RED002"),
                      // A message without its identifier leaves the record as it was.
                      JobJson("Completed", "OK", "Completed", "Done", "")});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    auto result = Run(update.get());
    EXPECT_EQ(result.first, 0);
    ASSERT_NE(result.second, nullptr);
    EXPECT_EQ(result.second->GetJobMessage(), "Installing");
    EXPECT_EQ(result.second->GetJobMessageID(), "RED002");
    // The process-wide record holds the same.
    EXPECT_EQ(zepredfishupdatejobmessage.GetJobMessage(), "Installing");
    EXPECT_EQ(zepredfishupdatejobmessage.GetJobMessageID(), "RED002");
}

TEST_F(JobMessage, AnIdentifierWithoutItsMessageLeavesTheRecordAlone)
{
    ServeKind1Update({JobJson("Running", "OK", "Running", "Downloading", "RED001"),
                      JobJson("Completed", "OK", "Completed", "", "RED003")});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    auto result = Run(update.get());
    ASSERT_NE(result.second, nullptr);
    EXPECT_EQ(result.second->GetJobMessage(), "Downloading");
    EXPECT_EQ(result.second->GetJobMessageID(), "RED001");
}

TEST_F(JobMessage, AnEarlierUpdatesMessageIsNeverHandedOut)
{
    ServeKind1Update({JobJson("Completed", "OK", "Completed", "First job done", "PR19")});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);
    auto first = Run(update.get());
    ASSERT_NE(first.second, nullptr);
    EXPECT_EQ(first.second->GetJobMessage(), "First job done");

    // The second job reports no message at all.
    bmc->Script("GET", kJobPath, {Response::Json(JobJson("Completed", "OK", "Completed"))});
    auto second = Run(update.get());
    EXPECT_EQ(second.first, 0);
    ASSERT_NE(second.second, nullptr);
    EXPECT_EQ(second.second->GetJobMessage(), "");
    EXPECT_EQ(second.second->GetJobMessageID(), "");
    EXPECT_EQ(zepredfishupdatejobmessage.GetJobMessage(), "");
    EXPECT_TRUE(Logged("Job Message: First job done"));
    EXPECT_TRUE(Logged("Job Message: "));

    // The same after an update that failed before its job.
    bmc->Script("GET", kJobPath,
                {Response::Json(JobJson("Completed", "OK", "Completed", "Third", "PR3"))});
    auto third = Run(update.get());
    ASSERT_NE(third.second, nullptr);
    EXPECT_EQ(third.second->GetJobMessage(), "Third");
    bmc->Answer("POST", kInventoryPath, Response::Error(503));
    auto fourth = Run(update.get());
    EXPECT_EQ(fourth.first, 0xE1F7);
    ASSERT_NE(fourth.second, nullptr);
    EXPECT_EQ(fourth.second->GetJobMessage(), "");
}

TEST_F(JobMessage, ANullMessagePointerStillRunsTheUpdate)
{
    ServeKind1Update({JobJson("Completed", "OK", "Completed", "Done", "PR19")});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);

    EXPECT_EQ(update->InstallPackage(Package().c_str(), nullptr), 0);
    EXPECT_EQ(bmc->Count("GET", kJobPath), 1u);
    EXPECT_TRUE(Logged("Job Message: Done"));
    EXPECT_TRUE(Logged("Job MessageId: PR19"));
}

// The road without the dispatch writes the record and hands out nothing;
// the dispatch that follows starts afresh.
TEST_F(JobMessage, TheRoadAloneLeavesNothingForTheNextCaller)
{
    ServeKind1Update({JobJson("Completed", "OK", "Completed", "Done", "PR19")});
    auto update = Owned(MakeUpdate());
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->InstallPackage(Package().c_str()), 0);
    EXPECT_EQ(zepredfishupdatejobmessage.GetJobMessage(), "Done");

    bmc->Script("GET", kJobPath, {Response::Json(JobJson("Completed", "OK", "Completed"))});
    auto next = Run(update.get());
    ASSERT_NE(next.second, nullptr);
    EXPECT_EQ(next.second->GetJobMessage(), "");
}

// Two updates at once, each against its own controller and each on its own
// thread; the jobs' reads interleave (every job answer takes a little real
// time) and each job reports its own messages. Every caller receives its
// own job's last message.
TEST_F(JobMessage, UpdatesAtOnceEachReceiveTheirOwnMessage)
{
    const int kUpdates = 4;
    std::vector<std::unique_ptr<simbmc::Server>> controllers;
    std::vector<std::unique_ptr<IZEPRedfishSoftwareUpdate>> updates;
    std::vector<ZEPRedfishConnection> connections(kUpdates, connection);
    for (int i = 0; i < kUpdates; ++i) {
        controllers.emplace_back(new simbmc::Server());
        simbmc::Server& c = *controllers.back();
        c.SetCredentials(kUser, kPassword);
        ServeKind1Update({}, "\"e1\"", &c);
        const std::string tag = std::to_string(i);
        std::vector<Response> reads;
        for (int r = 0; r < 6; ++r) {
            // Updates with an odd number report their message only early on.
            const bool withMessage = (i % 2 == 0) || r < 2;
            reads.push_back(
                Response::Json(
                    JobJson("Running", "OK", "Running",
                            withMessage ? "step " + std::to_string(r) + " of job " + tag : "",
                            withMessage ? "ID" + tag : ""))
                    .After(0.005 * (1 + (i + r) % 3)));
        }
        reads.push_back(Response::Json(JobJson("Completed", "OK", "Completed")));
        c.Script("GET", kJobPath, reads);
        connections[i].socket.port = c.Port();
        IZEPRedfishSoftwareUpdate* update = nullptr;
        ASSERT_EQ(API_ZEP_REDFISH::CreateRedfishUpdateIF(connections[i], &update), 0);
        updates.emplace_back(update);
    }
    const std::string package = Package();

    std::vector<std::string> messages(kUpdates);
    std::vector<std::string> ids(kUpdates);
    std::vector<int> results(kUpdates, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kUpdates; ++i) {
        threads.emplace_back([&, i] {
            IZEPRedfishUpdateJobMessage* raw = nullptr;
            results[i] = updates[i]->InstallPackage(package.c_str(), &raw);
            std::unique_ptr<IZEPRedfishUpdateJobMessage> message(raw);
            if (message) {
                messages[i] = message->GetJobMessage();
                ids[i] = message->GetJobMessageID();
            }
        });
    }
    for (std::thread& t : threads) t.join();

    for (int i = 0; i < kUpdates; ++i) {
        const std::string tag = std::to_string(i);
        EXPECT_EQ(results[i], 0) << i;
        EXPECT_EQ(messages[i], (i % 2 == 0 ? "step 5 of job " : "step 1 of job ") + tag);
        EXPECT_EQ(ids[i], "ID" + tag);
    }
    for (auto& c : controllers) c->Stop();
}

}  // namespace
