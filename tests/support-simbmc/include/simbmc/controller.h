// The simulated management controller's Redfish model. See simbmc.h for an
// overview.
#ifndef ZEP_TESTS_SIMBMC_CONTROLLER_H
#define ZEP_TESTS_SIMBMC_CONTROLLER_H

#include <memory>
#include <string>
#include <vector>

#include "simbmc/json_fields.h"
#include "simbmc/server.h"

namespace simbmc {

// The controller kinds: 1 the kMOTE controller, 2 the OpenBMC-based one.
enum class Kind { Kmote = 1, OpenBmc = 2 };

// Resource paths of the model (the defaults; some can be changed).
extern const char* const kUpdateServicePath;  // "/redfish/v1/UpdateService"
extern const char* const kInventoryPath;      // "/redfish/v1/UpdateService/FirmwareInventory"
extern const char* const kInstallPath;        // kind 1 OEM install action target
extern const char* const kSystemPath;         // "/redfish/v1/Systems/System.Embedded.1"
extern const char* const kResetPath;          // ".../Actions/ComputerSystem.Reset"
extern const char* const kManagerPath;        // "/redfish/v1/Managers/kMOTE.Embedded.1"
extern const char* const kQvStatusPath;       // the QV service's status action
extern const char* const kJobsPath;           // "/redfish/v1/Managers/kMOTE.Embedded.1/Jobs"
extern const char* const kTasksPath;          // "/redfish/v1/TaskService/Tasks"

// One member of the firmware inventory collection.
struct FirmwareItem {
    std::string id;        // last segment of the member's URI
    std::string uri;       // "" = the inventory URI + "/" + id
    bool listed = true;    // appears in the collection's "Members"
    JsonFields members;    // top-level members of the member resource
    bool oemBlock = true;  // kind 1: "Oem"/"Zarn"/"ZarnSoftwareInventory" is present
    JsonFields oem;        // kind 1: members inside that block

    // A kind-1 member: "Name" and "Version" at the top level; "ElementName"
    // (= name) in the OEM block. Add "ComponentID", "ComponentType",
    // "DeviceID", "SubDeviceID", "VendorID", "SubVendorID" with Oem().
    static FirmwareItem Kmote(const std::string& id, const std::string& name,
                              const std::string& version);
    // A kind-2 member: "Name" (= id), "Description", "Version", "SoftwareId"
    // and "InstanceType" "Installed".
    static FirmwareItem OpenBmc(const std::string& id, const std::string& description,
                                const std::string& version, const std::string& softwareId);

    FirmwareItem& Member(const std::string& name, const std::string& text);
    FirmwareItem& MemberJson(const std::string& name, const std::string& json);
    FirmwareItem& WithoutMember(const std::string& name);
    FirmwareItem& Oem(const std::string& name, const std::string& text);
    FirmwareItem& OemJson(const std::string& name, const std::string& json);
    FirmwareItem& WithoutOem(const std::string& name);
    FirmwareItem& WithoutOemBlock();
    FirmwareItem& At(const std::string& uri);
    FirmwareItem& Unlisted();
};

// One state of a kind-1 job, as one read of the job resource shows it.
// Empty texts leave their member out.
struct JobStep {
    std::string taskState;   // "TaskState"
    std::string taskStatus;  // "TaskStatus"
    bool oemBlock = true;    // "Oem"/"Zarn" is present
    std::string jobState;    // "Oem"/"Zarn"/"JobState"
    std::string message;     // "Oem"/"Zarn"/"Message"
    std::string messageId;   // "Oem"/"Zarn"/"MessageId"
    int percent = 0;         // "PercentComplete"

    static JobStep Running(int percent = 50);  // Running, OK, Running
    static JobStep Completed();                // Completed, OK, Completed
    static JobStep Scheduled();                // Pending, OK, Scheduled (for the next reboot)
    static JobStep Failed();                   // Completed, Critical, Failed
    JobStep& WithMessage(const std::string& text, const std::string& id);
    JobStep& WithoutOemBlock();
};

// One state of a kind-2 task, as one read of its monitor or of the task
// resource shows it.
struct TaskStep {
    std::string taskState;   // "TaskState"; "" leaves it out
    std::string taskStatus;  // "TaskStatus"; "" leaves it out
    int percent = 0;

    static TaskStep Running(int percent = 50);  // Running, OK
    static TaskStep Completed();                // Completed, OK
    static TaskStep Exception();                // Exception, Critical
    static TaskStep New();                      // New, OK (not started)
};

// What the model received, for the test to check.
struct Upload {  // kind-1 multipart upload to the inventory collection
    std::size_t requestIndex = 0;
    std::string ifMatch;        // the "If-Match" header, "" when none was sent
    std::string fileName;       // filename attribute of the part that carried a file
    std::string partName;       // name of that part
    std::string filenameField;  // content of the part named "filename"
    Payload content;            // the file as received
    std::string location;       // "Location" answered
};
struct Install {  // kind-1 install action
    std::size_t requestIndex = 0;
    std::string body;
    std::vector<std::string> softwareIdentityUris;
    std::string installUpon;
    std::string jobUri;  // "Location" answered
};
struct Push {  // kind-2 raw-body push
    std::size_t requestIndex = 0;
    std::string contentType;
    Payload content;
    std::string taskUri;
    std::string monitorUri;  // "Location" answered
};

// A few installed components (and one that is not installed) of each kind.
std::vector<FirmwareItem> SampleInventory(Kind kind);

// A Server that answers as a Redfish controller of the given kind. Scripts
// set on the server still come first (Response::Model() hands a request to
// the model); the model answers everything else. Every setter may be used
// while clients talk to the controller.
class Controller : public Server {
public:
    explicit Controller(Kind kind, ServerOptions options = ServerOptions());
    ~Controller();

    Kind GetKind() const { return kind_; }

    // ---- the update service ----
    // JSON text of "ServiceEnabled" ("true", "\"true\"", "1", ...); "" leaves it out.
    void SetServiceEnabled(const std::string& json);
    std::string InventoryUri() const;
    void SetInventoryUri(const std::string& uri);
    // Kind 1: the members of "Actions"/"Oem", in order, as name and target.
    // The first one is the install action the model serves.
    void SetInstallActions(const std::vector<std::pair<std::string, std::string>>& actions);
    std::string InstallUri() const;
    // Kind 2: "HttpPushUri" (default: the update service itself); "" leaves it out.
    void SetPushUri(const std::string& uri);
    std::string PushUri() const;

    // ---- the firmware inventory ----
    void AddFirmware(const FirmwareItem& item);
    void SetFirmware(const std::vector<FirmwareItem>& items);
    // The collection's "ETag" header (default W/"inv-1"); "" sends none.
    void SetInventoryETag(const std::string& etag);
    std::string InventoryETag() const;

    // ---- system, manager and QV service ----
    // JSON text of "Oem"/"Zarn"/"ZarnSystem"/"SystemID" (default 1234).
    void SetSystemId(const std::string& json);
    void SetFirmwareVersion(const std::string& version);
    // "QVStatus" of successive status actions; the last repeats (default "Ready").
    void SetQvStatus(const std::vector<std::string>& statuses);
    int QvCalls() const;

    // ---- kind-1 update: upload, install action, jobs, reset ----
    // An upload without "If-Match" is refused with 428 (default: accepted).
    // An "If-Match" that differs from the inventory's "ETag" (and is not
    // "*") is always refused with 412.
    void SetRequireIfMatch(bool require);
    std::vector<Upload> Uploads() const;
    std::vector<Install> Installs() const;
    // The states each new install job shows over successive reads; the last
    // repeats (default: Running, then Completed).
    void SetJobSteps(const std::vector<JobStep>& steps);
    // Adds a job to the jobs collection; returns its URI. A DELETE of it
    // answers |deleteStatus| and removes it when that is a 2xx status.
    // An empty |jobType| leaves "JobType" out.
    std::string AddJob(const std::string& id, const std::string& jobType, int deleteStatus = 200,
                       const std::vector<JobStep>& steps = {JobStep::Completed()});
    // The URI the next install job gets: kJobsPath + "/JID_" and a 12-digit
    // sequence number counting from 1.
    std::string NextJobUri() const;
    std::vector<std::string> JobUris() const;      // the collection's members, in order
    std::vector<std::string> DeletedJobs() const;  // URIs deleted, in order
    std::vector<std::string> Resets() const;       // "ResetType" of each reset action

    // ---- kind-2 update: apply time, push, task monitor and task ----
    std::string ApplyTime() const;                // as the last PATCH set it (default "Immediate")
    std::vector<std::string> ApplyTimes() const;  // "ApplyTime" of each PATCH
    std::vector<Push> Pushes() const;
    // The states each new task shows over successive reads of its monitor
    // and of the task itself; the last of each repeats (default: monitor
    // Running then Completed, task Completed).
    void SetTaskSteps(const std::vector<TaskStep>& monitor, const std::vector<TaskStep>& task);
    // The task monitor of a new task is its task URI (kTasksPath + "/N", N
    // counting from 0) followed by |suffix| (default "/Monitor").
    void SetTaskMonitorSuffix(const std::string& suffix);
    std::string NextTaskUri() const;

    // ---- edits of the model's answers ----
    // Every JSON answer the model gives for |path| gets |member| set to
    // |json| (member paths like "Oem/Zarn/ZarnSystem/SystemID"; a number
    // selects an array entry) or removed.
    void Override(const std::string& path, const std::string& member, const std::string& json);
    void Omit(const std::string& path, const std::string& member);
    void ClearEdits();

    class Model;

private:
    Kind kind_;
    std::unique_ptr<Model> model_;
};

}  // namespace simbmc

#endif
