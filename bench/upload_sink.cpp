/*
 * Runs a loopback HTTPS listener whose request bodies are counted and dropped. RunSink builds the
 * TLS context, binds the socket, reports the port, then hands each accepted connection to a
 * detached thread running Serve. Serve handles one request per connection: it collects the head,
 * drains the body by byte count, picks a canned answer from method and path, and closes the
 * socket. Each thread gets its own copy of Routes, so the TLS context is the object connections
 * share.
 */
#include "upload_sink.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tls_identity.h"

namespace zepbench {
namespace {

// Tested before each read, so a head can pass this by up to one read. A head that reaches it with
// no blank line gets no answer.
constexpr size_t kHeadLimit = 64 * 1024;
constexpr size_t kReadSize = 256 * 1024;

struct Routes {
    std::string uploadPath;
    std::string uploadLocation;
    std::string pushLocation;
};

// Loops in case SSL_write takes only part of the text. Empty text returns true without calling
// SSL_write, whose behaviour for zero bytes is undefined.
bool WriteAll(SSL* ssl, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const int n = SSL_write(ssl, text.data() + sent, static_cast<int>(text.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The value of header |name| in |head|, "" when absent.
std::string HeaderValue(const std::string& head, const char* name)
{
    const size_t length = std::strlen(name);
    // Starting at the first CRLF skips the request line.
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const size_t start = pos + 2;
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        // The colon must sit right after the name, so "Content-Length" does not match a longer
        // header that begins the same way.
        if (line.size() > length && line[length] == ':' &&
            strncasecmp(line.c_str(), name, length) == 0) {
            const size_t value = line.find_first_not_of(' ', length + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        pos = end;
    }
    return std::string();
}

void Serve(SSL_CTX* ctx, int fd, const Routes& routes)
{
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx), &SSL_free);
    // SSL_set_fd does not make the SSL object own the descriptor, so every way out of Serve closes
    // it explicitly.
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
        ::close(fd);
        return;
    }
    std::vector<char> buffer(kReadSize);
    std::string head;
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos && head.size() < kHeadLimit) {
        const int n = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0) break;
        head.append(buffer.data(), static_cast<size_t>(n));
        // Searches the whole head again because the blank line may be split across two reads.
        headEnd = head.find("\r\n\r\n");
    }
    bool whole = false;
    std::string answer;
    if (headEnd != std::string::npos) {
        const std::string requestLine = head.substr(0, head.find("\r\n"));
        const std::string method = requestLine.substr(0, requestLine.find(' '));
        const size_t pathStart = requestLine.find(' ') + 1;
        const std::string path =
            requestLine.substr(pathStart, requestLine.find(' ', pathStart) - pathStart);
        // A missing header parses as 0, so a request without a body is whole at once.
        const std::uint64_t length =
            std::strtoull(HeaderValue(head, "Content-Length").c_str(), nullptr, 10);
        // The last head read may already hold body bytes: with 1000 bytes read and headEnd at 196,
        // 800 of them are body.
        std::uint64_t received = head.size() - (headEnd + 4);
        // A client that sent this header may hold its body back until the interim reply arrives.
        if (strcasecmp(HeaderValue(head, "Expect").c_str(), "100-continue") == 0 &&
            received < length)
            WriteAll(ssl.get(), "HTTP/1.1 100 Continue\r\n\r\n");
        while (received < length) {
            const int n = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0) break;
            received += static_cast<std::uint64_t>(n);
        }
        // Stays false after a short body, and also when more bytes came than were declared.
        whole = received == length;
        if (method == "GET") {
            const std::string body = "{\"Members\": []}";
            answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nETag: W/\"sink-1\"\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        } else if (path == routes.uploadPath) {
            answer = "HTTP/1.1 201 Created\r\nLocation: " + routes.uploadLocation +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            answer = "HTTP/1.1 202 Accepted\r\nLocation: " + routes.pushLocation +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
    }
    if (whole && WriteAll(ssl.get(), answer)) SSL_shutdown(ssl.get());
    ::close(fd);
}

}  // namespace

int RunSink(int portFd, int aliveFd, const std::string& dir, const std::string& uploadPath,
            const std::string& uploadLocation, const std::string& pushLocation)
{
    // Writing to a peer that hung up must come back as an error, not end the process.
    signal(SIGPIPE, SIG_IGN);
    int port = 0;
    simbmc::SslCtxPtr ctx;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets the kernel choose one; getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    try {
        ctx = simbmc::MakeServerContext(dir + "/sink-cert.pem", dir + "/sink-key.pem");
        if (listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            listen(listener, 16) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sink: %s\n", error.what());
    }
    const bool written = write(portFd, &port, sizeof(port)) == sizeof(port);
    ::close(portFd);
    if (port == 0 || !written) return 1;

    const Routes routes = {uploadPath, uploadLocation, pushLocation};
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {aliveFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // POLLHUP is reported without being requested, so a closed peer ends the loop, as does any
        // data.
        if (fds[1].revents != 0) break;  // the benchmark is done
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(Serve, ctx.get(), fd, routes).detach();
    }
    ::close(listener);
    return 0;
}

}  // namespace zepbench
