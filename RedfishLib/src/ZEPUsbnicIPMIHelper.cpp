// The controller's OEM IPMI channel.
//
// Every command is one cleared _NUVIPMICommandData: request byte 0 network
// function 0x30, byte 1 the OEM command, data from byte 2; the reply holds
// network function, command and completion code in bytes 0 to 2 and data
// from byte 3. Neither request nor reply bytes are ever logged: the token
// and the addresses travel in them.
//
// Every byte the controller sends is bounds-checked against the length of
// the reply actually received:
//  * a reply with completion code 0 that is too short to hold the bytes an
//    operation reads counts as a failed exchange (result 1, outputs
//    untouched), except for the lockdown byte, whose absence reads as "not
//    locked";
//  * GetNICIpAddr refuses an address length that the 255-byte reply cannot
//    hold (the text starts at reply byte 10, so above 245) with 0xC8
//    (request data length limit exceeded) and sends no read request;
//  * a token part takes the bytes its reply holds, at most the count asked
//    for, up to the first zero byte; a reply shorter than asked gives a
//    shorter part.
#include "ZEPUsbnicIPMIHelper.h"

#include <pthread.h>

#include <cstring>
#include <new>

#include "ZEPMutexLock.h"
#include "nuv_ipmi.h"

ZEPUsbnicIPMIHelper* ZEPUsbnicIPMIHelper::m_pself = nullptr;
int ZEPUsbnicIPMIHelper::OAUTH_REQUEST_LEN = 64;

namespace {

const unsigned char kOemNetFn = 0x30;
const unsigned char kCmdParameter = 0xCF;
const unsigned char kCmdBlock = 0xD6;
const unsigned char kCmdLockDown = 0xD0;
const unsigned char kCmdConnectedBMC = 0xA2;

const unsigned char kBlockNicAddress = 0x00;
const unsigned char kBlockToken = 0x06;

// Completion code the channel reports for an address length that cannot
// fit into one reply.
const unsigned int kCcLengthLimit = 0xC8;

// Reply bytes before the data of a block read: network function, command,
// completion code, then five bytes the controller echoes.
const unsigned int kBlockReplyHead = 8;

// Requester tag and value of the token request block.
const unsigned char kTokenRequesterTag[4] = {'Z', 'E', 'P', 'R'};
const unsigned short kTokenRequestValue = 0x0001;

// Completion code or failure of one exchange, with the reply's bytes.
struct Exchange {
    bool answered = false;    // a reply with a completion code arrived
    unsigned int result = 1;  // 1 failed exchange, otherwise the completion code
    _NUVIPMICommandData record;

    // Reply byte |index|, when the reply holds it.
    bool Has(unsigned int index) const
    {
        return index < record.ResponseLength && index < sizeof(record.Response);
    }
    unsigned char At(unsigned int index) const { return record.Response[index]; }
};

void Send(NUVIPMIInterfaceImpl* ipmi, unsigned char command, const unsigned char* data,
          unsigned int dataLength, unsigned int responseLength, Exchange& exchange)
{
    std::memset(&exchange.record, 0, sizeof(exchange.record));
    exchange.record.Request[0] = kOemNetFn;
    exchange.record.Request[1] = command;
    if (dataLength > 0) std::memcpy(exchange.record.Request + 2, data, dataLength);
    exchange.record.RequestLength = dataLength + 2;
    exchange.record.ResponseLength = responseLength;

    exchange.answered = false;
    exchange.result = 1;
    if (ipmi == nullptr || ipmi->IPMIRequest(&exchange.record) != 0) return;
    // A reply always holds network function, command and completion code.
    if (!exchange.Has(2)) return;
    exchange.answered = true;
    exchange.result = exchange.At(2);
}

void PutLE16(unsigned char* at, unsigned int value)
{
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// Wipes a record that carried the token.
void Wipe(Exchange& exchange)
{
    volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(&exchange.record);
    for (size_t i = 0; i < sizeof(exchange.record); ++i) p[i] = 0;
}

// One 0xCF parameter set of |value| (|valueLength| bytes).
unsigned int SetParameter(NUVIPMIInterfaceImpl* ipmi, unsigned int parameter,
                          const unsigned char* value, unsigned int valueLength)
{
    unsigned char data[6 + 16] = {};
    data[0] = 0x00;  // set
    data[1] = 0x00;
    PutLE16(data + 2, valueLength);
    PutLE16(data + 4, parameter);
    if (valueLength > 0) std::memcpy(data + 6, value, valueLength);
    Exchange exchange;
    Send(ipmi, kCmdParameter, data, 6 + valueLength, 8, exchange);
    return exchange.result;
}

// The first 16 bytes of |text|, zero-padded.
void AddressValue(const std::string& text, unsigned char (&value)[16])
{
    std::memset(value, 0, sizeof(value));
    std::memcpy(value, text.data(), text.size() < sizeof(value) ? text.size() : sizeof(value));
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

bool ZEPUsbnicIPMIHelper::Create()
{
    ZEPMutexLock lock(ZEP_ipmi_instance_api_pthread_mutex);
    if (m_pself != nullptr) return true;

    NUVIPMIInterfaceImpl* ipmi = new (std::nothrow) NUVIPMIInterfaceImpl();
    if (ipmi == nullptr) return false;
    if (ipmi->Initialize(static_cast<const _NUVIPMIConfiguration*>(nullptr)) != 0) {
        delete ipmi;
        return false;
    }
    ZEPUsbnicIPMIHelper* channel = new (std::nothrow) ZEPUsbnicIPMIHelper(ipmi);
    if (channel == nullptr) {
        delete ipmi;
        return false;
    }
    m_pself = channel;
    return true;
}

ZEPUsbnicIPMIHelper* ZEPUsbnicIPMIHelper::GetIf()
{
    return m_pself;
}

void ZEPUsbnicIPMIHelper::Delete()
{
    delete m_pself;
    m_pself = nullptr;
}

ZEPUsbnicIPMIHelper::ZEPUsbnicIPMIHelper(NUVIPMIInterfaceImpl* ipmi) : m_pIPMIInterface(ipmi) {}

ZEPUsbnicIPMIHelper::~ZEPUsbnicIPMIHelper()
{
    delete m_pIPMIInterface;
}

// ---------------------------------------------------------------------------
// USB network interface
// ---------------------------------------------------------------------------

unsigned int ZEPUsbnicIPMIHelper::GetNICStatus(bool* enabled)
{
    const unsigned char data[] = {0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
    Exchange exchange;
    Send(m_pIPMIInterface, kCmdParameter, data, sizeof(data), 12, exchange);
    unsigned int rc = exchange.result;
    if (rc == 0) {
        if (!exchange.Has(10)) {
            rc = 1;
        } else if (enabled != nullptr) {
            const unsigned char state = exchange.At(10);
            *enabled = state != 0x00 && state != 0x40 && state != 0xFF;
        }
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "GetNICStatus Ret value = %d", rc);
    return rc;
}

unsigned int ZEPUsbnicIPMIHelper::GetNICIpAddrLength(int* length)
{
    const unsigned char data[] = {0x01, kBlockNicAddress, 0x01, 0x00, 0x00, 0x00};
    Exchange exchange;
    Send(m_pIPMIInterface, kCmdBlock, data, sizeof(data), 9, exchange);
    unsigned int rc = exchange.result;
    if (rc == 0 && !exchange.Has(8)) rc = 1;
    if (length != nullptr) *length = rc == 0 ? exchange.At(7) * 256 + exchange.At(8) : 0;
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "GetNICIpAddrLength Ret value = %d", rc);
    return rc;
}

unsigned int ZEPUsbnicIPMIHelper::GetNICIpAddr(std::string* address)
{
    int length = 0;
    unsigned int rc = GetNICIpAddrLength(&length);
    if (rc == 0) {
        const unsigned int replyLength = static_cast<unsigned int>(length) + 9;
        // The text starts at reply byte 10, so one reply holds at most
        // 255 - 10 characters.
        if (length < 0 || static_cast<unsigned int>(length) + 10 > NUVIPMI_MAX_BUFFER_LENGTH) {
            rc = kCcLengthLimit;
        } else {
            unsigned char data[6] = {0x01, kBlockNicAddress};
            PutLE16(data + 2, static_cast<unsigned int>(length));
            PutLE16(data + 4, 0);
            Exchange exchange;
            Send(m_pIPMIInterface, kCmdBlock, data, sizeof(data), replyLength, exchange);
            rc = exchange.result;
            if (rc == 0 && address != nullptr) {
                std::string text;
                for (unsigned int i = 10; i < 10 + static_cast<unsigned int>(length) &&
                                          exchange.Has(i) && exchange.At(i) != 0;
                     ++i)
                    text.push_back(static_cast<char>(exchange.At(i)));
                *address = text;
            }
        }
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "GetNICIpAddr Ret value = %d", rc);
    return rc;
}

unsigned int ZEPUsbnicIPMIHelper::SetIPandPTMode(bool on)
{
    // Parameter 0, the interface state: 2A 00 00, then the switch byte.
    const unsigned char value[4] = {0x2A, 0x00, 0x00, static_cast<unsigned char>(on ? 0x15 : 0x00)};
    const unsigned int rc = SetParameter(m_pIPMIInterface, 0x00, value, sizeof(value));
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "SetIPandPTMode Ret value = %d", rc);
    return rc;
}

unsigned int ZEPUsbnicIPMIHelper::SetKmoteIPAddr(std::string address)
{
    unsigned char value[16];
    AddressValue(address, value);
    const unsigned int rc =
        SetParameter(m_pIPMIInterface, address.empty() ? 0x10 : 0x04, value, sizeof(value));
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "SetKmoteIPAddr Ret value = %d", rc);
    return rc;
}

unsigned int ZEPUsbnicIPMIHelper::SetHostIPAddr(std::string address)
{
    unsigned char value[16];
    AddressValue(address, value);
    const unsigned int rc = SetParameter(m_pIPMIInterface, 0x14, value, sizeof(value));
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "SetHostIPAddr Ret value = %d", rc);
    return rc;
}

unsigned int ZEPUsbnicIPMIHelper::SetIPSubnetAddr()
{
    const unsigned char value[4] = {};
    const unsigned int rc = SetParameter(m_pIPMIInterface, 0x24, value, sizeof(value));
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "SetIPSubnetAddr Ret value = %d", rc);
    return rc;
}

unsigned int ZEPUsbnicIPMIHelper::SetVLANId()
{
    const unsigned char value[2] = {};
    const unsigned int rc = SetParameter(m_pIPMIInterface, 0x28, value, sizeof(value));
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "SetVLANId Ret value = %d", rc);
    return rc;
}

// ---------------------------------------------------------------------------
// Access token
// ---------------------------------------------------------------------------

unsigned int ZEPUsbnicIPMIHelper::GetOAuthTokenLength(unsigned short* length)
{
    const unsigned char data[] = {0x01, kBlockToken, 0x02, 0x00, 0x00, 0x00};
    Exchange exchange;
    Send(m_pIPMIInterface, kCmdBlock, data, sizeof(data), 10, exchange);
    unsigned int rc = exchange.result;
    if (rc == 0 && !exchange.Has(9)) rc = 1;
    if (rc == 0) {
        const unsigned int total = exchange.At(8) + exchange.At(9) * 256u;
        if (total > 2) {
            if (length != nullptr) *length = static_cast<unsigned short>(total - 2);
            API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Payload Len = %d",
                                    static_cast<int>(total - 2));
        } else {
            if (length != nullptr) *length = 0;
            rc = 1;
            API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Payload Len = %d",
                                    static_cast<int>(total));
        }
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "GetOAuthTokenLength Ret Value = %d", rc);
    return rc;
}

std::string ZEPUsbnicIPMIHelper::getOAuthPart(unsigned short offset, unsigned short count)
{
    std::string part;
    // The reply carries kBlockReplyHead bytes before the part; a larger part
    // than one reply holds is never asked for.
    if (count == 0 || count > NUVIPMI_MAX_BUFFER_LENGTH - kBlockReplyHead) return part;
    unsigned char data[6] = {0x01, kBlockToken};
    PutLE16(data + 2, count);
    PutLE16(data + 4, offset);
    Exchange exchange;
    Send(m_pIPMIInterface, kCmdBlock, data, sizeof(data), count + kBlockReplyHead, exchange);
    // The bytes the reply holds, at most count, up to the first zero byte.
    if (exchange.result == 0) {
        for (unsigned int i = kBlockReplyHead;
             i < kBlockReplyHead + count && exchange.Has(i) && exchange.At(i) != 0; ++i)
            part.push_back(static_cast<char>(exchange.At(i)));
    }
    Wipe(exchange);
    return part;
}

unsigned int ZEPUsbnicIPMIHelper::setDataForOAuth()
{
    unsigned char data[6 + 8] = {0x00, kBlockToken, 0x08, 0x00, 0x00, 0x00};
    PutLE16(data + 6, 8);
    std::memcpy(data + 8, kTokenRequesterTag, sizeof(kTokenRequesterTag));
    PutLE16(data + 12, kTokenRequestValue);
    Exchange exchange;
    Send(m_pIPMIInterface, kCmdBlock, data, sizeof(data), 8, exchange);
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "SetDataForOAuth Ret Value = %d", exchange.result);
    return exchange.result;
}

std::string ZEPUsbnicIPMIHelper::GetOAuthToken()
{
    std::string token;
    unsigned int rc = 0;
    const unsigned int partMax =
        OAUTH_REQUEST_LEN > 0 ? static_cast<unsigned int>(OAUTH_REQUEST_LEN) : 1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        rc = setDataForOAuth();
        if (rc != 0) continue;
        unsigned short length = 0;
        rc = GetOAuthTokenLength(&length);
        if (rc != 0) continue;

        token.clear();
        unsigned int offset = 2;
        unsigned int remaining = length;
        bool complete = true;
        while (remaining != 0) {
            const unsigned int count = remaining < partMax ? remaining : partMax;
            std::string part = getOAuthPart(static_cast<unsigned short>(offset),
                                            static_cast<unsigned short>(count));
            if (part.empty()) {
                token.clear();
                rc = 1;
                complete = false;
                break;
            }
            token += part;
            remaining -= count;
            offset += count;
        }
        if (complete) break;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "GetOAuthToken Ret Value = %d", rc);
    return token;
}

// ---------------------------------------------------------------------------
// Lockdown state, controller kind and presence
// ---------------------------------------------------------------------------

unsigned int ZEPUsbnicIPMIHelper::GetLockDownStatus(bool* locked)
{
    const unsigned char data[] = {0x01, 0x29, 0x08, 0x00, 0x00, 0x00};
    Exchange exchange;
    Send(m_pIPMIInterface, kCmdLockDown, data, sizeof(data), 32, exchange);
    if (!exchange.answered) return 1;  // the exchange itself failed
    const unsigned int rc = exchange.result;
    if (locked != nullptr) {
        if (rc != 0)
            *locked = false;
        else if (exchange.Has(10))
            *locked = exchange.At(10) != 0;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "GetLockDownStatus Ret Value = %d", rc);
    return rc;
}

unsigned int ZEPUsbnicIPMIHelper::GetConnectedBMC(ZEP_BMC_TYPES& kind)
{
    const unsigned char data[] = {0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
    Exchange exchange;
    Send(m_pIPMIInterface, kCmdConnectedBMC, data, sizeof(data), 32, exchange);
    if (!exchange.answered) return 1;  // the exchange itself failed
    if (exchange.result == ZEP_IPMI_CC_INVALID_COMMAND) {
        kind = ZEP_BMC_OPENBMC;
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Connected to OpenBMC.");
    } else {
        kind = ZEP_BMC_KMOTE;
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Connected to kMOTE.");
    }
    return 0;
}

bool ZEPUsbnicIPMIHelper::kMOTEAvailable()
{
    bool enabled = false;
    const unsigned int rc = GetNICStatus(&enabled);
    return rc != 0xFF && rc != 0xC0 && rc != 0xCE;
}
