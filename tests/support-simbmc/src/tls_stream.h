// One accepted connection after its TLS handshake, as an httplib stream.
// The stream keeps the raw bytes of the request head for the record.
#ifndef ZEP_TESTS_SIMBMC_TLS_STREAM_H
#define ZEP_TESTS_SIMBMC_TLS_STREAM_H

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <string>

namespace simbmc {

struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    bool ipv6 = false;
    std::string head;  // request line and headers as received
    bool headDone = false;
    std::atomic<bool> dropped{false};

    // Closes the connection at once: nothing more is read or written.
    void Drop();
};

class TlsStream final : public httplib::Stream {
public:
    TlsStream(Connection& connection, int readTimeoutSeconds, int writeTimeoutSeconds);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return connection_.fd; }

private:
    bool waitFor(short events, int timeoutSeconds) const;
    void recordHead(const char* data, size_t size);

    Connection& connection_;
    int readTimeoutSeconds_;
    int writeTimeoutSeconds_;
};

}  // namespace simbmc

#endif
