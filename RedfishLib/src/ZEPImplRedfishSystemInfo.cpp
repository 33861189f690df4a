// System-information service object, its factory and the QV readiness wait.
#include "ZEPImplRedfishSystemInfo.h"

#include <unistd.h>

#include <cstdint>
#include <new>

#include "ZEPCurlCommon.h"
#include "ZEPFactorySupport.h"
#include "ZEPImplRedfishSystemInfoResults.h"
#include "ZEPJsonSupport.h"

const char* REDFISH_V1_QV_ATTRIBUTES_URL = "/redfish/v1/Systems/System.Embedded.1";
const char* REDFISH_V1_KMOTE_URL = "/redfish/v1/Managers/kMOTE.Embedded.1";
// This is an action and not a readable resource, so it is called with POST and a JSON body, while
// the other two URIs are read with GET.
const char* REDFISH_V1_QV_SERVICE_URL =
    "/redfish/v1/Managers/kMOTE.Embedded.1/Oem/Zarn/ZarnQVService/Actions/"
    "ZarnQVService.GetRemoteServicesAPIStatus";

namespace {

// Compared byte for byte, so "ready" or "READY" would not end the wait.
const char* const kQVReadyStatus = "Ready";

}  // namespace

// The socket and authentication are taken from the connection, but of the update options only the
// pointer is kept. The record it points to must stay valid for as long as
// waitTillQVReadyToPerformJob may be called.
ZEPImplRedfishSystemInfo::ZEPImplRedfishSystemInfo(const ZEPRedfishConnection& connection)
    : m_socketInfo(connection.socket),
      m_authentication(connection.authentication),
      m_pUpdateOptions(connection.options)
{
}

ZEPImplRedfishSystemInfo::~ZEPImplRedfishSystemInfo() {}

// The object handed out carries only the system ID; its service status is empty. GetQVServiceInfo
// returns the same type the other way round, with the status and no ID.
int ZEPImplRedfishSystemInfo::GetQVAttributeInfo(IZEPRedfishQVAttributeInfo** out)
{
    return sendQuerytoRedfishQVAttrService(out);
}

int ZEPImplRedfishSystemInfo::GetQVServiceInfo(IZEPRedfishQVAttributeInfo** out)
{
    return sendQuerytoRedfishQVService(out);
}

int ZEPImplRedfishSystemInfo::GetkMOTEInfo(IZEPRedfishkMOTEInfo** out)
{
    return sendQuerytoRedfishkMOTEService(out);
}

int ZEPImplRedfishSystemInfo::sendQuerytoRedfishQVAttrService(IZEPRedfishQVAttributeInfo** out)
{
    return sendQuery(Method::Get, REDFISH_V1_QV_ATTRIBUTES_URL, &parseQVAttrServiceQueryResponse,
                     out);
}

int ZEPImplRedfishSystemInfo::sendQuerytoRedfishQVService(IZEPRedfishQVAttributeInfo** out)
{
    return sendQuery(Method::Post, REDFISH_V1_QV_SERVICE_URL, &parseQVServiceQueryResponse, out);
}

int ZEPImplRedfishSystemInfo::sendQuerytoRedfishkMOTEService(IZEPRedfishkMOTEInfo** out)
{
    return sendQuery(Method::Get, REDFISH_V1_KMOTE_URL, &parsekMOTEServiceQueryResponse, out);
}

// The common path of the three queries: the method and URI choose the request, and the parser
// chooses the result type. The out pointer is written only after the transfer and the HTTP status
// have both passed, so a caller that looks at it after an error must have set it to null
// beforehand.
template <typename Result>
int ZEPImplRedfishSystemInfo::sendQuery(Method method, const char* uri,
                                        Result* (*parser)(std::stringstream*), Result** out)
{
    if (m_socketInfo.host.empty()) return ZEP_ERR_GENERIC;
    // Nothing to hand the answer to: refuse before anything is sent.
    if (out == nullptr) return ZEP_ERR_INVALID_ARG;

    const ZEPCurlCommon::ConnectionInfo target = ZEPCurlCommon::CreateConnectionInfo(
        m_socketInfo, std::string(uri), std::string(), m_authentication);
    ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
    ZEPCurlCommon::HttpResponse response;

    int rc = ZEP_SUCCESS;
    if (method == Method::Post) {
        headers["Content-Type"] = "application/json";
        ZEPJsonTree emptyObject(cJSON_CreateObject());
        // If either the object or its text cannot be allocated, body is null and the query ends
        // with ZEP_ERR_GENERIC without sending anything.
        ZEPJsonText body(emptyObject ? cJSON_Print(emptyObject.get()) : nullptr);
        // The body is cJSON's print of an empty object, "{\n}".
        if (!body)
            rc = ZEP_ERR_GENERIC;
        else
            rc = ZEPCurlCommon::PostURL(target, body.get(), headers, &response);
    } else {
        rc = ZEPCurlCommon::GetURL(target, headers, &response);
    }

    if (rc == ZEP_SUCCESS) {
        // A completed transfer is not yet a good answer, so the HTTP status is turned into a
        // result code before the body is parsed.
        rc = ZEPCurlCommon::ConvertHTTPStatus(response.httpStatus);
        if (rc == ZEP_SUCCESS) {
            Result* parsed = parser(response.body);
            *out = parsed;
            // The parsers return null both for a body that is not JSON and for a failed allocation
            // of the result, so this code covers the two cases.
            if (parsed == nullptr) rc = ZEP_ERR_SYSINFO_JSON;
        }
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "HTTP Status: %d",
                                static_cast<int>(response.httpStatus));
    }

    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Ret code = %d", rc);
    // Every path after the response was declared comes through here, and the parser has finished
    // with the body by then.
    response.Release();
    return rc;
}

// Follows Oem, Zarn and ZarnSystem down to "SystemID", testing each level because cJSON returns
// null for a missing name. If a level is missing, the result is still an object, with an empty ID,
// and the query counts as successful.
IZEPRedfishQVAttributeInfo* ZEPImplRedfishSystemInfo::parseQVAttrServiceQueryResponse(
    std::stringstream* body)
{
    ZEPJsonTree tree = ZEPParseJsonBody(body);
    if (!tree) return nullptr;
    std::string systemId;
    cJSON* oem = cJSON_GetObjectItem(tree.get(), "Oem");
    cJSON* zarn = oem != nullptr ? cJSON_GetObjectItem(oem, "Zarn") : nullptr;
    cJSON* system = zarn != nullptr ? cJSON_GetObjectItem(zarn, "ZarnSystem") : nullptr;
    if (system != nullptr)
        systemId = API_ZEP_REDFISH::convertDecToHexa(
            API_ZEP_REDFISH::extractJSONStrValue(system, "SystemID"));
    return new (std::nothrow) ZEPImplRedfishQVAttribute(systemId, std::string());
}

IZEPRedfishQVAttributeInfo* ZEPImplRedfishSystemInfo::parseQVServiceQueryResponse(
    std::stringstream* body)
{
    ZEPJsonTree tree = ZEPParseJsonBody(body);
    if (!tree) return nullptr;
    return new (std::nothrow) ZEPImplRedfishQVAttribute(
        std::string(), API_ZEP_REDFISH::extractJSONStrValue(tree.get(), "QVStatus"));
}

// "FirmwareVersion" is read from the top level of the manager's document.
IZEPRedfishkMOTEInfo* ZEPImplRedfishSystemInfo::parsekMOTEServiceQueryResponse(
    std::stringstream* body)
{
    ZEPJsonTree tree = ZEPParseJsonBody(body);
    if (!tree) return nullptr;
    return new (std::nothrow) ZEPImplRedfishkMOTEInfo(
        API_ZEP_REDFISH::extractJSONStrValue(tree.get(), "FirmwareVersion"));
}

// Without an options record, or with the wait switched off in it, this returns success without a
// request. Otherwise it reads the service status at once and then after each pause, until the
// status is "Ready" or the time is used up.
int ZEPImplRedfishSystemInfo::waitTillQVReadyToPerformJob()
{
    if (m_pUpdateOptions == nullptr) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "QV Ready object is NULL");
        return ZEP_SUCCESS;
    }
    if (!m_pUpdateOptions->waitForQVReady) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "QV Ready check is false.");
        return ZEP_SUCCESS;
    }

    // Counted in 64 bits so that no interval the caller gives can overflow it.
    int64_t waited = 0;
    for (;;) {
        // A read that fails hands out no status object: it counts as "not
        // ready" and the wait goes on to its next read.
        IZEPRedfishQVAttributeInfo* status = nullptr;
        GetQVServiceInfo(&status);
        // The status text is copied, so it can still be logged after the status object is deleted.
        const std::string text = status != nullptr ? status->GetQVServiceStatus() : std::string();
        if (text == kQVReadyStatus) {
            delete status;
            API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "QV is ready to : %s", text.c_str());
            return ZEP_SUCCESS;
        }

        // An interval below one second would never advance the wait (or is
        // no valid sleep length): poll once a second instead.
        int32_t interval = m_pUpdateOptions->qvPollIntervalSeconds;
        if (interval < 1) interval = 1;
        ::sleep(static_cast<unsigned int>(interval));
        // Only the pauses are counted, not the time the requests take.
        waited += interval;
        delete status;
        // The interval and the limit are read from the caller's record in every round, so a change
        // made there takes effect during the wait.
        const int32_t maxWait = m_pUpdateOptions->qvMaxWaitSeconds;
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "QV is not ready. Waiting for %lld havingwith max wait time %d",
                                static_cast<long long>(waited), maxWait);
        // The limit itself is still allowed. With an interval of 10 and a limit of 30 there are
        // four reads, and the wait ends after the fourth pause, at 40 seconds. A limit of 0 still
        // gives one read and one pause.
        if (waited > maxWait) return ZEP_ERR_GENERIC;
    }
}

int API_ZEP_REDFISH::CreateRedfishSystemInfoIF(const ZEPRedfishConnection& connection,
                                               IZEPRedfishSystemInfo** out)
{
    ZEPFactoryScope scope("CreateRedfishSystemInfoIF");
    int rc = scope.CheckCall(out);
    ZEPRedfishConnection checked{};
    if (rc == ZEP_SUCCESS) rc = ZEPCheckConnection(connection, checked);
    if (rc == ZEP_SUCCESS) {
        IZEPRedfishSystemInfo* info = nullptr;
        try {
            // The non-throwing new covers only the object's own memory. Copying the connection's
            // strings in the constructor can still throw, and the handler turns that into the same
            // null pointer, so both end as ZEP_ERR_NO_MEMORY.
            info = new (std::nothrow) ZEPImplRedfishSystemInfo(checked);
        } catch (const std::bad_alloc&) {
            info = nullptr;
        }
        *out = info;
        if (info == nullptr) rc = ZEP_ERR_NO_MEMORY;
    }
    return scope.Result(__FILE__, __LINE__, rc);
}
