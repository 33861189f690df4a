// Filling a request record from the raw bytes of its head.
#ifndef ZEP_TESTS_SIMBMC_REQUEST_RECORD_H
#define ZEP_TESTS_SIMBMC_REQUEST_RECORD_H

#include <string>

#include "simbmc/server.h"

namespace simbmc {

// Sets head, requestLine, method, target, path, query, version and the
// header lines of |request| from |head| (request line and header lines as
// received).
void ParseHead(const std::string& head, Request& request);

// A Redfish error document for |status|.
std::string ErrorDocument(int status);

}  // namespace simbmc

#endif
