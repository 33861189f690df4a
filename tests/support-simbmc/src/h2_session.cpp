/*
 * Serves HTTP/2 on an established TLS connection by turning each complete request into HTTP/1.1
 * text, handing it to an exchange function and sending the answer back as HTTP/2 frames.
 * ServeHttp2 runs the loop: received bytes go into nghttp2, whose callbacks collect headers and
 * body in a Stream per stream id until the end-of-stream flag makes onFrame call answer. The
 * answer is only queued there, and the loop's next send pulls its body through readAnswer. All
 * callbacks share one Session and run on the thread that called ServeHttp2. MemoryStream supplies
 * HTTP/1.1 input from a string and gathers the output in another.
 */
#include "h2_session.h"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace simbmc {
namespace {

// ALPN wire form: each name follows a byte with its length, 2 for "h2" and 8 for "http/1.1", which
// must be kept in step with the name. The order is the server's preference, so "h2" wins when the
// client offers both.
const unsigned char kOffered[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// One request and its answer. The object must stay at its address while the answer is being sent,
// because nghttp2 holds a pointer to it; the map therefore owns it through a unique_ptr until
// onClose.
struct Stream {
    std::string method;
    std::string path;
    std::string authority;
    std::vector<std::pair<std::string, std::string>> headers;  // as received
    std::string body;
    std::string answerBody;
    size_t answerSent = 0;
};

// The user pointer of the nghttp2 callbacks. It holds references, so the connection and the
// exchange must outlive it. answered is set once an answer has been queued; failed makes onFrame
// end the whole session, not just one stream.
struct Session {
    Session(Connection& c, const Http1Exchange& e) : connection(c), exchange(e) {}

    Connection& connection;
    const Http1Exchange& exchange;
    nghttp2_session* ng = nullptr;
    std::map<int32_t, std::unique_ptr<Stream>> streams;
    bool answered = false;
    bool failed = false;
};

std::string lower(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Status, header lines and body of an HTTP/1.1 answer.
struct Answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

bool parseAnswer(const std::string& bytes, Answer& answer)
{
    // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" the blank line is found at 21, the status is read
    // from 9, the header lines start at 17 and the body is taken from 25. Without header lines,
    // start is already past end and the loop is skipped.
    const std::string::size_type end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::string::size_type sp = bytes.find(' ');
    if (sp == std::string::npos || sp > end) return false;
    answer.status = std::atoi(bytes.c_str() + sp + 1);
    std::string::size_type start = bytes.find("\r\n") + 2;
    while (start < end) {
        std::string::size_type eol = bytes.find("\r\n", start);
        const std::string line = bytes.substr(start, eol - start);
        start = eol + 2;
        const std::string::size_type colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string::size_type v = colon + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
        answer.headers.emplace_back(line.substr(0, colon), line.substr(v));
    }
    answer.body = bytes.substr(end + 4);
    return answer.status > 0;
}

// Header fields that belong to one HTTP/1.1 connection, which HTTP/2 forbids.
bool connectionSpecific(const std::string& name)
{
    // The comparison is exact, so callers must pass the name in lower case, as answer does.
    return name == "connection" || name == "keep-alive" || name == "transfer-encoding" ||
           name == "upgrade" || name == "proxy-connection";
}

ssize_t readAnswer(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                   nghttp2_data_source* source, void*)
{
    auto* stream = static_cast<Stream*>(source->ptr);
    // Copies at most what nghttp2 has room for and remembers the position for the next call. A
    // body of 40000 bytes read 16384 at a time goes out as 16384, 16384 and 7232 bytes, and the
    // last call sets the EOF flag that ends the stream.
    const size_t n = std::min(length, stream->answerBody.size() - stream->answerSent);
    memcpy(buf, stream->answerBody.data() + stream->answerSent, n);
    stream->answerSent += n;
    if (stream->answerSent == stream->answerBody.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

// Passes a complete request through the HTTP/1.1 server and submits its
// answer on the stream.
void answer(Session& session, int32_t id)
{
    auto it = session.streams.find(id);
    if (it == session.streams.end()) return;
    Stream& stream = *it->second;

    // Two texts are built from one request: head keeps the HTTP/2 version and the headers as
    // received, while request is what the HTTP/1.1 side parses.
    std::string head = stream.method + " " + stream.path + " HTTP/2\r\n";
    std::string request = stream.method + " " + stream.path + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto& header : stream.headers) {
        head += header.first + ": " + header.second + "\r\n";
        if (header.first == "content-length") continue;  // set below from the body
        if (header.first == "host") host = true;
        request += header.first + ": " + header.second + "\r\n";
    }
    // HTTP/1.1 requires a Host header, while HTTP/2 clients usually send ":authority" instead. It
    // is filled in from there only if no "host" came, so there are never two from this step.
    if (!host && !stream.authority.empty()) request += "Host: " + stream.authority + "\r\n";
    request += "Content-Length: " + std::to_string(stream.body.size()) + "\r\n\r\n";
    request += stream.body;
    head += "\r\n";

    // Set before the exchange, so that the connection already holds the HTTP/2 head while the
    // request is being handled.
    session.connection.head = head;
    session.connection.headDone = true;
    const std::string bytes = session.exchange(request);
    Answer parsed;
    // A dropped connection or an answer without a usable status leaves nothing to send; onFrame
    // then reports the failure to nghttp2 and the loop ends.
    if (session.connection.dropped || !parseAnswer(bytes, parsed)) {
        session.failed = true;
        return;
    }

    std::vector<std::pair<std::string, std::string>> fields;
    // HTTP/2 requires pseudo-header fields to come before the regular ones, so ":status" goes in
    // first.
    fields.emplace_back(":status", std::to_string(parsed.status));
    for (const auto& header : parsed.headers) {
        const std::string name = lower(header.first);
        if (!connectionSpecific(name)) fields.emplace_back(name, header.second);
    }
    std::vector<nghttp2_nv> nva;
    for (auto& field : fields) {
        // The entries point into the strings of fields, which must not change until the submit
        // call. With NGHTTP2_NV_FLAG_NONE nghttp2 makes its own copies, so the locals may go once
        // it returns.
        nva.push_back({reinterpret_cast<uint8_t*>(&field.first[0]),
                       reinterpret_cast<uint8_t*>(&field.second[0]), field.first.size(),
                       field.second.size(), NGHTTP2_NV_FLAG_NONE});
    }
    // The body moves into the Stream because it is read after this function has returned. An empty
    // body passes no provider, and the header frame then ends the stream by itself.
    stream.answerBody = std::move(parsed.body);
    nghttp2_data_provider provider;
    provider.source.ptr = &stream;
    provider.read_callback = readAnswer;
    if (nghttp2_submit_response(session.ng, id, nva.data(), nva.size(),
                                stream.answerBody.empty() ? nullptr : &provider) != 0)
        session.failed = true;
    else
        session.answered = true;
}

ssize_t sendBytes(nghttp2_session*, const uint8_t* data, size_t length, int, void* user)
{
    auto* session = static_cast<Session*>(user);
    if (session->connection.dropped) return NGHTTP2_ERR_CALLBACK_FAILURE;
    // SSL_write takes an int, so a larger length is capped; nghttp2 accepts a smaller count and
    // calls again for the rest.
    const int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    const int n = SSL_write(session->connection.ssl, data, chunk);
    return n > 0 ? n : NGHTTP2_ERR_CALLBACK_FAILURE;
}

int beginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    auto* session = static_cast<Session*>(user);
    // Trailers are HEADERS frames of another category, so they don't replace the Stream; onHeader
    // adds their fields to the request's headers.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
        session->streams[frame->hd.stream_id] = std::make_unique<Stream>();
    return 0;
}

int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
             const uint8_t* value, size_t valuelen, uint8_t, void* user)
{
    auto* session = static_cast<Session*>(user);
    auto it = session->streams.find(frame->hd.stream_id);
    if (it == session->streams.end()) return 0;
    const std::string n(reinterpret_cast<const char*>(name), namelen);
    const std::string v(reinterpret_cast<const char*>(value), valuelen);
    // Pseudo-header fields other than these three, such as ":scheme", are left out because the
    // HTTP/1.1 request has no place for them.
    if (n == ":method")
        it->second->method = v;
    else if (n == ":path")
        it->second->path = v;
    else if (n == ":authority")
        it->second->authority = v;
    else if (n.empty() || n[0] != ':')
        it->second->headers.emplace_back(n, v);
    return 0;
}

int onData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t length, void* user)
{
    auto* session = static_cast<Session*>(user);
    auto it = session->streams.find(id);
    if (it != session->streams.end())
        it->second->body.append(reinterpret_cast<const char*>(data), length);
    return 0;
}

int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    auto* session = static_cast<Session*>(user);
    // The flag sits on the HEADERS frame of a request without a body and on the last DATA frame
    // otherwise. A request cut short never gets here, so the exchange sees only whole ones. answer
    // runs inside the receive call, and other streams wait meanwhile.
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0)
        answer(*session, frame->hd.stream_id);
    return session->failed ? NGHTTP2_ERR_CALLBACK_FAILURE : 0;
}

int onClose(nghttp2_session*, int32_t id, uint32_t, void* user)
{
    static_cast<Session*>(user)->streams.erase(id);
    return 0;
}

bool readable(const Connection& connection, int timeoutSeconds)
{
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll alone could
    // wait out the time-out with data at hand.
    if (SSL_pending(connection.ssl) > 0) return true;
    pollfd entry{connection.fd, POLLIN, 0};
    int rc;
    do {
        // The time-out is in milliseconds, so 5 seconds become 5000; a signal restarts the full
        // wait. A hang-up also counts as readable, and the SSL_read that follows reports it.
        rc = ::poll(&entry, 1, timeoutSeconds * 1000);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

}  // namespace

int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*)
{
    unsigned char* selected = nullptr;
    // Without a common protocol SSL_select_next_proto still sets its output, so the result code
    // must be checked. NOACK lets the handshake go on without ALPN instead of failing it.
    if (SSL_select_next_proto(&selected, outlen, kOffered, sizeof(kOffered), in, inlen) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

bool NegotiatedHttp2(SSL* ssl)
{
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl, &protocol, &length);
    // With no protocol selected the length is 0 and the pointer null, so the length test must come
    // before memcmp.
    return length == 2 && memcmp(protocol, "h2", 2) == 0;
}

bool ServeHttp2(Connection& connection, int readTimeoutSeconds, const Http1Exchange& exchange)
{
    Session session(connection, exchange);
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_send_callback(callbacks, sendBytes);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, beginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onData);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onClose);
    const int created = nghttp2_session_server_new(&session.ng, callbacks, &session);
    // The session keeps its own copy of the callbacks, so the table can go at once, whether or not
    // the creation succeeded.
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) return false;

    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 16}};
    // This only queues the SETTINGS frame, which has to be the first frame a server sends; the
    // first pass of the loop writes it.
    nghttp2_submit_settings(session.ng, NGHTTP2_FLAG_NONE, settings, 1);
    char buffer[16 * 1024];
    while (!connection.dropped &&
           (nghttp2_session_want_read(session.ng) || nghttp2_session_want_write(session.ng))) {
        // Sending comes before the wait for input: the client may itself be waiting for the
        // settings or an answer, and both sides would then stay silent until the time-out.
        if (nghttp2_session_send(session.ng) != 0) break;
        if (!nghttp2_session_want_read(session.ng)) continue;
        if (!readable(connection, readTimeoutSeconds)) break;
        const int n = SSL_read(connection.ssl, buffer, sizeof(buffer));
        if (n <= 0) break;
        if (nghttp2_session_mem_recv(session.ng, reinterpret_cast<const uint8_t*>(buffer),
                                     static_cast<size_t>(n)) < 0)
            break;
    }
    nghttp2_session_del(session.ng);
    // True once at least one answer was queued, even if the connection broke later; it doesn't
    // tell that the client received it.
    return session.answered;
}

ssize_t MemoryStream::read(char* ptr, size_t size)
{
    // At the end of the input n becomes 0, which the reader takes as end of stream: 10 bytes read
    // 8 at a time give 8, 2 and then 0.
    const size_t n = std::min(size, input_.size() - position_);
    memcpy(ptr, input_.data() + position_, n);
    position_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t MemoryStream::write(const char* ptr, size_t size)
{
    // Fails as a closed socket would, so that the HTTP/1.1 side doesn't go on producing an answer
    // for a dropped connection.
    if (connection_.dropped) return -1;
    output_.append(ptr, size);
    return static_cast<ssize_t>(size);
}

void MemoryStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    // This stream has no socket of its own, so a temporary TlsStream reports the addresses of the
    // real connection.
    TlsStream(connection_, 0, 0).get_remote_ip_and_port(ip, port);
}

void MemoryStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    TlsStream(connection_, 0, 0).get_local_ip_and_port(ip, port);
}

}  // namespace simbmc
