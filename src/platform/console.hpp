// The process's command line and its standard streams.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norv::platform {

enum class StdStream { output, error };

class Console {
  public:
    virtual ~Console() = default;
    // CommandLineToArgvW(GetCommandLineW()): the program path first, then the arguments.
    virtual std::vector<std::u16string> GetCommandLineArgs() = 0;
    // Writes all bytes to the stream. Returns ERROR_SUCCESS or the Win32 error code of the failed write.
    virtual std::uint32_t WriteStd(StdStream stream, std::string_view bytes) = 0;
    // Reads standard input up to and including the next line feed, or to the end of input, into `line` (empty
    // at the end). Returns ERROR_SUCCESS or the Win32 error code of the failed read.
    virtual std::uint32_t ReadStdInLine(std::string& line) = 0;
};

}  // namespace norv::platform
