// HTTP Basic authentication method and its factory.
#include "ZEPImplRedfishBasicAuthMethod.h"

#include <new>

#include "ZEPFactorySupport.h"

// Keeps a user name and password for Basic authentication and hands out copies of them on request.
// The factory creates the object under the library mutex and stores it in the caller's pointer
// only on success.
ZEPImplRedfishBasicAuthMethod::ZEPImplRedfishBasicAuthMethod(const std::string& user,
                                                             const std::string& password)
    : m_username(user), m_password(password)
{
}

ZEPImplRedfishBasicAuthMethod::~ZEPImplRedfishBasicAuthMethod()
{
    // Do not leave the password behind in freed memory.
    volatile char* p = m_password.empty() ? nullptr : &m_password[0];
    // Writing through a volatile pointer keeps the compiler from dropping these stores as dead,
    // since the string is destroyed right afterwards. This is why m_password, unlike m_username,
    // is not const.
    for (std::string::size_type i = 0; p != nullptr && i < m_password.size(); ++i) p[i] = '\0';
}

std::string ZEPImplRedfishBasicAuthMethod::GetUsername()
{
    return m_username;
}

std::string ZEPImplRedfishBasicAuthMethod::GetPassword()
{
    return m_password;
}

int API_ZEP_REDFISH::CreateRedfishBasicAuthIF(const std::string& user, const std::string& password,
                                              IZEPRedfishBasicAuthMethod** out)
{
    ZEPFactoryScope scope("CreateRedfishBasicAuthIF");
    int rc = scope.CheckCall(out);
    if (rc == ZEP_SUCCESS) {
        IZEPRedfishBasicAuthMethod* method = nullptr;
        try {
            // std::nothrow covers only the allocation of the object itself; the string copies in
            // the constructor can still throw, hence the catch.
            method = new (std::nothrow) ZEPImplRedfishBasicAuthMethod(user, password);
        } catch (const std::bad_alloc&) {
            // Copying the texts ran out of memory; the storage is already freed.
            method = nullptr;
        }
        if (method == nullptr) {
            rc = ZEP_ERR_NO_MEMORY;
        } else {
            *out = method;
        }
    }
    return scope.Result(__FILE__, __LINE__, rc);
}
