// The software-update object, its factory, the dispatch by controller kind
// and the kind-1 (kMOTE) road: inventory ETag, multipart upload with
// "If-Match", OEM install action, job polling.
#include "ZEPImplRedfishSoftwareUpdate.h"

#include <cjson/cJSON.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "ZEPFactorySupport.h"
#include "ZEPImplRedfishServiceInfo.h"
#include "ZEPImplRedfishSystemInfo.h"
#include "ZEPJsonSupport.h"
#include "ZEPRedfishUpdateJobMessage.h"
#include "ZEPResourcePath.h"
#include "ZEPSleep.h"
#include "ZEPUsbnicIPMIHelper.h"

namespace {

// Used without options and also when the option is zero or negative. With the default wait below
// it gives 1800 / 10 = 180 reads.
const int32_t kDefaultJobPollIntervalSeconds = 10;
// Used only when there are no options at all; a zero in the options is kept, and jobReadCount
// turns it into a single read.
const int32_t kDefaultJobMaxWaitSeconds = 1800;

using HeaderEntry = std::map<std::string, std::string>::const_iterator;

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameHeaderName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

// The header |name| in a parsed header map. Header names are
// case-insensitive ("Etag", "location"): the entry spelled exactly as asked
// wins, else the first one, in the map's order, whose name differs from it
// only in ASCII letter case. headers.end() when there is none.
HeaderEntry findHeader(const std::map<std::string, std::string>& headers, const std::string& name)
{
    const HeaderEntry exact = headers.find(name);
    if (exact != headers.end()) return exact;
    return std::find_if(headers.begin(), headers.end(),
                        [&name](const std::pair<const std::string, std::string>& entry) {
                            return sameHeaderName(entry.first, name);
                        });
}

// The header |name| in a raw header block, or "".
std::string headerValue(const std::stringstream* raw, const char* name)
{
    if (raw == nullptr) return std::string();
    std::map<std::string, std::string> headers;
    API_ZEP_REDFISH::parseHttpHeader(raw->str(), &headers);
    const HeaderEntry it = findHeader(headers, name);
    return it == headers.end() ? std::string() : it->second;
}

}  // namespace

// ---------------------------------------------------------------------------
// Factory
// ---------------------------------------------------------------------------

int API_ZEP_REDFISH::CreateRedfishUpdateIF(const ZEPRedfishConnection& connection,
                                           IZEPRedfishSoftwareUpdate** out)
{
    ZEPFactoryScope scope("CreateRedfishUpdateIF");
    int rc = scope.CheckCall(out);
    ZEPRedfishConnection checked{};
    // The later steps use only |checked|, and they run only while |rc| is still ZEP_SUCCESS, so
    // the first failure is the one reported.
    if (rc == ZEP_SUCCESS) rc = ZEPCheckConnection(connection, checked);
    if (rc == ZEP_SUCCESS) {
        IZEPRedfishServiceInfo* service = createRedfishServiceInfoIF(checked);
        if (service == nullptr) {
            rc = ZEP_ERR_NO_MEMORY;
        } else {
            // The URIs are held as own strings, so the service object can be deleted before they
            // are tested, and one delete covers every outcome below.
            const std::string inventoryURI = service->GetInventoryURL();
            const std::string installURI = service->GetInstallURL();
            const std::string uploadURI = service->GetUploadURL();
            delete service;
            // Each URI is needed later: the inventory URI for the ETag and the reset probe, the
            // upload URI for the package, the install URI for the action. Refusing here keeps an
            // update object from existing without one of them.
            if (inventoryURI.empty() || installURI.empty() || uploadURI.empty()) {
                rc = ZEP_ERR_URI_MISSING;
            } else {
                ZEPImplRedfishSoftwareUpdate* update = new (std::nothrow)
                    ZEPImplRedfishSoftwareUpdate(checked, inventoryURI, installURI, uploadURI);
                if (update == nullptr)
                    rc = ZEP_ERR_NO_MEMORY;
                else
                    *out = update;
            }
        }
    }
    return scope.Result(__FILE__, __LINE__, rc);
}

// ---------------------------------------------------------------------------
// Object
// ---------------------------------------------------------------------------

ZEPImplRedfishSoftwareUpdate::ZEPImplRedfishSoftwareUpdate(const ZEPRedfishConnection& connection,
                                                           const std::string& inventoryURI,
                                                           const std::string& installURI,
                                                           const std::string& uploadURI)
    : m_strInventoryURI(inventoryURI),
      m_strInstallURI(installURI),
      m_strUploadURI(uploadURI),
      m_socketInfo(connection.socket),
      m_authentication(connection.authentication),
      m_pOptions(connection.options),
      m_iBMCType(ZEP_BMC_KMOTE)
{
}

ZEPImplRedfishSoftwareUpdate::~ZEPImplRedfishSoftwareUpdate() {}

ZEPCurlCommon::ConnectionInfo ZEPImplRedfishSoftwareUpdate::connectionFor(
    const std::string& uri) const
{
    return ZEPCurlCommon::CreateConnectionInfo(m_socketInfo, uri, std::string(), m_authentication);
}

int32_t ZEPImplRedfishSoftwareUpdate::jobPollIntervalSeconds() const
{
    // The result is at least 1, which jobReadCount relies on when it divides by it.
    if (m_pOptions == nullptr || m_pOptions->jobPollIntervalSeconds <= 0)
        return kDefaultJobPollIntervalSeconds;
    return m_pOptions->jobPollIntervalSeconds;
}

int32_t ZEPImplRedfishSoftwareUpdate::jobReadCount() const
{
    const int32_t maxWait =
        m_pOptions == nullptr ? kDefaultJobMaxWaitSeconds : m_pOptions->jobMaxWaitSeconds;
    // Whole-number division rounds down: a wait of 25 with an interval of 10 gives 2 reads. A wait
    // shorter than the interval, zero or negative is raised to 1, so a job is read at least once.
    const int32_t reads = maxWait / jobPollIntervalSeconds();
    return reads < 1 ? 1 : reads;
}

std::string ZEPImplRedfishSoftwareUpdate::lowerCased(std::string text)
{
    for (char& c : text) {
        // Only the ASCII letters A to Z change, whatever the locale; other bytes pass through.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void ZEPImplRedfishSoftwareUpdate::localsleep(long seconds)
{
    // Must come before the cast: a negative value would turn into a very large unsigned wait.
    if (seconds <= 0) return;
    ZEPSleepSeconds(static_cast<unsigned int>(seconds));
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

int ZEPImplRedfishSoftwareUpdate::setBMCType()
{
    if (m_authentication.kind != ZEP_AUTH_BEARER_TOKEN)
        return ZEP_SUCCESS;  // Basic authentication: the kMOTE controller
    // Token authentication: the kind is asked over the OEM IPMI channel;
    // without a channel it cannot be read.
    ZEP_BMC_TYPES kind = ZEP_BMC_KMOTE;
    // The query fills a local variable, so a failed exchange leaves m_iBMCType as it was.
    if (ZEPQueryControllerKind(kind) != 0) return ZEP_ERR_GENERIC;
    m_iBMCType = kind;
    return ZEP_SUCCESS;
}

// Settles the kind on each call, then takes the road for it. On the kind-1 road the caller's
// message is made here, after the one-argument overload has returned.
int ZEPImplRedfishSoftwareUpdate::InstallPackage(const char* path,
                                                 IZEPRedfishUpdateJobMessage** message)
{
    if (setBMCType() != ZEP_SUCCESS) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Failed to retreive BMC type");
        return ZEP_ERR_GENERIC;
    }
    if (m_iBMCType == ZEP_BMC_KMOTE) {
        const int rc = InstallPackage(path);
        // Copied whether or not the update succeeded, so the message of a failed job reaches the
        // caller too. The same copy feeds the log lines, so log and caller see the same text.
        const ZEPRedfishUpdateJobMessage own = ZEPRedfishUpdateJobMessage::CopyForCaller();
        // The new object is handed over to the caller. It is null when it cannot be allocated, and
        // the return code still tells how the update went.
        if (message != nullptr) *message = new (std::nothrow) ZEPRedfishUpdateJobMessage(own);
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Job Message: %s", own.GetJobMessage().c_str());
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Job MessageId: %s",
                                own.GetJobMessageID().c_str());
        return rc;
    }
    if (m_iBMCType == ZEP_BMC_OPENBMC) return InstallPackageJVB(path);
    // An unexpected kind is refused and not sent down either road.
    return ZEP_ERR_GENERIC;
}

// ---------------------------------------------------------------------------
// Controller reset wait and lockdown query
// ---------------------------------------------------------------------------

namespace {

// With 18 probes the wait is at most 18 * 20 = 360 seconds, not counting the time the probes
// themselves take.
const long kResetProbeIntervalSeconds = 20;
const int kResetProbes = 18;

}  // namespace

int ZEPImplRedfishSoftwareUpdate::WaitForkMOTEReset(bool host, int unused)
{
    if (!host) return monitorRemotekMOTE(unused);
    // The channel has to be created before monitorHostkMOTE fetches it with GetIf(). The remote
    // way needs no channel because it probes over the network.
    if (!ZEPUsbnicIPMIHelper::Create()) return ZEP_ERR_IPMI_UNAVAILABLE;
    return monitorHostkMOTE(unused);
}

int ZEPImplRedfishSoftwareUpdate::monitorRemotekMOTE(int)
{
    for (int probe = 1; probe <= kResetProbes; ++probe) {
        // Sleeping before the probe gives the controller time to go down; an immediate probe could
        // be answered before the reset has begun. The earliest success therefore comes after 20
        // seconds.
        localsleep(kResetProbeIntervalSeconds);
        ZEPCurlCommon::HttpResponse response;
        // A successful GET is the whole test. The answer's content is not looked at, so it is
        // released at once.
        const int rc = getInventory(&response);
        response.Release();
        if (rc == ZEP_SUCCESS) return ZEP_SUCCESS;
    }
    return ZEP_ERR_BMC_NOT_BACK;
}

int ZEPImplRedfishSoftwareUpdate::monitorHostkMOTE(int)
{
    ZEPUsbnicIPMIHelper* channel = ZEPUsbnicIPMIHelper::GetIf();
    for (int probe = 1; probe <= kResetProbes; ++probe) {
        localsleep(kResetProbeIntervalSeconds);
        // Asks over the IPMI channel, so the host can see the controller return without using its
        // network service.
        if (channel != nullptr && channel->kMOTEAvailable()) return ZEP_SUCCESS;
    }
    return ZEP_ERR_BMC_NOT_BACK;
}

int ZEPImplRedfishSoftwareUpdate::GetLockDownStatus(bool host, bool* locked)
{
    if (!host) return ZEP_ERR_GENERIC;  // only the host road exists
    if (!ZEPUsbnicIPMIHelper::Create()) return ZEP_ERR_IPMI_UNAVAILABLE;
    bool flag = false;
    ZEPUsbnicIPMIHelper* channel = ZEPUsbnicIPMIHelper::GetIf();
    // Any failure on the channel stores false in |*locked|, so the return code has to be read
    // first: false together with ZEP_ERR_USBNIC means unknown, not unlocked.
    if (channel == nullptr || channel->GetLockDownStatus(&flag) != 0) {
        if (locked != nullptr) *locked = false;
        return ZEP_ERR_USBNIC;
    }
    if (locked != nullptr) *locked = flag;
    return ZEP_SUCCESS;
}

// ---------------------------------------------------------------------------
// Kind-1 road
// ---------------------------------------------------------------------------

int ZEPImplRedfishSoftwareUpdate::InstallPackage(const char* path)
{
    // A caller receives only its own job's message: the record starts empty
    // for every update.
    ZEPRedfishUpdateJobMessage::BeginJob();
    // The package is checked before the QV wait and the first request, so a rejected file leaves
    // the controller untouched.
    const int checked = checkPackageFile(path);
    if (checked != ZEP_SUCCESS) return checked;
    waitTillQVReady();

    ZEPCurlCommon::HttpResponse upload;
    int rc = uploadFileToServer(path, &upload);
    if (rc != ZEP_SUCCESS) return rc;

    // Stands in when the upload answer has no header block, because the next call takes a
    // reference. No "Location" is then found and the body comes out empty.
    std::stringstream noHeaders;
    const std::string body =
        createPostFieldsForUpdate(upload.headers != nullptr ? *upload.headers : noHeaders);
    ZEPCurlCommon::HttpResponse install;
    rc = installFirmware(body, &install);
    // Two different "Location" headers are in play: the upload answer's went into the install body
    // above, while the install answer's names the job to poll. Polling starts only when the
    // install request itself succeeded.
    if (rc == ZEP_SUCCESS) rc = getJobStatus(getJobIDLocationURI(install));
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "HTTP Status: %d",
                            static_cast<int>(install.httpStatus));
    upload.Release();
    install.Release();
    return rc;
}

void ZEPImplRedfishSoftwareUpdate::waitTillQVReady()
{
    // setBMCType has to run before this, since the kind decides whether there is a wait at all.
    if (m_iBMCType != ZEP_BMC_KMOTE || m_pOptions == nullptr || !m_pOptions->waitForQVReady) return;
    ZEPRedfishConnection connection{};
    connection.socket = m_socketInfo;
    connection.authentication = m_authentication;
    connection.options = m_pOptions;
    ZEPImplRedfishSystemInfo systemInfo(connection);
    systemInfo.waitTillQVReadyToPerformJob();  // the update goes on either way
}

// Serves two purposes: getInventoryHeader takes the ETag from its headers, and monitorRemotekMOTE
// uses it as a sign of life. The caller releases the response.
int ZEPImplRedfishSoftwareUpdate::getInventory(ZEPCurlCommon::HttpResponse* response)
{
    const ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
    return ZEPCurlCommon::GetURL(connectionFor(m_strInventoryURI), headers, response);
}

int ZEPImplRedfishSoftwareUpdate::getInventoryHeader(std::map<std::string, std::string>* headers)
{
    ZEPCurlCommon::HttpResponse response;
    const int rc = getInventory(&response);
    // A successful answer without headers leaves the map as it was and still returns success; the
    // upload then goes out without an ETag.
    if (rc == ZEP_SUCCESS && headers != nullptr && response.headers != nullptr)
        API_ZEP_REDFISH::parseHttpHeader(response.headers->str(), headers);
    response.Release();
    return rc;
}

std::string ZEPImplRedfishSoftwareUpdate::getEtagFromInvHeader(
    const std::map<std::string, std::string>& headers)
{
    const HeaderEntry it = findHeader(headers, "ETag");
    return it == headers.end() ? std::string() : it->second;
}

int ZEPImplRedfishSoftwareUpdate::uploadFileToServer(const char* path,
                                                     ZEPCurlCommon::HttpResponse* response)
{
    if (path == nullptr) return ZEP_ERR_GENERIC;
    std::map<std::string, std::string> inventoryHeaders;
    // The inventory is read right before the upload so that the ETag is current. A failed read
    // stops the upload, while a missing ETag does not.
    const int rc = getInventoryHeader(&inventoryHeaders);
    if (rc != ZEP_SUCCESS) return rc;
    const std::string etag = getEtagFromInvHeader(inventoryHeaders);
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Etag Data Found: %s",
                            etag.empty() ? "False" : "True");

    // An empty value sends no "If-Match" line at all.
    ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
    headers["If-Match"] = etag;
    return ZEPCurlCommon::FileUpload(connectionFor(m_strUploadURI), path, headers, response);
}

std::string ZEPImplRedfishSoftwareUpdate::createPostFieldsForUpdate(std::stringstream& headers)
{
    std::string body;
    std::map<std::string, std::string> parsed;
    API_ZEP_REDFISH::parseHttpHeader(headers.str(), &parsed);
    const HeaderEntry location = findHeader(parsed, "Location");
    if (location != parsed.end()) {
        cJSON* root = cJSON_CreateObject();
        cJSON* uris = cJSON_CreateArray();
        cJSON* uri = cJSON_CreateString(location->second.c_str());
        cJSON* upon = cJSON_CreateString("NextReboot");
        if (root != nullptr && uris != nullptr && uri != nullptr && upon != nullptr) {
            cJSON_AddItemToArray(uris, uri);
            cJSON_AddItemToObject(root, "SoftwareIdentityURIs", uris);
            cJSON_AddItemToObject(root, "InstallUpon", upon);
            body = ZEPPrintJson(root);
        } else {
            cJSON_Delete(uris);
            cJSON_Delete(uri);
            cJSON_Delete(upon);
        }
        cJSON_Delete(root);
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "PostData: %s", body.c_str());
    return body;
}

int ZEPImplRedfishSoftwareUpdate::installFirmware(const std::string& body,
                                                  ZEPCurlCommon::HttpResponse* response)
{
    ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
    // The body is passed as plain text, so its type has to be declared as JSON here.
    headers["Content-Type"] = "application/json";
    return ZEPCurlCommon::PostURL(connectionFor(m_strInstallURI), body.c_str(), headers, response);
}

std::string ZEPImplRedfishSoftwareUpdate::getJobIDLocationURI(
    const ZEPCurlCommon::HttpResponse& response)
{
    std::string uri = headerValue(response.headers, "Location");
    // The URI becomes the path part of a request to the controller: only a
    // resource path is taken, so an answer cannot point a request (and its
    // credentials) at another host.
    if (!uri.empty() && !ZEPIsResourcePath(uri)) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Location is not a resource path: %s",
                                uri.c_str());
        uri.clear();
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Job ID Location Data Found: %s",
                            uri.empty() ? "False" : "True");
    return uri;
}

int ZEPImplRedfishSoftwareUpdate::getJobStatus(const std::string& jobURI)
{
    // Built once, since the job URI stays the same for the whole polling; the request headers are
    // made anew for each read.
    const ZEPCurlCommon::ConnectionInfo target = connectionFor(jobURI);
    ZEPCurlCommon::HttpResponse response;
    int32_t interval = jobPollIntervalSeconds();
    int32_t readsLeft = jobReadCount();
    // The states belong to the whole polling: an answer without the OEM
    // block keeps the job state of the read before.
    std::string taskState;
    std::string jobState;
    std::string taskStatus;
    for (;;) {
        // The wait comes before each read, the first included. With the defaults the first read is
        // after 10 seconds and the 180th after about 1800, plus the time of the requests.
        localsleep(interval);
        const ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
        const int rc = ZEPCurlCommon::GetURL(target, headers, &response);
        int verdict = ZEP_ERR_JOB_RUNNING;
        if (rc == ZEP_SUCCESS) {
            const std::string body = response.body != nullptr ? response.body->str() : "";
            // An answer that is not JSON or lacks a state ends the polling with ZEP_ERR_GENERIC;
            // it is not retried.
            if (parseJobStatus(body, taskState, jobState, taskStatus) != ZEP_SUCCESS)
                verdict = ZEP_ERR_GENERIC;
            else
                verdict = validatejobstatus(taskState, jobState, taskStatus);
        }
        // The same response object is used for the next GET, so it is released in every round,
        // after the body has been copied.
        response.Release();
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Ret == %d, Job Status == %d", rc, verdict);
        // Tested before the verdict, which still says "running" after a failed GET; otherwise the
        // loop would go on. One failed read ends the polling.
        if (rc != ZEP_SUCCESS) return ZEP_ERR_JOB_UNREADABLE;
        if (verdict != ZEP_ERR_JOB_RUNNING) return verdict;
        // Counted after the read, so a count of 1 still gives one read. This return means only
        // that the reads are used up; the job may still be going on at the controller.
        if (--readsLeft <= 0) return ZEP_ERR_JOB_RUNNING;
        interval = jobPollIntervalSeconds();
    }
}

int ZEPImplRedfishSoftwareUpdate::parseJobStatus(const std::string& body, std::string& taskState,
                                                 std::string& jobState, std::string& taskStatus)
{
    cJSON* root = cJSON_Parse(body.c_str());
    if (root == nullptr) return ZEP_ERR_SYSINFO_JSON;
    taskState = API_ZEP_REDFISH::extractJSONStrValue(root, "TaskState");
    taskStatus = API_ZEP_REDFISH::extractJSONStrValue(root, "TaskStatus");
    cJSON* oem = cJSON_GetObjectItem(root, "Oem");
    cJSON* zarn = oem != nullptr ? cJSON_GetObjectItem(oem, "Zarn") : nullptr;
    // Only an answer with this block touches |jobState|. The two task states are replaced by every
    // parsed answer.
    if (zarn != nullptr) {
        jobState = API_ZEP_REDFISH::extractJSONStrValue(zarn, "JobState");
        const std::string message = API_ZEP_REDFISH::extractJSONStrValue(zarn, "Message");
        const std::string messageID = API_ZEP_REDFISH::extractJSONStrValue(zarn, "MessageId");
        // Message and identifier are stored only as a pair, so a half-filled answer adds nothing
        // to the record. This happens before the states are tested, so the message is kept even
        // when the answer is rejected below.
        if (!message.empty() && !messageID.empty())
            ZEPRedfishUpdateJobMessage::Store(message, messageID);
    }
    cJSON_Delete(root);
    // Makes the comparisons in validatejobstatus independent of the controller's spelling:
    // "Completed" and "COMPLETED" both become "completed".
    taskState = lowerCased(taskState);
    jobState = lowerCased(jobState);
    taskStatus = lowerCased(taskStatus);
    // All three states are required. If the very first answer has no OEM block, |jobState| has no
    // earlier value to keep, and the answer is rejected.
    if (taskState.empty() || jobState.empty() || taskStatus.empty()) return ZEP_ERR_SYSINFO_JSON;
    return ZEP_SUCCESS;
}

int ZEPImplRedfishSoftwareUpdate::validatejobstatus(const std::string& taskState,
                                                    const std::string& jobState,
                                                    const std::string& taskStatus)
{
    // Tested first, so a completed task gets its final result whatever the job state says.
    // "completed" with "ok" is success; "completed" with "warning" is ZEP_ERR_JOB_FAILED.
    if (taskState == "completed") return taskStatus == "ok" ? ZEP_SUCCESS : ZEP_ERR_JOB_FAILED;
    // Ends the polling with a code of its own. The install body asks for "NextReboot", so a job
    // can stay scheduled until the host restarts, and waiting here would only use up the reads.
    if (jobState == "scheduled") return ZEP_ERR_JOB_SCHEDULED;
    return ZEP_ERR_JOB_RUNNING;
}
