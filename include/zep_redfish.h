// libzepredfish: library entry, records, result codes and common helpers.
#ifndef ZEP_REDFISH_H
#define ZEP_REDFISH_H

#include <pthread.h>

#include <cstdint>
#include <map>
#include <string>

struct cJSON;

// ---------------------------------------------------------------------------
// Result codes. 0 is success; an HTTP status outside 2xx is reported as
// ZEP_ERR_HTTP_BASE | status (404 gives 0xE194) and a libcurl failure as
// ZEP_ERR_CURL_BASE | CURLcode (a refused connection gives 0xC007).
// ---------------------------------------------------------------------------
enum : int {
    ZEP_SUCCESS = 0,
    ZEP_ERR_CURL_BASE = 0xC000,
    ZEP_ERR_HTTP_BASE = 0xE000,
    ZEP_ERR_GENERIC = 0xE000,
    ZEP_ERR_CURL_LOAD = 0xE001,
    ZEP_ERR_USBNIC = 0xE002,
    ZEP_ERR_HOST_NETWORK = 0xE003,
    ZEP_ERR_NO_MEMORY = 0xE004,
    ZEP_ERR_URI_MISSING = 0xE005,
    ZEP_ERR_SYSINFO_JSON = 0xE006,
    ZEP_ERR_JOB_UNREADABLE = 0xE007,
    ZEP_ERR_JOB_RUNNING = 0xE008,
    ZEP_ERR_JOB_FAILED = 0xE009,
    ZEP_ERR_NOT_INITIALIZED = 0xE00A,
    ZEP_ERR_INVALID_ARG = 0xE00B,
    ZEP_ERR_JOB_SCHEDULED = 0xE00D,
    ZEP_ERR_BMC_NOT_BACK = 0xE00E,
    ZEP_ERR_IPMI_UNAVAILABLE = 0xE00F,
    ZEP_ERR_TOKEN_UNSUPPORTED = 0xE010,
    ZEP_ERR_JOB_NOT_DELETED = 0xE011,
};

// Controller kind.
enum ZEP_BMC_TYPES {
    ZEP_BMC_KMOTE = 1,    // kMOTE controller
    ZEP_BMC_OPENBMC = 2,  // OpenBMC-based controller
};

// Apply times of a push to the OpenBMC-based controller; every source file
// that includes this header holds its own copy.
const std::string ZEP_OPENBMC_HPUO_APPLY_TIME_ONRESET = "OnReset";
const std::string ZEP_OPENBMC_HPUO_APPLY_TIME_IMMEDIATE = "Immediate";

// Process-wide locks: around every entry point, around each HTTP transfer,
// and around the creation of the OEM IPMI channel.
extern pthread_mutex_t ZEP_redfish_api_pthread_mutex;
extern pthread_mutex_t ZEP_curl_api_pthread_mutex;
extern pthread_mutex_t ZEP_ipmi_instance_api_pthread_mutex;

// "null", the printed form of a JSON null.
extern const char* EMPTY_JSON_STR;
// "VMkernel", the uname system name of a VMware ESXi host.
extern const char* ESXiKernel;

// ---------------------------------------------------------------------------
// Records filled by the caller.
// ---------------------------------------------------------------------------
struct ZEPRedfishLibInitParam {
    const char* logFilePath;  // debug log, truncated on open; "" leaves logging off
};

struct ZEPRedfishSocketInfo {
    int addressFamily;       // 2 (IPv4) or 10 (IPv6); replaced by the resolved family
    int64_t port;            // 0 keeps the https default
    std::string host;        // host name or address literal, without brackets
    std::string secondText;  // carried, never read
};

struct ZEPRedfishAuthentication {
    int kind;      // 0 bearer token, 1 HTTP Basic
    void* method;  // IZEPRedfishOAuthMethod* or IZEPRedfishBasicAuthMethod*, not owned
};

struct ZEPRedfishUpdateOptions {
    bool waitForQVReady;
    int32_t qvMaxWaitSeconds;
    int32_t qvPollIntervalSeconds;
    int32_t jobMaxWaitSeconds;
    int32_t jobPollIntervalSeconds;
    int32_t pushApplyTime;  // 2 "Immediate", anything else "OnReset"
};

struct ZEPRedfishConnection {
    ZEPRedfishSocketInfo socket;
    ZEPRedfishAuthentication authentication;
    ZEPRedfishUpdateOptions* options;  // may be null
};

enum : int {
    ZEP_AUTH_BEARER_TOKEN = 0,
    ZEP_AUTH_BASIC = 1,
};

// ---------------------------------------------------------------------------
// Authentication methods.
// ---------------------------------------------------------------------------
class IZEPRedfishBasicAuthMethod {
public:
    virtual ~IZEPRedfishBasicAuthMethod() {}
    virtual std::string GetUsername() = 0;
    virtual std::string GetPassword() = 0;
};

class IZEPRedfishOAuthMethod {
public:
    virtual ~IZEPRedfishOAuthMethod() {}
    virtual std::string GetOAuthToken() = 0;
};

// Service interfaces, declared in zep_redfish_services.h.
class IZEPRedfishSystemInfo;
class IZEPRedfishSoftwareInventory;
class IZEPRedfishSoftwareUpdate;
class IZEPRedfishSystemAction;
class IZEPUsbnicInterface;

// Process-wide host-OS query: is this VMware ESXi? Examined on the first
// query of the process and cached.
class ZEPSingletonQueryHostOS {
public:
    static ZEPSingletonQueryHostOS* GetInstance();
    static void Release();
    bool IsESXiKernel();

    ZEPSingletonQueryHostOS();
    ~ZEPSingletonQueryHostOS();

    static ZEPSingletonQueryHostOS* m_pSingletonQueryHostOS;
    static int m_iHostOSFuncCall;

private:
    bool m_bIsESXi;
};

namespace API_ZEP_REDFISH {

int Initialize(const ZEPRedfishLibInitParam& param);
int Finalize();

int CreateRedfishBasicAuthIF(const std::string& username, const std::string& password,
                             IZEPRedfishBasicAuthMethod** out);
// Token authentication: the bearer token is read from the controller over
// the host's IPMI channel before every request.
int CreateRedfishOAuthAuthIF(IZEPRedfishOAuthMethod** out);
// The host-to-controller USB network interface.
int CreateUsbnicInterface(IZEPUsbnicInterface** out);
int CreateRedfishSystemInfoIF(const ZEPRedfishConnection& connection, IZEPRedfishSystemInfo** out);
int CreateRedfishInventoryIF(const ZEPRedfishConnection& connection,
                             IZEPRedfishSoftwareInventory** out);
int CreateRedfishUpdateIF(const ZEPRedfishConnection& connection, IZEPRedfishSoftwareUpdate** out);
int CreateRedfishSystemActionIF(const ZEPRedfishConnection& connection,
                                IZEPRedfishSystemAction** out);

// Common helpers.
// One line in the debug log: |format| and its arguments, cut at 254
// characters, under the base name of |file| and |line|.
void dbgLog(char* file, uint32_t line, char* format, ...) __attribute__((format(printf, 3, 4)));
// The same for constant texts, such as __FILE__ and string literals.
void dbgLog(const char* file, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
std::string extractJSONStrValue(cJSON* object, const char* name);
std::string stripJSONStringEndQuotes(const char* text);
void parseHttpHeader(const std::string& raw, std::map<std::string, std::string>* headers);
std::string stripWhitespace(std::string text);
std::string convertDecToHexa(std::string text);

}  // namespace API_ZEP_REDFISH

#endif  // ZEP_REDFISH_H
