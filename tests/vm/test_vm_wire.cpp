// The external-controller byte stream and the controller model behind the
// virtual machine test, checked on the host: framing, escapes, checksums,
// the answers the kernel's driver gets while it probes, and the control
// lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm_bmc.h"
#include "vm_wire.h"

namespace {

using vmwire::Bytes;
using vmwire::Frame;

// Runs a whole stream through a fresh decoder and returns the frames it reported, in order. Bytes
// after the last terminator yield no frame here, so the tests check the frame count before they
// look at the contents.
std::vector<Frame> Decode(const std::string& stream)
{
    std::vector<Frame> frames;
    vmwire::Decoder decoder;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    // One byte at a time: a frame may arrive in any number of reads.
    for (size_t i = 0; i < stream.size(); ++i)
        decoder.Feed(bytes + i, 1, [&frames](const Frame& f) { frames.push_back(f); });
    return frames;
}

// The length comes from the byte list, so 0x00 bytes stay in the string; a plain literal would be
// cut at the first one.
std::string Wire(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(VmWire, RequestWithSpecialBytesRoundTrips)
{
    // Identifier 0xA0 and data holding every special byte.
    const Bytes data = {0xA0, 0xA1, 0xAA, 0x00, 0xB0};
    // 0xB0 is in the data because it is also the second half of an escaped 0xA0 (AA B0). Standing
    // alone it must come back as 0xB0.
    const std::string stream = vmwire::EncodeRequest(0xA0, 0x30, 0xD6, data);
    // Special bytes never appear unescaped inside a frame.
    EXPECT_EQ(std::string::npos, stream.substr(0, stream.size() - 1).find('\xA0'));
    // Here the last byte is searched too: 0xA1 ends control commands, while a request ends with
    // 0xA0.
    EXPECT_EQ(std::string::npos, stream.find('\xA1'));
    const std::vector<Frame> frames = Decode(stream);
    // ASSERT leaves the test at once, which keeps frames[0] below from being read out of an empty
    // vector.
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(Frame::Kind::Request, frames[0].kind);
    EXPECT_EQ(0xA0, frames[0].id);
    EXPECT_EQ(0x30, frames[0].netfn);
    EXPECT_EQ(0xD6, frames[0].cmd);
    EXPECT_EQ(data, frames[0].data);
}

TEST(VmWire, LiteralStreamsAsTheEmulatorSendsThem)
{
    // The streams are written out by hand so that the decoder is checked independently of
    // EncodeRequest. The second byte packs netfn<<2|lun, so 0x1B is function 0x06, LUN 3.
    // Checksums cover the unescaped bytes: 05+1B+01+A0 = C1, and 3F brings that to 0x100, which is
    // zero in one byte.
    struct Case {
        const char* name;
        Bytes stream;
        uint8_t id, netfn, lun, cmd;
        Bytes data;
    } cases[] = {
        // Get Device ID, LUN 0: 01 18 01, checksum E6.
        {"plain", {0x01, 0x18, 0x01, 0xE6, 0xA0}, 0x01, 0x06, 0, 0x01, {}},
        // LUN 3 and an escaped 0xA0 in the data.
        {"lun and escaped data",
         {0x05, 0x1B, 0x01, 0xAA, 0xB0, 0x3F, 0xA0},
         0x05,
         0x06,
         3,
         0x01,
         {0xA0}},
        // The checksum itself is 0xAA and goes out escaped.
        {"escaped checksum",
         {0x01, 0x18, 0x01, 0x3C, 0xAA, 0xBA, 0xA0},
         0x01,
         0x06,
         0,
         0x01,
         {0x3C}},
        // Identifier 0xA1 escaped; OEM function 0x30.
        {"escaped identifier", {0xAA, 0xB1, 0xC0, 0xA2, 0xFD, 0xA0}, 0xA1, 0x30, 0, 0xA2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Frame> frames = Decode(Wire(c.stream));
        ASSERT_EQ(1u, frames.size());
        // For a malformed frame the decoder's reason is printed with the failure.
        EXPECT_EQ(Frame::Kind::Request, frames[0].kind) << frames[0].why;
        EXPECT_EQ(c.id, frames[0].id);
        EXPECT_EQ(c.netfn, frames[0].netfn);
        EXPECT_EQ(c.lun, frames[0].lun);
        EXPECT_EQ(c.cmd, frames[0].cmd);
        EXPECT_EQ(c.data, frames[0].data);
    }
}

TEST(VmWire, ReplySumsToZeroAndSetsTheResponseBit)
{
    Frame request;
    request.kind = Frame::Kind::Request;
    request.id = 7;
    request.netfn = 0x06;
    request.lun = 2;
    request.cmd = 0x01;
    // The reply takes its identifier, LUN and command from the request; only the function changes,
    // from 0x06 to 0x07.
    const std::string out = vmwire::EncodeReply(request, {0x00, 0xAA});
    // 07, (06<<2|2)|4 = 1E, 01, 00, AA escaped as AA BA, checksum, A0.
    ASSERT_EQ(8u, out.size());
    EXPECT_EQ(Wire({0x07, 0x1E, 0x01, 0x00, 0xAA, 0xBA}), out.substr(0, 6));
    // The sum uses the unescaped 0xAA, not the AA BA pair. The bytes before the checksum add up to
    // 0xD0, so the checksum is 0x30, which needs no escape; that is why out[6] is all of it and
    // the length is 8.
    const uint8_t sum =
        static_cast<uint8_t>(0x07 + 0x1E + 0x01 + 0x00 + 0xAA + static_cast<uint8_t>(out[6]));
    EXPECT_EQ(0, sum);
    EXPECT_EQ('\xA0', out.back());
}

TEST(VmWire, MalformedFramesAreReportedAndTheStreamGoesOn)
{
    // Each why is a fragment looked for in the decoder's message, so rewording those messages can
    // break this test. In the short frame 01+FF already sums to zero, which leaves its length as
    // the only thing wrong.
    struct Case {
        const char* name;
        std::string stream;
        const char* why;
    } cases[] = {
        {"bad checksum", Wire({0x01, 0x18, 0x01, 0x00, 0xA0}), "bad checksum"},
        {"too short", Wire({0x01, 0xFF, 0xA0}), "shorter"},
        {"escape at the end", Wire({0x01, 0x18, 0x01, 0xAA, 0xA0}), "escape"},
        {"too long", std::string(400, '\x01') + "\xA0", "longer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good request follows each bad frame, to show that the decoder drops its state at the
        // terminator and picks up the next frame.
        const std::vector<Frame> frames =
            Decode(c.stream + vmwire::EncodeRequest(2, 0x06, 0x01, {}));
        ASSERT_EQ(2u, frames.size());
        EXPECT_EQ(Frame::Kind::Malformed, frames[0].kind);
        EXPECT_NE(std::string::npos, frames[0].why.find(c.why)) << frames[0].why;
        EXPECT_EQ(Frame::Kind::Request, frames[1].kind);
        EXPECT_EQ(2, frames[1].id);
    }
}

TEST(VmWire, ControlCommandsAreTheirOwnFrames)
{
    // What QEMU sends on connecting: version 1, then its capabilities.
    const std::vector<Frame> frames = Decode(Wire({0xFF, 0x01, 0xA1, 0x08, 0x14, 0xA1}));
    // Commands carry no checksum: 08+14 does not sum to zero, yet the frame is accepted with both
    // bytes intact.
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(Frame::Kind::Command, frames[0].kind);
    EXPECT_EQ(Bytes({vmwire::kCmdVersion, 0x01}), frames[0].command);
    EXPECT_EQ(Frame::Kind::Command, frames[1].kind);
    EXPECT_EQ(Bytes({vmwire::kCmdCapabilities, 0x14}), frames[1].command);
}

// The model's answer to one request, decoded back: completion code and data.
Bytes Ask(vmbmc::VmBmc& bmc, uint8_t netfn, uint8_t cmd, const Bytes& data, int* delay = nullptr)
{
    // The LUN is left at the frame's default, and the reply is expected to carry LUN 0.
    Frame request;
    request.kind = Frame::Kind::Request;
    request.id = 9;
    request.netfn = netfn;
    request.cmd = cmd;
    request.data = data;
    auto reply = bmc.Handle(request);
    // Silence gives an empty result, distinct from any real answer, which has at least a
    // completion code. The caller's delay is then left untouched.
    if (!reply) return {};
    if (delay != nullptr) *delay = reply->delayMs;
    const std::vector<Frame> frames = Decode(reply->bytes);
    // Replies use the same framing as requests, so a well-formed one decodes as Kind::Request. The
    // lone 0xEE marks a reply that did not decode to exactly one good frame; no test expects that
    // value.
    if (frames.size() != 1 || frames[0].kind != Frame::Kind::Request) return {0xEE};
    // The response bit is the lowest bit of the function, so adding one is right for even request
    // functions.
    EXPECT_EQ(netfn + 1, frames[0].netfn);
    EXPECT_EQ(9, frames[0].id);
    EXPECT_EQ(cmd, frames[0].cmd);
    EXPECT_EQ(0, frames[0].lun);
    return frames[0].data;
}

// Sends a control line as the data of a request and returns the answer's text without its
// completion code. "(none)" means that no reply came.
std::string Say(vmbmc::VmBmc& bmc, const std::string& line)
{
    const Bytes answer = Ask(bmc, vmbmc::kControlNetFn, 0x01, Bytes(line.begin(), line.end()));
    return answer.empty() ? "(none)" : std::string(answer.begin() + 1, answer.end());
}

TEST(VmBmc, AnswersWhatTheDriverAsksWhileProbing)
{
    vmbmc::VmBmc bmc;
    EXPECT_EQ(vmbmc::DeviceIdAnswer(), Ask(bmc, 0x06, 0x01, {}));
    // These three steps depend on their order: 0x2F reads zero at first, 0x2E stores 0x0C, and the
    // next 0x2F reads it back.
    EXPECT_EQ(Bytes({0x00, 0x00}), Ask(bmc, 0x06, 0x2F, {}));
    EXPECT_EQ(Bytes({0x00}), Ask(bmc, 0x06, 0x2E, {0x0C}));
    EXPECT_EQ(Bytes({0x00, 0x0C}), Ask(bmc, 0x06, 0x2F, {}));
    EXPECT_EQ(Bytes({0x00, 0x00}), Ask(bmc, 0x06, 0x31, {}));
    EXPECT_EQ(Bytes({0xC1}), Ask(bmc, 0x06, 0x42, {0x00}));  // channel info: not supported
    EXPECT_EQ(Bytes({0xC1}), Ask(bmc, 0x0A, 0x10, {}));
    // The size includes the completion code, so this is sixteen bytes of data.
    EXPECT_EQ(17u, Ask(bmc, 0x06, 0x37, {}).size());
}

TEST(VmBmc, ControlLinesScriptTheOemModel)
{
    vmbmc::VmBmc bmc;
    EXPECT_EQ("ok", Say(bmc, "reset 2"));
    const Bytes kindQuery = {0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes({0xC1}), Ask(bmc, 0x30, 0xA2, kindQuery));  // kind 2 refuses the kind query
    EXPECT_EQ("ok", Say(bmc, "reset 1"));
    EXPECT_EQ(30u, Ask(bmc, 0x30, 0xA2, kindQuery).size());

    // Four steps are queued, and each request counted as Other uses up one. fill:00:3:41 answers
    // code 00 followed by three bytes of 41. Another such request in between would shift the later
    // answers.
    EXPECT_EQ("ok", Say(bmc, "script Other code:C0 fill:00:3:41 raw:C1 noreply"));
    EXPECT_EQ(Bytes({0xC0}), Ask(bmc, 0x30, 0x77, {}));
    EXPECT_EQ(Bytes({0x00, 0x41, 0x41, 0x41}), Ask(bmc, 0x30, 0x77, {}));
    EXPECT_EQ(Bytes({0xC1}), Ask(bmc, 0x30, 0x77, {}));
    EXPECT_EQ(Bytes(), Ask(bmc, 0x30, 0x77, {}));  // silent
    // The request that got no reply is counted as well.
    EXPECT_EQ("ok 4", Say(bmc, "count Other"));

    // The delay covers one request only, so the second reports zero. Since Ask leaves the variable
    // alone when there is no reply, that zero must come from the second reply and not from a
    // leftover 2500.
    EXPECT_EQ("ok", Say(bmc, "delay LockDown 1 2500"));
    int delay = -1;
    Ask(bmc, 0x30, 0xD0, {0x01, 0x29, 0x08, 0x00, 0x00, 0x00}, &delay);
    EXPECT_EQ(2500, delay);
    Ask(bmc, 0x30, 0xD0, {0x01, 0x29, 0x08, 0x00, 0x00, 0x00}, &delay);
    EXPECT_EQ(0, delay);

    EXPECT_EQ("ok a b", Say(bmc, "echo a b"));
    for (const char* bad : {"", "script Nothing model", "script Other code:XYZ", "delay Other x 1",
                            "always Other model noreply", "frobnicate"}) {
        SCOPED_TRACE(bad);
        const std::string answer = Say(bmc, bad);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(0u, answer.rfind("error", 0)) << answer;
    }
}

TEST(VmBmc, ModeCommandRunsTheSwitchHook)
{
    vmbmc::VmBmc bmc;
    std::vector<bool> seen;
    bmc.OnNicSwitch([&seen](bool on) { seen.push_back(on); });
    // Set parameter 0, four value bytes 2A 00 00 X, X = 0x15 on / 0x00 off.
    EXPECT_EQ(Bytes({0x00}),
              Ask(bmc, 0x30, 0xCF, {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x15}));
    EXPECT_EQ(Bytes({0x00}),
              Ask(bmc, 0x30, 0xCF, {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00}));
    // The hook ran once per mode command, in order, and the model's own record read by "switches"
    // must agree with it.
    EXPECT_EQ(std::vector<bool>({true, false}), seen);
    EXPECT_EQ("ok 1,0", Say(bmc, "switches"));
}

}  // namespace
