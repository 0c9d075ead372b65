// The standard streams over the console facility's calls, the same on every backend.
#include "platform/console.hpp"

#include <algorithm>
#include <utility>

#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace norv::platform {

namespace {

// The calling thread's last error, read through the installed system-errors facility right after a
// console or file call has returned failure.
std::uint32_t last_error() {
    return system_errors().GetLastError();
}

// Null means the process has no such stream and INVALID_HANDLE_VALUE means GetStdHandle failed;
// both are treated alike as a stream that is not there.
bool is_missing(Handle handle) {
    return handle == nullptr || handle == invalid_handle_value;
}

std::uint32_t write_bytes(Console& console, Handle file, std::string_view bytes) {
    while (!bytes.empty()) {
        // Each WriteFile passes at most 2^30 bytes so the count fits 32 bits; for example, 3 GiB
        // goes out as three calls of 1 GiB when each is written in full.
        auto const chunk = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 30));
        std::uint32_t written = 0;
        if (console.WriteFile(file, bytes.data(), chunk, &written, nullptr) == 0) {
            return last_error();
        }
        if (written == 0) {
            // Success without progress would loop for ever.
            return error_code::write_fault;
        }
        // A reported count above what was left is clamped, so remove_prefix never runs past the
        // end of the view.
        bytes.remove_prefix(std::min<std::size_t>(written, bytes.size()));
    }
    return error_code::success;
}

}  // namespace

std::uint32_t Console::WriteStd(StdStream stream, std::string_view bytes) {
    // Each stream has its own mutex and its own cut bytes, so the held-back part of one stream is
    // never joined to text written to the other.
    Output& output = stream == StdStream::output ? output_ : error_;
    std::lock_guard const guard(output.mutex);
    Handle const handle = GetStdHandle(stream == StdStream::output ? std_output_handle : std_error_handle);
    if (is_missing(handle)) {
        // A process started without a console and without redirection: its text goes nowhere.
        output.cut.clear();
        return error_code::success;
    }
    std::uint32_t mode = 0;
    // GetConsoleMode succeeds only on a console handle, which selects the UTF-16 path; a file or
    // pipe falls through to the raw bytes.
    if (GetConsoleMode(handle, &mode) != 0) {
        return write_console(handle, output, bytes);
    }
    if (!output.cut.empty()) {
        // Bytes held back for a console go out as they came.
        if (std::uint32_t const code = write_bytes(*this, handle, output.cut); code != error_code::success) {
            return code;
        }
        output.cut.clear();
    }
    return write_bytes(*this, handle, bytes);
}

std::uint32_t Console::write_console(Handle console, Output& output, std::string_view bytes) {
    std::string text = std::exchange(output.cut, {});
    text.append(bytes);
    // Bytes held back by the last write go in front; the tail that cut_utf8_suffix measures is
    // then moved into output.cut and dropped from the text to convert.
    std::size_t const cut = cut_utf8_suffix(text);
    output.cut.assign(text, text.size() - cut, cut);
    text.resize(text.size() - cut);

    std::u16string const units = utf8_to_utf16(text);
    std::u16string_view rest = units;
    while (!rest.empty()) {
        // When the chunk would end on a high surrogate with more units after it, it shrinks by
        // one: 8192 units ending in a high surrogate go out as 8191, and the pair starts the next
        // call.
        std::size_t count = std::min<std::size_t>(rest.size(), console_write_units);
        if (count < rest.size() && is_high_surrogate(rest[count - 1])) {
            // A surrogate pair goes out in one call.
            --count;
        }
        std::uint32_t written = 0;
        if (WriteConsoleW(console, rest.data(), static_cast<std::uint32_t>(count), &written, nullptr) == 0) {
            return last_error();
        }
        if (written == 0) {
            return error_code::write_fault;
        }
        rest.remove_prefix(std::min<std::size_t>(written, rest.size()));
    }
    return error_code::success;
}

// A line is taken from pending_ first; more is read only while no line feed is buffered, so text
// after a line feed waits for the next call.
std::uint32_t Console::ReadStdInLine(std::string& line) {
    line.clear();
    std::lock_guard const guard(input_mutex_);
    for (;;) {
        std::size_t const end = pending_.find('\n');
        if (end != std::string::npos) {
            // The line keeps its line feed: pending_ "ab\ncd" gives "ab\n" and leaves "cd".
            line.assign(pending_, 0, end + 1);
            pending_.erase(0, end + 1);
            return error_code::success;
        }
        bool at_end = false;
        if (std::uint32_t const code = read_more(at_end); code != error_code::success) {
            return code;
        }
        if (at_end) {
            // At the end, whatever is left in pending_ is the last line, without a line feed and
            // empty when nothing is left.
            give_up_cut_surrogate();
            line = std::exchange(pending_, {});
            return error_code::success;
        }
    }
}

// Adds one read's worth of text to pending_, or sets at_end when a read gives nothing or there is
// no input handle.
std::uint32_t Console::read_more(bool& at_end) {
    Handle const handle = GetStdHandle(std_input_handle);
    if (is_missing(handle)) {
        // A process started without a console and without redirection has no input.
        at_end = true;
        return error_code::success;
    }
    std::uint32_t mode = 0;
    if (GetConsoleMode(handle, &mode) != 0) {
        char16_t units[console_read_units];
        std::uint32_t read = 0;
        if (ReadConsoleW(handle, units, console_read_units, &read, nullptr) == 0) {
            return last_error();
        }
        if (read == 0) {
            at_end = true;
            return error_code::success;
        }
        std::u16string text;
        // A high surrogate held from the last read goes in front, so it joins its low partner from
        // this read.
        if (cut_surrogate_ != 0) {
            text.push_back(std::exchange(cut_surrogate_, 0));
        }
        text.append(units, std::min(read, console_read_units));
        if (is_high_surrogate(text.back())) {
            // Its partner comes with the next read.
            cut_surrogate_ = text.back();
            text.pop_back();
        }
        pending_ += utf16_to_utf8(text);
        return error_code::success;
    }
    char chunk[4096];
    std::uint32_t read = 0;
    if (ReadFile(handle, chunk, sizeof chunk, &read, nullptr) == 0) {
        std::uint32_t const error = last_error();
        // A pipe whose writer has gone is the end of input.
        if (error != error_code::broken_pipe && error != error_code::handle_eof) {
            return error;
        }
        read = 0;
    }
    if (read == 0) {
        at_end = true;
        return error_code::success;
    }
    // File bytes cannot complete a surrogate held from an earlier console read, so it becomes
    // U+FFFD ahead of them.
    give_up_cut_surrogate();
    pending_.append(chunk, std::min<std::size_t>(read, sizeof chunk));
    return error_code::success;
}

void Console::give_up_cut_surrogate() {
    if (cut_surrogate_ != 0) {
        // No partner came: an unpaired surrogate, like any other.
        append_utf8(pending_, 0xFFFD);
        cut_surrogate_ = 0;
    }
}

}  // namespace norv::platform
