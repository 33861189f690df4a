// Job message objects and the process-wide record of the last job message.
#include "ZEPRedfishUpdateJobMessage.h"

#include "ZEPMutexLock.h"

ZEPRedfishUpdateJobMessage zepredfishupdatejobmessage;
pthread_mutex_t ZEP_jobmessage_api_pthread_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {
// The message of the calling thread's current update, guarded by
// ZEP_jobmessage_api_pthread_mutex. It goes away with its thread, also when
// the thread ran the road alone and never had its message handed out.
ZEPRedfishUpdateJobMessage& ownMessage()
{
    static thread_local ZEPRedfishUpdateJobMessage message;
    return message;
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
    ownMessage() = ZEPRedfishUpdateJobMessage();
}

void ZEPRedfishUpdateJobMessage::Store(const std::string& message, const std::string& messageID)
{
    ZEPMutexLock lock(ZEP_jobmessage_api_pthread_mutex);
    zepredfishupdatejobmessage.m_strJobMessage = message;
    zepredfishupdatejobmessage.m_strJobMessageID = messageID;
    ownMessage() = ZEPRedfishUpdateJobMessage(message, messageID);
}

ZEPRedfishUpdateJobMessage ZEPRedfishUpdateJobMessage::CopyForCaller()
{
    ZEPMutexLock lock(ZEP_jobmessage_api_pthread_mutex);
    ZEPRedfishUpdateJobMessage& own = ownMessage();
    const ZEPRedfishUpdateJobMessage copy = own;
    own = ZEPRedfishUpdateJobMessage();
    return copy;
}
