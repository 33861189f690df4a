// The all-static platform facade: each operation forwards to the one
// platform implementation.
#include "zep_platform.h"

#include <mutex>

IPlatformImpl* CPlatformLayer::m_pPlatformImpl = nullptr;

// The forwarding functions go through this call instead of reading m_pPlatformImpl, which stays
// null until the first call has built the implementation. Code that reads the member directly has
// to make sure that has happened.
IPlatformImpl* CPlatformLayer::GetPlatform()
{
    static std::once_flag once;
    // Simultaneous first calls from several threads build one CLinuxImpl; the losers wait until
    // the pointer is stored.
    std::call_once(once, [] { m_pPlatformImpl = new CLinuxImpl(); });
    return m_pPlatformImpl;
}

bool CPlatformLayer::isMERVInstalled() { return GetPlatform()->isMERVInstalled(); }
int CPlatformLayer::InstallMerv() { return GetPlatform()->InstallMerv(); }
int CPlatformLayer::UninstallMerv() { return GetPlatform()->UninstallMerv(); }

void* CPlatformLayer::Load_Library(const std::string& name)
{
    return GetPlatform()->LoadLibrary(name);
}

void* CPlatformLayer::Load_Library_without_Customization(const std::string& name)
{
    return GetPlatform()->LoadLibrarywithoutCustomization(name);
}

void CPlatformLayer::FreeLibrary(void* handle) { GetPlatform()->FreeLibrary(handle); }

void* CPlatformLayer::GetProcAddress(void* handle, const std::string& name)
{
    return GetPlatform()->GetProcAddress(handle, name);
}

int CPlatformLayer::ExecuteCmd(const std::string& command, bool flag, const long& value)
{
    return GetPlatform()->ExecuteCmd(command, flag, value);
}

int CPlatformLayer::ExecuteCmdNoWait(const std::string& command, bool flag, const long& value)
{
    return GetPlatform()->ExecuteCmdNoWait(command, flag, value);
}

void CPlatformLayer::Sleep(int seconds) { GetPlatform()->Sleep(seconds); }
std::string CPlatformLayer::getCurrentDirectory() { return GetPlatform()->getCurrentDirectory(); }

std::string CPlatformLayer::getCurrentProcessDirectory()
{
    return GetPlatform()->getCurrentProcessDirectory();
}

bool CPlatformLayer::setCurrentDirectory(const std::string& directory)
{
    return GetPlatform()->setCurrentDirectory(directory);
}

// The reference is not const and is handed straight on, so the implementation is able to change
// the caller's string, and a temporary cannot be passed.
std::vector<std::string> CPlatformLayer::GetFileList(std::string& directory)
{
    return GetPlatform()->GetFileList(directory);
}

std::vector<std::string> CPlatformLayer::GetFileListName(std::string& directory)
{
    return GetPlatform()->GetFileListName(directory);
}

bool CPlatformLayer::IsFileExits(const std::string& name) { return GetPlatform()->IsFileExits(name); }

bool CPlatformLayer::IsFileExistsAbs(const std::string& path)
{
    return GetPlatform()->IsFileExistsAbs(path);
}

void* CPlatformLayer::LoadMervLibrary(const std::string& name)
{
    return GetPlatform()->LoadMervLibrary(name);
}

bool CPlatformLayer::isUSBblocklisted() { return GetPlatform()->isUSBblocklisted(); }
void CPlatformLayer::unloadUSB() { GetPlatform()->unloadUSB(); }

// Unlike its neighbours this does not use the platform implementation. The name is relative, so
// the file lands in whatever directory is current at the time of the call, and an earlier
// setCurrentDirectory decides where that is.
bool CPlatformLayer::CreateEmptyWEXDebuLogFile()
{
    // Opening for output alone creates the file or cuts an existing one to zero length, so the
    // result is empty in both cases.
    std::ofstream marker(strEnableLogFileName, std::ios::out);
    if (!marker.is_open())
        return false;
    marker.close();
    return true;
}
