// HTTPS transport of the Redfish library: libcurl loaded at run time, one
// transfer per request on a fresh easy handle, one transfer at a time in the
// process (ZEP_curl_api_pthread_mutex).
#ifndef ZEP_CURL_COMMON_H
#define ZEP_CURL_COMMON_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "zep_redfish.h"

struct curl_slist;
struct curl_httppost;

// Transfer bounds: a connection (TCP and TLS handshake) must be made within
// kZEPConnectTimeoutSeconds, and a transfer that moves less than
// kZEPLowSpeedBytesPerSecond for kZEPLowSpeedSeconds in a row is aborted
// (libcurl code 28). There is no cap on the total time, so a large package
// on a slow but live link is never cut.
constexpr long kZEPConnectTimeoutSeconds = 30;
constexpr long kZEPLowSpeedBytesPerSecond = 1;
constexpr long kZEPLowSpeedSeconds = 120;

// Answer bounds: a transfer keeps at most kZEPMaxResponseBodyBytes of an
// answer's body and kZEPMaxResponseHeaderBytes of its header lines (those
// of every answer when redirects are followed), far above any Redfish
// answer; an answer past either fails the transfer with libcurl's write
// error (0xC017) and the log line "Response too large: ...".
constexpr size_t kZEPMaxResponseBodyBytes = 64 * 1024 * 1024;
constexpr size_t kZEPMaxResponseHeaderBytes = 256 * 1024;

class ZEPCurlCommon {
public:
    // Request header map: name -> value, sent in key order as "name:value".
    using HeaderMap = std::map<std::string, std::string>;

    // The request target.
    struct ConnectionInfo {
        std::string url;    // "https://" host path
        int64_t port = 0;   // 0 keeps the scheme's default
        std::string extra;  // carried, read by nothing
        bool basicAuth = false;
        std::string userName;  // empty unless basicAuth
        std::string password;  // empty unless basicAuth

        ConnectionInfo() = default;
        ConnectionInfo(const ConnectionInfo&) = default;
        ConnectionInfo& operator=(const ConnectionInfo&) = default;
        ~ConnectionInfo();  // wipes the credentials
    };

    struct BasicAuth {
        std::string userName;
        std::string password;
        ~BasicAuth();  // wipes the credentials
    };

    // The response of one transfer. Build it empty, pass its address to one
    // transfer, read it, Release() it. The streams are filled only when the
    // transfer completed (streams the record still held are freed first); a
    // failed transfer leaves the record as it was.
    struct HttpResponse {
        std::stringstream* headers = nullptr;  // every header line received, redirects included
        std::stringstream* body = nullptr;
        int64_t httpStatus = -1;  // status of the last response

        HttpResponse() = default;
        HttpResponse(const HttpResponse&) = delete;
        HttpResponse& operator=(const HttpResponse&) = delete;
        ~HttpResponse() { Release(); }

        void Release()
        {
            delete body;
            body = nullptr;
            delete headers;
            headers = nullptr;
        }
    };

    // One transfer's libcurl resources; whatever is still held when it goes
    // out of scope is freed.
    struct CurlHandle {
        void* handle = nullptr;
        curl_slist* headerList = nullptr;
        curl_httppost* form = nullptr;
        int performResult = 0;
        std::stringstream* body = nullptr;
        std::stringstream* headers = nullptr;

        CurlHandle() = default;
        CurlHandle(const CurlHandle&) = delete;
        CurlHandle& operator=(const CurlHandle&) = delete;
        ~CurlHandle();
    };

    // Loads libcurl ("/lib64/libcurl.so.4" on ESXi, elsewhere the name the
    // dynamic loader's cache gives) and resolves its entry points. 0 or 0xE001.
    static int LoadLibraryAPI();
    static std::string getCurlLibName();
    static std::string executeCommand(const char* command);
    static void populateCurlFuncPointers(int identifier, void* address);

    static ConnectionInfo CreateConnectionInfo(const ZEPRedfishSocketInfo& socket,
                                               const std::string& path, const std::string& extra,
                                               const ZEPRedfishAuthentication& authentication);
    static HeaderMap CreateHttpHeader(const ZEPRedfishAuthentication& authentication);

    // Transfers. Result: 0 for an HTTP status 200-299, 0xE000 | status for
    // another status, 0xC000 | libcurl code for a failed transfer, 0xE000 for
    // a null response or no transfer handle. FileUploadForPostData of a
    // missing or unreadable file gives 0xE00B before anything is sent.
    static int GetURL(const ConnectionInfo& target, const HeaderMap& headers,
                      HttpResponse* response);
    static int PostURL(const ConnectionInfo& target, const char* body, const HeaderMap& headers,
                       HttpResponse* response);
    static int PatchURL(const ConnectionInfo& target, const char* body, const HeaderMap& headers,
                        HttpResponse* response);
    static int DeleteURL(const ConnectionInfo& target, const HeaderMap& headers,
                         HttpResponse* response);
    static int FileUpload(const ConnectionInfo& target, const char* path, const HeaderMap& headers,
                          HttpResponse* response);
    static int FileUploadForPostData(const ConnectionInfo& target, const char* path,
                                     const HeaderMap& headers, HttpResponse* response);

    static int ConvertHTTPStatus(int64_t status);
    static int ConvertCURLErrorCode(int code);

    // libcurl write callbacks for the body and the header lines.
    static size_t CallbackData(char* data, size_t size, size_t count, void* stream);
    static size_t CallbackHeader(char* data, size_t size, size_t count, void* stream);

private:
    static size_t localHandleCb(char* data, size_t size, size_t count, void* stream);
    static bool createCurlHandle(const ConnectionInfo& target, CurlHandle& transfer);
    static void addHttpHeader(CurlHandle& transfer, const HeaderMap& headers);
    static void releaseCurlHandle(CurlHandle& transfer, HttpResponse* response);
    static int perform(CurlHandle& transfer);

    static int localGetURL(const ConnectionInfo& target, const HeaderMap& headers,
                           HttpResponse* response);
    static int localPostURL(const ConnectionInfo& target, const char* body,
                            const HeaderMap& headers, HttpResponse* response);
    static int localPatchURL(const ConnectionInfo& target, const char* body,
                             const HeaderMap& headers, HttpResponse* response);
    static int localDeleteURL(const ConnectionInfo& target, const HeaderMap& headers,
                              HttpResponse* response);
    static int localFileUpload(const ConnectionInfo& target, const char* path,
                               const HeaderMap& headers, HttpResponse* response);
    static int localFileUploadPostData(const ConnectionInfo& target, const char* path,
                                       const HeaderMap& headers, HttpResponse* response);
};

#endif
