#include "child_process.hpp"

#include <process.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "cli/hold.hpp"
#include "mapping/frame_transport.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/win32/testing/console.hpp"
#include "platform/win32/testing/placement_relay.hpp"

namespace norv::win32_tests {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t, as on Windows");

std::wstring to_wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

int open_mapping(std::vector<std::u16string> const& args) {
    if (args.size() != 1) {
        return child_exit::wrong_arguments;
    }
    auto& kernel = platform::kernel_objects();
    platform::Handle const mapping = kernel.OpenFileMappingW(platform::file_map_read, 0, args[0].c_str());
    if (mapping == nullptr) {
        return child_exit::open_failed;
    }
    kernel.CloseHandle(mapping);
    return child_exit::success;
}

int signal_event(std::vector<std::u16string> const& args) {
    if (args.size() != 1) {
        return child_exit::wrong_arguments;
    }
    auto& kernel = platform::kernel_objects();
    platform::Handle const event = kernel.OpenEventW(platform::event_modify_state, 0, args[0].c_str());
    if (event == nullptr) {
        std::fprintf(stderr, "child: OpenEventW failed with %u\n", platform::system_errors().GetLastError());
        return child_exit::open_failed;
    }
    int const result = kernel.SetEvent(event) != 0 ? child_exit::success : child_exit::set_failed;
    kernel.CloseHandle(event);
    return result;
}

int check_arguments(std::vector<std::u16string> const& args) {
    if (args == tricky_arguments()) {
        return child_exit::success;
    }
    for (std::u16string const& arg : args) {
        std::fprintf(stderr, "child: argument [%s]\n", platform::utf16_to_utf8(arg).c_str());
    }
    return child_exit::wrong_arguments;
}

int create_transport(std::vector<std::u16string> const& args) {
    if (!args.empty()) {
        return child_exit::wrong_arguments;
    }
    auto transport = create_frame_transport();
    if (transport) {
        return child_exit::success;
    }
    if (transport.error() == "another NORV mapping session already owns the frame channel") {
        return child_exit::transport_refused;
    }
    std::fprintf(stderr, "child: create_frame_transport: %s\n", transport.error().c_str());
    return child_exit::transport_failed;
}

// The UTF-16 units in hexadecimal, for a report.
std::string hex_units(std::u16string_view units) {
    std::string out;
    char digits[8];
    for (char16_t const unit : units) {
        std::snprintf(digits, sizeof digits, " %04x", static_cast<unsigned>(unit));
        out += digits;
    }
    return out;
}

int console_text(std::vector<std::u16string> const& args) {
    namespace testing = platform::win32::testing;
    if (!args.empty()) {
        return child_exit::wrong_arguments;
    }
    if (std::uint32_t const error = testing::open_own_console(); error != 0) {
        std::fprintf(stderr, "child: AllocConsole failed with %u\n", error);
        return child_exit::console_unavailable;
    }
    auto const first_row = testing::console_cursor_row();
    if (!first_row) {
        std::fprintf(stderr, "child: the console's cursor: error %u\n", first_row.error());
        return child_exit::console_unavailable;
    }
    int result = child_exit::success;

    // Output: "café 😀 東" with both characters beyond the first plane cut between writes, then a line on
    // standard error.
    auto& console = platform::console();
    for (std::string_view const piece : {"caf\xC3", "\xA9 \xF0\x9F", "\x98\x80 \xE6\x9D\xB1\n"}) {
        console.WriteStd(platform::StdStream::output, piece);
    }
    console.WriteStd(platform::StdStream::error, "\xE6\x9D\xB1 error\n");
    std::vector<std::u16string> const expected_rows{u"caf\u00E9 \U0001F600 \u6771", u"\u6771 error"};
    auto const rows = testing::console_rows(*first_row, 2);
    if (!rows) {
        std::fprintf(stderr, "child: reading the screen: error %u\n", rows.error());
        return child_exit::console_unavailable;
    }
    for (std::size_t i = 0; i < expected_rows.size(); ++i) {
        if ((*rows)[i] != expected_rows[i]) {
            std::fprintf(stderr, "child: screen row %zu is%s\n", i, hex_units((*rows)[i]).c_str());
            result = child_exit::console_mismatch;
        }
    }

    // Input: a short line, then one whose first read ends between the halves of a surrogate pair.
    std::u16string keys = u"\u00E9\U0001F600\r";
    keys.append(platform::console_read_units - 1, u'a');
    keys += u"\U0001F600\r";
    if (std::uint32_t const error = testing::type_at_console(keys); error != 0) {
        std::fprintf(stderr, "child: typing at the console: error %u\n", error);
        return child_exit::console_unavailable;
    }
    std::vector<std::string> const expected_lines{
        "\xC3\xA9\xF0\x9F\x98\x80\r\n",
        std::string(platform::console_read_units - 1, 'a') + "\xF0\x9F\x98\x80\r\n"};
    for (std::string const& expected : expected_lines) {
        std::string line;
        std::uint32_t const code = console.ReadStdInLine(line);
        if (code != 0 || line != expected) {
            std::fprintf(stderr, "child: read %u, line of %zu bytes%s\n", code, line.size(),
                         hex_units(platform::utf8_to_utf16(line.substr(0, 8))).c_str());
            result = child_exit::console_mismatch;
        }
    }
    return result;
}

// Answers placements relayed by the test process (Wine refuses SetWindowPlacement on a window of another
// process).
platform::Lresult app_window_procedure(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                                       platform::Lparam lParam) {
    if (auto const answer = platform::win32::testing::answer_relayed_placement(window, message, lParam)) {
        return *answer;
    }
    return platform::window_classes().DefWindowProcW(window, message, wParam, lParam);
}

int app_windows(std::vector<std::u16string> const& args) {
    if (args.size() != 7) {
        return child_exit::wrong_arguments;
    }
    std::int32_t monitor[4];
    for (std::size_t i = 0; i < 4; ++i) {
        monitor[i] = std::stoi(platform::utf16_to_utf8(args[2 + i]));
    }
    auto& kernel = platform::kernel_objects();
    auto& classes = platform::window_classes();
    platform::Handle const ready = kernel.OpenEventW(platform::event_modify_state, 0, args[0].c_str());
    platform::Handle const quit = kernel.OpenEventW(platform::synchronize, 0, args[1].c_str());
    if (ready == nullptr || quit == nullptr) {
        std::fprintf(stderr, "child: OpenEventW failed with %u\n", platform::system_errors().GetLastError());
        return child_exit::open_failed;
    }
    std::u16string const class_name(app_window_class);
    platform::WndClassW window_class{};
    window_class.lpfnWndProc = app_window_procedure;
    window_class.hInstance = classes.GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name.c_str();
    if (classes.RegisterClassW(&window_class) == 0) {
        std::fprintf(stderr, "child: RegisterClassW failed with %u\n",
                     platform::system_errors().GetLastError());
        return child_exit::windows_failed;
    }
    struct Made {
        char16_t const* title;
        std::int32_t dx, dy, width, height;
        int show;
    };
    std::vector<Made> wanted;
    if (args[6] != u"maximized") {
        wanted.push_back(Made{u"Normal", 100, 50, 600, 400, static_cast<int>(platform::sw_shownormal)});
    }
    if (args[6] == u"normals") {
        wanted.push_back(Made{u"Second", 300, 200, 400, 300, static_cast<int>(platform::sw_shownormal)});
    } else if (args[6] != u"normal") {
        wanted.push_back(
            Made{u"Maximized", 200, 120, 500, 350, static_cast<int>(platform::sw_showmaximized)});
    }
    std::vector<platform::Hwnd> made;
    for (Made const& m : wanted) {
        platform::Hwnd const window = classes.CreateWindowExW(
            0, class_name.c_str(), m.title, platform::ws_overlappedwindow, monitor[0] + m.dx,
            monitor[1] + m.dy, m.width, m.height, nullptr, nullptr, window_class.hInstance, nullptr);
        if (window == nullptr) {
            std::fprintf(stderr, "child: CreateWindowExW failed with %u\n",
                         platform::system_errors().GetLastError());
            return child_exit::windows_failed;
        }
        classes.ShowWindow(window, m.show);
        made.push_back(window);
    }
    kernel.SetEvent(ready);
    // The asynchronous requests of the migration come as messages to this thread.
    while (kernel.WaitForSingleObject(quit, 5) == platform::wait_timeout) {
        platform::Msg msg{};
        while (classes.PeekMessageW(&msg, nullptr, 0, 0, platform::pm_remove) != 0) {
            classes.TranslateMessage(&msg);
            classes.DispatchMessageW(&msg);
        }
    }
    for (platform::Hwnd const window : made) {
        classes.DestroyWindow(window);
    }
    kernel.CloseHandle(ready);
    kernel.CloseHandle(quit);
    return child_exit::success;
}

}  // namespace

std::vector<std::u16string> const& tricky_arguments() {
    static std::vector<std::u16string> const arguments{
        u"plain",
        u"two words",
        u"quote\"inside",
        u"ends\\",
        u"slashes\\\\\"quote",
        u"",
        u"tab\there",
        u"Z\u00FCrich \u6771\u4EAC",
        u"\\\\server\\share\\",
    };
    return arguments;
}

std::u16string quote_argument(std::u16string_view argument) {
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) {
        return std::u16string(argument);
    }
    std::u16string quoted = u"\"";
    std::size_t backslashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows: then each is doubled, and the quote escaped.
        quoted.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Before the closing quote every backslash is doubled.
    quoted.append(backslashes * 2, u'\\');
    quoted.push_back(u'"');
    return quoted;
}

ChildProcess::ChildProcess(std::u16string_view mode, std::vector<std::u16string> const& args) {
    std::vector<std::u16string> const own = platform::console().GetCommandLineArgs();
    if (own.empty()) {
        return;
    }
    // _wspawnv joins its arguments with blanks and quotes none of them.
    std::vector<std::wstring> command{
        to_wide(quote_argument(own[0])),
        to_wide(quote_argument(std::u16string(child_flag) + std::u16string(mode)))};
    for (std::u16string const& arg : args) {
        command.push_back(to_wide(quote_argument(arg)));
    }
    std::vector<wchar_t const*> argv;
    for (std::wstring const& part : command) {
        argv.push_back(part.c_str());
    }
    argv.push_back(nullptr);
    std::wstring const program = to_wide(own[0]);
    std::fflush(stdout);
    std::fflush(stderr);
    process_ = _wspawnv(_P_NOWAIT, program.c_str(), argv.data());
}

ChildProcess::~ChildProcess() {
    if (started()) {
        wait();
    }
}

std::optional<int> ChildProcess::wait() {
    if (!started()) {
        return std::nullopt;
    }
    int status = 0;
    std::intptr_t const result = _cwait(&status, process_, 0);
    // _cwait closes the process handle.
    process_ = -1;
    if (result == -1) {
        return std::nullopt;
    }
    return status;
}

std::uint32_t thread_number() {
    return static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

// What the console-control child's handler saw.
std::atomic<std::uint32_t> handled_event{~0u};
std::atomic<std::uint32_t> handled_on_thread{0};

std::int32_t record_ctrl_event(std::uint32_t ctrl_type) {
    handled_on_thread = thread_number();
    handled_event = ctrl_type;
    return 1;
}

int console_control(std::vector<std::u16string> const& args) {
    namespace testing = platform::win32::testing;
    if (args.empty()) {
        return child_exit::wrong_arguments;
    }
    if (std::uint32_t const error = testing::open_own_console(); error != 0) {
        std::fprintf(stderr, "child: AllocConsole failed with %u\n", error);
        return child_exit::console_unavailable;
    }
    std::uint32_t const this_thread = thread_number();
    for (std::u16string const& name : args) {
        std::uint32_t const event = name == u"c" ? platform::ctrl_event::c : platform::ctrl_event::break_key;
        // A handler of the facility gets the event on a thread of the system's.
        handled_event = ~0u;
        auto& control = platform::console_control();
        if (control.SetConsoleCtrlHandler(&record_ctrl_event, 1) == 0) {
            return child_exit::ctrl_event_refused;
        }
        if (std::uint32_t const error = testing::generate_console_ctrl_event(event, 0); error != 0) {
            std::fprintf(stderr, "child: GenerateConsoleCtrlEvent failed with %u\n", error);
            control.SetConsoleCtrlHandler(&record_ctrl_event, 0);
            return child_exit::ctrl_event_refused;
        }
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (handled_event == ~0u && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        control.SetConsoleCtrlHandler(&record_ctrl_event, 0);
        if (handled_event == ~0u) {
            return child_exit::ctrl_event_not_delivered;
        }
        if (handled_event != event || handled_on_thread == this_thread) {
            return child_exit::ctrl_event_misdelivered;
        }

        // During a hold that waits for Enter at the console (its read blocked in ReadConsoleW), the event
        // ends the hold as Enter would.
        HoldStop stop;
        std::thread raiser([event] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            platform::win32::testing::generate_console_ctrl_event(event, 0);
        });
        auto held = std::async(std::launch::async, [&] { return hold_until_stop(std::nullopt, stop); });
        bool const ended = held.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        raiser.join();
        if (!ended) {
            std::fflush(nullptr);
            std::_Exit(child_exit::hold_not_ended);
        }
        if (!held.get()) {
            return child_exit::hold_not_ended;
        }
    }
    return child_exit::success;
}

std::optional<int> run_child_mode(std::vector<std::u16string> const& args) {
    if (args.size() < 2 || !args[1].starts_with(child_flag)) {
        return std::nullopt;
    }
    std::u16string_view const mode = std::u16string_view(args[1]).substr(child_flag.size());
    std::vector<std::u16string> const rest(args.begin() + 2, args.end());
    if (mode == signal_event_mode) {
        return signal_event(rest);
    }
    if (mode == open_mapping_mode) {
        return open_mapping(rest);
    }
    if (mode == check_arguments_mode) {
        return check_arguments(rest);
    }
    if (mode == create_transport_mode) {
        return create_transport(rest);
    }
    if (mode == console_text_mode) {
        return console_text(rest);
    }
    if (mode == app_windows_mode) {
        return app_windows(rest);
    }
    if (mode == console_control_mode) {
        return console_control(rest);
    }
    return child_exit::unknown_mode;
}

std::u16string unique_object_name(std::u16string_view purpose) {
    static std::atomic<int> counter{0};
    std::string const suffix = std::to_string(_getpid()) + "-" + std::to_string(++counter);
    return u"Local\\norv-win32-test-" + std::u16string(purpose) + u"-" + platform::utf8_to_utf16(suffix);
}

}  // namespace norv::win32_tests
