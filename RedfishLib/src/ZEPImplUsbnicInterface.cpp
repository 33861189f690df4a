// The USB network interface object: its factory, the controller-side
// operations that every host shares (state query, address read, the
// state-setting sequence, enabling with a check), Disable, IsEnabled, the
// frame of Enable that hands the host side to the Linux or the ESXi
// channel, and the host-side interface name chooser.
#include "ZEPImplUsbnicInterface.h"

#include <new>

#include "ZEPFactorySupport.h"
#include "ZEPSleep.h"
#include "ZEPUsbnicIPMIHelper.h"

namespace {

// The pause after a successful switch-off.
constexpr unsigned int kDisablePauseSeconds = 10;

// GetInstance counts its calls, and IsESXiKernel runs uname only while that count is 1; later
// calls get the stored answer. If the singleton cannot be allocated, the host counts as not ESXi
// and Enable takes the Linux channel.
bool IsESXiHost()
{
    ZEPSingletonQueryHostOS* host = ZEPSingletonQueryHostOS::GetInstance();
    return host != nullptr && host->IsESXiKernel();
}

}  // namespace

int API_ZEP_REDFISH::CreateUsbnicInterface(IZEPUsbnicInterface** out)
{
    ZEPFactoryScope scope("CreateUsbnicInterface");
    int rc = scope.CheckCall(out);
    // The channel has to exist before the object is built, because the constructor stores the
    // pointer that GetIf returns. Create returns true at once when an earlier call already made
    // the channel.
    if (rc == ZEP_SUCCESS && !ZEPUsbnicIPMIHelper::Create()) rc = ZEP_ERR_IPMI_UNAVAILABLE;
    if (rc == ZEP_SUCCESS) {
        ZEPImplUsbnicInterface* usbnic =
            new (std::nothrow) ZEPImplUsbnicInterface(ZEPUsbnicIPMIHelper::GetIf());
        if (usbnic == nullptr)
            rc = ZEP_ERR_NO_MEMORY;
        else
            *out = usbnic;
    }
    return scope.Result(__FILE__, __LINE__, rc);
}

ZEPImplUsbnicInterface::ZEPImplUsbnicInterface(ZEPUsbnicIPMIHelper* helper)
    : m_pIPMIHelper(helper), m_bEnabledHere(false), m_iInterfaceIndex(0), m_bmcType(ZEP_BMC_OPENBMC)
{
}

ZEPImplUsbnicInterface::~ZEPImplUsbnicInterface() {}

int ZEPImplUsbnicInterface::Enable(std::string* address)
{
    if (address == nullptr) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "NULL ! Invalid Input");
        return ZEP_ERR_GENERIC;
    }

    bool state = false;
    int rc;
    if (IsESXiHost()) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Found ESXi Kernel");
        rc = enableUsbnicESXi(&state);
    } else {
        rc = enableUsbnic(&state);
    }

    if (rc != 0) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__,
                                "Error encountered while enabling interface!! Error Code = 0x%02x",
                                rc);
        return rc;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Interface Enabled successfully!!");
    // The result is now that of the address read: if it fails, Enable returns an error although
    // the interface was reported as enabled, and *address stays unchanged.
    return getIPAddr(address);
}

int ZEPImplUsbnicInterface::Disable()
{
    // An interface that this object did not switch on is left alone.
    if (!m_bEnabledHere) return 0;
    if (setUsbnicState(false) != 0) return ZEP_ERR_USBNIC;
    // Blocks the caller for the full 10 s, even when signals arrive. The two returns above skip
    // the pause.
    ZEPSleepSeconds(kDisablePauseSeconds);
    return 0;
}

// Folds every nonzero code of the controller query into ZEP_ERR_USBNIC, whereas isEnabled passes
// the raw code on. On failure *enabled keeps its old value.
int ZEPImplUsbnicInterface::IsEnabled(bool* enabled)
{
    if (enabled == nullptr) return ZEP_ERR_INVALID_ARG;
    return isEnabled(enabled) != 0 ? ZEP_ERR_USBNIC : 0;
}

int ZEPImplUsbnicInterface::isEnabled(bool* enabled)
{
    // Without a channel the result is 1, the same value the helper uses for a failed exchange.
    if (m_pIPMIHelper == nullptr) return 1;
    return static_cast<int>(m_pIPMIHelper->GetNICStatus(enabled));
}

int ZEPImplUsbnicInterface::getIPAddr(std::string* address)
{
    if (m_pIPMIHelper == nullptr) return 1;
    std::string text;
    const int rc = static_cast<int>(m_pIPMIHelper->GetNICIpAddr(&text));
    if (rc != 0) return rc;
    // The controller may follow its address with "#" and further fields.
    const std::string::size_type mark = text.find('#');
    // A text such as "a#b#c" is cut to "a"; one without the mark is kept whole.
    if (mark != std::string::npos) text.erase(mark);
    if (address != nullptr) *address = text;
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "USB-NIC IP Addr = %s", text.c_str());
    return 0;
}

// Sends the same five settings for on and off; only the mode differs. The first four stop the
// sequence at the first failure with 1, and settings already sent are not rolled back. The VLAN
// result is kept, because its meaning depends on the direction.
int ZEPImplUsbnicInterface::setUsbnicState(bool on)
{
    if (m_pIPMIHelper == nullptr) return 1;
    bool state = false;
    std::string address;

    if (m_pIPMIHelper->SetIPandPTMode(on) != 0) return 1;
    if (m_pIPMIHelper->SetKmoteIPAddr(std::string()) != 0) return 1;
    if (m_pIPMIHelper->SetHostIPAddr(std::string()) != 0) return 1;
    if (m_pIPMIHelper->SetIPSubnetAddr() != 0) return 1;
    const unsigned int vlan = m_pIPMIHelper->SetVLANId();

    if (!on) {
        // m_bEnabledHere stays set on this failure, so a later Disable tries the switch-off again.
        if (vlan != 0) return 1;
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Disbled USBNIC successfully");
        m_bEnabledHere = false;
        return 0;
    }

    if (vlan != 0) {
        // Tolerated when the interface is up with an address nevertheless.
        int rc = isEnabled(&state);
        if (rc != 0) return rc;
        rc = getIPAddr(&address);
        if (rc != 0) return rc;
        if (!state || address.empty()) return 0;
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Enabled USBNIC successfully");
    // Disable acts only when this flag is set. An interface that localEnable finds already on
    // never gets here, so Disable does not switch it off.
    m_bEnabledHere = true;
    return 0;
}

// Asks for the state first and sends settings only when the interface is off, so repeated calls,
// such as the ESXi retry loop, do not reconfigure a running interface.
int ZEPImplUsbnicInterface::localEnable(bool* enabled)
{
    bool state = false;
    int rc = isEnabled(&state);
    if (rc != 0) {
        if (enabled != nullptr) *enabled = false;
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "USBNIC Enable status = %d, ret = %d",
                                state ? 1 : 0, rc);
        return rc;
    }
    if (state) {
        if (enabled != nullptr) *enabled = true;
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "USBNIC Enable status = %d, ret = %d", 1, 0);
        return 0;
    }

    rc = setUsbnicState(true);
    // Reads the state back rather than inferring it from the accepted settings. The result can be
    // 0 with *enabled false, so callers need both values. If the settings failed, state still
    // holds false from the first query.
    if (rc == 0) rc = isEnabled(&state);
    if (enabled != nullptr) *enabled = state;
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "USBNIC Enable status = %d, ret = %d",
                            state ? 1 : 0, rc);
    return rc;
}

ZEPInterfaceNameFactory::ZEPInterfaceNameFactory() : m_name("kmote")
{
    if (IsESXiHost()) {
        API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Found ESXi Kernel");
        m_name = "vmk1";
    }
    API_ZEP_REDFISH::dbgLog(__FILE__, __LINE__, "Interface name assigned as %s", m_name.c_str());
}

// The name was fixed at construction, so this only copies it and returns 0.
int ZEPInterfaceNameFactory::GetInterfaceName(std::string& name)
{
    name = m_name;
    return 0;
}
