// The simulated management controller's HTTPS server: loopback listeners,
// a throwaway certificate, authentication, a record of every request and
// scripted answers. See simbmc.h for an overview.
#ifndef ZEP_TESTS_SIMBMC_SERVER_H
#define ZEP_TESTS_SIMBMC_SERVER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace simbmc {

// One request header line exactly as the client sent it.
struct HeaderLine {
    std::string name;   // as sent (letter case kept)
    std::string value;  // as sent, blanks right after the colon removed
    std::string line;   // the whole line as sent, without its CR LF
};

// Bytes of a request body or of one multipart part. Up to the server's
// memory limit they are held in |data|; a larger payload is written to
// |file| as it arrives and |data| stays empty.
struct Payload {
    std::uint64_t size = 0;
    std::string data;
    std::string file;
    // false when the server was told not to keep large payloads, and for a
    // refused body (cut or incomplete), whose file is removed at once
    bool stored = true;

    bool InFile() const { return !file.empty(); }
    // The whole content (reads the file when the payload went to disk).
    std::string Read() const;
};

// One part of a multipart/form-data body.
struct Part {
    std::string name;
    std::string filename;     // the filename attribute, "" when absent
    std::string contentType;  // the part's Content-Type, "" when absent
    Payload content;
};

// Everything the server saw of one request, in arrival order.
struct Request {
    std::size_t index = 0;  // 0 for the first request the server received
    std::string method;
    std::string target;  // as on the request line: path and query
    std::string path;    // the target without its query
    std::string query;   // after the '?', "" when none
    std::string version;
    std::string requestLine;
    std::vector<HeaderLine> headers;  // in the order received
    std::string head;                 // raw bytes of request line and headers
    Payload body;                     // empty for a multipart body, see parts
    std::vector<Part> parts;          // in the order received
    std::string remoteAddress;
    bool ipv6 = false;        // arrived on the ::1 listener
    std::string authScheme;   // "basic", "bearer" or "" (letter case folded)
    bool authorized = false;  // credentials accepted (or not required)
    int status = 0;           // status answered; 0 when dropped or stalled
    // "answered", "dropped", "stalled", or "incomplete": the body ended
    // before its Content-Length (or last chunk), or a multipart body lacks
    // its closing boundary; such a request is answered 400 and never reaches
    // a script or the handler, so the model never takes it as an upload
    // (unless ServerOptions passIncompleteBodies is set).
    std::string outcome;

    bool HasHeader(const std::string& name) const;      // name without regard to case
    std::string Header(const std::string& name) const;  // first value, "" when none
    std::size_t HeaderCount(const std::string& name) const;
    std::vector<std::string> HeaderNames() const;  // in the order received
    const Part* FindPart(const std::string& name) const;
    std::string Body() const { return body.Read(); }
};

// A scripted answer.
struct Response {
    enum class Action {
        Answer,  // send status, headers and body
        Model,   // let the handler (the controller model) answer
        Drop,    // close the connection without a word
        Stall,   // keep the connection open and send nothing until the server stops
    };

    Action action = Action::Answer;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as given
    std::string body;
    std::string contentType = "application/json";  // "" sends no Content-Type
    double delaySeconds = 0;                       // real time before the action
    // When not 0, the body is this many copies of |body| (one byte when
    // |body| is empty: a blank), produced as it is sent and never held
    // whole; the answer carries its Content-Length.
    std::uint64_t streamedBodySize = 0;

    static Response Json(const std::string& body, int status = 200);
    static Response Text(const std::string& body, int status = 200);  // text/plain
    static Response Status(int status, const std::string& body = "");
    // A Redfish-style error document with the status.
    static Response Error(int status);
    static Response Redirect(const std::string& location, int status = 302);
    static Response Drop();
    static Response Stall();
    static Response Model();
    // A body of |size| bytes of |fill| (repeated), streamed.
    static Response Streamed(std::uint64_t size, const std::string& fill = " ", int status = 200);

    Response& WithHeader(const std::string& name, const std::string& value);
    Response& After(double seconds);
};

// One more answer header named |name| with |value|, sent beside each answer
// header whose name equals |beside| without regard to case.
struct HeaderLookAlike {
    std::string beside;
    std::string name;
    std::string value;
};

struct ServerOptions {
    std::string user = "root";
    std::string password = "calvin";
    std::string token;        // bearer token accepted; "" accepts none
    bool requireAuth = true;  // answer 401 to requests without valid credentials
    bool ipv6 = true;         // also listen on ::1 (same port) when possible
    std::string storageDir;   // certificate and large payloads; "" = new "simbmc-XXXXXX" in cwd
    std::size_t memoryLimit = 64 * 1024;  // larger payloads go to a file
    bool storePayloads = true;            // false: large payloads are only counted, not kept
    int readTimeoutSeconds = 20;          // a client silent this long mid-request is dropped
    // Also offer "h2" over ALPN (before "http/1.1") and speak HTTP/2 with a
    // client that picks it; its requests are recorded with version "HTTP/2"
    // and the header names as sent (lower case), and the answers go out
    // with lower-case header names.
    bool offerHttp2 = false;
    // IPv4 address of the listener. Anything but loopback is meant for an
    // address inside a network namespace of the test's own (the server then
    // binds on the thread that constructs it, in that thread's namespace)
    // and leaves out the ::1 listener.
    std::string listenAddress = "127.0.0.1";
    // A lax controller: a body that ends before its Content-Length (or last
    // chunk), or a multipart body without its closing boundary, is passed on
    // to the scripts and the handler as it came instead of being answered
    // 400; the request is still recorded with outcome "incomplete".
    bool passIncompleteBodies = false;
    // Answer header names as another HTTP/1.1 server might spell them: an
    // answer header (scripted or the model's) whose name equals |first|
    // without regard to case goes out named |second|, e.g. {"ETag", "Etag"}
    // or {"Location", "location"}.
    std::vector<std::pair<std::string, std::string>> headerSpellings;
    // Headers whose names look like real ones, e.g. "ETAF" beside "ETag" or
    // "Locatiom" beside "Location", each carrying a value of its own. The
    // answer's header lines go out sorted by name without regard to case.
    std::vector<HeaderLookAlike> headerLookAlikes;
};

class Server {
public:
    using Handler = std::function<Response(const Request&)>;

    // Generates the certificate, binds 127.0.0.1 (and ::1), or the options'
    // listen address, on a port the kernel picks and starts serving. Throws
    // std::runtime_error on failure.
    explicit Server(ServerOptions options = ServerOptions());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Wakes every stalled or delayed answer, closes every connection and
    // joins the server's threads. Idempotent; the destructor calls it.
    void Stop();

    int Port() const;
    bool HasIpv6() const;
    // "https://127.0.0.1:PORT" + path (the listen address in place of
    // 127.0.0.1), or "https://[::1]:PORT" + path.
    std::string Url(const std::string& path = "", bool ipv6 = false) const;
    std::string CertificateFile() const;
    std::string KeyFile() const;
    std::string StorageDir() const;

    void SetCredentials(const std::string& user, const std::string& password);
    void SetToken(const std::string& token);
    // The bearer token accepted is asked from |source| for each request
    // (e.g. the token the controller's OEM IPMI side hands out); it replaces
    // the fixed token. An empty token accepts none.
    void SetTokenSource(std::function<std::string()> source);
    void SetRequireAuth(bool require);

    // Answers for method + path: the k-th matching request gets answers[k],
    // the last one repeats. Method "*" matches every method. |path| is
    // compared with the request's whole target first, then with its path.
    // Scripts are consulted after authentication succeeded; a script
    // replaces the earlier one of the same method and path.
    void Script(const std::string& method, const std::string& path, std::vector<Response> answers);
    void Answer(const std::string& method, const std::string& path, Response answer);
    // Shorthand: every method on |path| answers Response::Error(status).
    void Fault(const std::string& path, int status);
    void ClearScript(const std::string& method, const std::string& path);
    void ClearScripts();

    // Every new connection is accepted and then left alone: no TLS
    // handshake, no answer, until the server stops.
    void StallConnections(bool on);
    int StalledConnections() const;

    // Answers requests that no script answers (and Response::Model()).
    // Without a handler those get a 404 error document.
    void SetHandler(Handler handler);

    // Called on a server thread with each request once it is recorded.
    void OnRequest(std::function<void(const Request&)> observer);
    // Called on a server thread as body bytes arrive, with the request read
    // so far (request line and headers) and the body bytes received in all
    // (multipart: the parts' contents). Returning false cuts the connection
    // there: the request is recorded as "dropped" and reaches no script or
    // handler.
    using BodyObserver = std::function<bool(const Request& request, std::uint64_t received)>;
    void OnBodyBytes(BodyObserver observer);

    std::vector<Request> Requests() const;
    std::vector<Request> Requests(const std::string& method, const std::string& path) const;
    std::size_t Count(const std::string& method, const std::string& path) const;
    std::size_t RequestCount() const;
    void ClearRequests();
    // Waits (real time) until at least |count| requests were received.
    bool WaitForRequests(std::size_t count, double seconds) const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace simbmc

#endif
