/*
 * Gives each thread its own IPMI session, keyed by thread id, and holds the default settings that
 * new sessions start from. One lock covers the creation of the handler, the session map and
 * changes to the defaults. GetSession returns a plain pointer while the map keeps ownership, so
 * the pointer ends with ReleaseSession on that thread, Cleanup or DestroyInstance.
 */
#include "NUVIPMISessionHandler.h"

#include <pthread.h>

#include "NUVIPMILockGuard.h"

std::atomic<NUVIPMISessionHandler*> NUVIPMISessionHandler::mIPMISessionHandlerInstance(nullptr);

NUVIPMISessionHandler::NUVIPMISessionHandler()
{
    m_defaultConfiguration.PollInterval = 60;
    m_defaultConfiguration.PollCount = 5;
    m_defaultConfiguration.RetryCount = 5;
    m_defaultConfiguration.RetryInterval = 50;
    m_defaultConfiguration.PollingByte = 0;
    m_defaultConfiguration.PollingStatus = 0;
}

NUVIPMISessionHandler::~NUVIPMISessionHandler()
{
    ReleaseAllSessions();
}

NUVLock* NUVIPMISessionHandler::GetLockObject()
{
    // Outlives every handler, and every thread that may still reach it
    // while the process ends.
    static NUVLock* sessionHandlerLock = new NUVLock();
    return sessionHandlerLock;
}

NUVIPMISessionHandler* NUVIPMISessionHandler::GetInstance()
{
    // Fast path without the lock: the acquire load pairs with the release store below, so a thread
    // that sees the pointer also sees the finished object.
    NUVIPMISessionHandler* instance = mIPMISessionHandlerInstance.load(std::memory_order_acquire);
    if (instance != nullptr) return instance;
    NUVIPMILockGuard guard(GetLockObject());
    // Read again under the lock, as another thread may have created the handler meanwhile; the
    // lock orders the accesses, so relaxed is enough.
    instance = mIPMISessionHandlerInstance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new NUVIPMISessionHandler();
        mIPMISessionHandlerInstance.store(instance, std::memory_order_release);
    }
    return instance;
}

void NUVIPMISessionHandler::DestroyInstance()
{
    NUVIPMILockGuard guard(GetLockObject());
    NUVIPMISessionHandler* instance = mIPMISessionHandlerInstance.load(std::memory_order_relaxed);
    if (instance == nullptr) return;
    // Cleared before the delete, so GetInstance stops handing out the old object; a later call
    // builds a new handler with the built-in defaults.
    mIPMISessionHandlerInstance.store(nullptr, std::memory_order_release);
    delete instance;
}

unsigned long long NUVIPMISessionHandler::GetSessionID()
{
    return static_cast<unsigned long long>(pthread_self());
}

NUVIPMISession* NUVIPMISessionHandler::GetSession()
{
    const unsigned long long id = GetSessionID();
    NUVIPMILockGuard guard(GetLockObject());
    // The index operator inserts an empty slot for a new thread. If the constructor throws, the
    // slot is removed again, because ReleaseAllSessions dereferences each entry it takes.
    std::unique_ptr<NUVIPMISession>& session = m_sessions[id];
    if (!session) {
        try {
            session.reset(new NUVIPMISession());
        } catch (...) {
            m_sessions.erase(id);
            throw;
        }
    }
    return session.get();
}

bool NUVIPMISessionHandler::ReleaseSession()
{
    const unsigned long long id = GetSessionID();
    NUVIPMILockGuard guard(GetLockObject());
    auto it = m_sessions.find(id);
    if (it != m_sessions.end()) {
        // The session leaves the map first and is destroyed at the end of this block, still under
        // the lock.
        std::unique_ptr<NUVIPMISession> session = std::move(it->second);
        m_sessions.erase(it);
        session->Release();
    }
    return true;
}

bool NUVIPMISessionHandler::Cleanup()
{
    NUVIPMILockGuard guard(GetLockObject());
    ReleaseAllSessions();
    return true;
}

void NUVIPMISessionHandler::ReleaseAllSessions()
{
    while (!m_sessions.empty()) {
        std::unique_ptr<NUVIPMISession> session = std::move(m_sessions.begin()->second);
        m_sessions.erase(m_sessions.begin());
        session->Release();
    }
}

void NUVIPMISessionHandler::SetApplicationDefaultConfiguration(
    const _NUVIPMIConfiguration* configuration)
{
    if (configuration == nullptr) return;
    NUVIPMILockGuard guard(GetLockObject());
    m_defaultConfiguration = *configuration;
}

_NUVIPMIConfiguration* NUVIPMISessionHandler::GetApplicationDefaultConfiguration()
{
    // Points at the live member, not a copy; NUVIPMISession::Initialize reads it while holding the
    // lock.
    return &m_defaultConfiguration;
}

size_t NUVIPMISessionHandler::GetSessionCount()
{
    NUVIPMILockGuard guard(GetLockObject());
    return m_sessions.size();
}
