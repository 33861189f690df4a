// IPMI access library of libzepredfish: the records of one request and the
// access interface through which a program sends IPMI requests to the
// management controller over the kernel's IPMI device.
#ifndef NUV_IPMI_H
#define NUV_IPMI_H

#include <cstdint>

// Size of the request and of the response area of a command record.
#define NUVIPMI_MAX_BUFFER_LENGTH 255

// Retry settings under which a request runs.
typedef struct _NUVIPMIConfiguration {
    uint32_t PollInterval;   // carried, not acted on
    uint32_t PollCount;      // carried, not acted on
    uint32_t RetryCount;     // reply waits per send, and runs of an exchange
    uint32_t RetryInterval;  // pause in milliseconds between attempts
    uint32_t PollingByte;    // 0xFFFFFFFF: no polling; carried, not acted on
    uint8_t PollingStatus;   // carried, not acted on
} NUVIPMIConfiguration;

// One IPMI request and its response. The caller clears the whole record,
// then fills Configuration (or leaves it null), RequestLength and Request.
//  * Request[0] network function, Request[1] command, Request[2..] data;
//    RequestLength counts all of them (2 to 255).
//  * On return from a successful request: Response[0] network function of
//    the reply, Response[1] command, Response[2] completion code,
//    Response[3..] reply data; ResponseLength counts them all.
//  * When the request ran on the session's own settings, Configuration
//    points to them afterwards; that memory belongs to the calling thread's
//    session and is valid until the session ends, so clear the pointer (or
//    the record) before reusing the record.
typedef struct _NUVIPMICommandData {
    _NUVIPMIConfiguration* Configuration;
    uint32_t RequestLength;
    uint32_t ResponseLength;
    uint8_t Request[NUVIPMI_MAX_BUFFER_LENGTH];
    uint8_t Response[NUVIPMI_MAX_BUFFER_LENGTH];
} NUVIPMICommandData;

#endif  // NUV_IPMI_H
