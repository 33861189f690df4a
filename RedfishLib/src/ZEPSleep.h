// Whole-second pauses of the library: a sleep that a signal cuts short goes
// on for the time that is left.
#ifndef ZEP_SLEEP_H
#define ZEP_SLEEP_H

#include <unistd.h>

inline void ZEPSleepSeconds(unsigned int seconds)
{
    unsigned int left = seconds;
    while (left > 0) left = ::sleep(left);
}

#endif
