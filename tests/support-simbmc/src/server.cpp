#include "simbmc/server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "h2_session.h"
#include "payload_writer.h"
#include "request_record.h"
#include "tls_identity.h"
#include "tls_stream.h"

namespace simbmc {
namespace {

constexpr int kWriteTimeoutSeconds = 20;
// Each listener has its own pool of this size. A stalled connection or a delayed answer keeps its
// worker busy, so further connections may have to queue.
constexpr size_t kWorkerThreads = 16;

// httplib hands its handlers only the request and response, so Handle() finds the connection it is
// serving through this pointer, set by the same thread.
thread_local Connection* tConnection = nullptr;

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

bool sameText(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// |name| as the server's options say to spell it on the wire.
std::string spelledName(const std::vector<std::pair<std::string, std::string>>& spellings,
                        const std::string& name)
{
    for (const auto& spelling : spellings) {
        if (sameText(name, spelling.first.c_str())) return spelling.second;
    }
    return name;
}

std::string base64(const std::string& text)
{
    // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock writes. Five
    // bytes need 4 * 2 + 1 = 9, and the resize below cuts the NUL off again.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::string absoluteStorageDir(const std::string& requested)
{
    std::string dir = requested;
    if (dir.empty()) {
        char pattern[] = "simbmc-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("simbmc: cannot create a storage directory");
        dir = pattern;
    } else {
        // Creates every level in turn: "a/b/c" makes "a", "a/b" and "a/b/c". Searching from pos +
        // 1 skips a leading slash. Results of mkdir are ignored because a level may already exist;
        // realpath below reports a directory that is not there.
        std::string partial;
        for (size_t pos = 0; pos != std::string::npos;) {
            pos = dir.find('/', pos + 1);
            partial = dir.substr(0, pos);
            if (!partial.empty()) mkdir(partial.c_str(), 0755);
        }
    }
    char* resolved = realpath(dir.c_str(), nullptr);
    if (resolved == nullptr)
        throw std::runtime_error("simbmc: storage directory " + dir + " is not usable");
    std::string absolute(resolved);
    free(resolved);
    return absolute;
}

// A body of |answer.streamedBodySize| bytes of the answer's body repeated,
// made block by block as the client takes it.
void streamBody(httplib::Response& res, const Response& answer)
{
    constexpr size_t kBlock = 64 * 1024;
    // Shared because httplib calls the provider after Handle() has returned, when the answer is
    // gone. The block holds whole copies of the pattern: 3 bytes repeat until 65538, the first
    // multiple not below 65536.
    auto block = std::make_shared<std::string>();
    while (block->size() < kBlock) *block += answer.body;
    const size_t period = answer.body.size();
    res.set_content_provider(
        static_cast<size_t>(answer.streamedBodySize), answer.contentType,
        [block, period](size_t offset, size_t length, httplib::DataSink& sink) {
            // Blocks start at a whole number of copies so the pattern runs on.
            const size_t skip = offset % period;
            // With that 3-byte pattern, offset 65540 gives a skip of 2 and at most 65536 bytes.
            // httplib keeps calling until the announced size is written.
            const size_t n = std::min(length, block->size() - skip);
            return sink.write(block->data() + skip, n);
        });
}

// A refused body is never read again: what of it went to files is removed
// at once (an interrupted upload of a large package would otherwise stay
// on disk until the server stops); the sizes stay in the record.
void discardPayloads(Request& record)
{
    auto discard = [](Payload& payload) {
        if (payload.file.empty()) return;
        std::remove(payload.file.c_str());
        payload.file.clear();
        payload.stored = false;
    };
    discard(record.body);
    for (Part& part : record.parts) discard(part.content);
}

// Reads what the client still sends after the answer, so that closing the
// socket does not reset a connection whose answer is still in flight.
void lingerClose(int fd)
{
    ::shutdown(fd, SHUT_WR);
    char scratch[4096];
    // Bounded so that a client that keeps sending cannot hold the worker for good: at most 256
    // reads of 4 KiB, 1 MiB in all, and the loop ends after one second of silence.
    for (int i = 0; i < 256; ++i) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 1000) <= 0) break;
        if (::recv(fd, scratch, sizeof(scratch), 0) <= 0) break;
    }
}

}  // namespace

class HttpsListener;

// The state behind Server, shared by the threads that call its public methods and the listeners'
// workers. Callbacks are copied under mutex_ and called after it is released, so they may call
// back into Server.
class Server::Impl {
public:
    explicit Impl(ServerOptions options);
    ~Impl() { Stop(); }

    void Stop();

    // Connection life cycle, called by the listeners' worker threads.
    bool Admit(Connection& connection);
    void Release(Connection& connection);
    bool StallingConnections();
    void WaitForStop();
    SSL_CTX* Context() const { return ctx_.get(); }
    int ReadTimeout() const { return options_.readTimeoutSeconds; }

    void Handle(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader);

    // Guards what can change while the listeners run. The port, the certificate paths and the TLS
    // context are set in start() before any listener thread exists and are read without it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;              // stopping_
    mutable std::condition_variable recorded_;  // records_ grew
    ServerOptions options_;
    std::function<std::string()> tokenSource_;  // replaces options_.token when set
    std::string certFile_;
    std::string keyFile_;
    SslCtxPtr ctx_;
    int port_ = 0;
    bool hasIpv6_ = false;
    // stopping_ is what waiting workers look at; stopped_ makes a second Stop() return at once.
    bool stopping_ = false;
    bool stopped_ = false;
    bool stallConnections_ = false;
    int stalledConnections_ = 0;
    // Points at Connection objects on the workers' stacks, so an entry may exist only between
    // Admit() and Release().
    std::set<Connection*> live_;
    // Answers are used in order and the last one repeats; next counts how often the entry was
    // used.
    struct ScriptEntry {
        std::vector<Response> answers;
        size_t next = 0;
    };
    std::map<std::pair<std::string, std::string>, ScriptEntry> scripts_;
    Handler handler_;
    std::function<void(const Request&)> observer_;
    BodyObserver bodyObserver_;
    std::deque<Request> records_;
    size_t payloadSequence_ = 0;
    size_t nextIndex_ = 0;
    std::vector<std::unique_ptr<HttpsListener>> listeners_;
    std::vector<std::thread> threads_;

private:
    void checkAuth(Request& record);
    enum class Body { Whole, Incomplete, Cut };
    Body readBody(const httplib::Request& req, const httplib::ContentReader* reader,
                  Request& record);
    PayloadWriter newWriter();
    std::optional<Response> scripted(const Request& record);
    Response decide(const Request& record);
    void start();
};

// Uses httplib's plain server for accepting, parsing and routing, but overrides the handling of a
// socket to put its own TLS streams and HTTP/2 support underneath.
class HttpsListener final : public httplib::Server {
public:
    HttpsListener(simbmc::Server::Impl& owner, bool ipv6) : owner_(owner), ipv6_(ipv6)
    {
        auto plain = [this](const httplib::Request& req, httplib::Response& res) {
            owner_.Handle(req, res, nullptr);
        };
        auto streamed = [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
            owner_.Handle(req, res, &reader);
        };
        Get(".*", plain);
        // httplib keeps handlers with a content reader apart from plain ones. The reader form sees
        // a body as it arrives; the plain form serves requests that httplib does not route to a
        // reader.
        Post(".*", streamed);
        Post(".*", plain);
        Put(".*", streamed);
        Put(".*", plain);
        Patch(".*", streamed);
        Patch(".*", plain);
        Delete(".*", streamed);
        Delete(".*", plain);
        Options(".*", plain);
        set_read_timeout(owner.ReadTimeout());
        set_write_timeout(kWriteTimeoutSeconds);
        // Replaces httplib's default socket options, so this is the only one set on the listening
        // socket.
        set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    }

    ~HttpsListener() override
    {
        // A listener that never ran still holds its bound socket.
        const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
        if (sock != INVALID_SOCKET) ::close(sock);
    }

private:
    bool process_and_close_socket(socket_t sock) override;

    simbmc::Server::Impl& owner_;
    bool ipv6_;
};

// Runs on a pool thread for one accepted socket and owns it: every path, including a refused
// connection or a failed handshake, ends in the close at the bottom.
bool HttpsListener::process_and_close_socket(socket_t sock)
{
    Connection connection;
    connection.fd = sock;
    connection.ipv6 = ipv6_;
    bool served = false;
    if (owner_.Admit(connection)) {
        // A stalled connection is accepted at TCP level but never gets a TLS handshake; it is held
        // until Stop().
        if (owner_.StallingConnections()) {
            owner_.WaitForStop();
        } else {
            std::unique_ptr<SSL, SslFree> ssl(SSL_new(owner_.Context()));
            if (ssl && SSL_set_fd(ssl.get(), sock) == 1 && SSL_accept(ssl.get()) == 1) {
                connection.ssl = ssl.get();
                tConnection = &connection;
                if (NegotiatedHttp2(ssl.get())) {
                    // Each HTTP/2 request goes through the same HTTP/1.1 handling.
                    served = ServeHttp2(
                        connection, owner_.ReadTimeout(), [&](const std::string& request) {
                            MemoryStream stream(connection, request);
                            bool closed = false;
                            process_request(stream, true, closed,
                                            [&](httplib::Request& req) { req.ssl = ssl.get(); });
                            return stream.Output();
                        });
                } else {
                    TlsStream stream(connection, owner_.ReadTimeout(), kWriteTimeoutSeconds);
                    // The true passed below asks httplib to close after the answer, and
                    // process_request is called once, so an HTTP/1.1 connection carries a single
                    // request.
                    bool closed = false;
                    served = process_request(stream, true, closed,
                                             [&](httplib::Request& req) { req.ssl = ssl.get(); });
                }
                // The pool thread goes on to other sockets, while the Connection is a local of
                // this call; the pointer must not outlive it.
                tConnection = nullptr;
                // A dropped connection gets neither a TLS close nor a linger, so the client sees
                // it break off.
                if (!connection.dropped) {
                    SSL_shutdown(ssl.get());
                    lingerClose(sock);
                }
            }
        }
        // Must come before the close, or Stop() could drop a connection whose descriptor number
        // already belongs to another socket.
        owner_.Release(connection);
    }
    ::close(sock);
    return served;
}

Server::Impl::Impl(ServerOptions options) : options_(std::move(options))
{
    start();
}

void Server::Impl::start()
{
    // Made absolute first, since the certificate, key and payload paths are all built from it and
    // must hold if the working directory changes.
    options_.storageDir = absoluteStorageDir(options_.storageDir);
    certFile_ = options_.storageDir + "/cert.pem";
    keyFile_ = options_.storageDir + "/key.pem";
    ctx_ = MakeServerContext(certFile_, keyFile_);
    if (options_.offerHttp2) SSL_CTX_set_alpn_select_cb(ctx_.get(), SelectAlpn, nullptr);

    // Both address families must share one port, but the system picks it for IPv4 alone. If it is
    // taken on ::1, the IPv4 listener is destroyed, which closes its socket, and another port is
    // tried. The twentieth attempt settles for IPv4 only, which HasIpv6() then reports.
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
        auto v4 = std::make_unique<HttpsListener>(*this, false);
        const std::string& address = options_.listenAddress;
        const int port = v4->bind_to_any_port(address);
        if (port <= 0) throw std::runtime_error("simbmc: cannot listen on " + address);
        std::unique_ptr<HttpsListener> v6;
        if (options_.ipv6 && address == "127.0.0.1") {
            v6 = std::make_unique<HttpsListener>(*this, true);
            if (!v6->bind_to_port("::1", port)) {
                v6.reset();
                if (attempt < 19) continue;  // that port is taken on ::1: take another one
            }
        }
        port_ = port;
        // Read before v6 is moved into listeners_, which leaves it null.
        hasIpv6_ = v6 != nullptr;
        listeners_.push_back(std::move(v4));
        if (v6) listeners_.push_back(std::move(v6));
    }

    for (auto& listener : listeners_) {
        // The thread keeps a plain pointer; Stop() joins the threads before it clears listeners_.
        HttpsListener* l = listener.get();
        threads_.emplace_back([l] {
            // A client that goes away mid-answer must not kill the process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            // The pool threads are created inside listen_after_bind and inherit this mask, so
            // blocking the signal here covers the workers too.
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            l->listen_after_bind();
        });
    }
    // Wait until each listener runs, because httplib's stop() acts only on a running one; an early
    // Stop() would otherwise wait forever in join.
    for (auto& listener : listeners_) {
        while (!listener->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The order matters: first refuse new connections and drop the live ones, then wake the waiting
// workers, then stop and join. Joining first would wait for workers that are stalled. Do not call
// it from a handler or observer, since the join would wait for the very thread that runs the
// callback.
void Server::Impl::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        stopping_ = true;
        // Holding mutex_ keeps Release() out, so each Connection still exists while it is dropped.
        for (Connection* connection : live_) connection->Drop();
    }
    wake_.notify_all();
    for (auto& listener : listeners_) listener->stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    listeners_.clear();
}

bool Server::Impl::Admit(Connection& connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Connections accepted once stopping has begun are refused, as Stop() has already gone through
    // live_ and would miss them.
    if (stopping_) return false;
    live_.insert(&connection);
    return true;
}

void Server::Impl::Release(Connection& connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(&connection);
}

bool Server::Impl::StallingConnections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The query also counts, so it must be called just once per connection.
    if (stallConnections_) ++stalledConnections_;
    return stallConnections_;
}

void Server::Impl::WaitForStop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stopping_; });
}

void Server::Impl::checkAuth(Request& record)
{
    const std::string value = record.Header("Authorization");
    const std::string::size_type blank = value.find(' ');
    const std::string scheme = value.substr(0, blank);
    std::string credentials;
    // Several blanks after the scheme are skipped: "Basic   YTpi" gives "YTpi". Nothing but blanks
    // gives empty credentials.
    if (blank != std::string::npos)
        credentials = value.substr(value.find_first_not_of(' ', blank) == std::string::npos
                                       ? value.size()
                                       : value.find_first_not_of(' ', blank));
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        source = tokenSource_;
    }
    // The source (the controller's OEM side) is asked without the lock.
    const std::string sourced = source ? source() : std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    // A source replaces the fixed token even when it returns an empty string, and an empty token
    // is never accepted.
    const std::string& token = source ? sourced : options_.token;
    bool accepted = false;
    if (sameText(scheme, "basic")) {
        record.authScheme = "basic";
        // Compares the encoded forms, so nothing has to be decoded: user "a" with password "b"
        // must arrive as "YTpi".
        accepted = credentials == base64(options_.user + ":" + options_.password);
    } else if (sameText(scheme, "bearer")) {
        record.authScheme = "bearer";
        accepted = !token.empty() && credentials == token;
    }
    // With requireAuth off, wrong or absent credentials pass as well; authScheme still tells which
    // scheme the client used.
    record.authorized = accepted || !options_.requireAuth;
}

PayloadWriter Server::Impl::newWriter()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The number is taken even if the payload stays in memory, so file names are unique but may
    // have gaps.
    const std::string file =
        options_.storageDir + "/payload-" + std::to_string(++payloadSequence_) + ".bin";
    return PayloadWriter(file, options_.memoryLimit, options_.storePayloads);
}

// Incomplete when the connection ended (or fell silent) before the
// announced Content-Length or the last chunk arrived, or when a multipart
// body lacks its closing boundary; Cut when the body observer stopped it.
Server::Impl::Body Server::Impl::readBody(const httplib::Request& req,
                                          const httplib::ContentReader* reader, Request& record)
{
    // Without a reader httplib has already read the body, which stays in memory whatever
    // memoryLimit says.
    if (reader == nullptr) {
        record.body.data = req.body;
        record.body.size = req.body.size();
        return Body::Whole;
    }
    BodyObserver observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        observer = bodyObserver_;
    }
    std::uint64_t received = 0;
    bool cut = false;
    // Called after a writer has taken the bytes. For multipart bodies the count covers the parts'
    // contents, not boundaries or part headers. Returning false makes httplib stop reading.
    auto arrived = [&](size_t size) {
        received += size;
        if (observer && !observer(record, received)) cut = true;
        return !cut;
    };
    bool whole;
    if (req.is_multipart_form_data()) {
        std::optional<PayloadWriter> part;
        whole = (*reader)(
            [&](const httplib::MultipartFormData& header) {
                // A new part header ends the previous part; the last one is finished after the
                // reader returns. Until then the observer sees the current part with empty
                // content.
                if (part) record.parts.back().content = part->Finish();
                record.parts.push_back(Part{header.name, header.filename, header.content_type, {}});
                part.emplace(newWriter());
                return true;
            },
            [&](const char* data, size_t size) {
                return part && part->Append(data, size) && arrived(size);
            });
        if (part) record.parts.back().content = part->Finish();
    } else {
        PayloadWriter body = newWriter();
        whole = (*reader)([&](const char* data, size_t size) {
            return body.Append(data, size) && arrived(size);
        });
        record.body = body.Finish();
    }
    // Tested first because a reader stopped by the observer also reports failure. A writer that
    // fails without a cut ends up as Incomplete.
    if (cut) return Body::Cut;
    return whole ? Body::Whole : Body::Incomplete;
}

std::optional<Response> Server::Impl::scripted(const Request& record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The exact method goes before "*", and the full target before the bare path. GET /a?x=1 tries
    // GET with "/a?x=1", GET with "/a", then "*" with each. An entry without answers counts as
    // absent.
    for (const std::string& method : {record.method, std::string("*")}) {
        for (const std::string& path : {record.target, record.path}) {
            auto it = scripts_.find({method, path});
            if (it == scripts_.end() || it->second.answers.empty()) continue;
            ScriptEntry& entry = it->second;
            // With two answers, next values of 0, 1 and 2 give answers 0, 1 and 1.
            const size_t k = std::min(entry.next, entry.answers.size() - 1);
            ++entry.next;
            return entry.answers[k];
        }
    }
    return std::nullopt;
}

Response Server::Impl::decide(const Request& record)
{
    // Comes before the script lookup, so a refused request does not use up a scripted answer.
    if (!record.authorized)
        return Response::Error(401).WithHeader("WWW-Authenticate", "Basic realm=\"simbmc\"");
    std::optional<Response> answer = scripted(record);
    if (answer && answer->action != Response::Action::Model) return *answer;
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = handler_;
    }
    Response modelled = handler ? handler(record) : Response::Error(404);
    // A scripted Model answer contributes only its delay: 2 seconds there and 1 from the handler
    // make 3.
    if (answer) modelled.delaySeconds += answer->delaySeconds;
    return modelled;
}

void Server::Impl::Handle(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader* reader)
{
    Connection* connection = tConnection;
    Request record;
    ParseHead(connection ? connection->head : std::string(), record);
    if (record.method.empty()) {
        record.method = req.method;
        record.target = req.target;
        record.path = req.path;
    }
    record.remoteAddress = req.remote_addr;
    record.ipv6 = connection && connection->ipv6;
    checkAuth(record);
    const Body body = readBody(req, reader, record);
    const bool whole = body == Body::Whole;

    // A body that is not whole is never passed on: no script or model sees
    // it, so no upload is ever taken as received from it (unless the
    // controller is told to be lax about it).
    Response answer;
    if (body == Body::Cut) {
        answer = Response::Drop();
        discardPayloads(record);
    } else if (!whole && !options_.passIncompleteBodies) {
        answer = Response::Error(400);
        discardPayloads(record);
    } else {
        try {
            answer = decide(record);
        } catch (const std::exception& e) {
            answer = Response::Text(std::string("simbmc handler failed: ") + e.what(), 500);
        }
    }

    std::unique_lock<std::mutex> lock(mutex_);
    if (answer.delaySeconds > 0)
        wake_.wait_for(lock, std::chrono::duration<double>(answer.delaySeconds),
                       [this] { return stopping_; });
    if (stopping_ && answer.action == Response::Action::Answer)
        answer.action = Response::Action::Drop;
    switch (answer.action) {
        case Response::Action::Answer:
        case Response::Action::Model:
            record.status = answer.status;
            record.outcome = whole ? "answered" : "incomplete";
            break;
        case Response::Action::Drop:
            record.outcome = "dropped";
            break;
        case Response::Action::Stall:
            record.outcome = "stalled";
            break;
    }
    record.index = nextIndex_++;
    records_.push_back(record);
    recorded_.notify_all();
    std::function<void(const Request&)> observer = observer_;
    if (observer) {
        lock.unlock();
        observer(record);
        lock.lock();
    }

    if (answer.action == Response::Action::Stall) {
        wake_.wait(lock, [this] { return stopping_; });
        answer.action = Response::Action::Drop;
    }
    lock.unlock();

    if (answer.action == Response::Action::Drop) {
        if (connection) connection->Drop();
        return;
    }
    res.status = answer.status;
    for (const auto& header : answer.headers) {
        res.headers.emplace(spelledName(options_.headerSpellings, header.first), header.second);
        for (const HeaderLookAlike& lookAlike : options_.headerLookAlikes) {
            if (sameText(header.first, lookAlike.beside.c_str()))
                res.headers.emplace(lookAlike.name, lookAlike.value);
        }
    }
    if (answer.streamedBodySize > 0) {
        streamBody(res, answer);
        return;
    }
    if (!answer.contentType.empty())
        res.set_content(answer.body, answer.contentType);
    else
        res.body = answer.body;
}

// ---- Server ------------------------------------------------------------------

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here because Impl must be a complete type to be destroyed; its destructor calls Stop().
Server::~Server() = default;

void Server::Stop()
{
    impl_->Stop();
}

int Server::Port() const
{
    return impl_->port_;
}

bool Server::HasIpv6() const
{
    return impl_->hasIpv6_;
}

std::string Server::Url(const std::string& path, bool ipv6) const
{
    // The IPv6 form is built even if no IPv6 listener exists; check HasIpv6() first.
    return std::string("https://") + (ipv6 ? "[::1]" : impl_->options_.listenAddress) + ":" +
           std::to_string(impl_->port_) + path;
}

std::string Server::CertificateFile() const
{
    return impl_->certFile_;
}

std::string Server::KeyFile() const
{
    return impl_->keyFile_;
}

std::string Server::StorageDir() const
{
    return impl_->options_.storageDir;
}

void Server::SetCredentials(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->options_.user = user;
    impl_->options_.password = password;
}

void Server::SetToken(const std::string& token)
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->options_.token = token;
}

void Server::SetTokenSource(std::function<std::string()> source)
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // The source is called on a worker thread for each request handled, so it must cope with
    // concurrent calls. An empty function brings the fixed token back.
    impl_->tokenSource_ = std::move(source);
}

void Server::SetRequireAuth(bool require)
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->options_.requireAuth = require;
}

void Server::Script(const std::string& method, const std::string& path,
                    std::vector<Response> answers)
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // Replaces any earlier script for the same pair and starts again at its first answer.
    impl_->scripts_[{method, path}] = Impl::ScriptEntry{std::move(answers), 0};
}

void Server::Answer(const std::string& method, const std::string& path, Response answer)
{
    // A single answer is also the last one, so it repeats until replaced or cleared.
    Script(method, path, {std::move(answer)});
}

void Server::Fault(const std::string& path, int status)
{
    // Registered for any method, so a script for the request's exact method still takes
    // precedence.
    Script("*", path, {Response::Error(status)});
}

void Server::ClearScript(const std::string& method, const std::string& path)
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // Only the identical pair is removed; an entry made by Fault() needs "*" as its method.
    impl_->scripts_.erase({method, path});
}

void Server::ClearScripts()
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->scripts_.clear();
}

void Server::StallConnections(bool on)
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // Affects connections accepted from now on. Switching it off does not free those already
    // stalled, which wait for Stop().
    impl_->stallConnections_ = on;
}

int Server::StalledConnections() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->stalledConnections_;
}

void Server::SetHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->handler_ = std::move(handler);
}

void Server::OnRequest(std::function<void(const Request&)> observer)
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // Called on the worker before the answer is sent, so an observer that blocks delays the
    // client.
    impl_->observer_ = std::move(observer);
}

void Server::OnBodyBytes(BodyObserver observer)
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->bodyObserver_ = std::move(observer);
}

std::vector<Request> Server::Requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // Returns copies, so the result stays valid while new requests arrive or the list is cleared.
    return std::vector<Request>(impl_->records_.begin(), impl_->records_.end());
}

std::vector<Request> Server::Requests(const std::string& method, const std::string& path) const
{
    std::vector<Request> matching;
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    for (const Request& r : impl_->records_) {
        // A path without a query matches whatever query was sent, because it is compared with the
        // bare path too.
        if ((method == "*" || r.method == method) && (path == r.target || path == r.path))
            matching.push_back(r);
    }
    return matching;
}

std::size_t Server::Count(const std::string& method, const std::string& path) const
{
    return Requests(method, path).size();
}

std::size_t Server::RequestCount() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->records_.size();
}

void Server::ClearRequests()
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // The running index is not reset, so later records continue the numbering.
    impl_->records_.clear();
}

bool Server::WaitForRequests(std::size_t count, double seconds) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex_);
    // Counts the records now held, including earlier ones, and returns at once if there are
    // enough. On a timeout it returns false.
    return impl_->recorded_.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [&] { return impl_->records_.size() >= count; });
}

}  // namespace simbmc
