// NUVLock: a plain POSIX mutex with default attributes.
#include "nuv_base.h"

NUVLock::NUVLock()
{
    pthread_mutex_init(&mMutex, nullptr);
}

NUVLock::~NUVLock()
{
    pthread_mutex_destroy(&mMutex);
}

bool NUVLock::Lock()
{
    pthread_mutex_lock(&mMutex);
    return true;
}

bool NUVLock::Unlock()
{
    pthread_mutex_unlock(&mMutex);
    return true;
}
