// HTTPS transport over libcurl, which is loaded at run time: the loader, the
// request targets and header maps, the transfers and their result codes.
#include "ZEPCurlCommon.h"

// The form API and CURLOPT_PROTOCOLS are what this transport uses; they
// remain part of libcurl's stable ABI.
#define CURL_DISABLE_DEPRECATION 1
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "ZEPMutexLock.h"
#include "zep_platform.h"

pthread_mutex_t ZEP_curl_api_pthread_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Slots of the entry-point table.
enum CurlFunctionId {
    kCurlEasyInit = 0,
    kCurlEasyPerform = 1,
    kCurlEasyCleanup = 2,
    kCurlEasySetopt = 3,
    kCurlSlistFreeAll = 4,
    kCurlSlistAppend = 5,
    kCurlEasyGetinfo = 6,
    kCurlFormadd = 7,
    kCurlFormfree = 8,
    kCurlFunctionCount = 9,
};

struct CurlFunctionData {
    const char* name;
    int identifier;
};

// Resolved in this order.
const CurlFunctionData curl_func_data[] = {
    {"curl_easy_init", kCurlEasyInit},       {"curl_easy_setopt", kCurlEasySetopt},
    {"curl_easy_perform", kCurlEasyPerform}, {"curl_easy_cleanup", kCurlEasyCleanup},
    {"curl_slist_append", kCurlSlistAppend}, {"curl_slist_free_all", kCurlSlistFreeAll},
    {"curl_easy_getinfo", kCurlEasyGetinfo}, {"curl_formadd", kCurlFormadd},
    {"curl_formfree", kCurlFormfree},
};

// The entry points, zero until a load fills them. Written only by a load
// that resolved every entry point, and read by transfers, both under
// ZEP_curl_api_pthread_mutex.
void* g_curl_fp[kCurlFunctionCount] = {};
// True once a load published a whole table; a failed load later leaves it
// set, with the table it had.
bool g_curl_table_complete = false;
// The libcurl whose entry points are in the table; never closed.
void* zep_curl_dll_handle = nullptr;

using CurlEasyInitFn = CURL* (*)();
using CurlEasySetoptFn = CURLcode (*)(CURL*, CURLoption, ...);
using CurlEasyPerformFn = CURLcode (*)(CURL*);
using CurlEasyCleanupFn = void (*)(CURL*);
using CurlSlistAppendFn = curl_slist* (*)(curl_slist*, const char*);
using CurlSlistFreeAllFn = void (*)(curl_slist*);
using CurlEasyGetinfoFn = CURLcode (*)(CURL*, CURLINFO, ...);
using CurlFormaddFn = CURLFORMcode (*)(curl_httppost**, curl_httppost**, ...);
using CurlFormfreeFn = void (*)(curl_httppost*);

template <typename Fn>
Fn curlFn(int identifier)
{
    return reinterpret_cast<Fn>(g_curl_fp[identifier]);
}

#define CURL_EASY_INIT curlFn<CurlEasyInitFn>(kCurlEasyInit)
#define CURL_EASY_SETOPT curlFn<CurlEasySetoptFn>(kCurlEasySetopt)
#define CURL_EASY_PERFORM curlFn<CurlEasyPerformFn>(kCurlEasyPerform)
#define CURL_EASY_CLEANUP curlFn<CurlEasyCleanupFn>(kCurlEasyCleanup)
#define CURL_SLIST_APPEND curlFn<CurlSlistAppendFn>(kCurlSlistAppend)
#define CURL_SLIST_FREE_ALL curlFn<CurlSlistFreeAllFn>(kCurlSlistFreeAll)
#define CURL_EASY_GETINFO curlFn<CurlEasyGetinfoFn>(kCurlEasyGetinfo)
#define CURL_FORMADD curlFn<CurlFormaddFn>(kCurlFormadd)
#define CURL_FORMFREE curlFn<CurlFormfreeFn>(kCurlFormfree)

#define LOG(...) API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, __VA_ARGS__)

const char* const kEsxiCurlLibrary = "/lib64/libcurl.so.4";
const char* const kCurlLibNameCommand = "ldconfig -p | grep libcurl.so";
// The soname of the libcurl ABI this transport is built for (unchanged
// through libcurl 7 and 8). Loaded when ldconfig names no libcurl: on many
// systems ldconfig is in /sbin, outside a plain user's PATH.
const char* const kCurlSoname = "libcurl.so.4";
constexpr size_t kCommandBufferSize = 256;
constexpr size_t kCommandChunkSize = 100;

// Overwrites a text that held a secret before its memory is given back.
void wipe(std::string& secret)
{
    if (!secret.empty()) explicit_bzero(&secret[0], secret.size());
    secret.clear();
}

// True for an IPv6 address written as text, also one with a zone
// ("fe80::1%kmote"); a host name is not one, whatever family it resolves to.
bool isIpv6Literal(const std::string& host)
{
    const std::string address = host.substr(0, host.find('%'));
    in6_addr parsed;
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The body source of a raw-body upload: exactly |remaining| more bytes of
// |file|.
struct UploadSource {
    FILE* file;
    curl_off_t remaining;
};

// Hands libcurl the next bytes of the file, never more than the size that
// was announced; a file that ends early or fails to read aborts the transfer
// instead of leaving the controller waiting for the rest.
size_t ReadCallbackForUploadingFile(char* buffer, size_t size, size_t count, void* data)
{
    auto* source = static_cast<UploadSource*>(data);
    size_t wanted = size * count;
    if (source->remaining < static_cast<curl_off_t>(wanted))
        wanted = static_cast<size_t>(source->remaining);
    if (wanted == 0) return 0;
    const size_t got = fread(buffer, 1, wanted, source->file);
    if (got == 0) return CURL_READFUNC_ABORT;
    source->remaining -= static_cast<curl_off_t>(got);
    return got;
}

// What tells whether the file at a path changed while it was uploaded: the
// file, its size and when its content or its inode last changed. A path
// that names nothing has the identity {false}.
struct FileIdentity {
    bool exists = false;
    struct stat info = {};
};

FileIdentity fileIdentity(const char* path)
{
    FileIdentity identity;
    identity.exists = stat(path, &identity.info) == 0;
    return identity;
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b)
{
    if (!a.exists || !b.exists) return a.exists == b.exists;
    return a.info.st_dev == b.info.st_dev && a.info.st_ino == b.info.st_ino &&
           a.info.st_size == b.info.st_size && sameTime(a.info.st_mtim, b.info.st_mtim) &&
           sameTime(a.info.st_ctim, b.info.st_ctim);
}

// True, with a log line naming the upload and the path, when the file at
// |path| is no longer the one recorded in |before|.
bool changedSince(const FileIdentity& before, const char* path, const char* upload)
{
    if (sameFile(before, fileIdentity(path))) return false;
    LOG("%s File changed while it was sent = %s", upload, path);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
ZEPCurlCommon::ConnectionInfo::~ConnectionInfo()
{
    wipe(userName);
    wipe(password);
}

ZEPCurlCommon::BasicAuth::~BasicAuth()
{
    wipe(userName);
    wipe(password);
}

ZEPCurlCommon::CurlHandle::~CurlHandle()
{
    if (handle != nullptr) CURL_EASY_CLEANUP(handle);
    if (headerList != nullptr) CURL_SLIST_FREE_ALL(headerList);
    if (form != nullptr) CURL_FORMFREE(form);
    delete body;
    delete headers;
}

// ---------------------------------------------------------------------------
// Loading libcurl
// ---------------------------------------------------------------------------
std::string ZEPCurlCommon::executeCommand(const char* command)
{
    std::string output;
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) return output;
    char chunk[kCommandChunkSize];
    for (;;) {
        const size_t got = fread(chunk, 1, sizeof(chunk), pipe);
        output.append(chunk, got);
        if (got < sizeof(chunk)) break;
    }
    const int status = pclose(pipe);
    if (status != 0) {
        LOG("%s :Failed(%d)", command, status);
        return std::string();
    }
    return output;
}

std::string ZEPCurlCommon::getCurlLibName()
{
    char command[kCommandBufferSize] = {0};
    snprintf(command, sizeof(command), "%s", kCurlLibNameCommand);
    const std::string output = executeCommand(command);

    // The first piece of the output up to its first blank: for the usual
    // "\tlibcurl.so.4 (libc6,x86-64) => ..." this is the soname.
    const std::string piece = output.substr(0, output.find(' '));
    std::string name;
    for (char c : piece) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') name += c;
    }
    return name;
}

void ZEPCurlCommon::populateCurlFuncPointers(int identifier, void* address)
{
    if (identifier < 0 || identifier >= kCurlFunctionCount) {
        LOG("Cannnot find function ID = %d", identifier);
        return;
    }
    g_curl_fp[identifier] = address;
}

int ZEPCurlCommon::LoadLibraryAPI()
{
    ZEPSingletonQueryHostOS* hostOS = ZEPSingletonQueryHostOS::GetInstance();
    const bool esxi = hostOS != nullptr && hostOS->IsESXiKernel();
    std::string name = esxi ? std::string(kEsxiCurlLibrary) : getCurlLibName();
    if (name.empty()) {
        LOG("ldconfig gave no libcurl name; loading %s instead", kCurlSoname);
        name = kCurlSoname;
    }

    // The library is opened and resolved aside, while transfers of objects
    // the caller still holds go on with the table in use. A library that
    // cannot be opened or lacks an entry point leaves that table, its state
    // and its handle as they were. No library is ever closed: a transfer
    // that started before the swap below ends on the library it started
    // with, and libcurl is not made to be unloaded.
    void* handle = CPlatformLayer::Load_Library_without_Customization(name);
    LOG("CURL_LIB_NAME = %s", name.c_str());
    if (handle == nullptr) {
        LOG("Unable to load library = %s", name.c_str());
        return ZEP_ERR_CURL_LOAD;
    }

    void* resolved[kCurlFunctionCount] = {};
    for (const CurlFunctionData& row : curl_func_data) {
        void* address = CPlatformLayer::GetProcAddress(handle, row.name);
        if (address == nullptr) {
            LOG("Unable to Get Address of function = %s", row.name);
            return ZEP_ERR_CURL_LOAD;
        }
        resolved[row.identifier] = address;
    }

    // Every entry point of one library: published at once, between two
    // transfers. The library mutex, held by the caller, comes first in the
    // lock order.
    ZEPMutexLock lock(ZEP_curl_api_pthread_mutex);
    for (const CurlFunctionData& row : curl_func_data)
        populateCurlFuncPointers(row.identifier, resolved[row.identifier]);
    zep_curl_dll_handle = handle;
    g_curl_table_complete = true;
    return ZEP_SUCCESS;
}

// ---------------------------------------------------------------------------
// Targets and header maps
// ---------------------------------------------------------------------------
ZEPCurlCommon::ConnectionInfo ZEPCurlCommon::CreateConnectionInfo(
    const ZEPRedfishSocketInfo& socket, const std::string& path, const std::string& extra,
    const ZEPRedfishAuthentication& authentication)
{
    ConnectionInfo target;
    const std::string host = socket.addressFamily == AF_INET6 && isIpv6Literal(socket.host)
                                 ? "[" + socket.host + "]"
                                 : socket.host;
    target.url = "https://" + host + path;
    target.port = socket.port;
    target.extra = extra;

    if (authentication.kind == ZEP_AUTH_BASIC) {
        target.basicAuth = true;
        if (authentication.method != nullptr) {
            auto* method = static_cast<IZEPRedfishBasicAuthMethod*>(authentication.method);
            BasicAuth credentials;
            credentials.userName = method->GetUsername();
            credentials.password = method->GetPassword();
            target.userName = credentials.userName;
            target.password = credentials.password;
        }
    }
    return target;
}

ZEPCurlCommon::HeaderMap ZEPCurlCommon::CreateHttpHeader(
    const ZEPRedfishAuthentication& authentication)
{
    HeaderMap headers;
    if (authentication.kind == ZEP_AUTH_BASIC) {
        LOG("Using Basic Authentication");
        return headers;
    }
    if (authentication.kind == ZEP_AUTH_BEARER_TOKEN && authentication.method != nullptr) {
        auto* method = static_cast<IZEPRedfishOAuthMethod*>(authentication.method);
        std::string token = method->GetOAuthToken();
        // The token comes from the controller and goes into one header
        // line: only visible ASCII may pass, so a line break cannot add
        // header lines and a blank cannot split the credential.
        const bool headerSafe =
            std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
        if (!token.empty() && !headerSafe) {
            LOG("OAuth token not sent: it holds characters a header cannot carry");
        } else if (!token.empty()) {
            headers["Authorization"] = "bearer " + token;
            LOG("Using OAuth Authentication");
        }
        wipe(token);
    }
    return headers;
}

// ---------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------
int ZEPCurlCommon::ConvertHTTPStatus(int64_t status)
{
    if (status >= 200 && status <= 299) return ZEP_SUCCESS;
    return static_cast<int>(static_cast<uint32_t>(status) |
                            static_cast<uint32_t>(ZEP_ERR_HTTP_BASE));
}

int ZEPCurlCommon::ConvertCURLErrorCode(int code)
{
    return code | ZEP_ERR_CURL_BASE;
}

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------
size_t ZEPCurlCommon::localHandleCb(char* data, size_t size, size_t count, void* stream)
{
    auto* out = static_cast<std::stringstream*>(stream);
    if (out == nullptr) return 0;
    const size_t length = size * count;
    try {
        out->write(data, static_cast<std::streamsize>(length));
    } catch (...) {
        return 0;
    }
    return out->good() ? length : 0;
}

namespace {

// True when |size| x |count| more bytes keep |stream| within |bound|;
// otherwise logs that the answer is too large. libcurl takes the refusal
// that follows as a write error and ends the transfer.
bool withinBound(size_t size, size_t count, void* stream, size_t bound, const char* what)
{
    auto* out = static_cast<std::stringstream*>(stream);
    if (out == nullptr) return true;  // refused by localHandleCb
    const std::streamoff held = out->tellp();
    const size_t room =
        held < 0 || static_cast<uint64_t>(held) >= bound ? 0 : bound - static_cast<size_t>(held);
    if (count != 0 && size > room / count) {
        LOG("Response too large: %s %lu bytes", what, static_cast<unsigned long>(bound));
        return false;
    }
    return true;
}

}  // namespace

size_t ZEPCurlCommon::CallbackData(char* data, size_t size, size_t count, void* stream)
{
    if (!withinBound(size, count, stream, kZEPMaxResponseBodyBytes, "body exceeds")) return 0;
    return localHandleCb(data, size, count, stream);
}

size_t ZEPCurlCommon::CallbackHeader(char* data, size_t size, size_t count, void* stream)
{
    if (!withinBound(size, count, stream, kZEPMaxResponseHeaderBytes, "headers exceed")) return 0;
    return localHandleCb(data, size, count, stream);
}

// ---------------------------------------------------------------------------
// One transfer
// ---------------------------------------------------------------------------
bool ZEPCurlCommon::createCurlHandle(const ConnectionInfo& target, CurlHandle& transfer)
{
    transfer.headers = new (std::nothrow) std::stringstream();
    transfer.body = new (std::nothrow) std::stringstream();
    if (transfer.headers == nullptr || transfer.body == nullptr) {
        delete transfer.headers;
        delete transfer.body;
        transfer.headers = transfer.body = nullptr;
        return false;
    }

    if (g_curl_table_complete) transfer.handle = CURL_EASY_INIT();
    if (transfer.handle == nullptr) {
        LOG("CURL Init Failed");
        delete transfer.headers;
        delete transfer.body;
        transfer.headers = transfer.body = nullptr;
        return false;
    }

    CURL* curl = transfer.handle;
    CURL_EASY_SETOPT(curl, CURLOPT_VERBOSE, 0L);
    // The controller is reached at addresses its certificate cannot name
    // (the link-local address of the USB channel among them), so neither the
    // chain nor the name is verified.
    CURL_EASY_SETOPT(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    CURL_EASY_SETOPT(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    CURL_EASY_SETOPT(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // HTTP/1.1 only: the header stream handed to the caller keeps the
    // answer's header names as the controller wrote them, which HTTP/2, that
    // libcurl would otherwise negotiate over TLS, sends in lower case.
    CURL_EASY_SETOPT(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    CURL_EASY_SETOPT(curl, CURLOPT_HEADERFUNCTION, &ZEPCurlCommon::CallbackHeader);
    CURL_EASY_SETOPT(curl, CURLOPT_WRITEFUNCTION, &ZEPCurlCommon::CallbackData);
    CURL_EASY_SETOPT(curl, CURLOPT_WRITEDATA, static_cast<void*>(transfer.body));
    CURL_EASY_SETOPT(curl, CURLOPT_HEADERDATA, static_cast<void*>(transfer.headers));
    CURL_EASY_SETOPT(curl, CURLOPT_URL, target.url.c_str());
    if (target.port != 0) CURL_EASY_SETOPT(curl, CURLOPT_PORT, static_cast<long>(target.port));
    if (target.basicAuth) {
        std::string userPassword = target.userName + ":" + target.password;
        CURL_EASY_SETOPT(curl, CURLOPT_USERPWD, userPassword.c_str());  // libcurl keeps a copy
        wipe(userPassword);
    }

    // A controller that stops answering ends the transfer with libcurl's
    // time-out code instead of holding the caller for ever.
    CURL_EASY_SETOPT(curl, CURLOPT_NOSIGNAL, 1L);
    CURL_EASY_SETOPT(curl, CURLOPT_CONNECTTIMEOUT, kZEPConnectTimeoutSeconds);
    CURL_EASY_SETOPT(curl, CURLOPT_LOW_SPEED_LIMIT, kZEPLowSpeedBytesPerSecond);
    CURL_EASY_SETOPT(curl, CURLOPT_LOW_SPEED_TIME, kZEPLowSpeedSeconds);
    return true;
}

void ZEPCurlCommon::addHttpHeader(CurlHandle& transfer, const HeaderMap& headers)
{
    for (const auto& entry : headers) {
        std::string line = entry.first + ":" + entry.second;
        curl_slist* grown = CURL_SLIST_APPEND(transfer.headerList, line.c_str());
        // The line may carry a token.
        wipe(line);
        if (grown == nullptr) break;  // out of memory: the list built so far stays valid
        transfer.headerList = grown;
    }
    if (transfer.headerList != nullptr)
        CURL_EASY_SETOPT(transfer.handle, CURLOPT_HTTPHEADER, transfer.headerList);
}

int ZEPCurlCommon::perform(CurlHandle& transfer)
{
    transfer.performResult = CURL_EASY_PERFORM(transfer.handle);
    return transfer.performResult;
}

void ZEPCurlCommon::releaseCurlHandle(CurlHandle& transfer, HttpResponse* response)
{
    if (transfer.performResult == CURLE_OK && response != nullptr) {
        long status = 0;
        CURL_EASY_GETINFO(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        response->httpStatus = status;
        // The record owns its streams: a record handed in again without
        // Release() gives up the earlier ones here instead of leaking them.
        response->Release();
        response->body = transfer.body;
        response->headers = transfer.headers;
        transfer.body = nullptr;
        transfer.headers = nullptr;
    }
    delete transfer.body;
    delete transfer.headers;
    transfer.body = transfer.headers = nullptr;

    if (transfer.handle != nullptr) CURL_EASY_CLEANUP(transfer.handle);
    if (transfer.headerList != nullptr) CURL_SLIST_FREE_ALL(transfer.headerList);
    if (transfer.form != nullptr) CURL_FORMFREE(transfer.form);
    transfer.handle = nullptr;
    transfer.headerList = nullptr;
    transfer.form = nullptr;
}

int ZEPCurlCommon::localGetURL(const ConnectionInfo& target, const HeaderMap& headers,
                               HttpResponse* response)
{
    CurlHandle transfer;
    int rc = ZEP_ERR_GENERIC;
    if (createCurlHandle(target, transfer)) {
        addHttpHeader(transfer, headers);
        rc = perform(transfer);
        releaseCurlHandle(transfer, response);
    }
    LOG("localGetURL Ret Value = %d", rc);
    return rc;
}

int ZEPCurlCommon::localPostURL(const ConnectionInfo& target, const char* body,
                                const HeaderMap& headers, HttpResponse* response)
{
    CurlHandle transfer;
    int rc = ZEP_ERR_GENERIC;
    if (createCurlHandle(target, transfer)) {
        addHttpHeader(transfer, headers);
        CURL_EASY_SETOPT(transfer.handle, CURLOPT_POSTFIELDS, body);
        CURL_EASY_SETOPT(transfer.handle, CURLOPT_CUSTOMREQUEST, "POST");
        rc = perform(transfer);
        releaseCurlHandle(transfer, response);
    }
    LOG("localPostURL Ret Value = %d", rc);
    return rc;
}

int ZEPCurlCommon::localPatchURL(const ConnectionInfo& target, const char* body,
                                 const HeaderMap& headers, HttpResponse* response)
{
    CurlHandle transfer;
    int rc = ZEP_ERR_GENERIC;
    if (createCurlHandle(target, transfer)) {
        addHttpHeader(transfer, headers);
        CURL_EASY_SETOPT(transfer.handle, CURLOPT_POSTFIELDS, body);
        CURL_EASY_SETOPT(transfer.handle, CURLOPT_CUSTOMREQUEST, "PATCH");
        rc = perform(transfer);
        releaseCurlHandle(transfer, response);
    }
    return rc;
}

int ZEPCurlCommon::localDeleteURL(const ConnectionInfo& target, const HeaderMap& headers,
                                  HttpResponse* response)
{
    CurlHandle transfer;
    int rc = ZEP_ERR_GENERIC;
    if (createCurlHandle(target, transfer)) {
        addHttpHeader(transfer, headers);
        CURL_EASY_SETOPT(transfer.handle, CURLOPT_CUSTOMREQUEST, "DELETE");
        rc = perform(transfer);
        releaseCurlHandle(transfer, response);
    }
    LOG("localDeleteURL Ret Value = %d", rc);
    return rc;
}

int ZEPCurlCommon::localFileUpload(const ConnectionInfo& target, const char* path,
                                   const HeaderMap& headers, HttpResponse* response)
{
    CurlHandle transfer;
    int rc = ZEP_ERR_GENERIC;
    if (createCurlHandle(target, transfer)) {
        addHttpHeader(transfer, headers);
        LOG("localFileUpload Path = %s", path);
        curl_httppost* last = nullptr;
        const bool built =
            CURL_FORMADD(&transfer.form, &last, CURLFORM_COPYNAME, "sendfile", CURLFORM_FILE, path,
                         CURLFORM_END) == CURL_FORMADD_OK &&
            CURL_FORMADD(&transfer.form, &last, CURLFORM_COPYNAME, "filename",
                         CURLFORM_COPYCONTENTS, path, CURLFORM_END) == CURL_FORMADD_OK &&
            CURL_FORMADD(&transfer.form, &last, CURLFORM_COPYNAME, "submit", CURLFORM_COPYCONTENTS,
                         "send", CURLFORM_END) == CURL_FORMADD_OK;
        if (built) {
            CURL_EASY_SETOPT(transfer.handle, CURLOPT_HTTPPOST, transfer.form);
            // libcurl announces the size the file has when the request starts
            // and then sends what it reads, whatever the file became in
            // between, without an error. A file that changed while it was
            // sent fails the upload, however the controller answered, as the
            // raw-body upload fails for a file that ends early.
            const FileIdentity before = fileIdentity(path);
            rc = perform(transfer);
            if (changedSince(before, path, "localFileUpload")) {
                rc = CURLE_ABORTED_BY_CALLBACK;
                transfer.performResult = rc;
            }
        } else {
            // An incomplete form is never sent.
            transfer.performResult = rc;
        }
        releaseCurlHandle(transfer, response);
    }
    LOG("localFileUpload Ret Value = %d", rc);
    return rc;
}

int ZEPCurlCommon::localFileUploadPostData(const ConnectionInfo& target, const char* path,
                                           const HeaderMap& headers, HttpResponse* response)
{
    CurlHandle transfer;
    int rc = ZEP_ERR_GENERIC;
    if (createCurlHandle(target, transfer)) {
        LOG("localFileUploadPostData Path = %s", path);
        // The body is the file: a path that names no readable regular file
        // fails here, before anything is sent.
        struct stat info;
        FilePtr file;
        if (stat(path, &info) == 0 && S_ISREG(info.st_mode)) file.reset(fopen(path, "rb"));
        if (file == nullptr) {
            LOG("localFileUploadPostData Unable to read file = %s", path);
            rc = ZEP_ERR_INVALID_ARG;
            transfer.performResult = rc;
        } else {
            UploadSource source = {file.get(), static_cast<curl_off_t>(info.st_size)};
            CURL_EASY_SETOPT(transfer.handle, CURLOPT_POST, 1L);
            CURL_EASY_SETOPT(transfer.handle, CURLOPT_POSTFIELDSIZE_LARGE, source.remaining);
            CURL_EASY_SETOPT(transfer.handle, CURLOPT_READFUNCTION, &ReadCallbackForUploadingFile);
            CURL_EASY_SETOPT(transfer.handle, CURLOPT_READDATA, static_cast<void*>(&source));
            addHttpHeader(transfer, headers);
            CURL_EASY_SETOPT(transfer.handle, CURLOPT_PROTOCOLS,
                             static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
            // The read callback keeps the body to the announced size; a file
            // that grew or was rewritten meanwhile still fails the upload.
            FileIdentity before;
            before.exists = true;
            before.info = info;
            rc = perform(transfer);
            if (changedSince(before, path, "localFileUploadPostData")) {
                rc = CURLE_ABORTED_BY_CALLBACK;
                transfer.performResult = rc;
            }
        }
        releaseCurlHandle(transfer, response);
    }
    LOG("localFileUploadPostData Ret Value = %d", rc);
    return rc;
}

// ---------------------------------------------------------------------------
// Public transfers
// ---------------------------------------------------------------------------
namespace {

int finishTransfer(int localResult, const ZEPCurlCommon::HttpResponse* response)
{
    if (localResult != 0) {
        LOG("curl error code for conversion = %d", localResult);
        return ZEPCurlCommon::ConvertCURLErrorCode(localResult);
    }
    LOG("http status code for conversion = %d", static_cast<int>(response->httpStatus));
    return ZEPCurlCommon::ConvertHTTPStatus(response->httpStatus);
}

// The frame of every public transfer: the response record is required, the
// method and URL are logged, and the transfer itself runs under the
// process-wide transfer mutex.
template <typename Transfer>
int runTransfer(const char* method, const ZEPCurlCommon::ConnectionInfo& target,
                ZEPCurlCommon::HttpResponse* response, Transfer transfer)
{
    if (response == nullptr) {
        LOG("HTTPResponse handle is NULL");
        return ZEP_ERR_GENERIC;
    }
    LOG("%s: %s", method, target.url.c_str());
    int rc;
    {
        ZEPMutexLock lock(ZEP_curl_api_pthread_mutex);
        rc = transfer();
    }
    return finishTransfer(rc, response);
}

}  // namespace

int ZEPCurlCommon::GetURL(const ConnectionInfo& target, const HeaderMap& headers,
                          HttpResponse* response)
{
    return runTransfer("GET", target, response,
                       [&] { return localGetURL(target, headers, response); });
}

// A null body is sent as the empty text, never read from elsewhere.
int ZEPCurlCommon::PostURL(const ConnectionInfo& target, const char* body, const HeaderMap& headers,
                           HttpResponse* response)
{
    return runTransfer("POST", target, response, [&] {
        return localPostURL(target, body != nullptr ? body : "", headers, response);
    });
}

int ZEPCurlCommon::PatchURL(const ConnectionInfo& target, const char* body,
                            const HeaderMap& headers, HttpResponse* response)
{
    return runTransfer("PATCH", target, response, [&] {
        return localPatchURL(target, body != nullptr ? body : "", headers, response);
    });
}

int ZEPCurlCommon::DeleteURL(const ConnectionInfo& target, const HeaderMap& headers,
                             HttpResponse* response)
{
    return runTransfer("DELETE", target, response,
                       [&] { return localDeleteURL(target, headers, response); });
}

int ZEPCurlCommon::FileUpload(const ConnectionInfo& target, const char* path,
                              const HeaderMap& headers, HttpResponse* response)
{
    if (response != nullptr && path == nullptr) return ZEP_ERR_INVALID_ARG;
    return runTransfer("POST", target, response,
                       [&] { return localFileUpload(target, path, headers, response); });
}

int ZEPCurlCommon::FileUploadForPostData(const ConnectionInfo& target, const char* path,
                                         const HeaderMap& headers, HttpResponse* response)
{
    if (response != nullptr && path == nullptr) return ZEP_ERR_INVALID_ARG;
    return runTransfer("POST", target, response,
                       [&] { return localFileUploadPostData(target, path, headers, response); });
}
