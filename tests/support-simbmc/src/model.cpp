/*
 * Answers Redfish requests from in-memory state. Handle locks the model, route picks a resource by
 * path and method, and the chosen method returns an Answer holding a JSON tree, a status and
 * headers. Handle then applies the edits registered for that path and prints the tree, so resource
 * methods need not know about edits. The kind decides whether the update service offers install
 * actions or a push URI. Some requests change state that later answers show, such as uploads, jobs
 * and the apply time.
 */
#include "model.h"

#include <algorithm>

#include "request_record.h"

namespace simbmc {

const char* const kUpdateServicePath = "/redfish/v1/UpdateService";
const char* const kInventoryPath = "/redfish/v1/UpdateService/FirmwareInventory";
const char* const kInstallPath = "/redfish/v1/UpdateService/Actions/Oem/ZarnUpdateService.Install";
const char* const kSystemPath = "/redfish/v1/Systems/System.Embedded.1";
const char* const kResetPath = "/redfish/v1/Systems/System.Embedded.1/Actions/ComputerSystem.Reset";
const char* const kManagerPath = "/redfish/v1/Managers/kMOTE.Embedded.1";
const char* const kQvStatusPath =
    "/redfish/v1/Managers/kMOTE.Embedded.1/Oem/Zarn/ZarnQVService/Actions/"
    "ZarnQVService.GetRemoteServicesAPIStatus";
const char* const kJobsPath = "/redfish/v1/Managers/kMOTE.Embedded.1/Jobs";
const char* const kTasksPath = "/redfish/v1/TaskService/Tasks";

// Sets the defaults of both kinds whatever the kind is. The install targets take effect for Kmote
// and the push URI for OpenBmc, because route and updateService check the kind before using them.
Controller::Model::Model(Kind k) : kind(k), inventoryUri(kInventoryPath)
{
    installActions.emplace_back("#ZarnUpdateService.Install", kInstallPath);
    pushUri = kUpdateServicePath;
}

// The error body is parsed into a tree like any other answer, so edits for the requested path
// change error bodies too.
Controller::Model::Answer Controller::Model::error(int status)
{
    return document(ParseJson(ErrorDocument(status)), status);
}

Controller::Model::Answer Controller::Model::document(JsonPtr doc, int status)
{
    Answer answer;
    answer.status = status;
    answer.doc = std::move(doc);
    return answer;
}

Response Controller::Model::Handle(const Request& request)
{
    // Held until the response is built. The pointers route gets from the find methods point into
    // the model's vectors, so no other request may change these meanwhile.
    std::lock_guard<std::mutex> lock(mutex);
    Answer answer = route(request);
    // Without a document there is nothing to edit or print, so edits for this path have no effect
    // on answers such as the 204 of a reset or the 202 of an install.
    if (!answer.doc) {
        Response response = Response::Status(answer.status);
        response.headers = answer.headers;
        return response;
    }
    // Edits run in list order on a fresh tree, so a later one sees the result of an earlier one
    // and the model's own state stays untouched. The path must match exactly.
    for (const Edit& edit : edits) {
        if (edit.path != request.path) continue;
        if (edit.remove)
            RemovePath(answer.doc.get(), edit.member);
        else
            SetPath(answer.doc.get(), edit.member, edit.json);
    }
    Response response = Response::Json(PrintJson(answer.doc.get()), answer.status);
    response.headers = answer.headers;
    return response;
}

Controller::Model::Answer Controller::Model::route(const Request& request)
{
    const std::string& path = request.path;
    const std::string& method = request.method;
    // HEAD takes the same route as GET, so a HEAD on a job or task also counts as a read and moves
    // it along its steps.
    const bool get = method == "GET" || method == "HEAD";
    // By default the push URI equals the update service path, so one path serves GET, PATCH and
    // POST. With another pushUri, the update service path still answers GET but refuses PATCH and
    // POST with 405.
    const bool pushTarget = kind == Kind::OpenBmc && !pushUri.empty() && path == pushUri;

    if (path == kUpdateServicePath && get) return updateService();
    if (pushTarget && method == "PATCH") return applyTimePatch(request);
    if (pushTarget && method == "POST") return push(request);
    if (path == inventoryUri && get) return inventoryCollection();
    if (path == inventoryUri && method == "POST") return upload(request);
    if (get) {
        // Firmware is looked up before uploads, so a firmware item with the same URI as an
        // uploaded image hides that image.
        if (const FirmwareItem* item = findFirmware(path)) return firmwareMember(*item);
        if (const Upload* image = findUpload(path)) return uploadedImage(*image);
    }
    if (kind == Kind::Kmote && isInstallTarget(path) && method == "POST") return install(request);
    if (path == kSystemPath && get) return system();
    if (path == kResetPath && method == "POST") return reset(request);
    if (path == kManagerPath && get) return manager();
    if (path == kQvStatusPath && method == "POST") return qvStatusAction(request);
    if (path == kJobsPath && get) return jobCollection();
    // A job path with another method falls through to the check at the end and gets 405.
    if (Job* found = findJob(path)) {
        if (get) return job(*found);
        if (method == "DELETE") return deleteJob(path);
    }
    bool monitor = false;
    if (Task* found = findTask(path, monitor)) {
        if (get) return task(*found, monitor);
    }

    // Tells a wrong method (405) from an unknown path (404): DELETE on the system path gives 405,
    // while a job that was deleted gives 404. A path newly handled above must be listed here as
    // well, or a wrong method on it would be answered with 404.
    const bool known = path == kUpdateServicePath || pushTarget || path == inventoryUri ||
                       findFirmware(path) != nullptr || findUpload(path) != nullptr ||
                       (kind == Kind::Kmote && isInstallTarget(path)) || path == kSystemPath ||
                       path == kResetPath || path == kManagerPath || path == kQvStatusPath ||
                       path == kJobsPath || findJob(path) != nullptr ||
                       findTask(path, monitor) != nullptr;
    return error(known ? 405 : 404);
}

// Used for the collection's links, the member's own "@odata.id" and the lookup in findFirmware, so
// a link leads back to its item. With no uri set, the id "BIOS" gives inventoryUri + "/BIOS".
std::string Controller::Model::memberUri(const FirmwareItem& item) const
{
    return item.uri.empty() ? inventoryUri + "/" + item.id : item.uri;
}

const FirmwareItem* Controller::Model::findFirmware(const std::string& path) const
{
    for (const FirmwareItem& item : firmware) {
        if (memberUri(item) == path) return &item;
    }
    return nullptr;
}

Controller::Model::Answer Controller::Model::updateService() const
{
    JsonPtr doc = NewObject();
    cJSON* root = doc.get();
    AddText(root, "@odata.id", kUpdateServicePath);
    AddText(root, "@odata.type", "#UpdateService.v1_8_0.UpdateService");
    AddText(root, "Id", "UpdateService");
    AddText(root, "Name", "Update Service");
    // serviceEnabled is JSON text, so true becomes a boolean and not a string. An empty text
    // leaves the member out.
    if (!serviceEnabled.empty()) Add(root, "ServiceEnabled", ParseJson(serviceEnabled));
    Add(root, "FirmwareInventory", Link(inventoryUri));
    cJSON* actions = AddObject(root, "Actions");
    cJSON* simple = AddObject(actions, "#UpdateService.SimpleUpdate");
    AddText(simple, "target",
            std::string(kUpdateServicePath) + "/Actions/UpdateService.SimpleUpdate");
    if (kind == Kind::Kmote) {
        cJSON* oem = AddObject(actions, "Oem");
        // Every configured action is listed, and route accepts a POST to each of these targets.
        for (const auto& action : installActions)
            AddText(AddObject(oem, action.first.c_str()), "target", action.second);
    } else {
        if (!pushUri.empty()) AddText(root, "HttpPushUri", pushUri);
        cJSON* options = AddObject(root, "HttpPushUriOptions");
        AddText(AddObject(options, "HttpPushUriApplyTime"), "ApplyTime", applyTime);
    }
    return document(std::move(doc));
}

Controller::Model::Answer Controller::Model::inventoryCollection() const
{
    JsonPtr doc = NewObject();
    cJSON* root = doc.get();
    AddText(root, "@odata.id", inventoryUri);
    AddText(root, "@odata.type", "#SoftwareInventoryCollection.SoftwareInventoryCollection");
    AddText(root, "Name", "Firmware Inventory Collection");
    cJSON* members = Add(root, "Members", JsonPtr(cJSON_CreateArray()));
    int count = 0;
    for (const FirmwareItem& item : firmware) {
        // An unlisted item is missing from both the links and the count, yet a GET on its own URI
        // still finds it.
        if (!item.listed) continue;
        cJSON_AddItemToArray(members, Link(memberUri(item)).release());
        ++count;
    }
    Add(root, "Members@odata.count", JsonPtr(cJSON_CreateNumber(count)));
    Answer answer = document(std::move(doc));
    // The value sent here is what upload compares If-Match with; an empty etag sends no header.
    if (!etag.empty()) answer.headers.emplace_back("ETag", etag);
    return answer;
}

Controller::Model::Answer Controller::Model::firmwareMember(const FirmwareItem& item) const
{
    JsonPtr doc = NewObject();
    cJSON* root = doc.get();
    AddText(root, "@odata.id", memberUri(item));
    AddText(root, "@odata.type", "#SoftwareInventory.v1_2_0.SoftwareInventory");
    AddText(root, "Id", item.id);
    cJSON* status = AddObject(root, "Status");
    AddText(status, "Health", "OK");
    AddText(status, "State", "Enabled");
    Add(root, "Updateable", JsonPtr(cJSON_CreateTrue()));
    // Comes after the defaults so that the item's fields can replace them: a field Updateable with
    // false overrides the true set above, in the same position.
    AddFields(root, item.members);
    // The OEM block needs both the Kmote kind and the item's own flag. Its type is set before the
    // item's fields so that they can replace it.
    if (kind == Kind::Kmote && item.oemBlock) {
        cJSON* zarn = AddObject(AddObject(root, "Oem"), "Zarn");
        cJSON* block = AddObject(zarn, "ZarnSoftwareInventory");
        AddText(block, "@odata.type", "#ZarnSoftwareInventory.v1_0_0.ZarnSoftwareInventory");
        AddFields(block, item.oem);
    }
    return document(std::move(doc));
}

Controller::Model::Answer Controller::Model::system() const
{
    JsonPtr doc = NewObject();
    cJSON* root = doc.get();
    AddText(root, "@odata.id", kSystemPath);
    AddText(root, "@odata.type", "#ComputerSystem.v1_12_0.ComputerSystem");
    AddText(root, "Id", "System.Embedded.1");
    AddText(root, "Name", "System");
    AddText(root, "PowerState", "On");
    cJSON* reset = AddObject(AddObject(root, "Actions"), "#ComputerSystem.Reset");
    AddText(reset, "target", kResetPath);
    cJSON* allowed = Add(reset, "ResetType@Redfish.AllowableValues", JsonPtr(cJSON_CreateArray()));
    for (const char* type :
         {"On", "ForceOff", "ForceRestart", "GracefulShutdown", "PushPowerButton", "Nmi"})
        cJSON_AddItemToArray(allowed, cJSON_CreateString(type));
    cJSON* zarnSystem = AddObject(AddObject(AddObject(root, "Oem"), "Zarn"), "ZarnSystem");
    AddText(zarnSystem, "@odata.type", "#ZarnSystem.v1_0_0.ZarnSystem");
    // systemId is parsed as JSON, so 1234 is sent as a number; a string would need its own quotes
    // in the field.
    Add(zarnSystem, "SystemID", ParseJson(systemId));
    return document(std::move(doc));
}

Controller::Model::Answer Controller::Model::manager() const
{
    JsonPtr doc = NewObject();
    cJSON* root = doc.get();
    AddText(root, "@odata.id", kManagerPath);
    AddText(root, "@odata.type", "#Manager.v1_9_0.Manager");
    AddText(root, "Id", "kMOTE.Embedded.1");
    AddText(root, "Name", "Manager");
    AddText(root, "ManagerType", "BMC");
    AddText(root, "FirmwareVersion", firmwareVersion);
    Add(root, "Jobs", Link(kJobsPath));
    return document(std::move(doc));
}

Controller::Model::Answer Controller::Model::qvStatusAction(const Request& request)
{
    // A body that does not parse gives null, which is no object either, so both cases end in 400
    // without counting as a call.
    if (!cJSON_IsObject(ParseJson(request.Body()).get())) return error(400);
    std::string status;
    // Call n gets entry n, and the last entry repeats: with "A" and "B", three calls return A, B,
    // B. The emptiness check keeps size() - 1 from wrapping around; with no entries the status is
    // an empty string.
    if (!qvStatus.empty())
        status = qvStatus[std::min(static_cast<size_t>(qvCalls), qvStatus.size() - 1)];
    ++qvCalls;
    JsonPtr doc = NewObject();
    AddText(doc.get(), "QVStatus", status);
    AddText(doc.get(), "ServerStatus", "OutOfPOST");
    Add(doc.get(), "@Message.ExtendedInfo", JsonPtr(cJSON_CreateArray()));
    return document(std::move(doc));
}

}  // namespace simbmc
