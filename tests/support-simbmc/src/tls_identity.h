// A throwaway self-signed certificate and the TLS server context built on it.
#ifndef ZEP_TESTS_SIMBMC_TLS_IDENTITY_H
#define ZEP_TESTS_SIMBMC_TLS_IDENTITY_H

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace simbmc {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// Makes a new P-256 key and a self-signed certificate for "localhost",
// 127.0.0.1 and ::1, writes both as PEM files (the key readable by the
// owner only) and returns a TLS server context that uses them. Throws
// std::runtime_error on failure.
SslCtxPtr MakeServerContext(const std::string& certFile, const std::string& keyFile);

}  // namespace simbmc

#endif
