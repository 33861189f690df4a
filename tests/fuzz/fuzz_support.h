// Shared pieces of the fuzz targets: the check that turns a broken
// property into a crash libFuzzer records, and a connection record that
// never reaches a network (no host, so every request is refused before a
// transfer starts).
#ifndef ZEP_FUZZ_SUPPORT_H
#define ZEP_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "zep_redfish.h"

// Aborts (and so makes libFuzzer keep the input) when |condition| is false.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace fuzz {

inline std::string Text(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A Basic-authentication connection without a host.
struct OfflineConnection {
    class NoCredentials : public IZEPRedfishBasicAuthMethod {
    public:
        std::string GetUsername() override { return "fuzz"; }
        std::string GetPassword() override { return "fuzz"; }
    };

    NoCredentials method;
    ZEPRedfishConnection connection{};

    OfflineConnection()
    {
        connection.socket.addressFamily = 2;
        connection.socket.port = 0;
        connection.authentication.kind = ZEP_AUTH_BASIC;
        connection.authentication.method = &method;
        connection.options = nullptr;
    }
};

// Takes ownership of what a parser hands out, whether it gives a smart or a
// raw pointer.
template <typename T>
std::unique_ptr<T> Own(std::unique_ptr<T> owned)
{
    return owned;
}
template <typename T>
std::unique_ptr<T> Own(T* raw)
{
    return std::unique_ptr<T>(raw);
}

// Splits |text| at the first occurrence of |separator|: the part before it
// and the part after it (all of |text| and "" when it does not occur).
inline std::pair<std::string, std::string> SplitOnce(const std::string& text,
                                                     const std::string& separator)
{
    const std::string::size_type at = text.find(separator);
    if (at == std::string::npos) return {text, std::string()};
    return {text.substr(0, at), text.substr(at + separator.size())};
}

}  // namespace fuzz

#endif
