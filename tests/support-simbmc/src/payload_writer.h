// Collects a request body or multipart part as it arrives: in memory up to
// a limit, then in a file.
#ifndef ZEP_TESTS_SIMBMC_PAYLOAD_WRITER_H
#define ZEP_TESTS_SIMBMC_PAYLOAD_WRITER_H

#include <cstdio>
#include <memory>
#include <string>

#include "simbmc/server.h"

namespace simbmc {

class PayloadWriter {
public:
    // |spillFile| is created only when the payload grows past |memoryLimit|;
    // with |store| false such a payload is counted and dropped.
    PayloadWriter(std::string spillFile, std::size_t memoryLimit, bool store);
    PayloadWriter(PayloadWriter&&) = default;
    PayloadWriter& operator=(PayloadWriter&&) = default;

    bool Append(const char* data, std::size_t size);
    // Flushes and closes the file; the writer is done afterwards.
    Payload Finish();

private:
    struct FileClose {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    bool spill();

    std::string spillFile_;
    std::size_t memoryLimit_;
    std::unique_ptr<std::FILE, FileClose> file_;
    Payload payload_;
    bool failed_ = false;
};

}  // namespace simbmc

#endif
