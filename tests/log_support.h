// Readers of the library's debug log in the test sandbox.
#ifndef ZEP_TESTS_LOG_SUPPORT_H
#define ZEP_TESTS_LOG_SUPPORT_H

#include <algorithm>
#include <string>
#include <vector>

#include "simhost.h"

namespace testlog {

inline std::string LogPath()
{
    return simhost::Path("debug.log");
}

// The message part of a line "[stamp] : <file>:<line>: message". The file
// field is 25 columns or wider, so the separators are searched for; a line
// of another shape (a continuation of a message with a newline) is returned
// whole.
inline std::string LogMessage(const std::string& line)
{
    const std::string::size_type stamp = line.find("] : ");
    const std::string::size_type fileEnd =
        stamp == std::string::npos ? std::string::npos : line.find(':', stamp + 4);
    const std::string::size_type numberEnd =
        fileEnd == std::string::npos ? std::string::npos : line.find(": ", fileEnd + 1);
    return numberEnd == std::string::npos ? line : line.substr(numberEnd + 2);
}

inline std::vector<std::string> LogMessages()
{
    std::vector<std::string> messages;
    for (const std::string& line : simhost::ReadLines(LogPath()))
        messages.push_back(LogMessage(line));
    return messages;
}

// Whole lines that contain |text|, in order.
inline std::vector<std::string> LogLinesWith(const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& line : simhost::ReadLines(LogPath()))
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

inline size_t LogCount(const std::string& message)
{
    const std::vector<std::string> messages = LogMessages();
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

inline bool Logged(const std::string& message)
{
    return LogCount(message) > 0;
}

}  // namespace testlog

#endif
