// One thread's IPMI session: its own device handle, command processor and
// retry settings.
#ifndef NUV_IPMI_NUVIPMISESSION_H
#define NUV_IPMI_NUVIPMISESSION_H

#include <memory>

#include "CNUVIPMICommandData.h"
#include "IIPMICommandProcessor.h"
#include "NUVIPMIXMLConfig.h"
#include "nuv_base.h"

class NUVIPMISession {
public:
    NUVIPMISession();
    virtual ~NUVIPMISession();

    // Opens the device and takes the settings: the application default of
    // the session handler, then either the configuration file's values or,
    // without a file, |configuration| when given. True once set up.
    bool Initialize(const _NUVIPMIConfiguration* configuration);
    // Takes "RetryCount", "PollingInterval", "PollingCount" and
    // "RetryInterval" from the configuration file where present. Runs under
    // the session handler's lock when called by Initialize.
    bool InitializeFromFile();
    // Runs one request, setting the session up first when needed: 0, 257
    // (no device) or 320 (exchange failed).
    unsigned int ProcessCommand(CNUVIPMICommandData& command);
    // Closes the device handle and frees the settings; the session can be
    // set up again afterwards.
    bool Release();
    // Names the configuration file shared by all sessions.
    void SetConfigurationFileName(NUVString fileName);

    bool IsInitialized() const { return m_bInitialized; }
    bool IsFromFile() const { return m_bFromFile; }
    // The session's own settings (null after Release).
    _NUVIPMIConfiguration* GetConfiguration() { return m_pConfiguration.get(); }

    // The configuration file of the process, "NUVIPMIConfig.xml" unless
    // renamed.
    static NUVIPMIXMLConfig mIPMIXMLConfig;

private:
    std::unique_ptr<IIPMICommandProcessor> m_pProcessor;
    bool m_bInitialized;
    bool m_bFromFile;
    std::unique_ptr<_NUVIPMIConfiguration> m_pConfiguration;
};

#endif
