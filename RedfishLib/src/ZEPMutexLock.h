// Scoped lock on one of the library's process-wide pthread mutexes.
#ifndef ZEP_MUTEX_LOCK_H
#define ZEP_MUTEX_LOCK_H

#include <pthread.h>

class ZEPMutexLock {
public:
    explicit ZEPMutexLock(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
    ~ZEPMutexLock() { pthread_mutex_unlock(&m_mutex); }

    ZEPMutexLock(const ZEPMutexLock&) = delete;
    ZEPMutexLock& operator=(const ZEPMutexLock&) = delete;

private:
    pthread_mutex_t& m_mutex;
};

#endif
