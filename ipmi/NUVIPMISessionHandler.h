// The process-wide map from threads to their IPMI sessions.
#ifndef NUV_IPMI_NUVIPMISESSIONHANDLER_H
#define NUV_IPMI_NUVIPMISESSIONHANDLER_H

#include <atomic>
#include <map>
#include <memory>

#include "NUVIPMISession.h"
#include "nuv_base.h"

// Threads are told apart by their pthread_self value. The handler's lock
// guards the map (and the creation of the handler); it is never held while
// a request is exchanged. A session is used only by its own thread.
class NUVIPMISessionHandler {
public:
    NUVIPMISessionHandler();
    ~NUVIPMISessionHandler();
    NUVIPMISessionHandler(const NUVIPMISessionHandler&) = delete;
    NUVIPMISessionHandler& operator=(const NUVIPMISessionHandler&) = delete;

    // The instance, created on first use.
    static NUVIPMISessionHandler* GetInstance();
    // The handler's lock; lives for the whole process.
    static NUVLock* GetLockObject();
    // Destroys the instance with every session. No other thread may be
    // inside a request meanwhile.
    static void DestroyInstance();

    unsigned long long GetSessionID();
    // The calling thread's session, created (not set up) when it has none.
    NUVIPMISession* GetSession();
    // Ends the calling thread's session, closing its device handle.
    bool ReleaseSession();
    // Ends every session of the process.
    bool Cleanup();

    // Copies all six fields; read by sessions set up from now on.
    void SetApplicationDefaultConfiguration(const _NUVIPMIConfiguration* configuration);
    _NUVIPMIConfiguration* GetApplicationDefaultConfiguration();

    // Number of sessions in the map.
    size_t GetSessionCount();

    static std::atomic<NUVIPMISessionHandler*> mIPMISessionHandlerInstance;

private:
    // Caller holds the lock.
    void ReleaseAllSessions();

    std::map<unsigned long long, std::unique_ptr<NUVIPMISession>> m_sessions;
    _NUVIPMIConfiguration m_defaultConfiguration;
};

#endif
