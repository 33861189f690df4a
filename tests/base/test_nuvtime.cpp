// NUVTime and NUVGUID: ranges, month roll-over, local fields and texts in a
// fixed time zone and the POSIX locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "nuv_base.h"

namespace {

// Checks NUVTime and NUVGUID through their public operations. The time zone and locale belong to
// the whole process, so SetUp puts UTC and the C locale back before every NUVTimeTest case, and a
// test that switches zones needs no clean-up. The NUVTime tests mostly store a local date with
// SetTime and read it back through Split or as text. The NUVGUID test depends on neither setting
// and is a plain TEST.
class NUVTimeTest : public testing::Test {
protected:
    void SetUp() override { UseZone("UTC"); }

    // tzset makes the C library take up the changed TZ variable before the next conversion. The C
    // locale fixes the day and month names and the AM/PM marks that the expected texts spell out.
    static void UseZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
        setlocale(LC_ALL, "C");
    }
};

struct Fields {
    int year, month, day, hour, minute, second, weekday;
};

// Returns the local fields of a time that must convert. Fields start at -1, so one that GetTime
// leaves unwritten can't pass for a real month, day or hour. The check is an EXPECT because an
// ASSERT can't be used in a function that returns a value.
Fields Split(const NUVTime& time)
{
    Fields f{-1, -1, -1, -1, -1, -1, -1};
    EXPECT_TRUE(time.GetTime(&f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &f.weekday));
    return f;
}

TEST_F(NUVTimeTest, ValidityAndUnsignedOrder)
{
    EXPECT_FALSE(NUVTime().IsValid());
    EXPECT_TRUE(NUVTime(1).IsValid());
    EXPECT_TRUE(NUVTime(1) < NUVTime(2));
    EXPECT_TRUE(NUVTime(2) > NUVTime(1));
    EXPECT_FALSE(NUVTime(2) < NUVTime(2));
    EXPECT_TRUE(NUVTime(2) == NUVTime(2));
    EXPECT_TRUE(NUVTime(2).Equals(NUVTime(2)));
    EXPECT_TRUE(NUVTime(2) != NUVTime(3));
    EXPECT_FALSE(NUVTime(2).Equals(NUVTime(3)));

    // A time before 1970 holds the same 64 bits and so reads as very large.
    NUVTime before;
    ASSERT_TRUE(before.SetTime(1969, 12, 31, 23, 59, 59));
    // One second before the epoch is -1, which reads as all 64 bits set when unsigned. mktime also
    // reports failure as -1, so a conversion built on it can't take that result alone for an
    // error.
    EXPECT_EQ(before.GetTime(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_TRUE(before > NUVTime(4000000000ull));
    EXPECT_EQ(Split(before).year, 1969);

    NUVTime copy(before);
    EXPECT_TRUE(copy == before);
    NUVTime assigned;
    EXPECT_EQ(&(assigned = before), &assigned);
    EXPECT_EQ(assigned.GetTime(), before.GetTime());
    assigned.SetTime(12345ull);
    EXPECT_EQ(assigned.GetTime(), 12345ull);
}

TEST_F(NUVTimeTest, SetTimeChecksEachFieldAndKeepsTheValueOnFailure)
{
    struct Case {
        int year, month, day, hour, minute, second;
        bool accepted;
    };
    // The first accepted year is 1601. Days are checked against 1 to 31 only, not against the
    // length of the month, and second 60 is refused, so there is no room for a leap second.
    const Case cases[] = {
        {1600, 1, 1, 0, 0, 0, false},     {1601, 6, 15, 12, 0, 0, true},
        {2021, 0, 1, 0, 0, 0, false},     {2021, 13, 1, 0, 0, 0, false},
        {2021, 1, 0, 0, 0, 0, false},     {2021, 1, 32, 0, 0, 0, false},
        {2021, 1, 1, 24, 0, 0, false},    {2021, 1, 1, -1, 0, 0, false},
        {2021, 1, 1, 0, 60, 0, false},    {2021, 1, 1, 0, -1, 0, false},
        {2021, 1, 1, 0, 0, 60, false},    {2021, 1, 1, 0, 0, -1, false},
        {2021, 12, 31, 23, 59, 59, true}, {2021, 1, 1, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        // The 777 stands for an earlier value: a refused SetTime must leave it as it was.
        NUVTime time(777);
        EXPECT_EQ(time.SetTime(c.year, c.month, c.day, c.hour, c.minute, c.second), c.accepted)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
            << c.second;
        if (!c.accepted) {
            EXPECT_EQ(time.GetTime(), 777u);
        }
    }

    NUVTime old;
    ASSERT_TRUE(old.SetTime(1601, 6, 15, 12, 0, 0));
    const Fields f = Split(old);
    EXPECT_EQ(f.year, 1601);
    EXPECT_EQ(f.month, 6);
    EXPECT_EQ(f.day, 15);
    EXPECT_EQ(f.hour, 12);
}

TEST_F(NUVTimeTest, DaysPastTheMonthRollOver)
{
    NUVTime time;
    // February 2021 has 28 days, so day 30 lies two days past its end and becomes 2 March. In 2020
    // the month has 29 days and the same date becomes 1 March.
    ASSERT_TRUE(time.SetTime(2021, 2, 30, 12, 0, 0));
    const Fields f = Split(time);
    EXPECT_EQ(f.year, 2021);
    EXPECT_EQ(f.month, 3);
    EXPECT_EQ(f.day, 2);
    EXPECT_EQ(f.hour, 12);

    ASSERT_TRUE(time.SetTime(2020, 2, 30, 0, 0, 0));  // leap year
    EXPECT_EQ(Split(time).day, 1);
    ASSERT_TRUE(time.SetTime(2021, 4, 31, 0, 0, 0));
    EXPECT_EQ(Split(time).month, 5);
    EXPECT_EQ(Split(time).day, 1);
}

TEST_F(NUVTimeTest, FieldsAndTextsOfAKnownDate)
{
    NUVTime time;
    ASSERT_TRUE(time.SetTime(2021, 3, 7, 15, 4, 5));
    EXPECT_EQ(time.GetTime(), 1615129445ull);
    const Fields f = Split(time);
    EXPECT_EQ(f.year, 2021);
    EXPECT_EQ(f.month, 3);
    EXPECT_EQ(f.day, 7);
    EXPECT_EQ(f.hour, 15);
    EXPECT_EQ(f.minute, 4);
    EXPECT_EQ(f.second, 5);
    // Weekdays run from 1 for Sunday to 7 for Saturday, one more than tm_wday in struct tm.
    EXPECT_EQ(f.weekday, 1);  // Sunday

    NUVString text;
    EXPECT_TRUE(time.DateToString(text, true));
    // The short form has no leading zeros, while the long form below writes the day with two
    // digits.
    EXPECT_EQ(text.GetUTF8String(), "3/7/2021");
    EXPECT_TRUE(time.DateToString(text, false));
    EXPECT_EQ(text.GetUTF8String(), "Sunday, March 07, 2021");
    EXPECT_TRUE(time.TimeToString(text));
    EXPECT_EQ(text.GetUTF8String(), "03:04PM");

    ASSERT_TRUE(time.SetTime(2021, 11, 20, 0, 9, 0));
    EXPECT_TRUE(time.TimeToString(text));
    // Hour 0 is shown as 12AM on the 12-hour clock, not as 00.
    EXPECT_EQ(text.GetUTF8String(), "12:09AM");
    EXPECT_TRUE(time.DateToString(text, true));
    EXPECT_EQ(text.GetUTF8String(), "11/20/2021");
    EXPECT_EQ(Split(time).weekday, 7);  // Saturday
}

TEST_F(NUVTimeTest, NullPointersAreSkipped)
{
    NUVTime time;
    ASSERT_TRUE(time.SetTime(2021, 3, 7, 15, 4, 5));
    int year = 0, weekday = 0;
    EXPECT_TRUE(time.GetTime(&year, nullptr, nullptr, nullptr, nullptr, nullptr, &weekday));
    EXPECT_EQ(year, 2021);
    EXPECT_EQ(weekday, 1);
    EXPECT_TRUE(time.GetTime(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(NUVTimeTest, InvalidOrUnconvertibleTimesGiveNoFieldsAndEmptyTexts)
{
    // Zero is the invalid time. The other value is the largest signed 64-bit count of seconds,
    // whose year is far too large for the int in struct tm, so it can't be split into fields.
    for (unsigned long long value : {0ull, 0x7FFFFFFFFFFFFFFFull}) {
        const NUVTime time(value);
        int year = -1;
        EXPECT_FALSE(time.GetTime(&year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(year, -1);
        // The text starts out filled, which shows that a failed call clears it and doesn't just
        // leave it alone.
        NUVString text("not empty", NUVString::NUV_ENCODING_UTF8);
        EXPECT_FALSE(time.DateToString(text, true));
        EXPECT_TRUE(text.empty());
        text = NUVString("not empty", NUVString::NUV_ENCODING_UTF8);
        EXPECT_FALSE(time.DateToString(text, false));
        EXPECT_TRUE(text.empty());
        text = NUVString("not empty", NUVString::NUV_ENCODING_UTF8);
        EXPECT_FALSE(time.TimeToString(text));
        EXPECT_TRUE(text.empty());
    }
}

TEST_F(NUVTimeTest, LocalFieldsFollowTheTimeZoneAndItsDaylightSaving)
{
    // A POSIX rule: five hours behind UTC, with daylight saving from the second Sunday in March to
    // the first Sunday in November. The rule is complete in itself and needs no time zone
    // database.
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    NUVTime summer;
    ASSERT_TRUE(summer.SetTime(2021, 7, 1, 12, 0, 0));
    // Noon in July is UTC-4 and noon in January UTC-5. Both come out right only if daylight saving
    // is worked out from the date; a fixed offset would be an hour wrong for one of them.
    EXPECT_EQ(summer.GetTime(), 1625155200ull);  // 16:00 UTC
    EXPECT_EQ(Split(summer).hour, 12);
    NUVTime winter;
    ASSERT_TRUE(winter.SetTime(2021, 1, 15, 12, 0, 0));
    EXPECT_EQ(winter.GetTime(), 1610730000ull);  // 17:00 UTC
    EXPECT_EQ(Split(winter).hour, 12);
    NUVString text;
    EXPECT_TRUE(NUVTime(1625155200ull).TimeToString(text));
    EXPECT_EQ(text.GetUTF8String(), "12:00PM");
}

TEST_F(NUVTimeTest, YearsAboveFourDigitsAreKept)
{
    NUVTime time;
    ASSERT_TRUE(time.SetTime(12021, 3, 7, 1, 2, 3));
    EXPECT_EQ(Split(time).year, 12021);
    NUVString text;
    EXPECT_TRUE(time.DateToString(text, true));
    EXPECT_EQ(text.GetUTF8String(), "3/7/12021");
}

TEST_F(NUVTimeTest, CurrentTimeIsNow)
{
    // Reading the clock on both sides brackets the result, so the test needs no tolerance however
    // slowly it runs.
    const unsigned long long before = static_cast<unsigned long long>(time(nullptr));
    const NUVTime now = NUVTime::CurrentTime();
    const unsigned long long after = static_cast<unsigned long long>(time(nullptr));
    EXPECT_GE(now.GetTime(), before);
    EXPECT_LE(now.GetTime(), after);
}

TEST(NUVGUID, EqualityAndOrder)
{
    // Two default objects must be equal. The cases below rely on this, since they set a few fields
    // and leave the others to compare as the same.
    NUVGUID a, b;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a > b);

    // The last byte alone differs, so the comparison has to reach the end of mData4.
    b.mData4[7] = 1;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);

    // An earlier larger field decides, whatever the later ones hold.
    NUVGUID c, d;
    c.mData1 = 2;
    d.mData1 = 1;
    d.mData2 = 9;
    d.mData4[0] = 0xFF;
    EXPECT_TRUE(d < c);
    EXPECT_FALSE(c < d);
    EXPECT_TRUE(c > d);
    // Bytes compare as unsigned.
    NUVGUID e, f;
    // As signed bytes 0x80 would be -128 and sort before 0x7F; unsigned, it is 128 against 127.
    e.mData4[3] = 0x80;
    f.mData4[3] = 0x7F;
    EXPECT_TRUE(f < e);

    NUVGUID g;
    EXPECT_EQ(&(g = b), &g);
    EXPECT_TRUE(g == b);
    EXPECT_EQ(sizeof(NUVGUID), 16u);
}

}  // namespace
