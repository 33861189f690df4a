// HTTP/2 on one accepted TLS connection whose client picked "h2" over ALPN.
// Each request is passed on as HTTP/1.1 bytes to the same request handling
// as an HTTP/1.1 connection; its HTTP/1.1 answer goes back as HTTP/2, with
// the header names in lower case as HTTP/2 requires.
#ifndef ZEP_TESTS_SIMBMC_H2_SESSION_H
#define ZEP_TESTS_SIMBMC_H2_SESSION_H

#include <openssl/ssl.h>

#include <functional>
#include <string>

#include "tls_stream.h"

namespace simbmc {

// Runs one request given as HTTP/1.1 bytes through the HTTP/1.1 server and
// returns its answer as HTTP/1.1 bytes ("" when the connection was
// dropped). Before the call, connection.head holds the request's head as
// the client sent it (version "HTTP/2", header names as received).
using Http1Exchange = std::function<std::string(const std::string& request)>;

// Selects "h2" when the client offers it, else "http/1.1"; the ALPN
// selection callback of a server that offers HTTP/2.
int SelectAlpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void* arg);

// True when the handshake on |ssl| settled on "h2".
bool NegotiatedHttp2(SSL* ssl);

// Serves the connection until the client closes it, goes silent for
// |readTimeoutSeconds| or breaks the protocol. True when at least one
// request was answered.
bool ServeHttp2(Connection& connection, int readTimeoutSeconds, const Http1Exchange& exchange);

// An httplib stream over a request held in memory, keeping what is written
// to it: how an HTTP/2 request goes through the HTTP/1.1 server.
class MemoryStream final : public httplib::Stream {
public:
    MemoryStream(Connection& connection, std::string input)
        : connection_(connection), input_(std::move(input))
    {
    }
    bool is_readable() const override { return position_ < input_.size(); }
    bool is_writable() const override { return !connection_.dropped; }
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return connection_.fd; }

    const std::string& Output() const { return output_; }

private:
    Connection& connection_;
    std::string input_;
    size_t position_ = 0;
    std::string output_;
};

}  // namespace simbmc

#endif
