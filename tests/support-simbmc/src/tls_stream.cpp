/*
 * Carries HTTP bytes over an established TLS connection and keeps a copy of the request head. A
 * read first waits for data, then decrypts it, then passes it to recordHead until the head is
 * complete. All state that outlives a call sits in the Connection, which the stream only refers to
 * and which must therefore outlive it. Drop sets the atomic flag that the read and write paths
 * test before they touch the TLS session.
 */
#include "tls_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace simbmc {
namespace {

constexpr size_t kMaxHead = 64 * 1024;

void addressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

}  // namespace

void Connection::Drop()
{
    // exchange lets only the first caller shut the socket down. The descriptor stays open here, so
    // its number cannot be reused while a stream still holds it.
    if (!dropped.exchange(true)) ::shutdown(fd, SHUT_RDWR);
}

TlsStream::TlsStream(Connection& connection, int readTimeoutSeconds, int writeTimeoutSeconds)
    : connection_(connection),
      readTimeoutSeconds_(readTimeoutSeconds),
      writeTimeoutSeconds_(writeTimeoutSeconds)
{
}

bool TlsStream::waitFor(short events, int timeoutSeconds) const
{
    pollfd entry{connection_.fd, events, 0};
    int rc;
    do {
        rc = ::poll(&entry, 1, timeoutSeconds * 1000);
    } while (rc < 0 && errno == EINTR);
    // Hangup and error count as ready, so that the next SSL call reports the failure at once
    // instead of the caller seeing a timeout.
    return rc > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

bool TlsStream::is_readable() const
{
    if (connection_.dropped) return false;
    // Bytes already decrypted inside the SSL object no longer show on the socket, so polling alone
    // could wait for data that has already arrived.
    return SSL_pending(connection_.ssl) > 0 || waitFor(POLLIN, readTimeoutSeconds_);
}

bool TlsStream::is_writable() const
{
    return !connection_.dropped && waitFor(POLLOUT, writeTimeoutSeconds_);
}

// Copies byte by byte up to and including the first blank line, so body bytes from the same read
// stay out. The end is looked for in the stored head, not in data, so a "\r\n" that ends one read
// and a "\r\n" that starts the next are still found. At kMaxHead (65536 bytes) recording stops,
// but reading goes on.
void TlsStream::recordHead(const char* data, size_t size)
{
    for (size_t i = 0; i < size && !connection_.headDone; ++i) {
        if (connection_.head.size() >= kMaxHead) {
            connection_.headDone = true;
            break;
        }
        connection_.head.push_back(data[i]);
        const std::string& h = connection_.head;
        if ((h.size() >= 4 && h.compare(h.size() - 4, 4, "\r\n\r\n") == 0) ||
            (h.size() >= 2 && h.compare(h.size() - 2, 2, "\n\n") == 0))
            connection_.headDone = true;
    }
}

ssize_t TlsStream::read(char* ptr, size_t size)
{
    if (!is_readable()) return -1;
    const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const int n = SSL_read(connection_.ssl, ptr, chunk);
    if (n > 0) {
        if (!connection_.headDone) recordHead(ptr, static_cast<size_t>(n));
        return n;
    }
    // Only the peer's orderly TLS close gives 0, the end of the stream. Every other failure gives
    // -1.
    return SSL_get_error(connection_.ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

ssize_t TlsStream::write(const char* ptr, size_t size)
{
    size_t done = 0;
    while (done < size) {
        if (connection_.dropped) return -1;
        const size_t left = size - done;
        const int chunk = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        const int n = SSL_write(connection_.ssl, ptr + done, chunk);
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

// On failure ip and port keep the caller's values.
void TlsStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getpeername(connection_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void TlsStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(connection_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        addressOf(address, ip, port);
}

}  // namespace simbmc
