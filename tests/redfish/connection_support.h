// Connections to a simulated controller over IPv4, with Basic or token
// authentication, as the Redfish tests use them.
#ifndef ZEP_TESTS_REDFISH_CONNECTION_SUPPORT_H
#define ZEP_TESTS_REDFISH_CONNECTION_SUPPORT_H

#include <cstdint>
#include <string>

#include "zep_redfish.h"

// A connection to |host|:|port| over IPv4, authenticated by |method| of
// the authentication |kind| (ZEP_AUTH_BASIC or ZEP_AUTH_BEARER_TOKEN).
inline ZEPRedfishConnection Ipv4Connection(const std::string& host, int64_t port, int kind,
                                           void* method)
{
    ZEPRedfishConnection connection{};
    connection.socket.addressFamily = 2;
    connection.socket.port = port;
    connection.socket.host = host;
    connection.authentication.kind = kind;
    connection.authentication.method = method;
    connection.options = nullptr;
    return connection;
}

inline ZEPRedfishConnection LoopbackBasicConnection(int64_t port,
                                                    IZEPRedfishBasicAuthMethod* method)
{
    return Ipv4Connection("127.0.0.1", port, ZEP_AUTH_BASIC, method);
}

inline ZEPRedfishConnection LoopbackTokenConnection(int64_t port, IZEPRedfishOAuthMethod* method)
{
    return Ipv4Connection("127.0.0.1", port, ZEP_AUTH_BEARER_TOKEN, method);
}

#endif
