// Update-service query: reads "/redfish/v1/UpdateService" and learns the
// firmware inventory, upload and install URIs from it.
#include "ZEPImplRedfishServiceInfo.h"

#include <new>

#include "ZEPCurlCommon.h"
#include "ZEPJsonSupport.h"
#include "ZEPResourcePath.h"
#include "ZEPUsbnicIPMIHelper.h"
#include "zep_redfish_services.h"

// Asks the controller's update service for its state and its URIs and keeps the answers in
// members. A query goes out on demand: the URI getters send one only while their member is empty,
// whereas the enabled state is asked anew on each call. The controller kind, settled in the
// constructor, selects which of two parsers reads the answer. URIs pass a resource path check
// before they are stored.
const char* REDFISH_V1_UPDATESERVICE_ROOT_URL = "/redfish/v1/UpdateService";

const char* ZEPImplRedfishServiceInfo::EMPTY_URL = "";

namespace {

// A URI of the answer, or the empty text when it is no resource path of the
// controller (such a URI is treated as missing).
std::string resourcePathValue(cJSON* object, const char* name)
{
    const std::string uri = API_ZEP_REDFISH::extractJSONStrValue(object, name);
    if (uri.empty() || ZEPIsResourcePath(uri)) return uri;
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Ignoring %s that is not a resource path: %s", name,
                            uri.c_str());
    return std::string();
}

}  // namespace

// Sends no HTTP request; the only exchange that can happen here is the IPMI query for the
// controller kind.
ZEPImplRedfishServiceInfo::ZEPImplRedfishServiceInfo(const std::string& servicePath,
                                                     const ZEPRedfishConnection& connection)
    : m_servicePath(servicePath),
      m_bServiceEnabled(false),
      m_socketInfo(connection.socket),
      m_authentication(connection.authentication),
      m_bmcType(ZEP_BMC_KMOTE)
{
    determineControllerKind();
}

ZEPImplRedfishServiceInfo::~ZEPImplRedfishServiceInfo() {}

void ZEPImplRedfishServiceInfo::determineControllerKind()
{
    // The default must be set before the early return and before the query, since both can leave
    // it as the final kind.
    m_bmcType = ZEP_BMC_KMOTE;
    if (m_authentication.kind != ZEP_AUTH_BEARER_TOKEN) return;
    // Token authentication: the kind is asked over the OEM IPMI channel. The
    // result is not looked at: a failed exchange (or no channel) keeps kind 1.
    ZEPQueryControllerKind(m_bmcType);
}

// If the query fails, the value of the last successful one is returned, or false if there was
// none.
bool ZEPImplRedfishServiceInfo::IsServiceEnabled()
{
    sendQuerytoRedfishService();
    return m_bServiceEnabled;
}

// |uri| must be a reference to the member itself: the query fills that member, and the last line
// then sees the new value through the same reference. A URI that stays empty is asked for again on
// the next call, as no failure is remembered.
std::string ZEPImplRedfishServiceInfo::cachedOrQueried(const std::string& uri)
{
    if (uri.empty()) sendQuerytoRedfishService();
    return uri.empty() ? std::string(EMPTY_URL) : uri;
}

std::string ZEPImplRedfishServiceInfo::GetInventoryURL()
{
    return cachedOrQueried(m_inventoryURL);
}

std::string ZEPImplRedfishServiceInfo::GetUploadURL()
{
    return cachedOrQueried(m_uploadURL);
}

std::string ZEPImplRedfishServiceInfo::GetInstallURL()
{
    return cachedOrQueried(m_installURL);
}

// One query refreshes all members that the chosen parser knows, so a getter called later often
// needs no request of its own. Errors are only logged; callers notice them by members that did not
// change.
void ZEPImplRedfishServiceInfo::sendQuerytoRedfishService()
{
    if (m_socketInfo.host.empty()) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "IP Address Invalid");
        return;
    }

    const ZEPCurlCommon::ConnectionInfo target = ZEPCurlCommon::CreateConnectionInfo(
        m_socketInfo, m_servicePath, std::string(), m_authentication);
    const ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
    ZEPCurlCommon::HttpResponse response;

    const int rc = ZEPCurlCommon::GetURL(target, headers, &response);
    if (rc == ZEP_SUCCESS) {
        if (m_bmcType == ZEP_BMC_OPENBMC)
            parseServiceQueryResponseJVB(response.body);
        else
            parseServiceQueryResponse(response.body);
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "HTTP Status: %d",
                                static_cast<int>(response.httpStatus));
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Ret code = %d", rc);
    // Reached after success and failure alike, so the response is released on both paths; the
    // parsers must be finished with the body by then.
    response.Release();
}

// Upload and inventory share one URI, so both members change together. An answer without
// "FirmwareInventory" leaves them as they were, while a URI refused by resourcePathValue empties
// both.
void ZEPImplRedfishServiceInfo::readFirmwareInventory(cJSON* answer)
{
    cJSON* inventory = cJSON_GetObjectItem(answer, "FirmwareInventory");
    if (inventory == nullptr) return;
    m_inventoryURL = resourcePathValue(inventory, "@odata.id");
    m_uploadURL = m_inventoryURL;
}

void ZEPImplRedfishServiceInfo::parseServiceQueryResponse(std::stringstream* body)
{
    ZEPJsonTree answer = ZEPParseJsonBody(body);
    // A body that does not parse leaves the members at their earlier values.
    if (!answer) return;

    m_bServiceEnabled =
        API_ZEP_REDFISH::extractJSONStrValue(answer.get(), "ServiceEnabled") == "true";
    readFirmwareInventory(answer.get());

    // The install action is the first member of "Actions"/"Oem", whatever it
    // is called.
    cJSON* actions = cJSON_GetObjectItem(answer.get(), "Actions");
    cJSON* oem = actions != nullptr ? cJSON_GetObjectItem(actions, "Oem") : nullptr;
    // The type test is needed because an array has a child too, and it also covers a null |oem|.
    // For "Oem": {"A": {"target": "/x"}, "B": {...}} the child is "A", so "/x" goes to the path
    // check and "B" is ignored.
    cJSON* firstAction = cJSON_IsObject(oem) ? oem->child : nullptr;
    if (firstAction != nullptr) m_installURL = resourcePathValue(firstAction, "target");
}

// For controllers of kind ZEP_BMC_OPENBMC: the install URI is read from "HttpPushUri" at the top
// level of the answer instead of from an action.
void ZEPImplRedfishServiceInfo::parseServiceQueryResponseJVB(std::stringstream* body)
{
    ZEPJsonTree answer = ZEPParseJsonBody(body);
    if (!answer) return;

    readFirmwareInventory(answer.get());
    m_installURL = resourcePathValue(answer.get(), "HttpPushUri");
}

// Returns null when memory runs out, and the caller must test for it. The connection is taken as
// given, without the checks of ZEPCheckConnection.
IZEPRedfishServiceInfo* createRedfishServiceInfoIF(const ZEPRedfishConnection& connection)
{
    IZEPRedfishServiceInfo* info = nullptr;
    try {
        // std::nothrow turns a failed object allocation into null, but the path text and the
        // string members can still throw, so both cases are brought to the same null result.
        info = new (std::nothrow)
            ZEPImplRedfishServiceInfo(std::string(REDFISH_V1_UPDATESERVICE_ROOT_URL), connection);
    } catch (const std::bad_alloc&) {
        info = nullptr;
    }
    if (info == nullptr)
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "createRedfishServiceInfoIF Failed");
    return info;
}
