// The software-update service object: one object for both controller kinds.
// Kind 1 (kMOTE): inventory ETag, multipart upload, OEM install action, job
// polling. Kind 2 (OpenBMC, the *JVB members): apply-time PATCH, raw-body
// push, task-monitor polling, task reads.
#ifndef ZEP_IMPL_REDFISH_SOFTWARE_UPDATE_H
#define ZEP_IMPL_REDFISH_SOFTWARE_UPDATE_H

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "ZEPCurlCommon.h"
#include "zep_redfish.h"
#include "zep_redfish_services.h"

class ZEPImplRedfishSoftwareUpdate : public IZEPRedfishSoftwareUpdate {
public:
    ZEPImplRedfishSoftwareUpdate(const ZEPRedfishConnection& connection,
                                 const std::string& inventoryURI, const std::string& installURI,
                                 const std::string& uploadURI);
    ~ZEPImplRedfishSoftwareUpdate() override;

    int InstallPackage(const char* path) override;
    int InstallPackage(const char* path, IZEPRedfishUpdateJobMessage** message) override;
    int WaitForkMOTEReset(bool host, int) override;
    int GetLockDownStatus(bool host, bool* locked) override;

    // ---- controller reset wait: 18 probes 20 s apart; 0 or 0xE00E ----
    int monitorRemotekMOTE(int);  // GET of the inventory URI
    int monitorHostkMOTE(int);    // the OEM IPMI channel's state query

    // ---- dispatch and kind-1 road ----
    int setBMCType();
    void waitTillQVReady();
    int getInventory(ZEPCurlCommon::HttpResponse* response);
    int getInventoryHeader(std::map<std::string, std::string>* headers);
    std::string getEtagFromInvHeader(const std::map<std::string, std::string>& headers);
    int uploadFileToServer(const char* path, ZEPCurlCommon::HttpResponse* response);
    std::string createPostFieldsForUpdate(std::stringstream& headers);
    int installFirmware(const std::string& body, ZEPCurlCommon::HttpResponse* response);
    std::string getJobIDLocationURI(const ZEPCurlCommon::HttpResponse& response);
    int getJobStatus(const std::string& jobURI);
    int parseJobStatus(const std::string& body, std::string& taskState, std::string& jobState,
                       std::string& taskStatus);
    int validatejobstatus(const std::string& taskState, const std::string& jobState,
                          const std::string& taskStatus);
    void localsleep(long seconds);

    // ---- kind-2 road ----
    int InstallPackageJVB(const char* path);
    int SetHttpPushApplyTime();
    std::string createHttpPushApplyTime();
    int uploadFileToServerJVB(const char* path, ZEPCurlCommon::HttpResponse* response);
    int getTaskMonitorStatusJVB(const std::string& monitorURI);
    int getJobStatusJVB(const std::string& monitorURI);
    int parseJobStatusJVB(const std::string& body, std::string& taskState, std::string& taskStatus);
    int validatejobstatusJVB(const std::string& taskState, const std::string& taskStatus);

    // Job and task polling bounds. Without an options record: 10 s and 180
    // reads. A poll interval of 0 or less is replaced by the 10 s default
    // (a pause is always made, so polling never spins), and the number of
    // reads is the maximum wait over the interval but at least one.
    int32_t jobPollIntervalSeconds() const;
    int32_t jobReadCount() const;

    ZEPImplRedfishSoftwareUpdate(const ZEPImplRedfishSoftwareUpdate&) = delete;
    ZEPImplRedfishSoftwareUpdate& operator=(const ZEPImplRedfishSoftwareUpdate&) = delete;

private:
    // The first step of both roads: 0 when |path| names a regular file that
    // this process can open for reading (an empty one included; the
    // controller judges its content), else the path is logged and the result
    // is 0xE00B, before any request. A null path is left to the road.
    static int checkPackageFile(const char* path);
    ZEPCurlCommon::ConnectionInfo connectionFor(const std::string& uri) const;
    // ASCII letters lower-cased, every other byte kept.
    static std::string lowerCased(std::string text);

    std::string m_strInventoryURI;
    std::string m_strInstallURI;
    std::string m_strUploadURI;
    ZEPRedfishSocketInfo m_socketInfo;
    ZEPRedfishAuthentication m_authentication;
    ZEPRedfishUpdateOptions* m_pOptions;
    int32_t m_iBMCType;
};

#endif
