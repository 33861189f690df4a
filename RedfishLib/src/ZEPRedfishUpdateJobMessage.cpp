// Job message objects and the process-wide record of the last job message.
#include "ZEPRedfishUpdateJobMessage.h"

#include "ZEPMutexLock.h"

ZEPRedfishUpdateJobMessage zepredfishupdatejobmessage;
pthread_mutex_t ZEP_jobmessage_api_pthread_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {
// The thread whose update took the record last; guarded by
// ZEP_jobmessage_api_pthread_mutex.
bool g_recordHasOwner = false;
pthread_t g_recordOwner;

bool ownedByCaller()
{
    return g_recordHasOwner && pthread_equal(g_recordOwner, pthread_self()) != 0;
}
}  // namespace

ZEPRedfishUpdateJobMessage::ZEPRedfishUpdateJobMessage(const std::string& message,
                                                       const std::string& messageID)
    : m_strJobMessage(message), m_strJobMessageID(messageID)
{
}

ZEPRedfishUpdateJobMessage::~ZEPRedfishUpdateJobMessage() {}

std::string ZEPRedfishUpdateJobMessage::GetJobMessage() const
{
    return m_strJobMessage;
}

std::string ZEPRedfishUpdateJobMessage::GetJobMessageID() const
{
    return m_strJobMessageID;
}

void ZEPRedfishUpdateJobMessage::BeginJob()
{
    ZEPMutexLock lock(ZEP_jobmessage_api_pthread_mutex);
    zepredfishupdatejobmessage.m_strJobMessage.clear();
    zepredfishupdatejobmessage.m_strJobMessageID.clear();
    g_recordOwner = pthread_self();
    g_recordHasOwner = true;
}

void ZEPRedfishUpdateJobMessage::Store(const std::string& message, const std::string& messageID)
{
    ZEPMutexLock lock(ZEP_jobmessage_api_pthread_mutex);
    zepredfishupdatejobmessage.m_strJobMessage = message;
    zepredfishupdatejobmessage.m_strJobMessageID = messageID;
    g_recordOwner = pthread_self();
    g_recordHasOwner = true;
}

ZEPRedfishUpdateJobMessage ZEPRedfishUpdateJobMessage::CopyForCaller()
{
    ZEPMutexLock lock(ZEP_jobmessage_api_pthread_mutex);
    if (!ownedByCaller()) return ZEPRedfishUpdateJobMessage();
    return ZEPRedfishUpdateJobMessage(zepredfishupdatejobmessage.m_strJobMessage,
                                      zepredfishupdatejobmessage.m_strJobMessageID);
}
