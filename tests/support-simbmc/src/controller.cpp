/*
 * Builds firmware descriptions for tests and turns C++ calls into changes of a Model that answers
 * the HTTP requests. The constructor hands the Server a handler that passes requests to
 * Model::Handle on the server's threads, while the test calls the setters and queries from its own
 * thread. The two sides meet in the Model, so the setters and queries hold its mutex, and queries
 * return copies that later requests don't alter. FirmwareItem needs no lock: its calls change the
 * item and return it for chaining, and the Model only gets a copy through AddFirmware or
 * SetFirmware.
 */
#include "simbmc/controller.h"

#include "model.h"

namespace simbmc {

// ---- FirmwareItem --------------------------------------------------------------

FirmwareItem FirmwareItem::Kmote(const std::string& id, const std::string& name,
                                 const std::string& version)
{
    // The name is stored twice, as "Name" and as "ElementName" in the Oem block, so a test that
    // changes one with Member or Oem leaves the other as it was.
    FirmwareItem item;
    item.id = id;
    item.members.Text("Name", name).Text("Version", version);
    item.oem.Text("ElementName", name);
    return item;
}

FirmwareItem FirmwareItem::OpenBmc(const std::string& id, const std::string& description,
                                   const std::string& version, const std::string& softwareId)
{
    FirmwareItem item;
    item.id = id;
    // Oem and OemJson don't turn this flag back on: members added to such an item are kept in oem
    // while the block itself stays switched off.
    item.oemBlock = false;
    item.members.Text("Name", id)
        .Text("Description", description)
        .Text("Version", version)
        .Text("SoftwareId", softwareId)
        .Text("InstanceType", "Installed");
    return item;
}

FirmwareItem& FirmwareItem::Member(const std::string& name, const std::string& text)
{
    members.Text(name, text);
    return *this;
}

FirmwareItem& FirmwareItem::MemberJson(const std::string& name, const std::string& json)
{
    // The text goes in as given, without the RequireJson check that the Controller's JSON setters
    // make, so the caller must pass a complete JSON value; a string needs its own quotes.
    members.Raw(name, json);
    return *this;
}

FirmwareItem& FirmwareItem::WithoutMember(const std::string& name)
{
    members.Remove(name);
    return *this;
}

FirmwareItem& FirmwareItem::Oem(const std::string& name, const std::string& text)
{
    oem.Text(name, text);
    return *this;
}

FirmwareItem& FirmwareItem::OemJson(const std::string& name, const std::string& json)
{
    oem.Raw(name, json);
    return *this;
}

FirmwareItem& FirmwareItem::WithoutOem(const std::string& name)
{
    oem.Remove(name);
    return *this;
}

FirmwareItem& FirmwareItem::WithoutOemBlock()
{
    // Only the flag changes and the members in oem stay, so it makes no difference whether this is
    // called before or after Oem.
    oemBlock = false;
    return *this;
}

FirmwareItem& FirmwareItem::At(const std::string& u)
{
    uri = u;
    return *this;
}

FirmwareItem& FirmwareItem::Unlisted()
{
    listed = false;
    return *this;
}

std::vector<FirmwareItem> SampleInventory(Kind kind)
{
    // Two entries share ComponentID "159": the installed BIOS 2.19.1 and the previous 2.18.0. A
    // client that searches by component alone finds both and has to tell them apart by id or
    // version. Only the network adapter carries the four PCI ids, so it is the entry for matching
    // by device.
    if (kind == Kind::Kmote) {
        return {
            FirmwareItem::Kmote("Installed-159-2.19.1", "BIOS", "2.19.1")
                .Oem("ComponentID", "159")
                .Oem("ComponentType", "BIOS"),
            FirmwareItem::Kmote("Installed-25227-7.10.30.00", "Integrated Remote Access Controller",
                                "7.10.30.00")
                .Oem("ComponentID", "25227")
                .Oem("ComponentType", "FRMW"),
            FirmwareItem::Kmote("Installed-101548-22.31.6", "Broadcom Gigabit Ethernet BCM5720",
                                "22.31.6")
                .Oem("ComponentID", "101548")
                .Oem("ComponentType", "FRMW")
                .Oem("DeviceID", "165F")
                .Oem("SubDeviceID", "08FF")
                .Oem("VendorID", "14E4")
                .Oem("SubVendorID", "1028"),
            FirmwareItem::Kmote("Previous-159-2.18.0", "BIOS", "2.18.0")
                .Oem("ComponentID", "159")
                .Oem("ComponentType", "BIOS"),
        };
    }
    // The active and the staged BMC firmware share SoftwareId "48391" and differ in id, version
    // and "InstanceType". The staged one starts as "Installed" from OpenBmc and is then given
    // "Staged" through Member.
    return {
        FirmwareItem::OpenBmc("bios_active", "Host BIOS", "1.4.2", "913"),
        FirmwareItem::OpenBmc("bmc_active", "BMC firmware", "2.12.0", "48391"),
        FirmwareItem::OpenBmc("bmc_staged", "BMC firmware (staged)", "2.13.0", "48391")
            .Member("InstanceType", "Staged"),
    };
}

// ---- Controller ------------------------------------------------------------------

Controller::Controller(Kind kind, ServerOptions options)
    : Server(std::move(options)), kind_(kind), model_(std::make_unique<Model>(kind))
{
    // The handler captures the plain Model pointer, which stays valid only while model_ owns the
    // object; the destructor therefore has to stop the server before model_ goes away.
    Model* model = model_.get();
    SetHandler([model](const Request& request) { return model->Handle(request); });
}

// Members of this class are destroyed before the Server base's destructor runs, so leaving the
// stop to the base would let a request reach a Model that is already gone.
Controller::~Controller()
{
    // The server's threads call into the model: stop them first.
    Stop();
}

void Controller::SetServiceEnabled(const std::string& json)
{
    // An empty string skips the check and is stored as it is; other text is checked before the
    // lock is taken, so requests don't wait for the check.
    if (!json.empty()) RequireJson(json);
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->serviceEnabled = json;
}

std::string Controller::InventoryUri() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->inventoryUri;
}

void Controller::SetInventoryUri(const std::string& uri)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->inventoryUri = uri;
}

void Controller::SetInstallActions(const std::vector<std::pair<std::string, std::string>>& actions)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->installActions = actions;
}

std::string Controller::InstallUri() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    // The second half of the first pair is the URI, so the order given to SetInstallActions
    // matters. With no actions the result is an empty string, since front() on an empty vector is
    // undefined.
    return model_->installActions.empty() ? std::string() : model_->installActions.front().second;
}

void Controller::SetPushUri(const std::string& uri)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->pushUri = uri;
}

std::string Controller::PushUri() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->pushUri;
}

void Controller::AddFirmware(const FirmwareItem& item)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->firmware.push_back(item);
}

void Controller::SetFirmware(const std::vector<FirmwareItem>& items)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->firmware = items;
}

void Controller::SetInventoryETag(const std::string& etag)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->etag = etag;
}

std::string Controller::InventoryETag() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->etag;
}

void Controller::SetSystemId(const std::string& json)
{
    // Unlike SetServiceEnabled, there is no exception for an empty string here. A text id must be
    // passed with its JSON quotes, a number without them.
    RequireJson(json);
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->systemId = json;
}

void Controller::SetFirmwareVersion(const std::string& version)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->firmwareVersion = version;
}

void Controller::SetQvStatus(const std::vector<std::string>& statuses)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->qvStatus = statuses;
    // The count restarts with the new list under the same lock, so QvCalls afterwards counts only
    // calls made since this one.
    model_->qvCalls = 0;
}

int Controller::QvCalls() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->qvCalls;
}

void Controller::SetRequireIfMatch(bool require)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->requireIfMatch = require;
}

std::vector<Upload> Controller::Uploads() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->uploads;
}

std::vector<Install> Controller::Installs() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->installs;
}

void Controller::SetJobSteps(const std::vector<JobStep>& steps)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->jobSteps = steps;
}

std::string Controller::AddJob(const std::string& id, const std::string& jobType, int deleteStatus,
                               const std::vector<JobStep>& steps)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    // The id is not checked against existing jobs: using it twice gives two entries with the same
    // URI. The job sequence number is left alone, so NextJobUri is not affected by jobs added
    // here.
    const std::string uri = std::string(kJobsPath) + "/" + id;
    model_->jobs.push_back(Model::Job{id, uri, jobType, deleteStatus, steps, 0});
    return uri;
}

std::string Controller::NextJobUri() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    // Looks ahead without advancing the sequence: at jobSequence 2 it gives the URI for number 3.
    // Ask before the install request, because a job created in between moves the answer on.
    return model_->jobUri(model_->jobSequence + 1);
}

std::vector<std::string> Controller::JobUris() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    std::vector<std::string> uris;
    for (const Model::Job& job : model_->jobs) uris.push_back(job.uri);
    return uris;
}

std::vector<std::string> Controller::DeletedJobs() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->deletedJobs;
}

std::vector<std::string> Controller::Resets() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->resets;
}

std::string Controller::ApplyTime() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->applyTime;
}

std::vector<std::string> Controller::ApplyTimes() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->applyTimes;
}

std::vector<Push> Controller::Pushes() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    return model_->pushes;
}

void Controller::SetTaskSteps(const std::vector<TaskStep>& monitor,
                              const std::vector<TaskStep>& task)
{
    // Both lists change under one lock, so a request can't see new monitor steps together with old
    // task steps.
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->monitorSteps = monitor;
    model_->taskSteps = task;
}

void Controller::SetTaskMonitorSuffix(const std::string& suffix)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->monitorSuffix = suffix;
}

std::string Controller::NextTaskUri() const
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    // Tasks are numbered from their position in the list, so with two tasks stored the next URI is
    // the one for 2. Unlike NextJobUri, nothing is added to the count.
    return model_->taskUri(model_->tasks.size());
}

void Controller::Override(const std::string& path, const std::string& member,
                          const std::string& json)
{
    RequireJson(json);
    std::lock_guard<std::mutex> lock(model_->mutex);
    // Edits are appended in call order and earlier ones for the same member stay in the list. The
    // final flag separates a replacement (false) from a removal (true, as in Omit).
    model_->edits.push_back(Model::Edit{path, member, json, false});
}

void Controller::Omit(const std::string& path, const std::string& member)
{
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->edits.push_back(Model::Edit{path, member, "", true});
}

void Controller::ClearEdits()
{
    // Drops the overrides and the omissions together; values set through the other setters stay.
    std::lock_guard<std::mutex> lock(model_->mutex);
    model_->edits.clear();
}

}  // namespace simbmc
