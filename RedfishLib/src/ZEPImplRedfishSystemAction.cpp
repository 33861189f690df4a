// System actions on the kMOTE controller: "ForceRestart" of the computer
// system, and deletion of every "FirmwareUpdate" job of the manager's job
// collection.
#include "ZEPImplRedfishSystemAction.h"

#include <cjson/cJSON.h>

#include <new>

#include "ZEPCurlCommon.h"
#include "ZEPFactorySupport.h"
#include "ZEPJsonSupport.h"
#include "ZEPResourcePath.h"

const char* REDFISH_V1_SYSTEM_RESET_URL =
    "/redfish/v1/Systems/System.Embedded.1/Actions/ComputerSystem.Reset";
// The collection document carries links in "Members"; the type of a job is read from the job's own
// document.
const char* REDFISH_V1_kMOTE_JOBS_URL = "/redfish/v1/Managers/kMOTE.Embedded.1/Jobs";

// The steps are chained through rc, so the object is built only from a connection that passed
// ZEPCheckConnection, and this function stores into the out pointer only once the object exists.
int API_ZEP_REDFISH::CreateRedfishSystemActionIF(const ZEPRedfishConnection& connection,
                                                 IZEPRedfishSystemAction** out)
{
    ZEPFactoryScope scope(nullptr);  // this factory writes no result line
    int rc = scope.CheckCall(out);
    ZEPRedfishConnection checked{};
    if (rc == ZEP_SUCCESS) rc = ZEPCheckConnection(connection, checked);
    if (rc == ZEP_SUCCESS) {
        // The non-throwing form of new turns a failed allocation of the object into
        // ZEP_ERR_NO_MEMORY.
        ZEPImplRedfishSystemAction* action = new (std::nothrow) ZEPImplRedfishSystemAction(checked);
        if (action == nullptr)
            rc = ZEP_ERR_NO_MEMORY;
        else
            *out = action;
    }
    return scope.Result(__FILE__, __LINE__, rc);
}

// Keeps its own copies of the socket and authentication records. The connection's update options
// are not used by these actions.
ZEPImplRedfishSystemAction::ZEPImplRedfishSystemAction(const ZEPRedfishConnection& connection)
    : m_socketInfo(connection.socket), m_authentication(connection.authentication)
{
}

ZEPImplRedfishSystemAction::~ZEPImplRedfishSystemAction() {}

// Builds {"ResetType":"ForceRestart"}. Without memory for the root the result is an empty string;
// without memory for the value it is an empty object.
std::string ZEPImplRedfishSystemAction::createPostFieldsForReboot()
{
    ZEPJsonTree root(cJSON_CreateObject());
    if (!root) return std::string();
    cJSON* resetType = cJSON_CreateString("ForceRestart");
    if (resetType != nullptr) cJSON_AddItemToObject(root.get(), "ResetType", resetType);
    return ZEPPrintJson(root.get());
}

// Returns PostURL's result as soon as the request is over. It does not wait for the host to
// restart, and it neither reads the answer's body nor looks at its status.
int ZEPImplRedfishSystemAction::Reboot()
{
    ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
    headers["Content-Type"] = "application/json";
    const std::string body = createPostFieldsForReboot();
    const ZEPCurlCommon::ConnectionInfo target = ZEPCurlCommon::CreateConnectionInfo(
        m_socketInfo, REDFISH_V1_SYSTEM_RESET_URL, std::string(), m_authentication);
    ZEPCurlCommon::HttpResponse response;
    const int rc = ZEPCurlCommon::PostURL(target, body.c_str(), headers, &response);
    response.Release();
    return rc;
}

// Reads the job collection and passes its body to DeletekMOTEJobQueueURLs, whose result then
// replaces that of the GET. An empty host is refused before a request is built.
int ZEPImplRedfishSystemAction::ClearkMOTEJobQueue()
{
    if (m_socketInfo.host.empty()) return ZEP_ERR_GENERIC;
    const ZEPCurlCommon::ConnectionInfo target = ZEPCurlCommon::CreateConnectionInfo(
        m_socketInfo, REDFISH_V1_kMOTE_JOBS_URL, std::string(), m_authentication);
    const ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
    ZEPCurlCommon::HttpResponse response;
    int rc = ZEPCurlCommon::GetURL(target, headers, &response);
    if (rc == ZEP_SUCCESS) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "HTTP Status: %d",
                                static_cast<int>(response.httpStatus));
        rc = DeletekMOTEJobQueueURLs(response.body);
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Ret code = %d", rc);
    // Must stay after the walk over the jobs, which reads the stream that belongs to this
    // response.
    response.Release();
    return rc;
}

// For each usable member the job document is fetched, and the job is deleted only if its "JobType"
// is exactly "FirmwareUpdate". Members that cannot be read are passed over without changing the
// result. A failed deletion does not stop the walk: if the first of three firmware jobs cannot be
// deleted, the other two are still tried and the result is ZEP_ERR_JOB_NOT_DELETED.
int ZEPImplRedfishSystemAction::DeletekMOTEJobQueueURLs(std::stringstream* body)
{
    if (body == nullptr) return ZEP_SUCCESS;
    const std::string text = body->str();
    cJSON* collection = cJSON_Parse(text.c_str());
    if (collection == nullptr) return ZEP_SUCCESS;  // not JSON: nothing to delete
    int result = ZEP_SUCCESS;
    cJSON* members = cJSON_GetObjectItem(collection, "Members");
    // A collection without "Members" counts as empty and gives success. The walk runs over the
    // parsed copy, so deleting jobs on the controller does not shift the indexes.
    const int count = members != nullptr ? cJSON_GetArraySize(members) : 0;
    for (int index = 0; index < count; ++index) {
        cJSON* member = cJSON_GetArrayItem(members, index);
        const std::string jobPath = API_ZEP_REDFISH::extractJSONStrValue(member, "@odata.id");
        if (jobPath.empty()) continue;
        // The member names the path of a request to the controller: only a
        // resource path is followed, so the collection cannot point a
        // request (and its credentials) at another host.
        if (!ZEPIsResourcePath(jobPath)) {
            API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Job URL is not a resource path: %s",
                                    jobPath.c_str());
            continue;
        }
        const ZEPCurlCommon::ConnectionInfo target = ZEPCurlCommon::CreateConnectionInfo(
            m_socketInfo, jobPath, std::string(), m_authentication);
        ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
        ZEPCurlCommon::HttpResponse job;
        if (ZEPCurlCommon::GetURL(target, headers, &job) != ZEP_SUCCESS) continue;
        // The text is copied out first, so the response can be released before parsing.
        const std::string jobText = job.body != nullptr ? job.body->str() : "";
        job.Release();
        cJSON* jobDocument = cJSON_Parse(jobText.c_str());
        if (jobDocument == nullptr) continue;
        const std::string jobType = API_ZEP_REDFISH::extractJSONStrValue(jobDocument, "JobType");
        cJSON_Delete(jobDocument);
        if (jobType != "FirmwareUpdate") continue;
        headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
        ZEPCurlCommon::HttpResponse deletion;
        // The DELETE goes to the same target as the GET that showed the job's type.
        if (ZEPCurlCommon::DeleteURL(target, headers, &deletion) != ZEP_SUCCESS) {
            API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Could not delete Job URL: %s",
                                    jobPath.c_str());
            // Later successful deletions do not reset this, so one failure is enough to be
            // reported.
            result = ZEP_ERR_JOB_NOT_DELETED;
        }
        deletion.Release();
    }
    cJSON_Delete(collection);
    return result;
}
