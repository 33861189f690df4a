// The job message of a kind-1 update and the process-wide record of the
// last one a job reported.
#ifndef ZEP_REDFISH_UPDATE_JOB_MESSAGE_H
#define ZEP_REDFISH_UPDATE_JOB_MESSAGE_H

#include <pthread.h>

#include <string>

#include "zep_redfish_services.h"

class ZEPRedfishUpdateJobMessage : public IZEPRedfishUpdateJobMessage {
public:
    ZEPRedfishUpdateJobMessage() = default;
    ZEPRedfishUpdateJobMessage(const std::string& message, const std::string& messageID);
    ZEPRedfishUpdateJobMessage(const ZEPRedfishUpdateJobMessage&) = default;
    ZEPRedfishUpdateJobMessage& operator=(const ZEPRedfishUpdateJobMessage&) = default;
    ~ZEPRedfishUpdateJobMessage() override;

    std::string GetJobMessage() const override;
    std::string GetJobMessageID() const override;

    // Operations on the process-wide record (zepredfishupdatejobmessage).
    // Every read and write of the record goes through them and holds
    // ZEP_jobmessage_api_pthread_mutex.
    //
    // BeginJob empties the record when a kind-1 update starts; Store puts in
    // the message a job answer reported; CopyForCaller hands out the message
    // of the calling thread's own update. An update runs wholly on its
    // caller's thread, one at a time per thread, and the record keeps, next
    // to the last message of any update, the last message of each thread's
    // current update: with several updates at once in the process each
    // caller still receives its own job's message and never another's.
    static void BeginJob();
    static void Store(const std::string& message, const std::string& messageID);
    static ZEPRedfishUpdateJobMessage CopyForCaller();

private:
    std::string m_strJobMessage;
    std::string m_strJobMessageID;
};

// The process-wide record of the last job message; empty at load.
extern ZEPRedfishUpdateJobMessage zepredfishupdatejobmessage;
// Guards zepredfishupdatejobmessage.
extern pthread_mutex_t ZEP_jobmessage_api_pthread_mutex;

#endif
