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
    ~ZEPRedfishUpdateJobMessage() override;

    std::string GetJobMessage() const override;
    std::string GetJobMessageID() const override;

    // Operations on the process-wide record (zepredfishupdatejobmessage).
    // Every read and write of the record goes through them and holds
    // ZEP_jobmessage_api_pthread_mutex.
    //
    // The record remembers which thread took it last: BeginJob empties it
    // for the calling thread's update, Store replaces both texts and marks
    // them as the calling thread's, and CopyForCaller hands out the texts
    // only while they are still the calling thread's. An update runs wholly
    // on its caller's thread, one at a time per thread, so a caller never
    // receives another update's message; when another thread's update has
    // taken the record since, the caller receives empty texts.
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
