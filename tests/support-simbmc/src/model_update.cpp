// The update resources of the model: the kind-1 upload, install action,
// jobs and reset action; the kind-2 apply time, push, task monitor and task.
#include <algorithm>
#include <cstdio>

#include "model.h"

namespace simbmc {
namespace {

// States after which a task no longer changes. The monitor answers 202 for any state not named
// here, an empty one included.
bool isTerminal(const std::string& taskState)
{
    return taskState == "Completed" || taskState == "Exception" || taskState == "Killed" ||
           taskState == "Cancelled";
}

// Picks the step for a read count that was already raised for the current read. With two steps,
// reads 1, 2 and 3 give indexes 0, 1 and 1, so the last step repeats for as long as a client
// polls. A count of 0 also gives the first step. Null means that there are no steps, and callers
// then leave the state members out.
template <typename Step>
const Step* stepAt(const std::vector<Step>& steps, int reads)
{
    if (steps.empty()) return nullptr;
    return &steps[std::min(static_cast<size_t>(reads > 0 ? reads - 1 : 0), steps.size() - 1)];
}

// Leaves the member out instead of sending an empty string, so a step with an empty field models
// an answer that lacks it.
void addIfSet(cJSON* object, const char* name, const std::string& value)
{
    if (!value.empty()) AddText(object, name, value);
}

JsonPtr successDocument()
{
    JsonPtr doc = NewObject();
    cJSON* info = Add(doc.get(), "@Message.ExtendedInfo", JsonPtr(cJSON_CreateArray()));
    JsonPtr message = NewObject();
    AddText(message.get(), "MessageId", "Base.1.8.Success");
    AddText(message.get(), "Message", "Successfully Completed Request");
    cJSON_AddItemToArray(info, message.release());
    return doc;
}

}  // namespace

JobStep JobStep::Running(int percent)
{
    JobStep step;
    step.taskState = "Running";
    step.taskStatus = "OK";
    step.jobState = "Running";
    step.message = "Job in progress.";
    step.messageId = "ZRN101";
    step.percent = percent;
    return step;
}

JobStep JobStep::Completed()
{
    JobStep step;
    step.taskState = "Completed";
    step.taskStatus = "OK";
    step.jobState = "Completed";
    step.message = "Job completed successfully.";
    step.messageId = "ZRN100";
    step.percent = 100;
    return step;
}

// Sets no percent, so the default of JobStep stands.
JobStep JobStep::Scheduled()
{
    JobStep step;
    step.taskState = "Pending";
    step.taskStatus = "OK";
    step.jobState = "Scheduled";
    step.message = "Task successfully scheduled.";
    step.messageId = "ZRN102";
    return step;
}

// The task state is "Completed" even though the job failed; the failure shows in the task status,
// the job state and the message. A client that looks at the task state alone would take this for a
// success.
JobStep JobStep::Failed()
{
    JobStep step;
    step.taskState = "Completed";
    step.taskStatus = "Critical";
    step.jobState = "Failed";
    step.message = "Unable to complete the firmware update.";
    step.messageId = "ZRN103";
    step.percent = 100;
    return step;
}

// Changes this step and returns it, so calls can be chained onto a preset, as in
// JobStep::Failed().WithMessage(text, id).
JobStep& JobStep::WithMessage(const std::string& text, const std::string& id)
{
    message = text;
    messageId = id;
    return *this;
}

// Makes job leave out the whole "Oem/Zarn" object, and with it the job state, message and message
// id; the task state and percentage remain.
JobStep& JobStep::WithoutOemBlock()
{
    oemBlock = false;
    return *this;
}

TaskStep TaskStep::Running(int percent)
{
    return TaskStep{"Running", "OK", percent};
}

TaskStep TaskStep::Completed()
{
    return TaskStep{"Completed", "OK", 100};
}

TaskStep TaskStep::Exception()
{
    return TaskStep{"Exception", "Critical", 100};
}

TaskStep TaskStep::New()
{
    return TaskStep{"New", "OK", 0};
}

// Pads the number to twelve digits: 1 gives "JID_000000000001". That is 16 characters plus the
// terminator, well within the buffer.
std::string Controller::Model::jobUri(int sequence) const
{
    char id[32];
    std::snprintf(id, sizeof(id), "JID_%012d", sequence);
    return std::string(kJobsPath) + "/" + id;
}

std::string Controller::Model::taskUri(size_t sequence) const
{
    return std::string(kTasksPath) + "/" + std::to_string(sequence);
}

bool Controller::Model::isInstallTarget(const std::string& path) const
{
    for (const auto& action : installActions) {
        if (action.second == path) return true;
    }
    return false;
}

// The pointer refers to an entry of jobs, so it must not be used after a job is added or erased.
Controller::Model::Job* Controller::Model::findJob(const std::string& path)
{
    for (Job& j : jobs) {
        if (j.uri == path) return &j;
    }
    return nullptr;
}

// Matches either URI of a task and reports through monitor which one it was, so that task can use
// the right steps and counter.
Controller::Model::Task* Controller::Model::findTask(const std::string& path, bool& monitor)
{
    for (Task& t : tasks) {
        if (t.uri == path || t.monitorUri == path) {
            monitor = t.monitorUri == path;
            return &t;
        }
    }
    return nullptr;
}

const Upload* Controller::Model::findUpload(const std::string& path) const
{
    for (const Upload& u : uploads) {
        if (u.location == path) return &u;
    }
    return nullptr;
}

Controller::Model::Answer Controller::Model::uploadedImage(const Upload& image) const
{
    JsonPtr doc = NewObject();
    AddText(doc.get(), "@odata.id", image.location);
    // Takes the text after the last slash, so a location ending in "/Available-1" gives the id
    // "Available-1".
    AddText(doc.get(), "Id", image.location.substr(image.location.rfind('/') + 1));
    AddText(doc.get(), "Name", image.fileName);
    Add(doc.get(), "Size", JsonPtr(cJSON_CreateNumber(static_cast<double>(image.content.size))));
    return document(std::move(doc));
}

// Checks run in a fixed order: 415 without multipart parts, 400 without a file, 412 for an
// If-Match that does not match, 428 for a missing one that is required. A refused upload is not
// recorded.
Controller::Model::Answer Controller::Model::upload(const Request& request)
{
    if (request.parts.empty()) return error(415);
    const Part* file = nullptr;
    // The first part with a file name is the image; parts without one are plain form fields.
    for (const Part& part : request.parts) {
        if (!part.filename.empty()) {
            file = &part;
            break;
        }
    }
    if (file == nullptr) return error(400);
    const bool sent = request.HasHeader("If-Match");
    const std::string ifMatch = request.Header("If-Match");
    // "*" matches whatever the etag is. With an empty etag there is nothing to match, so any other
    // value fails.
    if (sent && ifMatch != "*" && (etag.empty() || ifMatch != etag)) return error(412);
    if (!sent && requireIfMatch) return error(428);

    Upload received;
    received.requestIndex = request.index;
    received.ifMatch = ifMatch;
    received.fileName = file->filename;
    received.partName = file->name;
    if (const Part* field = request.FindPart("filename"))
        received.filenameField = field->content.Read();
    received.content = file->content;
    // Numbered by the uploads already held: the first becomes "Available-1", the second
    // "Available-2". install accepts these locations as software identities.
    received.location = inventoryUri + "/Available-" + std::to_string(uploads.size() + 1);
    uploads.push_back(received);

    Answer answer = uploadedImage(uploads.back());
    answer.status = 201;
    answer.headers.emplace_back("Location", received.location);
    return answer;
}

// Validates the whole body before it takes a job number, so a refused request leaves no job, no
// record and no gap in the numbering. A missing InstallUpon is accepted and recorded as empty.
Controller::Model::Answer Controller::Model::install(const Request& request)
{
    JsonPtr body = ParseJson(request.Body());
    if (!cJSON_IsObject(body.get())) return error(400);
    const cJSON* uris = cJSON_GetObjectItemCaseSensitive(body.get(), "SoftwareIdentityURIs");
    if (!cJSON_IsArray(uris) || cJSON_GetArraySize(uris) == 0) return error(400);
    Install received;
    received.requestIndex = request.index;
    received.body = request.Body();
    for (const cJSON* uri = uris->child; uri != nullptr; uri = uri->next) {
        // Each entry must name an image uploaded earlier; a single unknown URI refuses the whole
        // request.
        if (!cJSON_IsString(uri) || findUpload(uri->valuestring) == nullptr) return error(400);
        received.softwareIdentityUris.push_back(uri->valuestring);
    }
    received.installUpon = TextMember(body.get(), "InstallUpon");
    if (!received.installUpon.empty() && received.installUpon != "Now" &&
        received.installUpon != "NextReboot")
        return error(400);

    // Uses a running counter and not the size of jobs, because deleting a job shrinks the list and
    // a number could then be given out twice.
    const std::string uri = jobUri(++jobSequence);
    // The values follow the field order of Job: id, uri, type, delete status, steps, reads.
    // Reordering those fields would break this line.
    Job created{uri.substr(uri.rfind('/') + 1), uri, "FirmwareUpdate", 200, jobSteps, 0};
    jobs.push_back(created);
    received.jobUri = created.uri;
    installs.push_back(received);

    // The answer has no document; a client learns the new job's URI from the Location header.
    Answer answer;
    answer.status = 202;
    answer.headers.emplace_back("Location", created.uri);
    return answer;
}

Controller::Model::Answer Controller::Model::jobCollection() const
{
    JsonPtr doc = NewObject();
    cJSON* root = doc.get();
    AddText(root, "@odata.id", kJobsPath);
    AddText(root, "@odata.type", "#ZarnJobCollection.ZarnJobCollection");
    AddText(root, "Name", "Job Queue");
    cJSON* members = Add(root, "Members", JsonPtr(cJSON_CreateArray()));
    for (const Job& j : jobs) cJSON_AddItemToArray(members, Link(j.uri).release());
    Add(root, "Members@odata.count", JsonPtr(cJSON_CreateNumber(static_cast<double>(jobs.size()))));
    return document(std::move(doc));
}

Controller::Model::Answer Controller::Model::job(Job& j)
{
    // Raised before the step is chosen, so the first read shows the first step. Reading the job
    // collection does not count.
    ++j.reads;
    JsonPtr doc = NewObject();
    cJSON* root = doc.get();
    AddText(root, "@odata.id", j.uri);
    AddText(root, "@odata.type", "#ZarnJob.v1_0_0.ZarnJob");
    AddText(root, "Id", j.id);
    AddText(root, "Name", j.jobType == "FirmwareUpdate" ? "Firmware Update" : "Job");
    addIfSet(root, "JobType", j.jobType);
    if (const JobStep* step = stepAt(j.steps, j.reads)) {
        addIfSet(root, "TaskState", step->taskState);
        addIfSet(root, "TaskStatus", step->taskStatus);
        Add(root, "PercentComplete", JsonPtr(cJSON_CreateNumber(step->percent)));
        if (step->oemBlock) {
            cJSON* zarn = AddObject(AddObject(root, "Oem"), "Zarn");
            AddText(zarn, "@odata.type", "#ZarnJob.v1_0_0.ZarnJob");
            addIfSet(zarn, "JobState", step->jobState);
            addIfSet(zarn, "Message", step->message);
            addIfSet(zarn, "MessageId", step->messageId);
        }
    }
    return document(std::move(doc));
}

// The path must belong to an existing job, since the search result is used unchecked; route makes
// sure of this with findJob first.
Controller::Model::Answer Controller::Model::deleteJob(const std::string& path)
{
    auto it = std::find_if(jobs.begin(), jobs.end(), [&](const Job& j) { return j.uri == path; });
    // Copied before the erase, which destroys the job it is read from.
    const int status = it->deleteStatus;
    if (status < 200 || status > 299) return error(status);
    jobs.erase(it);
    // path is the caller's string and not part of the erased job, so it can still be used here.
    deletedJobs.push_back(path);
    if (status == 204) {
        Answer answer;
        answer.status = 204;
        return answer;
    }
    return document(successDocument(), status);
}

// Records the reset type and changes nothing else: the power state and the jobs stay as they were.
// A body that is missing, not JSON or without a ResetType gives an empty type, which is not in the
// list and ends in 400.
Controller::Model::Answer Controller::Model::reset(const Request& request)
{
    JsonPtr body = ParseJson(request.Body());
    const std::string type = TextMember(body.get(), "ResetType");
    static const char* const allowed[] = {
        "On", "ForceOff", "ForceRestart", "GracefulShutdown", "GracefulRestart", "PushPowerButton",
        "Nmi"};
    if (std::none_of(std::begin(allowed), std::end(allowed),
                     [&](const char* a) { return type == a; }))
        return error(400);
    resets.push_back(type);
    Answer answer;
    answer.status = 204;
    return answer;
}

// cJSON lookups accept null, so a body that does not parse, or lacks one of the nested objects,
// ends up as an empty value and gets 400. An accepted value shows up in the next update service
// answer and is added to the history in applyTimes.
Controller::Model::Answer Controller::Model::applyTimePatch(const Request& request)
{
    JsonPtr body = ParseJson(request.Body());
    const cJSON* options = cJSON_GetObjectItemCaseSensitive(body.get(), "HttpPushUriOptions");
    const cJSON* applyTimeObject =
        cJSON_GetObjectItemCaseSensitive(options, "HttpPushUriApplyTime");
    const std::string value = TextMember(applyTimeObject, "ApplyTime");
    if (value != "Immediate" && value != "OnReset") return error(400);
    applyTime = value;
    applyTimes.push_back(value);
    return document(successDocument());
}

Controller::Model::Answer Controller::Model::push(const Request& request)
{
    // The id and the URI both use the size of tasks before the new one is added, so they agree and
    // start at 0: the first task is ".../Tasks/0" with the monitor ".../Tasks/0/Monitor" by
    // default.
    Task created;
    created.id = std::to_string(tasks.size());
    created.uri = taskUri(tasks.size());
    created.monitorUri = created.uri + monitorSuffix;
    // The steps are copied, so changing the model's steps later affects new pushes and not this
    // task.
    created.monitorSteps = monitorSteps;
    created.taskSteps = taskSteps;
    tasks.push_back(created);

    Push received;
    received.requestIndex = request.index;
    received.contentType = request.Header("Content-Type");
    received.content = request.body;
    received.taskUri = created.uri;
    received.monitorUri = created.monitorUri;
    pushes.push_back(received);

    JsonPtr doc = NewObject();
    AddText(doc.get(), "@odata.id", created.uri);
    AddText(doc.get(), "@odata.type", "#Task.v1_4_3.Task");
    AddText(doc.get(), "Id", created.id);
    // This first answer says "Running" whatever the steps are, and does not count as a read; the
    // first GET still gets the first step.
    AddText(doc.get(), "TaskState", "Running");
    AddText(doc.get(), "TaskStatus", "OK");
    AddText(doc.get(), "TaskMonitor", created.monitorUri);
    Answer answer = document(std::move(doc), 202);
    // Location names the monitor, not the task; the task's own URI is in "@odata.id".
    answer.headers.emplace_back("Location", created.monitorUri);
    return answer;
}

// Serves both URIs of a task with the same members. By default the monitor shows "Running" with
// 202 on its first read and "Completed" with 200 on the second, while the task URI shows
// "Completed" at once.
Controller::Model::Answer Controller::Model::task(Task& t, bool monitor)
{
    // One counter is raised for each request, the one of the URI that was asked for.
    const int reads = monitor ? ++t.monitorReads : ++t.taskReads;
    const TaskStep* step = stepAt(monitor ? t.monitorSteps : t.taskSteps, reads);
    JsonPtr doc = NewObject();
    cJSON* root = doc.get();
    AddText(root, "@odata.id", t.uri);
    AddText(root, "@odata.type", "#Task.v1_4_3.Task");
    AddText(root, "Id", t.id);
    AddText(root, "Name", "Task " + t.id);
    AddText(root, "TaskMonitor", t.monitorUri);
    // Stays 200 for the task URI, whatever its state, and for a monitor without steps.
    int status = 200;
    if (step != nullptr) {
        addIfSet(root, "TaskState", step->taskState);
        addIfSet(root, "TaskStatus", step->taskStatus);
        Add(root, "PercentComplete", JsonPtr(cJSON_CreateNumber(step->percent)));
        // A monitor answers 202 while its task goes on.
        if (monitor && !isTerminal(step->taskState)) status = 202;
    }
    return document(std::move(doc), status);
}

}  // namespace simbmc
