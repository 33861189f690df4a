// The state of the simulated controller's Redfish resources and the
// answers built from it.
#ifndef ZEP_TESTS_SIMBMC_MODEL_H
#define ZEP_TESTS_SIMBMC_MODEL_H

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "json_doc.h"
#include "simbmc/controller.h"

namespace simbmc {

// Holds the state that requests read and change. Public fields set up the answers or record what
// arrived; the private methods expect Handle to hold the mutex.
class Controller::Model {
public:
    explicit Model(Kind kind);

    // Answers one request (the server's handler).
    Response Handle(const Request& request);

    // Handle locks this for the whole request and it is not recursive, so code already holding it
    // must not call Handle.
    mutable std::mutex mutex;
    const Kind kind;

    // Update service.
    std::string serviceEnabled = "true";
    std::string inventoryUri;
    // Pairs of action name and target URI.
    std::vector<std::pair<std::string, std::string>> installActions;
    std::string pushUri;
    std::string applyTime = "Immediate";

    // Inventory.
    std::vector<FirmwareItem> firmware;
    // Sent with the inventory collection and matched against If-Match on upload. When empty, "*"
    // is the one If-Match value accepted.
    std::string etag = "W/\"inv-1\"";

    // System, manager, QV service.
    std::string systemId = "1234";
    std::string firmwareVersion = "7.10.30.00";
    std::vector<std::string> qvStatus{"Ready"};
    // Accepted QV status calls so far; picks the entry of qvStatus.
    int qvCalls = 0;

    // Kind-1 update.
    bool requireIfMatch = false;
    std::vector<Upload> uploads;
    std::vector<Install> installs;
    // Copied into a job by install, so a later change leaves jobs created earlier as they are.
    std::vector<JobStep> jobSteps{JobStep::Running(), JobStep::Completed()};
    struct Job {
        std::string id;
        std::string uri;
        std::string jobType;
        // A 2xx value removes the job on DELETE; other values are answered as an error and the job
        // stays.
        int deleteStatus = 200;
        std::vector<JobStep> steps;
        // Counts the answers given for this job; read n shows step n, and reads past the end show
        // the last one.
        int reads = 0;
    };
    std::vector<Job> jobs;
    int jobSequence = 0;
    std::vector<std::string> deletedJobs;
    std::vector<std::string> resets;

    // Kind-2 update.
    std::vector<std::string> applyTimes;
    std::vector<Push> pushes;
    // Steps for the monitor URI; taskSteps serve the task URI. Each has its own read counter, so
    // polling one does not advance the other.
    std::vector<TaskStep> monitorSteps{TaskStep::Running(), TaskStep::Completed()};
    std::vector<TaskStep> taskSteps{TaskStep::Completed()};
    struct Task {
        std::string id;
        std::string uri;
        std::string monitorUri;
        std::vector<TaskStep> monitorSteps;
        std::vector<TaskStep> taskSteps;
        int monitorReads = 0;
        int taskReads = 0;
    };
    std::vector<Task> tasks;
    // Appended to the task URI by push. If empty, both URIs are equal and findTask treats a
    // request as one for the monitor.
    std::string monitorSuffix = "/Monitor";

    std::string jobUri(int sequence) const;
    std::string taskUri(size_t sequence) const;

    struct Edit {
        std::string path;
        std::string member;
        // JSON text of the new value; not read when remove is set.
        std::string json;
        bool remove = false;
    };
    std::vector<Edit> edits;

private:
    // One modelled answer before the edits are applied.
    struct Answer {
        int status = 200;
        JsonPtr doc;  // null: no body
        std::vector<std::pair<std::string, std::string>> headers;
    };

    static Answer error(int status);
    static Answer document(JsonPtr doc, int status = 200);
    Answer route(const Request& request);

    Answer updateService() const;
    Answer inventoryCollection() const;
    Answer firmwareMember(const FirmwareItem& item) const;
    Answer system() const;
    Answer manager() const;
    Answer qvStatusAction(const Request& request);

    Answer upload(const Request& request);
    Answer install(const Request& request);
    Answer jobCollection() const;
    Answer job(Job& job);
    Answer deleteJob(const std::string& path);
    Answer reset(const Request& request);
    Answer applyTimePatch(const Request& request);
    Answer push(const Request& request);
    Answer task(Task& task, bool monitor);
    bool isInstallTarget(const std::string& path) const;
    Job* findJob(const std::string& path);
    // Sets monitor when a task is found and leaves it alone otherwise. The pointer is valid until
    // tasks changes.
    Task* findTask(const std::string& path, bool& monitor);
    const Upload* findUpload(const std::string& path) const;
    Answer uploadedImage(const Upload& image) const;

    std::string memberUri(const FirmwareItem& item) const;
    const FirmwareItem* findFirmware(const std::string& path) const;
};

}  // namespace simbmc

#endif
