// Platform layer of libzepredfish: the process-wide debug log, the platform
// facade and its Linux implementation.
#ifndef ZEP_PLATFORM_H
#define ZEP_PLATFORM_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Name of the marker file ("wexdebuglog") whose presence in the working
// directory turns the IPMI library's own log on.
extern std::string strEnableLogFileName;
// "baseutils.log"; kept for callers, nothing in the library reads it.
extern std::string strBaseUtilsLogFileName;

// Text debug log of the library. One instance per process; it stays closed
// (and drops every line) until the first Initialize whose file opens.
class CLogger {
public:
    static CLogger* GetInstance();

    // Opens (and truncates) the log at |path| unless it is already open.
    // Returns true only when the log was open before the call.
    bool Initialize(const std::string& path);

    void log(const char* file, unsigned int line, const std::string& message);
    // Writes the stream's text, then empties the stream (only when written).
    void log(const char* file, unsigned int line, std::ostringstream& message);

    std::string getFileName(const std::string& path);

    CLogger();
    ~CLogger();

    static CLogger* m_ptrInstance;

private:
    std::string m_fileName;
    std::ofstream m_stream;
    bool m_initialized;
};

// The operating-system services the library needs, in a fixed slot order.
class IPlatformImpl {
public:
    virtual bool isMERVInstalled() = 0;
    virtual int InstallMerv() = 0;
    virtual int UninstallMerv() = 0;
    virtual void* LoadLibrary(const std::string& name) = 0;
    virtual void FreeLibrary(void* handle) = 0;
    virtual void* GetProcAddress(void* handle, const std::string& name) = 0;
    virtual int ExecuteCmd(const std::string& command, bool flag, const long& value) = 0;
    virtual int ExecuteCmdNoWait(const std::string& command, bool flag, const long& value) = 0;
    virtual void Sleep(int seconds) = 0;
    virtual std::string getCurrentDirectory() = 0;
    virtual std::string getCurrentProcessDirectory() = 0;
    virtual bool setCurrentDirectory(const std::string& directory) = 0;
    virtual std::vector<std::string> GetFileList(std::string& directory) = 0;
    virtual std::vector<std::string> GetFileListName(std::string& directory) = 0;
    virtual bool IsFileExits(const std::string& name) = 0;
    virtual bool IsFileExistsAbs(const std::string& path) = 0;
    virtual void* LoadMervLibrary(const std::string& name) = 0;
    virtual bool isUSBblocklisted() = 0;
    virtual void unloadUSB() = 0;
    virtual void* LoadLibrarywithoutCustomization(const std::string& name) = 0;
};

class CLinuxImpl : public IPlatformImpl {
public:
    bool isMERVInstalled() override;
    int InstallMerv() override;
    int UninstallMerv() override;
    void* LoadLibrary(const std::string& name) override;
    void FreeLibrary(void* handle) override;
    void* GetProcAddress(void* handle, const std::string& name) override;
    int ExecuteCmd(const std::string& command, bool flag, const long& value) override;
    int ExecuteCmdNoWait(const std::string& command, bool flag, const long& value) override;
    void Sleep(int seconds) override;
    std::string getCurrentDirectory() override;
    std::string getCurrentProcessDirectory() override;
    bool setCurrentDirectory(const std::string& directory) override;
    std::vector<std::string> GetFileList(std::string& directory) override;
    std::vector<std::string> GetFileListName(std::string& directory) override;
    bool IsFileExits(const std::string& name) override;
    bool IsFileExistsAbs(const std::string& path) override;
    void* LoadMervLibrary(const std::string& name) override;
    bool isUSBblocklisted() override;
    void unloadUSB() override;
    void* LoadLibrarywithoutCustomization(const std::string& name) override;

    bool isPLOVMERVInstalled();
    bool isESXiSystem();
    bool isESXSystem();
    bool isUSBStorageStaticallyLinked();

    static int nMERVInstallRefCount;
    static bool bMERVAlreadyInstalled;
    static bool bUSBBlocklistCheckDone;
    static bool bUSBDriverNotLoaded;
    static bool bUSBDriverLoadedByWEX;
};

// All-static door to the platform implementation.
class CPlatformLayer {
public:
    CPlatformLayer() {}
    ~CPlatformLayer() {}

    static IPlatformImpl* GetPlatform();

    static bool isMERVInstalled();
    static int InstallMerv();
    static int UninstallMerv();
    static void* Load_Library(const std::string& name);
    static void* Load_Library_without_Customization(const std::string& name);
    static void FreeLibrary(void* handle);
    static void* GetProcAddress(void* handle, const std::string& name);
    static int ExecuteCmd(const std::string& command, bool flag, const long& value);
    static int ExecuteCmdNoWait(const std::string& command, bool flag, const long& value);
    static void Sleep(int seconds);
    static std::string getCurrentDirectory();
    static std::string getCurrentProcessDirectory();
    static bool setCurrentDirectory(const std::string& directory);
    static std::vector<std::string> GetFileList(std::string& directory);
    static std::vector<std::string> GetFileListName(std::string& directory);
    static bool IsFileExits(const std::string& name);
    static bool IsFileExistsAbs(const std::string& path);
    static void* LoadMervLibrary(const std::string& name);
    static bool isUSBblocklisted();
    static void unloadUSB();
    static bool CreateEmptyWEXDebuLogFile();

    static IPlatformImpl* m_pPlatformImpl;
};

#endif  // ZEP_PLATFORM_H
