// Job message objects and the process-wide record of the last job message.
#include "ZEPRedfishUpdateJobMessage.h"

#include <map>
#include <thread>

#include "ZEPMutexLock.h"

// Keeps job messages in two places: this process-wide record and a map with one entry per thread.
// BeginJob empties the record and resets the calling thread's entry, Store overwrites both, and
// CopyForCaller reads only the map. These three hold the mutex throughout, while the getters take
// no lock.
ZEPRedfishUpdateJobMessage zepredfishupdatejobmessage;
pthread_mutex_t ZEP_jobmessage_api_pthread_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {
// The message of each thread's current update, guarded by
// ZEP_jobmessage_api_pthread_mutex. A thread's entry lives from the start of
// its update until the message is handed out.
std::map<std::thread::id, ZEPRedfishUpdateJobMessage>& ownMessages()
{
    // Built on first use. The returned reference may be used only while the mutex is held.
    static std::map<std::thread::id, ZEPRedfishUpdateJobMessage> messages;
    return messages;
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
    // Without this reset, an update that stores no message would hand out one left by the thread's
    // previous update.
    ownMessages()[std::this_thread::get_id()] = ZEPRedfishUpdateJobMessage();
}

void ZEPRedfishUpdateJobMessage::Store(const std::string& message, const std::string& messageID)
{
    ZEPMutexLock lock(ZEP_jobmessage_api_pthread_mutex);
    zepredfishupdatejobmessage.m_strJobMessage = message;
    zepredfishupdatejobmessage.m_strJobMessageID = messageID;
    ownMessages()[std::this_thread::get_id()] = ZEPRedfishUpdateJobMessage(message, messageID);
}

ZEPRedfishUpdateJobMessage ZEPRedfishUpdateJobMessage::CopyForCaller()
{
    ZEPMutexLock lock(ZEP_jobmessage_api_pthread_mutex);
    std::map<std::thread::id, ZEPRedfishUpdateJobMessage>& messages = ownMessages();
    std::map<std::thread::id, ZEPRedfishUpdateJobMessage>::iterator own =
        messages.find(std::this_thread::get_id());
    if (own == messages.end()) return ZEPRedfishUpdateJobMessage();
    const ZEPRedfishUpdateJobMessage copy = own->second;
    // Removing the entry makes a second call return an empty message and keeps finished threads
    // from filling the map. The copy has to come first, since erase destroys the element.
    messages.erase(own);
    return copy;
}
