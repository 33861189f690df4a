// The kind-2 (OpenBMC) road of the software-update object: apply-time PATCH
// of the push URI, raw-body push of the package, task-monitor polling, then
// reads of the task resource itself.
#include <cjson/cJSON.h>

#include "ZEPImplRedfishSoftwareUpdate.h"
#include "ZEPJsonSupport.h"

namespace {

// Five reads, each after a three-second pause, give the task resource 15 seconds of pauses before
// getJobStatusJVB reports it as still running.
const int kTaskReads = 5;
const long kTaskReadPauseSeconds = 3;

}  // namespace

// The PATCH and the push both go to m_strInstallURI, and the order matters: the apply time has to
// be set before the package arrives, and the monitor URI exists only in the answer to the push. A
// failed upload ends the road at once, because there is then no task to follow. Otherwise the
// result is the one that getJobStatusJVB reaches through getTaskMonitorStatusJVB.
int ZEPImplRedfishSoftwareUpdate::InstallPackageJVB(const char* path)
{
    const int checked = checkPackageFile(path);
    if (checked != ZEP_SUCCESS) return checked;

    // Only a transfer that cannot be set up stops the road here; an answer
    // outside 2xx or a libcurl error is logged and the push goes on.
    int rc = SetHttpPushApplyTime();
    if (rc == ZEP_ERR_GENERIC) return rc;

    ZEPCurlCommon::HttpResponse push;
    rc = uploadFileToServerJVB(path, &push);
    if (rc != ZEP_SUCCESS) return rc;
    // The URI is held in a string of its own, so polling does not depend on the push response,
    // which is released afterwards.
    const std::string monitorURI = getJobIDLocationURI(push);
    rc = getTaskMonitorStatusJVB(monitorURI);
    push.Release();
    return rc;
}

// Builds {"HttpPushUriOptions":{"HttpPushUriApplyTime":{"ApplyTime":"..."}}}. If the root object
// cannot be allocated the result is an empty string; if an inner one cannot, the body ends at the
// last level that was attached.
std::string ZEPImplRedfishSoftwareUpdate::createHttpPushApplyTime()
{
    // Only the value 2 in an options record selects the immediate apply time. A null record or
    // another number, such as 0 or 1, means on reset.
    const std::string& applyTime = (m_pOptions != nullptr && m_pOptions->pushApplyTime == 2)
                                       ? ZEP_OPENBMC_HPUO_APPLY_TIME_IMMEDIATE
                                       : ZEP_OPENBMC_HPUO_APPLY_TIME_ONRESET;
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "User input option for HTTPS URI: %s",
                            applyTime.c_str());

    ZEPJsonTree root(cJSON_CreateObject());
    if (!root) return std::string();
    cJSON* options = cJSON_CreateObject();
    if (options != nullptr) {
        // Each object is attached to its parent before its own child is created. From then on the
        // root owns it, so a later failed allocation leaves no loose node to free.
        cJSON_AddItemToObject(root.get(), "HttpPushUriOptions", options);
        cJSON* applyTimeObject = cJSON_CreateObject();
        if (applyTimeObject != nullptr) {
            cJSON_AddItemToObject(options, "HttpPushUriApplyTime", applyTimeObject);
            cJSON* value = cJSON_CreateString(applyTime.c_str());
            if (value != nullptr) cJSON_AddItemToObject(applyTimeObject, "ApplyTime", value);
        }
    }
    return ZEPPrintJson(root.get());
}

// Returns what PatchURL reports. The HTTP status is only logged here, and the answer's body is
// dropped unread.
int ZEPImplRedfishSoftwareUpdate::SetHttpPushApplyTime()
{
    const std::string body = createHttpPushApplyTime();
    ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
    headers["Content-Type"] = "application/json";
    ZEPCurlCommon::HttpResponse response;
    const int rc =
        ZEPCurlCommon::PatchURL(connectionFor(m_strInstallURI), body.c_str(), headers, &response);
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "HTTP Status of URI option: %d",
                            static_cast<int>(response.httpStatus));
    response.Release();
    return rc;
}

int ZEPImplRedfishSoftwareUpdate::uploadFileToServerJVB(const char* path,
                                                        ZEPCurlCommon::HttpResponse* response)
{
    // checkPackageFile lets a null path pass, so it is stopped here, before it can reach the file
    // transfer.
    if (path == nullptr) return ZEP_ERR_GENERIC;
    const ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
    return ZEPCurlCommon::FileUploadForPostData(connectionFor(m_strInstallURI), path, headers,
                                                response);
}

// This loop only decides how long to wait before the task resource is read; its verdict is logged
// but not returned. It ends on a failed read, an unreadable body, a verdict other than running, or
// when the reads are used up. With the defaults of 10 seconds and 180 reads, that is at most 1800
// seconds of pauses.
int ZEPImplRedfishSoftwareUpdate::getTaskMonitorStatusJVB(const std::string& monitorURI)
{
    const ZEPCurlCommon::ConnectionInfo target = connectionFor(monitorURI);
    ZEPCurlCommon::HttpResponse response;
    int32_t interval = jobPollIntervalSeconds();
    int32_t readsLeft = jobReadCount();
    int verdict = ZEP_ERR_JOB_RUNNING;
    std::string taskState;
    std::string taskStatus;
    for (;;) {
        localsleep(interval);
        const ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
        int code = ZEPCurlCommon::GetURL(target, headers, &response);
        if (code == ZEP_SUCCESS) {
            const std::string body = response.body != nullptr ? response.body->str() : "";
            code = parseJobStatusJVB(body, taskState, taskStatus);
            if (code == ZEP_SUCCESS) verdict = validatejobstatusJVB(taskState, taskStatus);
        }
        response.Release();
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Ret == %d, Job Status == %x", code, verdict);
        if (code != ZEP_SUCCESS || verdict != ZEP_ERR_JOB_RUNNING) break;
        // Counted after the read, so a count of 1 still gives one full pause and read.
        if (--readsLeft <= 0) break;
        interval = jobPollIntervalSeconds();
    }
    // However the monitor polling ended, the task resource decides.
    return getJobStatusJVB(monitorURI);
}

// Gives the final result of the road. A failed GET or an unusable body ends it at once with
// ZEP_ERR_JOB_UNREADABLE, without another try; only a task that is still running uses up the
// remaining reads.
int ZEPImplRedfishSoftwareUpdate::getJobStatusJVB(const std::string& monitorURI)
{
    // The task is the monitor URI without its last segment:
    // "/redfish/v1/TaskService/Tasks/3/Monitor" becomes "/redfish/v1/TaskService/Tasks/3". A URI
    // without a slash is used unchanged.
    const std::string::size_type slash = monitorURI.rfind('/');
    const std::string taskURI =
        slash == std::string::npos ? monitorURI : monitorURI.substr(0, slash);
    const ZEPCurlCommon::ConnectionInfo target = connectionFor(taskURI);
    ZEPCurlCommon::HttpResponse response;
    std::string taskState;
    std::string taskStatus;
    for (int read = 0; read < kTaskReads; ++read) {
        localsleep(kTaskReadPauseSeconds);
        const ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
        int code = ZEPCurlCommon::GetURL(target, headers, &response);
        int verdict = ZEP_ERR_JOB_RUNNING;
        if (code == ZEP_SUCCESS) {
            const std::string body = response.body != nullptr ? response.body->str() : "";
            code = parseJobStatusJVB(body, taskState, taskStatus);
            // After a parse failure this verdict serves only the log line, since the test of the
            // code below returns first.
            verdict =
                code == ZEP_SUCCESS ? validatejobstatusJVB(taskState, taskStatus) : ZEP_ERR_GENERIC;
        }
        response.Release();
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Ret == %d, Job Status == 0x%x", code, verdict);
        if (code != ZEP_SUCCESS) return ZEP_ERR_JOB_UNREADABLE;
        if (verdict != ZEP_ERR_JOB_RUNNING) return verdict;
    }
    return ZEP_ERR_JOB_RUNNING;
}

// Both outputs come back in lower case, which validatejobstatusJVB relies on for its exact
// comparisons. If the body is not JSON they keep their former values, so callers must look at the
// return code before using them.
int ZEPImplRedfishSoftwareUpdate::parseJobStatusJVB(const std::string& body, std::string& taskState,
                                                    std::string& taskStatus)
{
    cJSON* root = cJSON_Parse(body.c_str());
    if (root == nullptr) return ZEP_ERR_SYSINFO_JSON;
    taskState = API_ZEP_REDFISH::extractJSONStrValue(root, "TaskState");
    taskStatus = API_ZEP_REDFISH::extractJSONStrValue(root, "TaskStatus");
    cJSON_Delete(root);
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "taskState = %s, taskStatus = %s",
                            taskState.c_str(), taskStatus.c_str());
    taskState = lowerCased(taskState);
    taskStatus = lowerCased(taskStatus);
    // Both fields are needed for a verdict, so an answer with just one of them counts as
    // unreadable and not as a failed job.
    if (taskState.empty() || taskStatus.empty()) return ZEP_ERR_SYSINFO_JSON;
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Got the job status and state");
    return ZEP_SUCCESS;
}

// Expects lower-case input. Success and running both need the status "ok": "completed" with
// "warning" is a failed job, and so is "running" with "critical".
int ZEPImplRedfishSoftwareUpdate::validatejobstatusJVB(const std::string& taskState,
                                                       const std::string& taskStatus)
{
    if (taskState == "completed" && taskStatus == "ok") return ZEP_SUCCESS;
    if (taskState == "running" && taskStatus == "ok") return ZEP_ERR_JOB_RUNNING;
    return ZEP_ERR_JOB_FAILED;
}
