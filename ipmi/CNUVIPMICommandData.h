// The library's view of one caller's request record.
#ifndef NUV_IPMI_CNUVIPMICOMMANDDATA_H
#define NUV_IPMI_CNUVIPMICOMMANDDATA_H

#include "nuv_ipmi.h"

// Wraps (does not own) a caller's _NUVIPMICommandData for one request.
// Building it zeroes the response area and, when a configuration is
// attached, that configuration's polling fields. The configuration accessors
// read and write the attached configuration; without one they read 0 and
// write nothing.
class CNUVIPMICommandData {
public:
    explicit CNUVIPMICommandData(_NUVIPMICommandData* data);
    virtual ~CNUVIPMICommandData();

    unsigned int GetPollInterval();
    void SetPollInterval(unsigned int value);
    unsigned int GetPollCount();
    void SetPollCount(unsigned int value);
    unsigned int GetRetryCount();
    void SetRetryCount(unsigned int value);
    unsigned int GetRetryInterval();
    void SetRetryInterval(unsigned int value);
    unsigned int GetPollingByte();
    unsigned char GetPollingStatus();
    void SetPollingByteStatus(unsigned int pollingByte, unsigned char pollingStatus);
    bool IsPollingRequired();

    // A length above 255 changes nothing; otherwise the length is set and,
    // when |data| is not null, that many bytes are copied.
    void SetRequestBufferData(unsigned char* data, unsigned int length);
    void SetResponseBufferData(unsigned char* data, unsigned int length);

    unsigned char* GetRequestBufferData();
    // Response byte at |offset|; null beyond the response area.
    unsigned char* GetResponseBufferData(unsigned int offset);
    unsigned int GetRequestBufferLength();
    unsigned int GetResponseBufferLength();
    void SetResponseBufferLength(unsigned int length);

    void SetConfigurationData(_NUVIPMIConfiguration* configuration);
    _NUVIPMIConfiguration* GetConfigurationData();

private:
    _NUVIPMICommandData* m_pCommandData;
};

#endif
