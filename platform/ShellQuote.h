// Quoting of one literal word for /bin/sh.
#ifndef ZEP_SHELL_QUOTE_H
#define ZEP_SHELL_QUOTE_H

#include <string>

namespace zep {

// Returns |word| as a single-quoted shell word: whatever it holds (blanks,
// quotes, ';', "$(...)"), the shell passes it on as one literal argument.
inline std::string ShellQuote(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}

}  // namespace zep

#endif
