/*
 * Gives an exchange access to the caller's request record in place, so results land in the
 * caller's own struct. IPMIProcessor reads the request and retry settings from it, lets the driver
 * write the reply straight into the response area, then stores the reply length. With a null
 * record the getters give 0 or null and the setters do nothing.
 */
#include "CNUVIPMICommandData.h"

#include <cstring>

// The request bytes, both lengths and the retry settings stay as they are, so a record can be
// filled in before it is wrapped.
CNUVIPMICommandData::CNUVIPMICommandData(_NUVIPMICommandData* data) : m_pCommandData(data)
{
    if (m_pCommandData == nullptr) return;
    std::memset(m_pCommandData->Response, 0, sizeof(m_pCommandData->Response));
    if (m_pCommandData->Configuration != nullptr) {
        m_pCommandData->Configuration->PollingByte = 0;
        m_pCommandData->Configuration->PollingStatus = 0;
    }
}

CNUVIPMICommandData::~CNUVIPMICommandData() {}

namespace {

_NUVIPMIConfiguration* Attached(_NUVIPMICommandData* data)
{
    return data != nullptr ? data->Configuration : nullptr;
}

}  // namespace

unsigned int CNUVIPMICommandData::GetPollInterval()
{
    _NUVIPMIConfiguration* c = Attached(m_pCommandData);
    return c != nullptr ? c->PollInterval : 0;
}

void CNUVIPMICommandData::SetPollInterval(unsigned int value)
{
    if (_NUVIPMIConfiguration* c = Attached(m_pCommandData)) c->PollInterval = value;
}

unsigned int CNUVIPMICommandData::GetPollCount()
{
    _NUVIPMIConfiguration* c = Attached(m_pCommandData);
    return c != nullptr ? c->PollCount : 0;
}

void CNUVIPMICommandData::SetPollCount(unsigned int value)
{
    if (_NUVIPMIConfiguration* c = Attached(m_pCommandData)) c->PollCount = value;
}

// Bounds two loops in IPMIProcessor: the waits within one exchange and the runs of the exchange.
// With 3 there are up to three of each; with 0 the request is sent but no reply is awaited, and
// the exchange fails.
unsigned int CNUVIPMICommandData::GetRetryCount()
{
    _NUVIPMIConfiguration* c = Attached(m_pCommandData);
    return c != nullptr ? c->RetryCount : 0;
}

void CNUVIPMICommandData::SetRetryCount(unsigned int value)
{
    if (_NUVIPMIConfiguration* c = Attached(m_pCommandData)) c->RetryCount = value;
}

unsigned int CNUVIPMICommandData::GetRetryInterval()
{
    _NUVIPMIConfiguration* c = Attached(m_pCommandData);
    return c != nullptr ? c->RetryInterval : 0;
}

void CNUVIPMICommandData::SetRetryInterval(unsigned int value)
{
    if (_NUVIPMIConfiguration* c = Attached(m_pCommandData)) c->RetryInterval = value;
}

unsigned int CNUVIPMICommandData::GetPollingByte()
{
    _NUVIPMIConfiguration* c = Attached(m_pCommandData);
    return c != nullptr ? c->PollingByte : 0;
}

unsigned char CNUVIPMICommandData::GetPollingStatus()
{
    _NUVIPMIConfiguration* c = Attached(m_pCommandData);
    return c != nullptr ? c->PollingStatus : 0;
}

void CNUVIPMICommandData::SetPollingByteStatus(unsigned int pollingByte,
                                               unsigned char pollingStatus)
{
    if (_NUVIPMIConfiguration* c = Attached(m_pCommandData)) {
        c->PollingByte = pollingByte;
        c->PollingStatus = pollingStatus;
    }
}

// Only 0xFFFFFFFF gives false; the 0 set by the constructor, or read without a configuration,
// gives true.
bool CNUVIPMICommandData::IsPollingRequired()
{
    return GetPollingByte() < 0xFFFFFFFFu;
}

void CNUVIPMICommandData::SetRequestBufferData(unsigned char* data, unsigned int length)
{
    if (m_pCommandData == nullptr || length > sizeof(m_pCommandData->Request)) return;
    m_pCommandData->RequestLength = length;
    // memmove allows |data| to overlap the request area; a null |data| sets just the length, for
    // bytes already in place.
    if (data != nullptr) std::memmove(m_pCommandData->Request, data, length);
}

void CNUVIPMICommandData::SetResponseBufferData(unsigned char* data, unsigned int length)
{
    if (m_pCommandData == nullptr || length > sizeof(m_pCommandData->Response)) return;
    m_pCommandData->ResponseLength = length;
    if (data != nullptr) std::memmove(m_pCommandData->Response, data, length);
}

unsigned char* CNUVIPMICommandData::GetRequestBufferData()
{
    return m_pCommandData != nullptr ? m_pCommandData->Request : nullptr;
}

unsigned char* CNUVIPMICommandData::GetResponseBufferData(unsigned int offset)
{
    // The bound is the area's size, not ResponseLength, so the completion code at offset 2 can be
    // read whatever length is stored.
    if (m_pCommandData == nullptr || offset >= sizeof(m_pCommandData->Response)) return nullptr;
    return m_pCommandData->Response + offset;
}

unsigned int CNUVIPMICommandData::GetRequestBufferLength()
{
    return m_pCommandData != nullptr ? m_pCommandData->RequestLength : 0;
}

unsigned int CNUVIPMICommandData::GetResponseBufferLength()
{
    return m_pCommandData != nullptr ? m_pCommandData->ResponseLength : 0;
}

// For a reply already written through GetResponseBufferData: 10 bytes from the driver plus the 2
// leading ones give 12. The value is not checked against the area.
void CNUVIPMICommandData::SetResponseBufferLength(unsigned int length)
{
    if (m_pCommandData != nullptr) m_pCommandData->ResponseLength = length;
}

void CNUVIPMICommandData::SetConfigurationData(_NUVIPMIConfiguration* configuration)
{
    // Keeps the pointer only, so the configuration must outlive its use; its polling fields are
    // not cleared here.
    if (m_pCommandData != nullptr) m_pCommandData->Configuration = configuration;
}

_NUVIPMIConfiguration* CNUVIPMICommandData::GetConfigurationData()
{
    return m_pCommandData != nullptr ? m_pCommandData->Configuration : nullptr;
}
