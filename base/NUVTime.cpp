// NUVTime (seconds since the epoch, local calendar fields and texts) and
// NUVGUID.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "nuv_base.h"

namespace {

// The local broken-down time of |value|; false when the system cannot
// convert it.
bool toLocal(unsigned long long value, struct tm& fields)
{
    const time_t seconds = static_cast<time_t>(value);
    std::memset(&fields, 0, sizeof(fields));
    // localtime_r fills the caller's struct instead of a shared static one, so concurrent calls do
    // not overwrite each other. It returns null when, for example, the year does not fit in
    // tm_year.
    return ::localtime_r(&seconds, &fields) != nullptr;
}

}  // namespace

// ---- NUVTime ---------------------------------------------------------------

NUVTime::NUVTime() : mTime(0) {}

NUVTime::NUVTime(unsigned long long seconds) : mTime(seconds) {}

NUVTime::NUVTime(const NUVTime& other) : mTime(other.mTime) {}

NUVTime& NUVTime::operator=(const NUVTime& other)
{
    mTime = other.mTime;
    return *this;
}

NUVTime::~NUVTime() {}

bool NUVTime::operator==(const NUVTime& other) const
{
    return mTime == other.mTime;
}

bool NUVTime::operator!=(const NUVTime& other) const
{
    return mTime != other.mTime;
}

bool NUVTime::operator<(const NUVTime& other) const
{
    return mTime < other.mTime;
}

bool NUVTime::operator>(const NUVTime& other) const
{
    return mTime > other.mTime;
}

bool NUVTime::Equals(const NUVTime& other) const
{
    return *this == other;
}

NUVTime NUVTime::CurrentTime()
{
    // Whole seconds only, so two calls within the same second compare equal.
    return NUVTime(static_cast<unsigned long long>(::time(nullptr)));
}

void NUVTime::SetTime(unsigned long long seconds)
{
    mTime = seconds;
}

unsigned long long NUVTime::GetTime() const
{
    return mTime;
}

// Reads the fields as local time. On false the stored time is left as it was.
bool NUVTime::SetTime(int year, int month, int day, int hour, int minute, int second)
{
    // The day is checked against 31 whatever the month, and mktime then carries the excess over:
    // 31 April becomes 1 May. The first accepted year is 1601, and a leap second (60) is refused.
    if (year <= 1600 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;

    struct tm fields;
    std::memset(&fields, 0, sizeof(fields));
    // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // Whatever applies on that date: standard or daylight-saving time.
    fields.tm_isdst = -1;
    // mktime answers -1 both for an error and for one second before the
    // epoch; it fills in the weekday only when it succeeds.
    fields.tm_wday = -1;
    const time_t value = ::mktime(&fields);
    if (value == static_cast<time_t>(-1) && fields.tm_wday == -1) return false;
    // A local date before 1970 gives a negative value, which wraps to a large unsigned number
    // here. The cast back to time_t in toLocal undoes that.
    mTime = static_cast<unsigned long long>(value);
    return true;
}

// The reverse of the six-field SetTime, again in local time. A null pointer skips its field, and
// when the result is false nothing has been written through the others.
bool NUVTime::GetTime(int* year, int* month, int* day, int* hour, int* minute, int* second,
                      int* weekday) const
{
    if (mTime == 0) return false;
    struct tm fields;
    if (!toLocal(mTime, fields)) return false;
    if (year) *year = fields.tm_year + 1900;
    if (month) *month = fields.tm_mon + 1;
    if (day) *day = fields.tm_mday;
    if (hour) *hour = fields.tm_hour;
    if (minute) *minute = fields.tm_min;
    if (second) *second = fields.tm_sec;
    // tm_wday counts from Sunday = 0, so callers get 1 for Sunday up to 7 for Saturday.
    if (weekday) *weekday = fields.tm_wday + 1;
    return true;
}

bool NUVTime::IsValid() const
{
    // Zero stands for "not set". The calendar and text methods test for the same value and return
    // false, so the epoch itself cannot be shown as a date.
    return mTime != 0;
}

bool NUVTime::DateToString(NUVString& text, bool shortForm) const
{
    // Cleared first, so each false return leaves an empty text rather than the caller's old one.
    text.clear();
    if (mTime == 0) return false;
    struct tm fields;
    if (!toLocal(mTime, fields)) return false;
    char buffer[100];
    if (shortForm) {
        // The short form has no leading zeros: 5 March 2024 gives "3/5/2024". The year is widened
        // before 1900 is added so that the sum cannot overflow an int. The long form would be
        // "Tuesday, March 05, 2024" in the C locale.
        std::snprintf(buffer, sizeof(buffer), "%d/%d/%lld", fields.tm_mon + 1, fields.tm_mday,
                      static_cast<long long>(fields.tm_year) + 1900);
    } else if (::strftime(buffer, sizeof(buffer), "%A, %B %d, %Y", &fields) == 0) {
        return false;
    }
    text = NUVString(buffer, NUVString::NUV_ENCODING_UTF8);
    return true;
}

bool NUVTime::TimeToString(NUVString& text) const
{
    text.clear();
    if (mTime == 0) return false;
    struct tm fields;
    if (!toLocal(mTime, fields)) return false;
    char buffer[100];
    // Twelve-hour clock with a leading zero: 15:07 gives "03:07PM" in the C locale. strftime
    // returns 0 when the text does not fit the buffer.
    if (::strftime(buffer, sizeof(buffer), "%I:%M%p", &fields) == 0) return false;
    text = NUVString(buffer, NUVString::NUV_ENCODING_UTF8);
    return true;
}

// ---- NUVGUID -----------------------------------------------------------------

NUVGUID::NUVGUID() : mData1(0), mData2(0), mData3(0)
{
    std::memset(mData4, 0, sizeof(mData4));
}

NUVGUID& NUVGUID::operator=(const NUVGUID& other)
{
    mData1 = other.mData1;
    mData2 = other.mData2;
    mData3 = other.mData3;
    std::memcpy(mData4, other.mData4, sizeof(mData4));
    return *this;
}

bool NUVGUID::operator==(const NUVGUID& other) const
{
    // Compares field by field, so padding bytes between members, if there are some, cannot affect
    // the result.
    return mData1 == other.mData1 && mData2 == other.mData2 && mData3 == other.mData3 &&
           std::memcmp(mData4, other.mData4, sizeof(mData4)) == 0;
}

bool NUVGUID::operator!=(const NUVGUID& other) const
{
    return !(*this == other);
}

// Orders by mData1, then mData2, then mData3, then the bytes of mData4; a later field counts only
// when the earlier ones are equal. Two values are unordered exactly when operator== holds, which
// sorted containers rely on.
bool NUVGUID::operator<(const NUVGUID& other) const
{
    if (mData1 != other.mData1) return mData1 < other.mData1;
    if (mData2 != other.mData2) return mData2 < other.mData2;
    if (mData3 != other.mData3) return mData3 < other.mData3;
    // memcmp compares the bytes as unsigned char, first to last.
    return std::memcmp(mData4, other.mData4, sizeof(mData4)) < 0;
}

bool NUVGUID::operator>(const NUVGUID& other) const
{
    // Defined through operator< with the operands swapped, so the two orders cannot drift apart.
    return other < *this;
}
