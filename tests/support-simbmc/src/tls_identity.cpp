/*
 * Builds a new TLS server identity on each call and returns a context that uses it.
 * MakeServerContext makes the key, makeCertificate puts its public half into a self-signed
 * certificate, and writePem stores both as PEM. The same in-memory objects are then loaded into
 * the SSL_CTX, so nothing is read back from disk. Both files are written before the context is
 * made, so a later failure leaves them behind. fail turns an OpenSSL error into an exception, and
 * the unique_ptr deleters release what exists by then.
 */
#include "tls_identity.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace simbmc {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtFree {
    void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};

[[noreturn]] void fail(const std::string& what)
{
    char detail[256] = "";
    ERR_error_string_n(ERR_get_error(), detail, sizeof(detail));
    throw std::runtime_error("simbmc: " + what + ": " + detail);
}

// The certificate is both issuer and subject in ctx because it signs itself. The value "hash" is
// computed from the certificate's public key, so the key must be set first. X509_add_ext stores a
// copy, and ext still frees the original.
void addExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail("certificate extension");
}

std::unique_ptr<X509, X509Free> makeCertificate(EVP_PKEY* key)
{
    std::unique_ptr<X509, X509Free> cert(X509_new());
    if (!cert) fail("X509_new");
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof(serial)) != 1) fail("RAND_bytes");
    // BN_bin2bn reads serial[0] as the most significant byte. Clearing its top bit keeps the
    // number positive within 8 DER bytes, for example 0xF3 becomes 0x73.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    if (bn == nullptr || BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) == nullptr) {
        BN_free(bn);
        fail("serial number");
    }
    BN_free(bn);
    // Starts an hour back so that a client whose clock runs a little behind still accepts the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("simbmc test controller"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature length, so only 0 means failure.
    if (X509_sign(cert.get(), key, EVP_sha256()) == 0) fail("X509_sign");
    return cert;
}

void writePem(const std::string& path, mode_t mode, bool (*write)(FILE*, void*), void* object)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    std::unique_ptr<FILE, FileClose> file(fd < 0 ? nullptr : fdopen(fd, "w"));
    if (!file) {
        // A failed fdopen takes no ownership, so the descriptor must be closed here. Otherwise
        // FileClose closes it together with the stream.
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("simbmc: cannot write " + path);
    }
    if (!write(file.get(), object)) fail("writing " + path);
}

}  // namespace

SslCtxPtr MakeServerContext(const std::string& certFile, const std::string& keyFile)
{
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
    if (!key) fail("EVP_EC_gen");
    std::unique_ptr<X509, X509Free> cert = makeCertificate(key.get());

    writePem(
        keyFile, 0600,
        [](FILE* f, void* k) {
            return PEM_write_PrivateKey(f, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr,
                                        nullptr) == 1;
        },
        key.get());
    writePem(
        certFile, 0644,
        [](FILE* f, void* c) { return PEM_write_X509(f, static_cast<X509*>(c)) == 1; }, cert.get());

    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) fail("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // Lets SSL_read carry on after a TLS record without application data instead of asking for a
    // retry, which TlsStream::read would report as -1.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);
    if (SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1)
        fail("TLS context");
    return ctx;
}

}  // namespace simbmc
