/*
 * Simulates a process's command line, its three standard handles and its console for the
 * platform::Console calls. connect records which target each slot refers to. GetStdHandle returns
 * the address of the fixed Object for that slot and target. Every other call maps a handle back to
 * its Object with find and routes by slot and target: to the host's file descriptors, to the
 * in-memory buffers, or to the console's typed keys and screen. Each call takes its planned fault
 * from Faults before doing any work and reports it through the thread's last error. The buffers
 * are guarded by mutex_, while reads and writes on the host's descriptors happen outside it.
 */
#include "platform/sim/console.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/sim/last_error.hpp"
#include "platform/types.hpp"

namespace norv::sim {

namespace {

using platform::error_code::access_denied;
using platform::error_code::invalid_handle;

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t cp437_high[128] = {
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',  // 80
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',  // 88
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',  // 90
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',  // 98
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',  // A0
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',  // A8
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',  // B0
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',  // B8
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',  // C0
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',  // C8
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',  // D0
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',  // D8
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',  // E0
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',  // E8
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',  // F0
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',  // F8
};

// Bytes below 0x80 map to the same code unit. A higher byte indexes the table from its start, so
// byte 0x80 gives the first entry and 0xFF the last.
char16_t from_cp437(unsigned char byte) {
    return byte < 0x80 ? char16_t{byte} : cp437_high[byte - 0x80];
}

// One byte of code page 437 for one character; "?" for a character the page lacks (a surrogate pair is one
// character).
std::string to_cp437(std::u16string_view units) {
    // Example: u"A" followed by a high and a low surrogate gives the two bytes "A?", while a lone
    // surrogate gives a '?' of its own.
    std::string bytes;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char16_t const unit = units[i];
        if (unit < 0x80) {
            bytes.push_back(static_cast<char>(unit));
            continue;
        }
        // A linear search of the 128 entries. The position found is the byte less 0x80, so the
        // entry at position 5 becomes byte 0x85.
        auto const* const found = std::find(std::begin(cp437_high), std::end(cp437_high), unit);
        if (found != std::end(cp437_high)) {
            bytes.push_back(static_cast<char>(0x80 + (found - std::begin(cp437_high))));
            continue;
        }
        // Only a high surrogate followed by a low one is skipped as a pair; the single '?' below
        // stands for both units.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            ++i;
        }
        bytes.push_back('?');
    }
    return bytes;
}

std::size_t index(StdSlot slot) {
    return static_cast<std::size_t>(slot);
}

// Objects exist for every target but none.
std::size_t index(StdTarget target) {
    // console, memory and process become 0, 1 and 2. none must never reach here, because it would
    // wrap to the largest size_t.
    return static_cast<std::size_t>(target) - 1;
}

}  // namespace

// Builds all nine objects once. Their addresses are the handle values, and objects_ is never
// written again, which lets find read it without the lock.
SimConsole::SimConsole(Faults& faults) : faults_(faults) {
    for (StdSlot const slot : {StdSlot::input, StdSlot::output, StdSlot::error}) {
        for (StdTarget const target : {StdTarget::console, StdTarget::memory, StdTarget::process}) {
            objects_[index(slot)][index(target)] = Object{slot, target};
        }
    }
}

void SimConsole::set_command_line(std::vector<std::u16string> args) {
    std::lock_guard lock(mutex_);
    args_ = std::move(args);
}

void SimConsole::connect(StdSlot slot, StdTarget target) {
    std::lock_guard lock(mutex_);
    // Only the target changes. A handle a caller already holds for the slot keeps pointing at the
    // old target's object, which still works.
    targets_[index(slot)] = target;
}

void SimConsole::capture_output(bool on) {
    // Off sends both streams back to the host's descriptors, not to none.
    StdTarget const target = on ? StdTarget::memory : StdTarget::process;
    connect(StdSlot::output, target);
    connect(StdSlot::error, target);
}

std::string SimConsole::captured(platform::StdStream stream) const {
    std::lock_guard lock(mutex_);
    return stream == platform::StdStream::output ? out_ : err_;
}

void SimConsole::script_input(std::string bytes) {
    {
        std::lock_guard lock(mutex_);
        // Replaces any bytes of an earlier script still unread.
        input_ = std::move(bytes);
    }
    // The inner scope releases mutex_ first: connect locks it again, and std::mutex is not
    // recursive.
    connect(StdSlot::input, StdTarget::memory);
}

void SimConsole::type_at_console(std::u16string_view keys) {
    std::lock_guard lock(mutex_);
    typed_.append(keys);
}

std::u16string SimConsole::console_screen() const {
    std::lock_guard lock(mutex_);
    return screen_;
}

std::vector<std::u16string> SimConsole::GetCommandLineArgs() {
    std::lock_guard lock(mutex_);
    return args_;
}

platform::Handle SimConsole::GetStdHandle(std::uint32_t stdHandle) {
    // A planned fault wins over everything, even an unknown stdHandle value.
    if (auto code = faults_.take(Call::GetStdHandle)) {
        set_last_error(*code);
        return platform::invalid_handle_value;
    }
    StdSlot slot = StdSlot::input;
    if (stdHandle == platform::std_output_handle) {
        slot = StdSlot::output;
    } else if (stdHandle == platform::std_error_handle) {
        slot = StdSlot::error;
    } else if (stdHandle != platform::std_input_handle) {
        set_last_error(invalid_handle);
        return platform::invalid_handle_value;
    }
    std::lock_guard lock(mutex_);
    StdTarget const target = targets_[index(slot)];
    // No target gives null with the last error left as it was, unlike the invalid handle value
    // returned for an unknown stdHandle.
    if (target == StdTarget::none) {
        return nullptr;
    }
    return &objects_[index(slot)][index(target)];
}

SimConsole::Object const* SimConsole::find(platform::Handle handle) const {
    for (auto const& per_slot : objects_) {
        for (Object const& object : per_slot) {
            // Handle values are compared by address only. A handle of another SimConsole, or any
            // other value, matches none and gives null.
            if (handle == static_cast<void const*>(&object)) {
                return &object;
            }
        }
    }
    return nullptr;
}

std::optional<std::uint32_t> SimConsole::take_fault(StdSlot slot) {
    // Each slot has its own planned-failure call, so a test can fail standard error while standard
    // output keeps working.
    switch (slot) {
        case StdSlot::input:
            return faults_.take(Call::ReadStdInput);
        case StdSlot::output:
            return faults_.take(Call::WriteStdOutput);
        case StdSlot::error:
            return faults_.take(Call::WriteStdError);
    }
    // Reached only for a value outside the enumeration.
    return std::nullopt;
}

std::int32_t SimConsole::GetConsoleMode(platform::Handle consoleHandle, std::uint32_t* mode) {
    Object const* const object = find(consoleHandle);
    // Memory and process targets fail here, so a caller can tell the console from a file or a
    // pipe.
    if (object == nullptr || object->target != StdTarget::console) {
        set_last_error(invalid_handle);
        return 0;
    }
    // Input: processed, line input, echo, window and mouse input, insert, quick edit and extended flags.
    // Screen buffer: processed output and wrap at the end of a line.
    *mode = object->slot == StdSlot::input ? 0x1F7 : 0x3;
    return 1;
}

// Checks the handle, then reserved, then a planned fault, each failing with the count already
// zeroed. On success the UTF-16 text goes to the screen unconverted and all of it counts as
// written.
std::int32_t SimConsole::WriteConsoleW(platform::Handle consoleOutput, char16_t const* buffer,
                                       std::uint32_t numberOfCharsToWrite,
                                       std::uint32_t* numberOfCharsWritten, void* reserved) {
    *numberOfCharsWritten = 0;
    Object const* const object = find(consoleOutput);
    if (object == nullptr || object->target != StdTarget::console || object->slot == StdSlot::input) {
        set_last_error(invalid_handle);
        return 0;
    }
    if (reserved != nullptr) {
        set_last_error(platform::error_code::invalid_parameter);
        return 0;
    }
    if (auto code = take_fault(object->slot)) {
        set_last_error(*code);
        return 0;
    }
    std::lock_guard lock(mutex_);
    screen_.append(buffer, numberOfCharsToWrite);
    *numberOfCharsWritten = numberOfCharsToWrite;
    return 1;
}

// The caller holds mutex_. A new line is cut from typed_ only when the previous one is used up,
// and it is echoed whole at that moment. Example: typed_ "ab\rcd" and most 3 give line_ "ab\r\n",
// typed_ "cd" and the result "ab\r". The next read returns the "\n" left over without echoing
// again, and the one after that returns "cd".
std::u16string SimConsole::take_console_line(std::size_t most) {
    if (line_.empty()) {
        std::size_t const enter = typed_.find(u'\r');
        if (enter == std::u16string::npos) {
            // With no Enter typed, everything typed so far is the line, possibly empty, and an
            // empty line makes the read return 0 characters.
            line_ = std::exchange(typed_, {});
        } else {
            line_ = typed_.substr(0, enter) + u"\r\n";
            typed_.erase(0, enter + 1);
        }
        // Line input with echo: the line shows on the screen as it is typed.
        screen_ += line_;
    }
    std::u16string part = line_.substr(0, most);
    line_.erase(0, part.size());
    return part;
}

// Up to numberOfCharsToRead units are copied and no terminator is added, so buffer must have room
// for that many.
std::int32_t SimConsole::ReadConsoleW(platform::Handle consoleInput, char16_t* buffer,
                                      std::uint32_t numberOfCharsToRead, std::uint32_t* numberOfCharsRead,
                                      void const* inputControl) {
    *numberOfCharsRead = 0;
    Object const* const object = find(consoleInput);
    if (object == nullptr || object->target != StdTarget::console || object->slot != StdSlot::input) {
        set_last_error(invalid_handle);
        return 0;
    }
    if (inputControl != nullptr) {
        set_last_error(platform::error_code::invalid_parameter);
        return 0;
    }
    if (auto code = take_fault(StdSlot::input)) {
        set_last_error(*code);
        return 0;
    }
    std::lock_guard lock(mutex_);
    std::u16string const part = take_console_line(numberOfCharsToRead);
    std::copy(part.begin(), part.end(), buffer);
    *numberOfCharsRead = static_cast<std::uint32_t>(part.size());
    return 1;
}

// Routes bytes by target: to the host's stdout or stderr descriptor, to the screen decoded one
// byte per character in code page 437, or to the out_ or err_ buffer.
std::int32_t SimConsole::WriteFile(platform::Handle file, void const* buffer,
                                   std::uint32_t numberOfBytesToWrite, std::uint32_t* numberOfBytesWritten,
                                   void* overlapped) {
    *numberOfBytesWritten = 0;
    Object const* const object = find(file);
    if (object == nullptr || overlapped != nullptr) {
        set_last_error(object == nullptr ? invalid_handle : platform::error_code::invalid_parameter);
        return 0;
    }
    if (object->slot == StdSlot::input) {
        // Standard input is open for reading only.
        set_last_error(access_denied);
        return 0;
    }
    if (auto code = take_fault(object->slot)) {
        set_last_error(*code);
        return 0;
    }
    std::string_view bytes(static_cast<char const*>(buffer), numberOfBytesToWrite);
    if (object->target == StdTarget::process) {
        // Written outside mutex_, so a host pipe that blocks holds up no other call of this
        // console.
        int const fd = object->slot == StdSlot::output ? STDOUT_FILENO : STDERR_FILENO;
        while (!bytes.empty()) {
            // A short write leaves the rest for the next round. The count grows by what each round
            // wrote, so a failure partway reports the bytes already out.
            ssize_t const written = ::write(fd, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // A closed pipe reports no_data; any other error reports gen_failure.
                set_last_error(errno == EPIPE ? platform::error_code::no_data
                                              : platform::error_code::gen_failure);
                return 0;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
            *numberOfBytesWritten += static_cast<std::uint32_t>(written);
        }
        return 1;
    }
    std::lock_guard lock(mutex_);
    if (object->target == StdTarget::console) {
        // Each byte is one character of the console's code page, so a multibyte UTF-8 sequence
        // shows as several characters.
        for (char const c : bytes) {
            screen_.push_back(from_cp437(static_cast<unsigned char>(c)));
        }
    } else {
        (object->slot == StdSlot::output ? out_ : err_).append(bytes);
    }
    *numberOfBytesWritten = numberOfBytesToWrite;
    return 1;
}

std::int32_t SimConsole::ReadFile(platform::Handle file, void* buffer, std::uint32_t numberOfBytesToRead,
                                  std::uint32_t* numberOfBytesRead, void* overlapped) {
    *numberOfBytesRead = 0;
    Object const* const object = find(file);
    if (object == nullptr || overlapped != nullptr) {
        set_last_error(object == nullptr ? invalid_handle : platform::error_code::invalid_parameter);
        return 0;
    }
    if (object->slot != StdSlot::input) {
        // Standard output and standard error are open for writing only.
        set_last_error(access_denied);
        return 0;
    }
    if (auto code = take_fault(StdSlot::input)) {
        set_last_error(*code);
        return 0;
    }
    // One read of the host's standard input. It may return fewer bytes than asked, and 0 at the
    // end of input, which is reported as success.
    if (object->target == StdTarget::process) {
        for (;;) {
            ssize_t const got = ::read(STDIN_FILENO, buffer, numberOfBytesToRead);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                set_last_error(platform::error_code::gen_failure);
                return 0;
            }
            *numberOfBytesRead = static_cast<std::uint32_t>(got);
            return 1;
        }
    }
    std::lock_guard lock(mutex_);
    std::string bytes;
    if (object->target == StdTarget::console) {
        // One line in the console's code page; a byte a character, so no more characters than bytes asked.
        bytes = to_cp437(take_console_line(numberOfBytesToRead));
    } else {
        // Scripted bytes are consumed from the front. Once all are taken, every read succeeds with
        // 0 bytes, the end of file.
        bytes = input_.substr(0, numberOfBytesToRead);
        input_.erase(0, bytes.size());
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    *numberOfBytesRead = static_cast<std::uint32_t>(bytes.size());
    return 1;
}

}  // namespace norv::sim
