/*
 * Converts between the escaped byte stream and frames, in both directions. Feed unescapes bytes
 * into a buffer kept between calls, so a frame may arrive in pieces and one call may finish
 * several; an end byte checks the buffer, emits the result and clears the state for the next
 * frame. The encoders append the checksum first and escape last, so it covers the unescaped
 * values, just as Feed checks them.
 */
#include "vm_wire.h"

namespace vmwire {

uint8_t Checksum(const uint8_t* data, size_t n, uint8_t start)
{
    uint8_t sum = start;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    // The negated sum modulo 256: bytes summing to 0x24 give 0xDC, and a sum that includes the
    // 0xDC comes to 0, which is what Feed tests for.
    return static_cast<uint8_t>(-sum);
}

void Decoder::Feed(const uint8_t* data, size_t n, const std::function<void(const Frame&)>& emit)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t ch = data[i];
        if (ch == kMessageEnd || ch == kCommandEnd) {
            Frame frame;
            if (escape_) {
                frame.why = "frame ends inside an escape";
            } else if (overflow_) {
                frame.why = "frame longer than " + std::to_string(kMaxFrameBytes) + " bytes";
            } else if (ch == kCommandEnd) {
                frame.kind = Frame::Kind::Command;
                frame.command = current_;
            } else if (current_.size() < 4) {
                frame.why = "request shorter than identifier, function, command and checksum";
            } else if (Checksum(current_.data(), current_.size()) != 0) {
                frame.why = "bad checksum";
            } else {
                frame.kind = Frame::Kind::Request;
                frame.id = current_[0];
                frame.netfn = static_cast<uint8_t>(current_[1] >> 2);
                frame.lun = static_cast<uint8_t>(current_[1] & 0x03);
                frame.cmd = current_[2];
                // The size check above keeps this range valid; a four-byte request has empty data.
                frame.data.assign(current_.begin() + 3, current_.end() - 1);
            }
            current_.clear();
            escape_ = false;
            overflow_ = false;
            // A lone 0xA1 carries no command and is dropped silently.
            if (frame.kind != Frame::Kind::Command || !frame.command.empty()) emit(frame);
            continue;
        }
        if (ch == kEscape) {
            escape_ = true;
            continue;
        }
        uint8_t value = ch;
        if (escape_) {
            // Undoes the sender's bit 4: 0xB0 becomes 0xA0, 0xBA becomes 0xAA.
            value = static_cast<uint8_t>(value & ~0x10);
            escape_ = false;
        }
        // Counts unescaped bytes. Later ones are dropped until an end byte, so the buffer stays
        // bounded and the frame is reported once.
        if (current_.size() >= kMaxFrameBytes) {
            overflow_ = true;
            continue;
        }
        current_.push_back(value);
    }
}

std::string Escape(const Bytes& raw, uint8_t end)
{
    std::string out;
    out.reserve(raw.size() * 2 + 1);
    for (uint8_t b : raw) {
        if (b == kMessageEnd || b == kCommandEnd || b == kEscape) {
            out.push_back(static_cast<char>(kEscape));
            out.push_back(static_cast<char>(b | 0x10));
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    out.push_back(static_cast<char>(end));
    return out;
}

std::string EncodeReply(const Frame& request, const Bytes& answer)
{
    // Network function 0x06 with LUN 0 gives 0x18, or 0x1C with the reply bit.
    Bytes raw = {request.id, static_cast<uint8_t>(((request.netfn << 2) | request.lun) | 0x04),
                 request.cmd};
    raw.insert(raw.end(), answer.begin(), answer.end());
    raw.push_back(Checksum(raw.data(), raw.size()));
    return Escape(raw, kMessageEnd);
}

std::string EncodeRequest(uint8_t id, uint8_t netfn, uint8_t cmd, const Bytes& data)
{
    Bytes raw = {id, static_cast<uint8_t>(netfn << 2), cmd};
    raw.insert(raw.end(), data.begin(), data.end());
    raw.push_back(Checksum(raw.data(), raw.size()));
    return Escape(raw, kMessageEnd);
}

}  // namespace vmwire
