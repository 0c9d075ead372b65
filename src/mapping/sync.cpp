/*
 * Uses the installed console only when system errors are installed too, since its failed writes
 * read the last error there; otherwise the line goes to stdio's stderr.
 */
#include "mapping/sync.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.hpp"

namespace norv {

void fatal_fault(std::string_view text) {
    std::string line(text);
    line += '\n';
    if (platform::installed().console != nullptr && platform::installed().system_errors != nullptr) {
        platform::console().WriteStd(platform::StdStream::error, line);
    } else {
        std::fputs(line.c_str(), stderr);
    }
    std::abort();
}

}  // namespace norv
