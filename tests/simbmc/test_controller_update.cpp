// The simulated controller's update model, driven by the curl tool: the
// kind-1 upload, install action, job states, job queue and reset action;
// the kind-2 apply time, push, task monitor and task; the standalone
// program.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simbmc/curl_tool.h"
#include "simbmc/simbmc.h"
#include "simhost.h"

using simbmc::Controller;
using simbmc::JobStep;
using simbmc::Kind;
using simbmc::TaskStep;
using simbmc_test::Curl;
using simbmc_test::CurlRun;

namespace {

// Deleter for parsed answers; freeing the root with cJSON_Delete frees all nodes under it.
struct JsonDelete {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDelete>;

// One parsed reply. status stays 0 when curl printed nothing that could be split, and json is null
// for a body that is not JSON. Nodes taken from json live only as long as the Answer.
struct Answer {
    int status = 0;
    std::string headers;
    Json json;
};

// Runs curl against a port on loopback and splits its output into status, headers and JSON. The
// extra arguments follow the default credentials, so a second -u among them wins. Without a method
// curl sends GET; a data or form argument makes it POST.
Answer call(int port, const std::vector<std::string>& extra, const std::string& path)
{
    std::vector<std::string> args = {"-u", "root:calvin", "-D", "-", "-w", "\n%{http_code}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("https://127.0.0.1:" + std::to_string(port) + path);
    CurlRun run = Curl(args);
    Answer a;
    // The status code is the text after the last newline, which the -w format adds behind the
    // body.
    const std::string::size_type nl = run.output.rfind('\n');
    if (nl == std::string::npos) return a;
    a.status = std::atoi(run.output.c_str() + nl + 1);
    // Searches backwards for the last blank line, because an upload can draw an interim "100
    // Continue" header block before the final one. The body starts behind the final block, so it
    // must not hold such a blank line itself.
    const std::string::size_type split = run.output.rfind("\r\n\r\n", nl);
    a.headers = run.output.substr(0, split + 2);
    const std::string body = run.output.substr(split + 4, nl - split - 4);
    a.json.reset(cJSON_Parse(body.c_str()));
    return a;
}

Answer call(const Controller& bmc, const std::vector<std::string>& extra, const std::string& path)
{
    return call(bmc.Port(), extra, path);
}

// curl arguments for a JSON POST. --data-binary sends the text as it stands, including newlines,
// but would take a body starting with '@' as a file name.
std::vector<std::string> postJson(const std::string& body)
{
    return {"-H", "Content-Type: application/json", "--data-binary", body};
}

std::string header(const Answer& a, const std::string& name)
{
    const std::string key = "\r\n" + name + ": ";
    const std::string::size_type at = a.headers.rfind(key);
    if (at == std::string::npos) return "<none>";
    const std::string::size_type start = at + key.size();
    return a.headers.substr(start, a.headers.find("\r\n", start) - start);
}

// Only string values count here: a number, a boolean, null or an absent property all give
// "<missing>".
std::string text(const cJSON* node, const std::vector<const char*>& path)
{
    for (const char* name : path) node = cJSON_GetObjectItemCaseSensitive(node, name);
    return cJSON_IsString(node) ? node->valuestring : "<missing>";
}

// Writes a file of the given size to the sandbox and returns its path; a later call in the same
// sandbox overwrites it.
std::string package(size_t size)
{
    std::string content(size, '\0');
    // The bytes depend on their position (0, 16, 32, 49, ...). The very first one is zero, so code
    // that treats the content as a C string would lose it all.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) >> 3);
    const std::string path = simhost::Path("firmware.d9");
    simhost::WriteFile(path, content);
    return path;
}

}  // namespace

TEST(SimbmcUpdateModel, KindOneUploadInstallAndJobStates)
{
    Controller bmc(Kind::Kmote);
    const std::string file = package(200 * 1024);
    const std::vector<std::string> form = {"-F", "sendfile=@" + file, "-F", "filename=" + file,
                                           "-F", "submit=send"};
    // The same form with an If-Match header in front, so the cases differ only in the tag.
    auto withIfMatch = [&](const std::string& etag) {
        std::vector<std::string> args = {"-H", "If-Match:" + etag};
        args.insert(args.end(), form.begin(), form.end());
        return args;
    };

    // The refusals in turn: a tag that does not match is 412, a raw body instead of a form is 415,
    // and a missing tag is 428 once tags are required. None of them may leave an upload behind.
    EXPECT_EQ(412, call(bmc, withIfMatch("W/\"stale\""), bmc.InventoryUri()).status);
    EXPECT_EQ(415, call(bmc, {"--data-binary", "@" + file}, bmc.InventoryUri()).status);
    bmc.SetRequireIfMatch(true);
    EXPECT_EQ(428, call(bmc, form, bmc.InventoryUri()).status);
    EXPECT_TRUE(bmc.Uploads().empty());

    Answer uploaded = call(bmc, withIfMatch(bmc.InventoryETag()), bmc.InventoryUri());
    ASSERT_EQ(201, uploaded.status);
    const std::string image = header(uploaded, "Location");
    EXPECT_EQ(bmc.InventoryUri() + "/Available-1", image);
    ASSERT_EQ(1u, bmc.Uploads().size());
    const simbmc::Upload upload = bmc.Uploads()[0];
    EXPECT_EQ("W/\"inv-1\"", upload.ifMatch);
    // curl puts only the base name into the file part, while the separate "filename" field carries
    // the full path as given.
    EXPECT_EQ("firmware.d9", upload.fileName);
    EXPECT_EQ("sendfile", upload.partName);
    EXPECT_EQ(file, upload.filenameField);
    EXPECT_TRUE(upload.content.InFile());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 200 KiB of binary data.
    EXPECT_TRUE(simhost::ReadFile(file) == upload.content.Read());
    EXPECT_EQ("firmware.d9", text(call(bmc, {}, image).json.get(), {"Name"}));

    // Install: only images that were uploaded, and a JSON body.
    EXPECT_EQ(
        400,
        call(bmc, postJson("{\"SoftwareIdentityURIs\":[\"/nope\"]}"), bmc.InstallUri()).status);
    EXPECT_EQ(400, call(bmc, postJson("{}"), bmc.InstallUri()).status);
    // Each read of the job takes the next step and the last step repeats. The middle step lacks
    // the OEM block, so its JobState must be missing while TaskState is still there.
    bmc.SetJobSteps({JobStep::Running(10), JobStep::Running(60).WithoutOemBlock(),
                     JobStep::Completed().WithMessage("Done.", "ZRN999")});
    // Asked before the install, so that it can be compared with the "Location" the install then
    // returns.
    const std::string next = bmc.NextJobUri();
    const std::string body =
        "{\"SoftwareIdentityURIs\":[\"" + image + "\"],\"InstallUpon\":\"NextReboot\"}";
    Answer installed = call(bmc, postJson(body), bmc.InstallUri());
    ASSERT_EQ(202, installed.status);
    const std::string job = header(installed, "Location");
    EXPECT_EQ(next, job);
    // Just one entry: the two refused requests above were not recorded.
    ASSERT_EQ(1u, bmc.Installs().size());
    EXPECT_EQ(job, bmc.Installs()[0].jobUri);
    EXPECT_EQ("NextReboot", bmc.Installs()[0].installUpon);
    EXPECT_EQ(std::vector<std::string>{image}, bmc.Installs()[0].softwareIdentityUris);
    EXPECT_EQ(std::vector<std::string>{job}, bmc.JobUris());

    struct Seen {
        std::string taskState, taskStatus, jobState, message, messageId, jobType;
    };
    std::vector<Seen> seen;
    // Four reads for three steps: the fourth must show the completed step again.
    for (int i = 0; i < 4; ++i) {
        Answer read = call(bmc, {}, job);
        ASSERT_EQ(200, read.status);
        const cJSON* j = read.json.get();
        seen.push_back({text(j, {"TaskState"}), text(j, {"TaskStatus"}),
                        text(j, {"Oem", "Zarn", "JobState"}), text(j, {"Oem", "Zarn", "Message"}),
                        text(j, {"Oem", "Zarn", "MessageId"}), text(j, {"JobType"})});
    }
    EXPECT_EQ("Running", seen[0].taskState);
    EXPECT_EQ("Running", seen[0].jobState);
    EXPECT_EQ("FirmwareUpdate", seen[0].jobType);
    EXPECT_EQ("Running", seen[1].taskState);
    EXPECT_EQ("<missing>", seen[1].jobState);
    for (int i : {2, 3}) {
        EXPECT_EQ("Completed", seen[i].taskState);
        EXPECT_EQ("OK", seen[i].taskStatus);
        EXPECT_EQ("Completed", seen[i].jobState);
        EXPECT_EQ("Done.", seen[i].message);
        EXPECT_EQ("ZRN999", seen[i].messageId);
    }
}

TEST(SimbmcUpdateModel, JobQueueDeletionAndReset)
{
    Controller bmc(Kind::Kmote);
    const std::string a = bmc.AddJob("JID_1", "FirmwareUpdate");
    const std::string b = bmc.AddJob("JID_2", "RAIDConfiguration");
    // The third argument is the status that deleting this job answers; without it deletion gives
    // 200.
    const std::string c = bmc.AddJob("JID_3", "FirmwareUpdate", 500);
    // With no type given, the job resource has no "JobType" property at all.
    const std::string d = bmc.AddJob("JID_4", "", 204);

    Answer queue = call(bmc, {}, simbmc::kJobsPath);
    ASSERT_EQ(200, queue.status);
    const cJSON* members = cJSON_GetObjectItemCaseSensitive(queue.json.get(), "Members");
    ASSERT_EQ(4, cJSON_GetArraySize(members));
    EXPECT_EQ(c, text(cJSON_GetArrayItem(members, 2), {"@odata.id"}));
    EXPECT_EQ("RAIDConfiguration", text(call(bmc, {}, b).json.get(), {"JobType"}));
    EXPECT_EQ("<missing>", text(call(bmc, {}, d).json.get(), {"JobType"}));

    // A successful deletion removes the job, so a second DELETE and a read both give 404. The 500
    // leaves its job in the queue.
    EXPECT_EQ(200, call(bmc, {"-X", "DELETE"}, a).status);
    EXPECT_EQ(500, call(bmc, {"-X", "DELETE"}, c).status);
    EXPECT_EQ(204, call(bmc, {"-X", "DELETE"}, d).status);
    EXPECT_EQ(404, call(bmc, {"-X", "DELETE"}, a).status);
    EXPECT_EQ(404, call(bmc, {}, a).status);
    // JID_2 was not touched and JID_3 refused deletion, so both remain, in their original order.
    EXPECT_EQ((std::vector<std::string>{b, c}), bmc.JobUris());
    EXPECT_EQ((std::vector<std::string>{a, d}), bmc.DeletedJobs());

    // Whitespace inside the JSON must not matter, but the case of the value does: "forcerestart"
    // is refused below and does not get into Resets().
    EXPECT_EQ(
        204,
        call(bmc, postJson("{\n  \"ResetType\":\t\"ForceRestart\"\n}"), simbmc::kResetPath).status);
    EXPECT_EQ(400,
              call(bmc, postJson("{\"ResetType\":\"forcerestart\"}"), simbmc::kResetPath).status);
    EXPECT_EQ(405, call(bmc, {}, simbmc::kResetPath).status);
    EXPECT_EQ(std::vector<std::string>{"ForceRestart"}, bmc.Resets());
}

TEST(SimbmcUpdateModel, KindTwoApplyTimePushMonitorAndTask)
{
    Controller bmc(Kind::OpenBmc);
    const std::string push = bmc.PushUri();
    EXPECT_EQ(simbmc::kUpdateServicePath, push);
    const char* patch =
        "{\"HttpPushUriOptions\":{\"HttpPushUriApplyTime\":{\"ApplyTime\":\"OnReset\"}}}";
    std::vector<std::string> args = postJson(patch);
    // An explicit method is needed because the data argument alone would make curl send a POST.
    args.insert(args.begin(), {"-X", "PATCH"});
    EXPECT_EQ(200, call(bmc, args, push).status);
    EXPECT_EQ("OnReset", bmc.ApplyTime());
    EXPECT_EQ("OnReset", text(call(bmc, {}, simbmc::kUpdateServicePath).json.get(),
                              {"HttpPushUriOptions", "HttpPushUriApplyTime", "ApplyTime"}));
    // A PATCH without an apply time is refused and must not add an entry to ApplyTimes().
    args = postJson("{\"HttpPushUriOptions\":{}}");
    args.insert(args.begin(), {"-X", "PATCH"});
    EXPECT_EQ(400, call(bmc, args, push).status);
    EXPECT_EQ(std::vector<std::string>{"OnReset"}, bmc.ApplyTimes());

    // The first list is what the task monitor goes through, the second what the task itself goes
    // through. They advance separately, so the two can end differently.
    bmc.SetTaskSteps({TaskStep::Running(20), TaskStep::Completed()},
                     {TaskStep::New(), TaskStep::Exception()});
    // 153603 bytes: the odd 3 leave a short last piece, whose loss would show in the comparison of
    // the content.
    const std::string file = package(150 * 1024 + 3);
    EXPECT_EQ(std::string(simbmc::kTasksPath) + "/0", bmc.NextTaskUri());
    // Kind 2 takes the file as the plain request body, not as a form.
    Answer pushed = call(bmc, {"--data-binary", "@" + file}, push);
    ASSERT_EQ(202, pushed.status);
    const std::string monitor = header(pushed, "Location");
    EXPECT_EQ(std::string(simbmc::kTasksPath) + "/0/Monitor", monitor);
    ASSERT_EQ(1u, bmc.Pushes().size());
    EXPECT_TRUE(simhost::ReadFile(file) == bmc.Pushes()[0].content.Read());
    EXPECT_EQ(std::string(simbmc::kTasksPath) + "/0", bmc.Pushes()[0].taskUri);

    Answer first = call(bmc, {}, monitor);
    // The monitor answers 202 while the task is running and 200 once it has ended; the last step
    // then repeats.
    EXPECT_EQ(202, first.status);
    EXPECT_EQ("Running", text(first.json.get(), {"TaskState"}));
    for (int i = 0; i < 2; ++i) {
        Answer later = call(bmc, {}, monitor);
        EXPECT_EQ(200, later.status);
        EXPECT_EQ("Completed", text(later.json.get(), {"TaskState"}));
        EXPECT_EQ("OK", text(later.json.get(), {"TaskStatus"}));
    }
    const std::string task = bmc.Pushes()[0].taskUri;
    // Still the first step, although the monitor has been read three times by now.
    EXPECT_EQ("New", text(call(bmc, {}, task).json.get(), {"TaskState"}));
    Answer ended = call(bmc, {}, task);
    EXPECT_EQ("Exception", text(ended.json.get(), {"TaskState"}));
    EXPECT_EQ("Critical", text(ended.json.get(), {"TaskStatus"}));
    EXPECT_EQ(3u, bmc.Count("GET", monitor));
    EXPECT_EQ(2u, bmc.Count("GET", task));
}

TEST(SimbmcUpdateModel, StandaloneProgramServesUntilSigterm)
{
    const char* build = std::getenv("ZEP_TEST_BINARY_DIR");
    // Stops here when the variable is unset, because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(nullptr, build);
    const std::string program = std::string(build) + "/tests/support-simbmc/zep-simbmc";
    const std::string info = simhost::Path("simbmc.info");
    const std::string dir = simhost::Path("simbmc-dir");
    // The child turns into the simulator program. If exec fails it leaves through _exit, so it
    // does not run on into the rest of the test or the parent's exit handlers.
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "--kind", "1", "--user", "admin", "--password",
              "s3cret", "--job-polls", "1", "--info-file", info.c_str(), "--dir", dir.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Without this check a failed fork would pass -1 to kill() below, which signals every process
    // the user may signal.
    ASSERT_GT(pid, 0);
    // Waits in real time for the info file, which tells the port: at most 500 x 10 ms, about 5 s.
    for (int i = 0; i < 500 && !std::ifstream(info).good(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines = simhost::ReadLines(info);
    ASSERT_EQ(3u, lines.size());
    ASSERT_EQ(0u, lines[0].find("port="));
    // Skips the five characters of "port=", so "port=8443" gives 8443.
    const int port = std::atoi(lines[0].c_str() + 5);
    EXPECT_EQ("cert=" + dir + "/cert.pem", lines[1]);

    // call() sends root:calvin by default, which this program does not accept as it was started
    // with other credentials. The next request overrides them with its own -u.
    EXPECT_EQ(401, call(port, {}, simbmc::kUpdateServicePath).status);
    Answer inventory = call(port, {"-u", "admin:s3cret"}, simbmc::kInventoryPath);
    EXPECT_EQ(200, inventory.status);
    EXPECT_EQ(
        4, cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(inventory.json.get(), "Members")));

    kill(pid, SIGTERM);
    int status = -1;
    waitpid(pid, &status, 0);
    // True only if the program ended by itself after SIGTERM. A process killed by the signal would
    // not count as exited.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}
