/*
 * Gathers bytes that arrive in pieces into a Payload, in memory until the total passes a limit,
 * then in a file or, with storing off, merely as a count. Append feeds the writer and spill makes
 * the switch once. Finish closes the file and hands over the Payload, whose Read returns the
 * content from wherever it ended up.
 */
#include "payload_writer.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace simbmc {

std::string Payload::Read() const
{
    if (file.empty()) return data;
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("simbmc: cannot read " + file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PayloadWriter::PayloadWriter(std::string spillFile, std::size_t memoryLimit, bool store)
    : spillFile_(std::move(spillFile)), memoryLimit_(memoryLimit)
{
    payload_.stored = store;
}

bool PayloadWriter::spill()
{
    if (!payload_.stored) {
        payload_.data.clear();
        payload_.data.shrink_to_fit();
        return true;
    }
    file_.reset(std::fopen(spillFile_.c_str(), "wb"));
    if (!file_) return false;
    std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 20);
    payload_.file = spillFile_;
    if (!payload_.data.empty() && std::fwrite(payload_.data.data(), 1, payload_.data.size(),
                                              file_.get()) != payload_.data.size())
        return false;
    payload_.data.clear();
    payload_.data.shrink_to_fit();
    return true;
}

bool PayloadWriter::Append(const char* data, std::size_t size)
{
    if (failed_) return false;
    // After an unstored payload is dropped, file_ stays null but the size is already past the
    // limit, so later calls only count. With a limit of 10, appends of 8 and 5 bytes reach 13 and
    // spill all 13.
    const bool inMemory = !file_ && payload_.size <= memoryLimit_;
    payload_.size += size;
    if (inMemory) {
        if (payload_.size <= memoryLimit_) {
            payload_.data.append(data, size);
            return true;
        }
        payload_.data.append(data, size);
        if (!spill()) {
            failed_ = true;
            return false;
        }
        return true;
    }
    if (file_ && std::fwrite(data, 1, size, file_.get()) != size) {
        failed_ = true;
        return false;
    }
    return true;
}

Payload PayloadWriter::Finish()
{
    if (file_ && std::fflush(file_.get()) != 0) failed_ = true;
    file_.reset();
    if (failed_) payload_.stored = false;
    return std::move(payload_);
}

}  // namespace simbmc
