/*
 * Runs one thread's IPMI commands through a device processor and decides which retry settings each
 * command uses. Settings build up in layers: the handler's default first, then the shared XML
 * file's values or, without that file, the caller's configuration. ProcessCommand sets the session
 * up on demand, and Release puts it back into a state from which that can happen again.
 */
#include "NUVIPMISession.h"

#include <cstring>

#include "IPMICommandProcessorCreator.h"
#include "NUVIPMILockGuard.h"
#include "NUVIPMIResults.h"
#include "NUVIPMISessionHandler.h"

NUVIPMIXMLConfig NUVIPMISession::mIPMIXMLConfig(NUVString("NUVIPMIConfig.xml",
                                                          NUVString::NUV_ENCODING_UTF8));

namespace {

std::unique_ptr<_NUVIPMIConfiguration> ZeroedConfiguration()
{
    std::unique_ptr<_NUVIPMIConfiguration> configuration(new _NUVIPMIConfiguration);
    std::memset(configuration.get(), 0, sizeof(*configuration));
    return configuration;
}

}  // namespace

NUVIPMISession::NUVIPMISession()
    : m_bInitialized(false), m_bFromFile(false), m_pConfiguration(ZeroedConfiguration())
{
}

NUVIPMISession::~NUVIPMISession() {}

bool NUVIPMISession::Initialize(const _NUVIPMIConfiguration* configuration)
{
    // A second call changes nothing: a new |configuration| is ignored until Release.
    if (m_bInitialized) return true;
    // The processor stays local until the end, so a failure here leaves the session not set up and
    // the next command tries again.
    std::unique_ptr<IIPMICommandProcessor> processor(IPMICommandProcessorCreator::Create());
    if (!processor) return false;
    if (!m_pConfiguration) m_pConfiguration = ZeroedConfiguration();

    // Fetched before the guard below, because GetInstance may take the same lock.
    NUVIPMISessionHandler* handler = NUVIPMISessionHandler::GetInstance();
    bool fromFile = false;
    {
        // Sessions of several threads may be set up at once: the default is
        // read, and the shared file object first parsed, one at a time.
        NUVIPMILockGuard guard(NUVIPMISessionHandler::GetLockObject());
        const _NUVIPMIConfiguration* defaults = handler->GetApplicationDefaultConfiguration();
        // Only these four fields come from the default; PollingByte and PollingStatus are not
        // taken from it.
        m_pConfiguration->PollInterval = defaults->PollInterval;
        m_pConfiguration->PollCount = defaults->PollCount;
        m_pConfiguration->RetryCount = defaults->RetryCount;
        m_pConfiguration->RetryInterval = defaults->RetryInterval;
        fromFile = mIPMIXMLConfig.Initialize();
        if (fromFile) InitializeFromFile();
    }
    if (!fromFile) {
        m_bFromFile = false;
        if (configuration != nullptr) *m_pConfiguration = *configuration;
    }
    m_pProcessor = std::move(processor);
    m_bInitialized = true;
    return true;
}

bool NUVIPMISession::InitializeFromFile()
{
    struct Key {
        const char* name;
        uint32_t _NUVIPMIConfiguration::*field;
    };
    static const Key keys[] = {
        {"RetryCount", &_NUVIPMIConfiguration::RetryCount},
        {"PollingInterval", &_NUVIPMIConfiguration::PollInterval},
        {"PollingCount", &_NUVIPMIConfiguration::PollCount},
        {"RetryInterval", &_NUVIPMIConfiguration::RetryInterval},
    };
    if (!m_pConfiguration) m_pConfiguration = ZeroedConfiguration();
    for (const Key& key : keys) {
        // A key missing from the file keeps the default already copied. With the built-in defaults
        // and a file holding only RetryCount 3, the session gets RetryCount 3, PollInterval 60,
        // PollCount 5 and RetryInterval 50.
        int value = 0;
        if (mIPMIXMLConfig.GetConfigInt(NUVString(key.name, NUVString::NUV_ENCODING_UTF8), &value))
            (*m_pConfiguration).*key.field = static_cast<uint32_t>(value);
    }
    m_bFromFile = true;
    return true;
}

unsigned int NUVIPMISession::ProcessCommand(CNUVIPMICommandData& command)
{
    if (!m_bInitialized && !Initialize(nullptr)) return NUVIPMI_RESULT_NO_DEVICE;
    // A request's own settings count only when no file was read; otherwise the session's settings
    // replace them, and the session keeps ownership of that record.
    if (!m_bFromFile && command.GetConfigurationData() != nullptr)
        return m_pProcessor->ExecuteCommand(command);
    command.SetConfigurationData(m_pConfiguration.get());
    return m_pProcessor->ExecuteCommand(command);
}

bool NUVIPMISession::Release()
{
    // m_bFromFile is left as it is, because the next successful Initialize sets it either way
    // before a command reads it.
    m_pProcessor.reset();
    m_pConfiguration.reset();
    m_bInitialized = false;
    return true;
}

void NUVIPMISession::SetConfigurationFileName(NUVString fileName)
{
    // Shared by the sessions of every thread.
    NUVIPMILockGuard guard(NUVIPMISessionHandler::GetLockObject());
    mIPMIXMLConfig.SetConfigurationFileName(fileName);
}
