// Firmware inventory reader and its factory.
#include "ZEPImplRedfishSoftwareInventory.h"

#include <new>
#include <utility>

#include "ZEPCurlCommon.h"
#include "ZEPFactorySupport.h"
#include "ZEPImplRedfishServiceInfo.h"
#include "ZEPImplRedfishSystemInfo.h"
#include "ZEPJsonSupport.h"
#include "ZEPResourcePath.h"
#include "ZEPUsbnicIPMIHelper.h"

// Reads a controller's firmware inventory over Redfish and turns it into device records.
// Inventory() settles the controller kind, may wait for the QV service, fetches the collection at
// the stored URI, then fetches each kept member and parses it into a record. The kind in m_bmcType
// picks the parser at both steps, so it has to be settled before the first GET. All GETs go
// through get(), which copies the body out, so the parsers work on plain text. The factory at the
// end resolves the collection URI through the update service and builds a reader only when that
// URI is known.
const char* gjNameStr = "Name";
const char* gjVersionStr = "Version";
const char* gjOemStr = "Oem";
const char* gjZarnStr = "Zarn";
const char* gjZarnSoftwareInventoryStr = "ZarnSoftwareInventory";
const char* gjElementNameStr = "ElementName";
const char* gjComponentTypeStr = "ComponentType";
const char* gjComponentIDStr = "ComponentID";
const char* gjDeviceIDStr = "DeviceID";
const char* gjSubDeviceIDStr = "SubDeviceID";
const char* gjVendorIDStr = "VendorID";
const char* gjSubVendorIDStr = "SubVendorID";
const char* gjNameStrJVB = "Description";
const char* gjInstanceTypeJVB = "InstanceType";
const char* gjComponentIDStrJVB = "SoftwareId";

// Keys are identifiers as text, so "913" matches but "0913" would not. Only the kind-2 member
// parser looks a type up here; the kind-1 parser takes the type from the answer itself.
std::map<std::string, std::string> ZEPImplRedfishSoftwareInventory::m_listCompIDCompType;

namespace {

// Component types of the OpenBMC-based controller's software identifiers.
const std::pair<const char*, const char*> kComponentTypes[] = {
    {"913", "BIOS"},    {"48391", "FRMW"}, {"207814", "FRMW"},
    {"209463", "FRMW"}, {"51948", "FRMW"}, {"206175", "FRMW"},
};

// Used in two ways: for kind 1 it has to occur somewhere in the member URI, for kind 2 it has to
// equal the member's whole "InstanceType".
const char* const kInstalled = "Installed";

}  // namespace

ZEPImplRedfishSoftwareInventory::ZEPImplRedfishSoftwareInventory(
    const ZEPRedfishConnection& connection, const std::string& inventoryURI)
    : m_inventoryURI(inventoryURI),
      m_socketInfo(connection.socket),
      m_authentication(connection.authentication),
      m_pUpdateOptions(connection.options),
      m_bmcType(ZEP_BMC_KMOTE)
{
    // Only a missing identifier is inserted. Once the rows are in, this only
    // looks the table up, so a kind-2 read on another reader may use it
    // without a lock.
    for (const auto& row : kComponentTypes) {
        if (m_listCompIDCompType.find(row.first) == m_listCompIDCompType.end())
            m_listCompIDCompType.emplace(row.first, row.second);
    }
}

ZEPImplRedfishSoftwareInventory::~ZEPImplRedfishSoftwareInventory() {}

// The query writes straight into m_bmcType, which the constructor presets for the case that asks
// nothing. Each nonzero query result becomes ZEP_ERR_GENERIC, and Inventory() then stops before it
// sends a request.
int ZEPImplRedfishSoftwareInventory::determineControllerKind()
{
    if (m_authentication.kind != ZEP_AUTH_BEARER_TOKEN)
        return ZEP_SUCCESS;  // Basic authentication: the kMOTE controller
    // Token authentication: the kind is asked over the OEM IPMI channel on
    // every read; without a channel it cannot be read.
    return ZEPQueryControllerKind(m_bmcType) == 0 ? ZEP_SUCCESS : ZEP_ERR_GENERIC;
}

void ZEPImplRedfishSoftwareInventory::waitForQVReadiness()
{
    // The kind must be settled before this test. The pointer is tested before the option is read
    // because a reader may have been made without options, and then there is no wait.
    if (m_bmcType != ZEP_BMC_KMOTE || m_pUpdateOptions == nullptr ||
        !m_pUpdateOptions->waitForQVReady)
        return;
    ZEPRedfishConnection connection{};
    connection.socket = m_socketInfo;
    connection.authentication = m_authentication;
    connection.options = m_pUpdateOptions;
    ZEPImplRedfishSystemInfo systemInfo(connection);
    // The read goes on whatever the wait gives.
    systemInfo.waitTillQVReadyToPerformJob();
}

int ZEPImplRedfishSoftwareInventory::Inventory(IZEPRedfishInventoryResult** result)
{
    if (result == nullptr) return ZEP_ERR_GENERIC;
    // This comes first because both the QV wait and the choice of parsers depend on the kind.
    if (determineControllerKind() != ZEP_SUCCESS) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Failed to retreive BMC type.");
        return ZEP_ERR_GENERIC;
    }
    waitForQVReadiness();

    *result = nullptr;
    URIList* received = nullptr;
    // A failed GET of the collection ends the read with its code and a null |*result|. A failed
    // GET of one member does not: getDeviceList leaves that member out, so success can come with
    // fewer records than members.
    const int rc = getDeviceInventoryURLList(&received);
    // Ownership is taken before rc is tested, so the list is freed on each way out.
    std::unique_ptr<URIList> uris(received);
    if (rc != ZEP_SUCCESS) return rc;
    if (!uris) return ZEP_SUCCESS;

    std::unique_ptr<ZEPImplRedfishInventoryResult> inventory(new (std::nothrow)
                                                                 ZEPImplRedfishInventoryResult());
    // Success can come with a null |*result| when memory ran out, so a caller has to test the
    // pointer as well as the code. An empty collection still gives a result object.
    if (!inventory) return ZEP_SUCCESS;
    // The raw record pointers pass to the result here; this method does not delete them
    // afterwards.
    inventory->AddDevices(getDeviceList(uris.get()));
    *result = inventory.release();
    return ZEP_SUCCESS;
}

int ZEPImplRedfishSoftwareInventory::Inventory(const IZEPDeviceInfo* /*device*/,
                                               IZEPRedfishInventoryResult** /*result*/)
{
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Not Implemented");
    return ZEP_ERR_GENERIC;
}

// The outputs are written only when the transfer succeeds, so both callers preset the status to
// -1. The HTTP status is passed on for the log; the callers decide by the return code alone.
int ZEPImplRedfishSoftwareInventory::get(const std::string& uri, std::string* body,
                                         int64_t* httpStatus)
{
    const ZEPCurlCommon::ConnectionInfo target =
        ZEPCurlCommon::CreateConnectionInfo(m_socketInfo, uri, std::string(), m_authentication);
    const ZEPCurlCommon::HeaderMap headers = ZEPCurlCommon::CreateHttpHeader(m_authentication);
    ZEPCurlCommon::HttpResponse response;
    const int rc = ZEPCurlCommon::GetURL(target, headers, &response);
    if (rc == ZEP_SUCCESS) {
        *body = response.body != nullptr ? response.body->str() : std::string();
        *httpStatus = response.httpStatus;
    }
    // Runs after success and failure alike, and only once the body has been copied out of the
    // response.
    response.Release();
    return rc;
}

int ZEPImplRedfishSoftwareInventory::getDeviceInventoryURLList(std::vector<std::string>** list)
{
    *list = nullptr;
    std::string body;
    int64_t status = -1;
    const int rc = get(m_inventoryURI, &body, &status);
    if (rc == ZEP_SUCCESS) {
        // The caller owns the new list.
        *list =
            (m_bmcType == ZEP_BMC_OPENBMC ? parseInventoryJSONJVB(body) : parseInventoryJSON(body))
                .release();
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "HTTP Status: %d", static_cast<int>(status));
    }
    return rc;
}

std::unique_ptr<ZEPImplRedfishSoftwareInventory::URIList>
ZEPImplRedfishSoftwareInventory::parseInventoryJSON(const std::string& body)
{
    return parseMembers(body, true);
}

// No filter on the URI here: for this kind the installed mark is in the member resource, so
// parseDeviceInventoryJSONJVB drops the others after they have been fetched.
std::unique_ptr<ZEPImplRedfishSoftwareInventory::URIList>
ZEPImplRedfishSoftwareInventory::parseInventoryJSONJVB(const std::string& body)
{
    return parseMembers(body, false);
}

std::unique_ptr<ZEPImplRedfishSoftwareInventory::URIList>
ZEPImplRedfishSoftwareInventory::parseMembers(const std::string& body, bool installedOnly)
{
    // Null is returned only when the list cannot be allocated. A body that is not JSON, or has no
    // "Members" array, gives an empty list and no error.
    std::unique_ptr<URIList> uris(new (std::nothrow) URIList());
    if (!uris) return uris;
    ZEPJsonTree collection = ZEPParseJsonText(body);
    if (!collection) return uris;
    cJSON* members = cJSON_GetObjectItem(collection.get(), "Members");
    if (!cJSON_IsArray(members)) return uris;
    // One walk along the entries: looking each one up by its index would
    // make a long collection cost the square of its length.
    cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, members)
    {
        cJSON* id = cJSON_GetObjectItem(entry, "@odata.id");
        if (id == nullptr) continue;
        // cJSON_Print gives the value as JSON text with its quotes, which is why the end quotes
        // are stripped before the path check.
        ZEPJsonText printed(cJSON_Print(id));
        if (!printed) continue;
        // The search is case-sensitive and covers the whole text: a URI ending in "/Installed-7"
        // is kept, one ending in "/Previous-7" is skipped.
        if (installedOnly && std::string(printed.get()).find(kInstalled) == std::string::npos)
            continue;
        std::string uri = API_ZEP_REDFISH::stripJSONStringEndQuotes(printed.get());
        // The URI becomes the target of a GET that carries this connection's authentication, so
        // anything but a resource path is refused. Only that entry is lost; the walk goes on.
        if (!ZEPIsResourcePath(uri)) {
            API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                    "Ignoring member that is not a resource path: %s", uri.c_str());
            continue;
        }
        uris->push_back(std::move(uri));
    }
    return uris;
}

std::vector<ZEPImplDeviceInfo*> ZEPImplRedfishSoftwareInventory::getDeviceList(const URIList* uris)
{
    std::vector<ZEPImplDeviceInfo*> devices;
    if (uris == nullptr) return devices;
    for (const std::string& uri : *uris) {
        ZEPImplDeviceInfo* device = nullptr;
        // Both tests are needed: the GET can succeed while the parser returns null, for example
        // for a kind-2 member that is not installed.
        if (getDeviceFirmwareInfo(uri, &device) == ZEP_SUCCESS && device != nullptr)
            devices.push_back(device);
        else
            delete device;
    }
    return devices;
}

int ZEPImplRedfishSoftwareInventory::getDeviceFirmwareInfo(const std::string& uri,
                                                           ZEPImplDeviceInfo** device)
{
    *device = nullptr;
    std::string body;
    int64_t status = -1;
    const int rc = get(uri, &body, &status);
    if (rc == ZEP_SUCCESS) {
        *device = m_bmcType == ZEP_BMC_OPENBMC ? parseDeviceInventoryJSONJVB(body)
                                               : parseDeviceInventoryJSON(body);
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "HTTP Status: %d", static_cast<int>(status));
    }
    return rc;
}

ZEPImplDeviceInfo* ZEPImplRedfishSoftwareInventory::parseDeviceInventoryJSON(
    const std::string& body)
{
    ZEPImplDeviceInfo record;
    {
        // The tree lives only in this inner block. The fields are copied into |record|, so the
        // tree is already freed when the heap copy is made.
        ZEPJsonTree member = ZEPParseJsonText(body);
        if (!member) return nullptr;
        cJSON* root = member.get();
        record.m_displayName = API_ZEP_REDFISH::extractJSONStrValue(root, gjNameStr);
        record.m_softwareVersion = API_ZEP_REDFISH::extractJSONStrValue(root, gjVersionStr);

        cJSON* oem = cJSON_GetObjectItem(root, gjOemStr);
        cJSON* zarn = oem != nullptr ? cJSON_GetObjectItem(oem, gjZarnStr) : nullptr;
        cJSON* block =
            zarn != nullptr ? cJSON_GetObjectItem(zarn, gjZarnSoftwareInventoryStr) : nullptr;
        // The identifiers that decide the device type are all in this block, so a member without
        // it gives no record.
        if (block == nullptr) return nullptr;

        record.m_deviceName = API_ZEP_REDFISH::extractJSONStrValue(block, gjElementNameStr);
        record.m_componentType = API_ZEP_REDFISH::extractJSONStrValue(block, gjComponentTypeStr);
        record.m_componentId = API_ZEP_REDFISH::extractJSONStrValue(block, gjComponentIDStr);
        record.m_pciDeviceId = API_ZEP_REDFISH::extractJSONStrValue(block, gjDeviceIDStr);
        record.m_pciSubDeviceId = API_ZEP_REDFISH::extractJSONStrValue(block, gjSubDeviceIDStr);
        record.m_pciVendorId = API_ZEP_REDFISH::extractJSONStrValue(block, gjVendorIDStr);
        record.m_pciSubVendorId = API_ZEP_REDFISH::extractJSONStrValue(block, gjSubVendorIDStr);

        // A PCI identifier wins over a component identifier: with both "DeviceID" and
        // "ComponentID" filled the record is a PCI device, with only the latter a component. With
        // neither the type stays kNone and the member is dropped below.
        if (!record.m_pciDeviceId.empty())
            record.m_deviceType = ZEPImplDeviceInfo::kPCIDevice;
        else if (!record.m_componentId.empty())
            record.m_deviceType = ZEPImplDeviceInfo::kComponent;
    }
    if (record.m_deviceType == ZEPImplDeviceInfo::kNone) return nullptr;
    return new (std::nothrow) ZEPImplDeviceInfo(record);
}

ZEPImplDeviceInfo* ZEPImplRedfishSoftwareInventory::parseDeviceInventoryJSONJVB(
    const std::string& body)
{
    ZEPImplDeviceInfo record;
    {
        ZEPJsonTree member = ZEPParseJsonText(body);
        if (!member) return nullptr;
        cJSON* root = member.get();
        const std::string description = API_ZEP_REDFISH::extractJSONStrValue(root, gjNameStrJVB);
        const std::string instanceType =
            API_ZEP_REDFISH::extractJSONStrValue(root, gjInstanceTypeJVB);
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Instance Type for component (%s) is : %s",
                                description.c_str(), instanceType.c_str());
        // The whole text must match, case included, so "installed" or an empty value gives no
        // record.
        if (instanceType != kInstalled) return nullptr;

        record.m_displayName = description;
        record.m_deviceName = description;
        record.m_softwareVersion = API_ZEP_REDFISH::extractJSONStrValue(root, gjVersionStr);
        record.m_componentId = API_ZEP_REDFISH::extractJSONStrValue(root, gjComponentIDStrJVB);
        if (record.m_componentId.empty()) return nullptr;
        record.m_deviceType = ZEPImplDeviceInfo::kComponent;

        // An identifier the table does not know leaves the type empty; the
        // lookup never adds a row.
        const auto type = m_listCompIDCompType.find(record.m_componentId);
        // "913" gives "BIOS" and "48391" gives "FRMW".
        if (type != m_listCompIDCompType.end()) record.m_componentType = type->second;
    }
    return new (std::nothrow) ZEPImplDeviceInfo(record);
}

int API_ZEP_REDFISH::CreateRedfishInventoryIF(const ZEPRedfishConnection& connection,
                                              IZEPRedfishSoftwareInventory** out)
{
    ZEPFactoryScope scope("CreateRedfishInventoryIF");
    int rc = scope.CheckCall(out);
    ZEPRedfishConnection checked{};
    // From here on |rc| carries the first failure, and each later step runs only while it is still
    // ZEP_SUCCESS.
    if (rc == ZEP_SUCCESS) rc = ZEPCheckConnection(connection, checked);

    std::string inventoryURI;
    if (rc == ZEP_SUCCESS) {
        // The service object is needed only for this one URI and is deleted at the end of the
        // block, before the reader is built.
        std::unique_ptr<IZEPRedfishServiceInfo> service(createRedfishServiceInfoIF(checked));
        if (!service)
            rc = ZEP_ERR_NO_MEMORY;
        else
            inventoryURI = service->GetInventoryURL();
    }
    // Tested only while |rc| is still good, so an allocation failure above is not reported as a
    // missing URI.
    if (rc == ZEP_SUCCESS && inventoryURI.empty()) rc = ZEP_ERR_URI_MISSING;

    if (rc == ZEP_SUCCESS) {
        IZEPRedfishSoftwareInventory* reader = nullptr;
        // The nothrow form covers only the object's own storage. The constructor also copies
        // strings and fills the table, which can still throw std::bad_alloc; both cases end as
        // ZEP_ERR_NO_MEMORY.
        try {
            reader = new (std::nothrow) ZEPImplRedfishSoftwareInventory(checked, inventoryURI);
        } catch (const std::bad_alloc&) {
            reader = nullptr;
        }
        if (reader == nullptr)
            rc = ZEP_ERR_NO_MEMORY;
        else
            *out = reader;
    }
    return scope.Result(__FILE__, __LINE__, rc);
}
