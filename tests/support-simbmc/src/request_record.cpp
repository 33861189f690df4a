/*
 * Turns the raw head of a request into a Request record and builds the Response values that
 * scripts and handlers return. ParseHead fills the record once; the const lookups then search its
 * headers and parts. The Response factories mostly build on Json and differ in content type,
 * action or streamed size, while WithHeader and After return the same object so that calls can be
 * chained.
 */
#include "request_record.h"

#include <strings.h>

namespace simbmc {
namespace {

bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

const char* errorCode(int status)
{
    switch (status) {
        case 400:
            return "Base.1.8.PropertyValueFormatError";
        case 401:
            return "Base.1.8.InsufficientPrivilege";
        case 404:
            return "Base.1.8.ResourceMissingAtURI";
        case 405:
            return "Base.1.8.ActionNotSupported";
        case 412:
            return "Base.1.8.PreconditionFailed";
        case 503:
            return "Base.1.8.ServiceTemporarilyUnavailable";
        default:
            return "Base.1.8.GeneralError";
    }
}

}  // namespace

void ParseHead(const std::string& head, Request& request)
{
    // An empty head leaves the method and the other request line fields as they were; Handle() in
    // server.cpp tests for an empty method to fall back on what httplib parsed.
    request.head = head;
    request.headers.clear();
    std::string::size_type start = 0;
    bool first = true;
    while (start < head.size()) {
        std::string::size_type end = head.find('\n', start);
        // A last line without a newline still counts; start then lies past the end and the loop
        // stops.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            first = false;
            request.requestLine = line;
            const std::string::size_type sp1 = line.find(' ');
            // For "GET /a?b=1 HTTP/1.1", sp1 is 3 and sp2 is 10, so the target is the 6 characters
            // "/a?b=1", split into path "/a" and query "b=1". A missing second blank leaves the
            // version untouched.
            const std::string::size_type sp2 =
                sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
            request.method = line.substr(0, sp1);
            if (sp1 != std::string::npos)
                request.target = line.substr(
                    sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
            if (sp2 != std::string::npos) request.version = line.substr(sp2 + 1);
            const std::string::size_type q = request.target.find('?');
            request.path = request.target.substr(0, q);
            request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
            continue;
        }
        if (line.empty()) break;
        HeaderLine header;
        header.line = line;
        const std::string::size_type colon = line.find(':');
        // A line without a colon is kept, with the whole line as its name and an empty value.
        header.name = line.substr(0, colon);
        if (colon != std::string::npos) {
            std::string::size_type v = colon + 1;
            while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
            header.value = line.substr(v);
        }
        request.headers.push_back(std::move(header));
    }
}

std::string ErrorDocument(int status)
{
    return std::string("{\"error\":{\"code\":\"") + errorCode(status) +
           "\",\"message\":\"HTTP status " + std::to_string(status) +
           "\",\"@Message.ExtendedInfo\":[]}}";
}

bool Request::HasHeader(const std::string& name) const
{
    return HeaderCount(name) > 0;
}

std::string Request::Header(const std::string& name) const
{
    // The first header of that name wins. An absent header and one with an empty value both give
    // "", so use HasHeader to tell them apart.
    for (const HeaderLine& h : headers) {
        if (sameName(h.name, name)) return h.value;
    }
    return "";
}

std::size_t Request::HeaderCount(const std::string& name) const
{
    std::size_t count = 0;
    for (const HeaderLine& h : headers) count += sameName(h.name, name) ? 1 : 0;
    return count;
}

std::vector<std::string> Request::HeaderNames() const
{
    std::vector<std::string> names;
    for (const HeaderLine& h : headers) names.push_back(h.name);
    return names;
}

// The pointer refers into parts and is valid only while the Request lives and parts is not
// changed.
const Part* Request::FindPart(const std::string& name) const
{
    for (const Part& p : parts) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

Response Response::Json(const std::string& body, int status)
{
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

Response Response::Text(const std::string& body, int status)
{
    Response r = Json(body, status);
    r.contentType = "text/plain";
    return r;
}

Response Response::Status(int status, const std::string& body)
{
    Response r = Json(body, status);
    // An empty content type makes Handle() assign the body directly instead of calling
    // set_content.
    if (body.empty()) r.contentType.clear();
    return r;
}

Response Response::Error(int status)
{
    return Json(ErrorDocument(status), status);
}

Response Response::Redirect(const std::string& location, int status)
{
    Response r = Status(status);
    r.headers.emplace_back("Location", location);
    return r;
}

Response Response::Drop()
{
    Response r;
    r.action = Action::Drop;
    return r;
}

Response Response::Stall()
{
    Response r;
    r.action = Action::Stall;
    return r;
}

Response Response::Model()
{
    // As a scripted answer this passes the request on to the handler; a delay set with After is
    // added to the handler's own.
    Response r;
    r.action = Action::Model;
    return r;
}

Response Response::Streamed(std::uint64_t size, const std::string& fill, int status)
{
    // The body is the pattern that streamBody repeats. It must not be empty, since the block would
    // never fill and the offset is taken modulo its length.
    Response r = Json(fill.empty() ? " " : fill, status);
    r.streamedBodySize = size;
    return r;
}

Response& Response::WithHeader(const std::string& name, const std::string& value)
{
    headers.emplace_back(name, value);
    return *this;
}

Response& Response::After(double seconds)
{
    delaySeconds = seconds;
    return *this;
}

}  // namespace simbmc
