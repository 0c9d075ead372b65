// Runs a program for a test (POSIX): spawns it with pipes on stdin, stdout and stderr, collects its output on
// a thread of its own (so a child writing a lot never blocks), and lets the test read stdout line by line,
// write stdin, kill it and wait for its exit. Every wait is bounded, so a broken test fails instead of
// hanging.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::test {

// Long enough for any healthy child on a loaded machine; only a broken one reaches it.
inline constexpr std::chrono::milliseconds generous_timeout{30000};

struct SpawnOptions {
    // Changes to the inherited environment: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> environment;
    // Empty: the test's working directory.
    std::filesystem::path working_directory;
    // Standard descriptors (0, 1, 2) that the child starts with closed instead of on its pipe: its input then
    // ends before it starts, and its output is empty.
    std::vector<int> closed_std_descriptors;
};

class ChildProcess {
  public:
    // argv[0] is the program: a path, or a name looked up in PATH. The error is a message for the test log.
    static std::expected<ChildProcess, std::string> spawn(std::vector<std::string> const& argv,
                                                          SpawnOptions const& options = {});

    // Kills the child if it still runs, reaps it and closes the pipes.
    ~ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    pid_t pid() const;

    // The next line of stdout, without its end ("\n" or "\r\n"); a last line without an end comes when the
    // output ends. nullopt when the output has ended or nothing came within `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = generous_timeout);
    // Reads lines until one equals `line`. False when the output ended or the time ran out first.
    bool wait_for_line(std::string_view line, std::chrono::milliseconds timeout = generous_timeout);

    // Queued and written by the collecting thread: never blocks. Text for a child that has stopped reading is
    // dropped.
    void write_stdin(std::string_view text);
    // Closes stdin once everything queued is written.
    void close_stdin();

    // SIGKILL; nothing when the child has already exited.
    void kill();
    // Waits for the child to exit and its output to end (or to go quiet for a second after the exit, when a
    // descendant still holds the pipes). The exit code, or minus the signal number that ended it; nullopt
    // when `timeout` passes first.
    std::optional<int> wait(std::chrono::milliseconds timeout = generous_timeout);

    // Everything the child has written so far.
    std::string stdout_text() const;
    std::string stderr_text() const;

  private:
    struct State;
    explicit ChildProcess(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

struct RunResult {
    int exit_code = 0;  // as ChildProcess::wait; 127 when the program could not be started
    std::string out;
    std::string err;         // with the reason when the program could not be started
    bool timed_out = false;  // killed after `timeout`
};

// Runs `argv` to the end with `stdin_text` on its stdin.
RunResult run(std::vector<std::string> const& argv, std::string_view stdin_text = {},
              std::chrono::milliseconds timeout = generous_timeout, SpawnOptions const& options = {});

}  // namespace norv::test
