/*
 * Starts a child process with its stdin, stdout and stderr on pipes and hands all pipe I/O and
 * reaping to one collector thread. The collector polls the stdout and stderr read ends, the stdin
 * write end, a self-pipe used to wake it, and a pidfd for the exit, or uses a 10 ms timeout when
 * no pidfd could be opened. Callers share one State with it under a single mutex and condition
 * variable: they queue input, ask for stdin to close, read lines of captured stdout, wait or kill.
 * After the exit the collector keeps reading output for up to a grace period, then stops.
 * Destroying State kills an unreaped child, joins the collector, reaps and closes every
 * descriptor.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace norv::test {

namespace {

// How long the output may stay open after the child has exited (a descendant may still hold the pipes).
constexpr std::chrono::milliseconds output_grace{1000};
// Without pidfd, how often the collector looks for the exit.
constexpr int exit_poll_ms = 10;

// Resets the descriptor to -1, so closing twice, as spawn and the destructor can, is harmless.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// False when either fcntl fails, with errno left for the caller to report.
bool set_nonblocking(int fd) {
    int const flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string errno_message(char const* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// A normal exit gives its code from 0 to 255; death by a signal gives the negated signal number,
// for SIGKILL -9; any other status gives -1.
int exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return -1;
}

// The inherited environment with `changes` applied, as "NAME=value" strings.
std::vector<std::string> environment_with(std::map<std::string, std::optional<std::string>> const& changes) {
    // Any entry whose name appears in `changes` is dropped, whether the change sets or removes it;
    // an entry without '=' uses its whole text as the name. With {"X": "1", "Y": nullopt}, old X
    // and Y go and "X=1" is appended.
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view const text = *entry;
        std::string const name(text.substr(0, text.find('=')));
        if (!changes.contains(name)) {
            result.emplace_back(text);
        }
    }
    for (auto const& [name, value] : changes) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// Pointers into the strings' own buffers, ending in the null entry exec needs; the strings must
// outlive the result and stay unchanged.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

// Shared by the ChildProcess and its collector thread; every field below the descriptors is read
// and written under `mutex`.
struct ChildProcess::State {
    pid_t pid = -1;
    int pidfd = -1;
    int stdin_fd = -1;  // written and closed by the collector only
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Self-pipe, both ends non-blocking: a byte written wakes the collector's poll so it rereads
    // the queued input and the close request.
    int wake_read = -1;
    int wake_write = -1;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string out;
    std::string err;
    // Offset in `out` where the next read_line starts; `out` keeps the whole output so stdout_text
    // still returns all of it.
    std::size_t line_start = 0;
    std::string pending_input;
    // Set by close_stdin: stdin closes once pending_input is empty, and later write_stdin calls
    // are ignored.
    bool close_input = false;
    bool out_done = false;
    bool err_done = false;
    // Set only under `mutex`; kill checks it under the same lock, so a reaped pid is never
    // signalled.
    bool reaped = false;
    int exit_code = 0;
    bool finished = false;  // the collector has stopped

    std::thread collector;

    ~State() {
        {
            // Killed under the lock so the collector cannot reap in between; after SIGKILL the
            // collector ends within output_grace of the exit, so the join below returns.
            std::lock_guard lock(mutex);
            if (!reaped && pid > 0) {
                ::kill(pid, SIGKILL);
            }
        }
        if (collector.joinable()) {
            collector.join();
        }
        if (!reaped && pid > 0) {
            // The collector stopped early; reap here.
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        for (int* fd : {&pidfd, &stdin_fd, &stdout_fd, &stderr_fd, &wake_read, &wake_write}) {
            close_fd(*fd);
        }
    }

    // A failed write is ignored: the only expected failure is a full pipe, which already holds a
    // wake byte.
    void wake() {
        char const byte = 1;
        [[maybe_unused]] ssize_t const written =
            ::write(wake_write, &byte, 1);  // a full pipe is awake already
    }

    // Sets finished and both done flags even after an exception, so read_line and wait are woken
    // rather than left to time out.
    void collect() {
        try {
            collect_until_done();
        } catch (...) {
            // Out of memory while collecting: stop collecting; the destructor still reaps.
        }
        std::lock_guard lock(mutex);
        out_done = true;
        err_done = true;
        finished = true;
        changed.notify_all();
    }

    // Reads a pipe until it would block; marks it done at its end.
    void drain(int fd, std::string State::*buffer, bool State::*done) {
        std::array<char, 65536> chunk;
        for (;;) {
            ssize_t const count = ::read(fd, chunk.data(), chunk.size());
            if (count < 0 && errno == EINTR) {
                continue;
            }
            std::lock_guard lock(mutex);
            if (count > 0) {
                (this->*buffer).append(chunk.data(), static_cast<std::size_t>(count));
                changed.notify_all();
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            this->*done = true;
            changed.notify_all();
            return;
        }
    }

    // Up to 64 KiB is copied under the lock and written without it, so write_stdin callers are not
    // blocked by the write; a partial write removes only the bytes written.
    void write_input() {
        std::string chunk;
        {
            std::lock_guard lock(mutex);
            chunk = pending_input.substr(0, 65536);
        }
        ssize_t const count = ::write(stdin_fd, chunk.data(), chunk.size());
        if (count >= 0) {
            std::lock_guard lock(mutex);
            pending_input.erase(0, static_cast<std::size_t>(count));
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return;
        }
        // The child closed its stdin (EPIPE): what it did not read is dropped. SIGPIPE is blocked on this
        // thread; take it off the pending set.
        if (errno == EPIPE) {
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            timespec const no_wait{};
            ::sigtimedwait(&pipe_signal, nullptr, &no_wait);
        }
        // Any other failure drops all queued input and closes stdin, so later polls stop asking to
        // write.
        std::lock_guard lock(mutex);
        pending_input.clear();
        close_fd(stdin_fd);
    }

    // WNOHANG returns 0 while the child runs, which changes nothing; the lock is held across
    // waitpid so kill cannot signal a pid reaped at that moment.
    void reap_if_exited() {
        std::lock_guard lock(mutex);
        int status = 0;
        pid_t const result = ::waitpid(pid, &status, WNOHANG);
        if (result == pid) {
            reaped = true;
            exit_code = exit_code_of(status);
            changed.notify_all();
        } else if (result < 0 && errno == ECHILD) {
            // Reaped by someone else (SIGCHLD ignored): the status is lost.
            reaped = true;
            exit_code = -1;
            changed.notify_all();
        }
    }

    void collect_until_done() {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // Blocking SIGPIPE here turns a write to a closed stdin into EPIPE instead of a signal
        // that would end the test process.
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

        // Time the exit was first seen; the output grace period runs from it.
        std::optional<std::chrono::steady_clock::time_point> exited_at;
        for (;;) {
            bool want_write = false;
            bool is_reaped = false;
            bool out_open = false;
            bool err_open = false;
            {
                std::lock_guard lock(mutex);
                // Stdin is closed only after all queued input has been written.
                if (stdin_fd >= 0 && pending_input.empty() && close_input) {
                    close_fd(stdin_fd);
                }
                want_write = stdin_fd >= 0 && !pending_input.empty();
                is_reaped = reaped;
                out_open = !out_done;
                err_open = !err_done;
            }
            if (is_reaped && !exited_at) {
                exited_at = std::chrono::steady_clock::now();
            }
            // Infinite while a pidfd reports the exit; 10 ms without one; after the exit, what is
            // left of the grace plus 1 ms, e.g. exit seen 400 ms ago gives 600 left and a 601 ms
            // timeout.
            int timeout_ms = -1;
            if (is_reaped) {
                if (!out_open && !err_open) {
                    return;
                }
                auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *exited_at + output_grace - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    return;  // a descendant holds the pipes; stop waiting for their end
                }
                timeout_ms = static_cast<int>(left.count()) + 1;
            } else if (pidfd < 0) {
                timeout_ms = exit_poll_ms;
            }

            // At most five entries: stdout, stderr, stdin, the wake pipe and the pidfd; add skips
            // closed descriptors and returns -1, which fired treats as no event.
            std::array<pollfd, 5> fds{};
            std::size_t count = 0;
            auto add = [&](int fd, short events) -> int {
                if (fd < 0) {
                    return -1;
                }
                fds[count] = pollfd{fd, events, 0};
                return static_cast<int>(count++);
            };
            int const out_index = out_open ? add(stdout_fd, POLLIN) : -1;
            int const err_index = err_open ? add(stderr_fd, POLLIN) : -1;
            int const in_index = want_write ? add(stdin_fd, POLLOUT) : -1;
            int const wake_index = add(wake_read, POLLIN);
            int const exit_index = !is_reaped ? add(pidfd, POLLIN) : -1;

            // A poll error other than EINTR ends the collection; collect then marks everything
            // done.
            int const ready = ::poll(fds.data(), count, timeout_ms);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Any revents counts, so POLLHUP and POLLERR also lead to drain seeing the end or
            // write_input seeing the error.
            auto fired = [&](int index) { return index >= 0 && fds[index].revents != 0; };
            if (fired(out_index)) {
                drain(stdout_fd, &State::out, &State::out_done);
            }
            if (fired(err_index)) {
                drain(stderr_fd, &State::err, &State::err_done);
            }
            if (fired(in_index)) {
                write_input();
            }
            // The wake pipe is only emptied; its purpose is to rerun the loop, which rereads the
            // shared state at its top.
            if (fired(wake_index)) {
                std::array<char, 256> bytes;
                while (::read(wake_read, bytes.data(), bytes.size()) > 0) {
                }
            }
            // Without a pidfd each loop pass tries to reap; with one, only when it has fired.
            if (!is_reaped && (pidfd < 0 || fired(exit_index))) {
                reap_if_exited();
            }
        }
    }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

std::expected<ChildProcess, std::string> ChildProcess::spawn(std::vector<std::string> const& argv,
                                                             SpawnOptions const& options) {
    if (argv.empty()) {
        return std::unexpected(std::string("no program to run"));
    }
    auto state = std::make_unique<State>();
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int wake[2] = {-1, -1};
    auto close_all = [&] {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &wake[0], &wake[1]}) {
            close_fd(*fd);
        }
    };
    // O_CLOEXEC keeps these ends out of the child except for the dup2 copies, which exec keeps
    // open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        // errno is saved before close_all, whose close calls may change it.
        int const error = errno;
        close_all();
        return std::unexpected(errno_message("pipe2", error));
    }
    // Only the parent's ends become non-blocking, for the collector; the child's ends stay
    // blocking.
    if (!set_nonblocking(in[1]) || !set_nonblocking(out[0]) || !set_nonblocking(err[0])) {
        int const error = errno;
        close_all();
        return std::unexpected(errno_message("fcntl", error));
    }

    std::vector<std::string> arguments = argv;
    // A path containing '/' would be resolved after the chdir, so it is made absolute first; bare
    // names are searched in PATH by posix_spawnp.
    if (!options.working_directory.empty() && arguments[0].find('/') != std::string::npos) {
        // The program path is resolved after the change of directory.
        arguments[0] = std::filesystem::absolute(arguments[0]).string();
    }
    std::vector<std::string> environment = environment_with(options.environment);
    std::vector<char*> argv_pointers = c_strings(arguments);
    std::vector<char*> env_pointers = c_strings(environment);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Only 0 to 2 are accepted; other numbers are ignored.
    for (int const fd : options.closed_std_descriptors) {
        // Open in the child after its dup2 above, so the close cannot fail.
        if (fd >= STDIN_FILENO && fd <= STDERR_FILENO) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
    }
    if (!options.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    }
    // A clean signal state for the child, whatever the test process blocks or ignores.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // Empty signal mask, and SIGPIPE back to its default, whatever the test process blocks or
    // ignores.
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno, hence `spawned` is passed to
    // errno_message.
    int const spawned = ::posix_spawnp(&pid, argv_pointers[0], &actions, &attributes, argv_pointers.data(),
                                       env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        close_all();
        return std::unexpected(errno_message(("cannot start " + argv[0]).c_str(), spawned));
    }
    // The parent closes the child's ends, so stdout and stderr reach their end once the child and
    // anything holding the pipes closes them.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);

    state->pid = pid;
    state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // -1: the collector polls instead
    if (state->pidfd >= 0) {
        ::fcntl(state->pidfd, F_SETFD, FD_CLOEXEC);
    }
    state->stdin_fd = in[1];
    state->stdout_fd = out[0];
    state->stderr_fd = err[0];
    state->wake_read = wake[0];
    state->wake_write = wake[1];
    // State lives in the unique_ptr, so its address survives moves of ChildProcess, and the
    // destructor joins the thread before State is freed.
    State* const raw = state.get();
    state->collector = std::thread([raw] { raw->collect(); });
    return ChildProcess(std::move(state));
}

pid_t ChildProcess::pid() const {
    return state_->pid;
}

// Waits for a complete line or the end of stdout. Given out "a\r\nb" and out done: first "a" (the
// '\r' is dropped, line_start becomes 3), then the unterminated "b" (line_start 4), then nullopt
// since line_start equals the size.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    bool const ready = s.changed.wait_for(
        lock, timeout, [&] { return s.out.find('\n', s.line_start) != std::string::npos || s.out_done; });
    if (!ready) {
        return std::nullopt;
    }
    std::size_t const end = s.out.find('\n', s.line_start);
    if (end == std::string::npos && s.line_start == s.out.size()) {
        return std::nullopt;  // the output has ended
    }
    std::size_t const stop = end == std::string::npos ? s.out.size() : end;
    std::string line = s.out.substr(s.line_start, stop - s.line_start);
    s.line_start = end == std::string::npos ? s.out.size() : end + 1;
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// Lines before the match are consumed; one deadline spans all reads, and a negative remainder is
// clamped to zero so already buffered lines are still checked.
bool ChildProcess::wait_for_line(std::string_view line, std::chrono::milliseconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto const next = read_line(std::max(left, std::chrono::milliseconds{0}));
        if (!next) {
            return false;
        }
        if (*next == line) {
            return true;
        }
    }
}

// Ignored once close_stdin has been called; the wake comes after the lock is released.
void ChildProcess::write_stdin(std::string_view text) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->close_input) {
            return;
        }
        state_->pending_input.append(text);
    }
    state_->wake();
}

void ChildProcess::close_stdin() {
    {
        std::lock_guard lock(state_->mutex);
        state_->close_input = true;
    }
    state_->wake();
}

void ChildProcess::kill() {
    std::lock_guard lock(state_->mutex);
    // Reaping happens under the same lock, so the pid cannot belong to another process here.
    if (!state_->reaped) {
        ::kill(state_->pid, SIGKILL);
    }
}

// Waits for the collector to finish, not only for the reap, so the output is complete; nullopt on
// timeout or when the collector stopped without reaping.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (!s.changed.wait_for(lock, timeout, [&] { return s.finished; }) || !s.reaped) {
        return std::nullopt;
    }
    return s.exit_code;
}

// A copy of everything captured, including lines already returned by read_line.
std::string ChildProcess::stdout_text() const {
    std::lock_guard lock(state_->mutex);
    return state_->out;
}

std::string ChildProcess::stderr_text() const {
    std::lock_guard lock(state_->mutex);
    return state_->err;
}

// Spawn failure gives exit code 127 with the message in err. Closing stdin lets the child see end
// of input; on timeout the child is killed and waited for again, and if that also times out the
// code becomes -SIGKILL.
RunResult run(std::vector<std::string> const& argv, std::string_view stdin_text,
              std::chrono::milliseconds timeout, SpawnOptions const& options) {
    RunResult result;
    auto child = ChildProcess::spawn(argv, options);
    if (!child) {
        result.exit_code = 127;
        result.err = child.error();
        return result;
    }
    if (!stdin_text.empty()) {
        child->write_stdin(stdin_text);
    }
    child->close_stdin();
    std::optional<int> code = child->wait(timeout);
    if (!code) {
        result.timed_out = true;
        child->kill();
        code = child->wait(generous_timeout);
    }
    result.exit_code = code.value_or(-SIGKILL);
    result.out = child->stdout_text();
    result.err = child->stderr_text();
    return result;
}

}  // namespace norv::test
