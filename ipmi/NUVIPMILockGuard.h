// Holds a NUVLock for the life of a scope.
#ifndef NUV_IPMI_NUVIPMILOCKGUARD_H
#define NUV_IPMI_NUVIPMILOCKGUARD_H

#include "nuv_base.h"

class NUVIPMILockGuard {
public:
    explicit NUVIPMILockGuard(NUVLock* lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~NUVIPMILockGuard() { m_pLock->Unlock(); }
    NUVIPMILockGuard(const NUVIPMILockGuard&) = delete;
    NUVIPMILockGuard& operator=(const NUVIPMILockGuard&) = delete;

private:
    NUVLock* m_pLock;
};

#endif
