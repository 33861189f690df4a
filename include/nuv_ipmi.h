// IPMI access library of libzepredfish: the records of one request and the
// access interface through which a program sends IPMI requests to the
// management controller over the kernel's IPMI device.
#ifndef NUV_IPMI_H
#define NUV_IPMI_H

#include <cstdint>

#include "nuv_base.h"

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

// The IPMI access interface. It has no state of its own: every interface
// object of the process shares the per-thread sessions, the configuration
// file and the IPMI log. Each calling thread gets its own session with its
// own device handle, set up by its first Initialize or request.
//
// Results: 0 success; 1 (Initialize) none of the IPMI kernel modules could
// be loaded; 257 no request record, or the thread's session could not open
// the IPMI device; 320 the request could not be sent (Response[2] = 0x01),
// the reply did not fit (Response[2] = 0x10), or no matching reply arrived.
// A completion code other than 0 is not a failure: the caller reads it from
// Response[2].
class NUVIPMIInterfaceImpl {
public:
    NUVIPMIInterfaceImpl();
    // Ends every session of the process (closing their device handles) and
    // stops the IPMI log. No other thread may be inside a request meanwhile.
    virtual ~NUVIPMIInterfaceImpl();

    // Starts the IPMI log when the file "wexdebuglog" exists in the working
    // directory, makes sure the IPMI kernel modules are loaded (not on VMware
    // ESX or ESXi) and sets up the calling thread's session. A non-null
    // |configuration| becomes the default of sessions set up from now on.
    unsigned int Initialize(const _NUVIPMIConfiguration* configuration);
    // Names the configuration file (relative to the working directory; only
    // before it is first read), then Initialize(nullptr).
    unsigned int Initialize(NUVString fileName);
    // Runs one request on the calling thread's session.
    unsigned int IPMIRequest(_NUVIPMICommandData* request);
    // Ends the calling thread's session; always true.
    bool Release();
    void InitializeNUVLogger();
};

#endif  // NUV_IPMI_H
