// Shared factory rules: library-state and out-pointer checks, the result
// line, and the connection check.
#include "ZEPFactorySupport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Gives factories their common frame: the scope object takes the library mutex on construction and
// holds it until it is destroyed, so state check, object creation and result line form one locked
// sequence. ZEPCheckConnection supplies the connection-based ones with a checked copy whose
// address family comes from name resolution.
ZEPFactoryScope::ZEPFactoryScope(const char* factoryName)
    : m_lock(ZEP_redfish_api_pthread_mutex), m_name(factoryName)
{
}

// The library state is tested first, so a null |out| before initialisation yields
// ZEP_ERR_NOT_INITIALIZED. Reading that state relies on the mutex held by m_lock.
int ZEPFactoryScope::CheckCall(const void* out) const
{
    if (!ZEPIsLibraryInitialized()) return ZEP_ERR_NOT_INITIALIZED;
    if (out == nullptr) return ZEP_ERR_INVALID_ARG;
    return ZEP_SUCCESS;
}

int ZEPFactoryScope::Result(const char* file, unsigned int line, int rc) const
{
    if (m_name != nullptr) API_ZEP_REDFISH::dbgLog(file, line, "%s Ret Code = %d", m_name, rc);
    return rc;
}

namespace {

// Owns a getaddrinfo result.
class AddressList {
public:
    AddressList() = default;
    // Frees the list on every way out of the block in ZEPCheckConnection, including its early
    // returns.
    ~AddressList()
    {
        if (m_list != nullptr) freeaddrinfo(m_list);
    }
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;

    struct addrinfo** out() { return &m_list; }
    const struct addrinfo* first() const { return m_list; }

private:
    struct addrinfo* m_list = nullptr;
};

}  // namespace

// |copy| is filled before anything is tested, so after an error it holds unchecked values and must
// not be used.
int ZEPCheckConnection(const ZEPRedfishConnection& in, ZEPRedfishConnection& copy)
{
    copy.socket.addressFamily = in.socket.addressFamily;
    copy.socket.port = in.socket.port;
    copy.socket.host = in.socket.host;
    copy.socket.secondText = in.socket.secondText;
    copy.authentication.kind = in.authentication.kind;
    copy.authentication.method = in.authentication.method;
    copy.options = in.options;

    if (copy.socket.host.empty()) return ZEP_ERR_INVALID_ARG;

    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = 0;
    {
        AddressList addresses;
        if (getaddrinfo(copy.socket.host.c_str(), nullptr, &hints, addresses.out()) != 0 ||
            addresses.first() == nullptr)
            return ZEP_ERR_INVALID_ARG;
        const int family = addresses.first()->ai_family;
        if (family != AF_INET && family != AF_INET6) return ZEP_ERR_INVALID_ARG;
        // The caller's family is overridden: host "::1" passed with AF_INET ends up as AF_INET6.
        copy.socket.addressFamily = family;
    }

    if (copy.authentication.method == nullptr) return ZEP_ERR_INVALID_ARG;
    return ZEP_SUCCESS;
}
