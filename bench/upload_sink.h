// A receiver for the upload benchmark that costs the client nothing: an
// HTTPS server on 127.0.0.1 that reads each request body and throws it away
// as fast as it arrives, with no parsing of multipart or any other content.
#ifndef ZEP_BENCH_UPLOAD_SINK_H
#define ZEP_BENCH_UPLOAD_SINK_H

#include <string>

namespace zepbench {

// Serves on a kernel-picked port, one thread per connection, until |aliveFd|
// reaches end of file. The port is written as an int to |portFd| once the
// sink serves (0 when it cannot start). Answers: GET 200 with an empty
// collection and an "ETag"; POST 201 with "Location" |uploadLocation| when
// the path is |uploadPath|, else 202 with "Location" |pushLocation|. Only
// whole bodies are answered; a client that stops early is hung up on.
// Certificate and key go into |dir|. Returns the process exit status.
int RunSink(int portFd, int aliveFd, const std::string& dir, const std::string& uploadPath,
            const std::string& uploadLocation, const std::string& pushLocation);

}  // namespace zepbench

#endif
