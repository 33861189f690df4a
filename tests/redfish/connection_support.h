// A connection to a simulated controller on IPv4 loopback with Basic
// authentication, as the Redfish tests use it.
#ifndef ZEP_TESTS_REDFISH_CONNECTION_SUPPORT_H
#define ZEP_TESTS_REDFISH_CONNECTION_SUPPORT_H

#include <cstdint>

#include "zep_redfish.h"

inline ZEPRedfishConnection LoopbackBasicConnection(int64_t port,
                                                    IZEPRedfishBasicAuthMethod* method)
{
    ZEPRedfishConnection connection{};
    connection.socket.addressFamily = 2;
    connection.socket.port = port;
    connection.socket.host = "127.0.0.1";
    connection.authentication.kind = ZEP_AUTH_BASIC;
    connection.authentication.method = method;
    connection.options = nullptr;
    return connection;
}

#endif
