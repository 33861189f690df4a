// Rules shared by every factory of API_ZEP_REDFISH (the Create* functions).
//
// A factory runs entirely under ZEP_redfish_api_pthread_mutex and follows
// this pattern:
//
//   int API_ZEP_REDFISH::CreateRedfishInventoryIF(const ZEPRedfishConnection& connection,
//                                                 IZEPRedfishSoftwareInventory** out)
//   {
//       ZEPFactoryScope scope("CreateRedfishInventoryIF");  // takes the library mutex
//       int rc = scope.CheckCall(out);          // not initialised 0xE00A, null out 0xE00B
//       ZEPRedfishConnection checked;
//       if (rc == ZEP_SUCCESS)                  // connection-based factories only
//           rc = ZEPCheckConnection(connection, checked);
//       if (rc == ZEP_SUCCESS) {
//           ... build the object from |checked| with new (std::nothrow);
//           ... a null result gives ZEP_ERR_NO_MEMORY, success stores it in *out ...
//       }
//       return scope.Result(__FILE__, __LINE__, rc);  // "<name> Ret Code = %d"
//   }                                                 // mutex released here
//
// Result() writes the result line while the mutex is still held, on every
// path (also for 0xE00A). A factory that writes no result line (the
// system-action factory) passes nullptr as the name; Result() then only
// returns the code.
#ifndef ZEP_FACTORY_SUPPORT_H
#define ZEP_FACTORY_SUPPORT_H

#include "ZEPMutexLock.h"
#include "zep_redfish.h"

// True between a successful API_ZEP_REDFISH::Initialize and the next
// Finalize. Read it only while holding ZEP_redfish_api_pthread_mutex.
bool ZEPIsLibraryInitialized();

class ZEPFactoryScope {
public:
    explicit ZEPFactoryScope(const char* factoryName);

    // 0xE00A when the library is not initialised, 0xE00B when |out| is null,
    // otherwise 0.
    int CheckCall(const void* out) const;

    // Writes "<factory name> Ret Code = <rc>" (decimal) to the debug log,
    // attributed to |file|:|line|, and returns |rc|.
    int Result(const char* file, unsigned int line, int rc) const;

    ZEPFactoryScope(const ZEPFactoryScope&) = delete;
    ZEPFactoryScope& operator=(const ZEPFactoryScope&) = delete;

private:
    ZEPMutexLock m_lock;
    const char* m_name;
};

// The connection check of the connection-based factories. Copies |in| into
// |copy| (family, port, both texts, authentication kind and method, options
// pointer), then: an empty host gives 0xE00B; the host is resolved with
// getaddrinfo (no service, hints all zero but SOCK_STREAM and IPPROTO_TCP)
// and a failed resolution gives 0xE00B; only the first address counts: a
// family other than AF_INET and AF_INET6 gives 0xE00B, otherwise it replaces
// the family of |copy|; last, a null authentication method gives 0xE00B
// (the kind itself is not tested). Returns 0 when the factory may go on with
// |copy|.
int ZEPCheckConnection(const ZEPRedfishConnection& in, ZEPRedfishConnection& copy);

#endif
