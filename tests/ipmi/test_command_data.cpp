// The request record wrapper the inner layers read and write records through.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CNUVIPMICommandData.h"
#include "nuv_ipmi.h"

namespace {

// Gives every byte a known value, so a field the wrapper leaves alone still shows the pattern:
// with 0xA5 an untouched length reads 0xA5A5A5A5. The pointer is then set to null, since a
// patterned one would be followed as if it were a real address.
_NUVIPMICommandData FilledRecord(unsigned char fill)
{
    _NUVIPMICommandData record;
    std::memset(&record, fill, sizeof(record));
    record.Configuration = nullptr;
    return record;
}

}  // namespace

// Pins the memory layout that both sides of the interface rely on. With 8-byte pointers the
// offsets are 0, 8, 12, 16 and 271, so no padding may appear between the lengths and the two byte
// areas.
TEST(CommandRecord, LayoutIsPointerThenLengthsThenAreas)
{
    EXPECT_EQ(offsetof(_NUVIPMICommandData, Configuration), 0u);
    EXPECT_EQ(offsetof(_NUVIPMICommandData, RequestLength), sizeof(void*));
    EXPECT_EQ(offsetof(_NUVIPMICommandData, ResponseLength), sizeof(void*) + 4);
    EXPECT_EQ(offsetof(_NUVIPMICommandData, Request), sizeof(void*) + 8);
    EXPECT_EQ(offsetof(_NUVIPMICommandData, Response), sizeof(void*) + 8 + 255);
    // Five 4-byte fields come before the status, which is itself a single byte.
    EXPECT_EQ(offsetof(_NUVIPMIConfiguration, PollingStatus), 20u);
    EXPECT_EQ(sizeof(_NUVIPMIConfiguration().PollingStatus), 1u);
}

// Constructing the wrapper already writes to the caller's record: it zeroes the response area and
// the two polling fields. Request bytes, both lengths and the four timing fields must survive,
// since the caller has filled them in beforehand.
TEST(CommandRecord, WrappingZeroesResponseAndPollingFieldsOnly)
{
    _NUVIPMIConfiguration config = {60, 5, 7, 200, 0x1234, 0x56};
    _NUVIPMICommandData record = FilledRecord(0xA5);
    record.Configuration = &config;

    CNUVIPMICommandData command(&record);

    for (unsigned char byte : record.Response) ASSERT_EQ(byte, 0);
    EXPECT_EQ(record.Request[0], 0xA5);
    EXPECT_EQ(record.Request[254], 0xA5);
    EXPECT_EQ(record.RequestLength, 0xA5A5A5A5u);
    EXPECT_EQ(record.ResponseLength, 0xA5A5A5A5u);
    EXPECT_EQ(config.PollInterval, 60u);
    EXPECT_EQ(config.PollCount, 5u);
    EXPECT_EQ(config.RetryCount, 7u);
    EXPECT_EQ(config.RetryInterval, 200u);
    EXPECT_EQ(config.PollingByte, 0u);
    EXPECT_EQ(config.PollingStatus, 0u);
    EXPECT_EQ(command.GetConfigurationData(), &config);
}

// With no record behind it the wrapper answers null or 0 from its getters, and its setter does
// nothing instead of dereferencing.
TEST(CommandRecord, NullRecordIsStoredAndNothingWritten)
{
    CNUVIPMICommandData command(nullptr);
    EXPECT_EQ(command.GetConfigurationData(), nullptr);
    EXPECT_EQ(command.GetRequestBufferData(), nullptr);
    EXPECT_EQ(command.GetResponseBufferData(0), nullptr);
    EXPECT_EQ(command.GetRetryCount(), 0u);
    command.SetRequestBufferData(nullptr, 3);
    EXPECT_EQ(command.GetRequestBufferLength(), 0u);
}

// The request area holds 255 bytes. A longer length is refused as a whole, leaving the old length
// in place, while null data still sets the length but copies nothing.
TEST(CommandRecord, SetRequestBufferDataBounds)
{
    std::vector<unsigned char> source(256);
    // Starting at 1 keeps the first 255 values non-zero, so a copied byte can't be mistaken for
    // the zero fill.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i + 1);

    struct Case {
        const char* name;
        bool withData;
        unsigned int length;
        unsigned int expectedLength;
        unsigned int expectedCopied;
    } cases[] = {
        {"too long", true, 256, 9, 0},
        {"whole area", true, 255, 255, 255},
        {"null data", false, 40, 40, 0},
        {"empty", true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _NUVIPMICommandData record = FilledRecord(0);
        // A marker that shows whether the length was written: it stays 9 for the 256-byte case and
        // becomes 0 for the empty one.
        record.RequestLength = 9;
        CNUVIPMICommandData command(&record);
        command.SetRequestBufferData(c.withData ? source.data() : nullptr, c.length);
        EXPECT_EQ(command.GetRequestBufferLength(), c.expectedLength);
        for (unsigned int i = 0; i < 255; ++i)
            ASSERT_EQ(record.Request[i], i < c.expectedCopied ? source[i] : 0) << i;
        // The response area right behind is never touched.
        EXPECT_EQ(record.Response[0], 0);
    }
}

// The response side keeps the same bounds: 256 bytes are refused, 255 fit. The calls build on each
// other, so the null-data call must change the length to 4 and leave the earlier 0x7E bytes
// standing.
TEST(CommandRecord, SetResponseBufferDataBounds)
{
    std::vector<unsigned char> source(256, 0x7E);
    _NUVIPMICommandData record = FilledRecord(0);
    CNUVIPMICommandData command(&record);
    command.SetResponseBufferData(source.data(), 256);
    EXPECT_EQ(command.GetResponseBufferLength(), 0u);
    EXPECT_EQ(record.Response[0], 0);
    command.SetResponseBufferData(source.data(), 255);
    EXPECT_EQ(command.GetResponseBufferLength(), 255u);
    EXPECT_EQ(record.Response[254], 0x7E);
    command.SetResponseBufferData(nullptr, 4);
    EXPECT_EQ(command.GetResponseBufferLength(), 4u);
    EXPECT_EQ(record.Response[254], 0x7E);
    // The getter's index is checked against the size of the area and not against the current
    // length of 4, so 254 still gives an address and 255 gives null.
    EXPECT_EQ(command.GetResponseBufferData(3), &record.Response[3]);
    EXPECT_EQ(command.GetResponseBufferData(254), &record.Response[254]);
    EXPECT_EQ(command.GetResponseBufferData(255), nullptr);
}

// The setters write through to the caller's configuration, so the values are read back both from
// the structure and from the getters. The configuration is attached after wrapping, which shows
// that the wrapper doesn't need one at construction.
TEST(CommandRecord, ConfigurationAccessors)
{
    _NUVIPMIConfiguration config = {};
    _NUVIPMICommandData record = FilledRecord(0);
    CNUVIPMICommandData command(&record);
    command.SetConfigurationData(&config);
    EXPECT_EQ(record.Configuration, &config);

    command.SetPollInterval(61);
    command.SetPollCount(6);
    command.SetRetryCount(4);
    command.SetRetryInterval(75);
    command.SetPollingByteStatus(3, 0x9C);
    EXPECT_EQ(config.PollInterval, 61u);
    EXPECT_EQ(config.PollCount, 6u);
    EXPECT_EQ(config.RetryCount, 4u);
    EXPECT_EQ(config.RetryInterval, 75u);
    EXPECT_EQ(config.PollingByte, 3u);
    EXPECT_EQ(config.PollingStatus, 0x9C);
    EXPECT_EQ(command.GetPollInterval(), 61u);
    EXPECT_EQ(command.GetPollCount(), 6u);
    EXPECT_EQ(command.GetRetryCount(), 4u);
    EXPECT_EQ(command.GetRetryInterval(), 75u);
    EXPECT_EQ(command.GetPollingByte(), 3u);
    EXPECT_EQ(command.GetPollingStatus(), 0x9C);
}

// All ones in the polling byte means no polling. Any lower value asks for it, 0 included, so a
// zeroed configuration has polling switched on; 0xFFFFFFFE is the highest value that still does.
TEST(CommandRecord, PollingRequiredBelowAllOnes)
{
    _NUVIPMIConfiguration config = {};
    _NUVIPMICommandData record = FilledRecord(0);
    record.Configuration = &config;
    CNUVIPMICommandData command(&record);
    for (unsigned int value : {0u, 1u, 0xFFFFFFFEu}) {
        command.SetPollingByteStatus(value, 0);
        EXPECT_TRUE(command.IsPollingRequired()) << value;
    }
    command.SetPollingByteStatus(0xFFFFFFFFu, 0);
    EXPECT_FALSE(command.IsPollingRequired());
}
