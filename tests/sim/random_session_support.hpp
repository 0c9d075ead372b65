// What the seeded random sessions of the window migration share: numbers from the environment, a seeded
// source of choices, and a schedule of things that happen while the engine sleeps on the scene's clock
// (a thread that hangs or turns slow, a window that closes, the user at work), counted in sleeps so that a
// seed replays the same session.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/sim/scene.hpp"

namespace norv::testing {

inline std::uint64_t env_number(char const* name, std::uint64_t fallback) {
    char const* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    return std::strtoull(text, nullptr, 10);
}

class Random {
  public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    // Uniform in [low, high].
    std::int32_t in(std::int32_t low, std::int32_t high) {
        auto const span = static_cast<std::uint64_t>(std::int64_t{high} - low + 1);
        return static_cast<std::int32_t>(low + static_cast<std::int64_t>(engine_() % span));
    }
    bool percent(int chance) { return in(0, 99) < chance; }
    template <class T>
    T const& pick(std::vector<T> const& from) {
        return from[static_cast<std::size_t>(in(0, static_cast<std::int32_t>(from.size()) - 1))];
    }

  private:
    std::mt19937_64 engine_;
};

// Things that happen during the sleeps of one phase of a session (the start, a scanner pass, the stop):
// each is due at a given sleep of the scene's clock, counted from the phase's beginning, and is drawn in
// full (which thread, which window) only when it comes.
class SleepSchedule {
  public:
    using Action = std::function<void()>;

    explicit SleepSchedule(sim::SimClock& clock) : clock_(clock) {
        clock_.set_sleep_hook([this](std::uint32_t) { on_sleep(); });
    }
    SleepSchedule(SleepSchedule const&) = delete;
    SleepSchedule& operator=(SleepSchedule const&) = delete;
    ~SleepSchedule() { clock_.set_sleep_hook(nullptr); }

    // A new phase: the count starts again and nothing is due.
    void begin_phase() {
        sleeps_ = 0;
        due_.clear();
        phase_began_ = clock_.now();
    }
    void at(int sleep, Action action) { due_.emplace(sleep, std::move(action)); }
    // Runs at every sleep once the phase has lasted `after` on the clock: the last resort that ends a
    // wait without limit, so that the session fails on its time instead of hanging.
    void set_guard(std::chrono::nanoseconds after, Action guard) {
        guard_after_ = after;
        guard_ = std::move(guard);
    }
    // How much longer than asked a sleep lasts (0: as asked): the scheduling of a busy machine, drawn by
    // the session so that a seed replays it.
    void set_jitter(std::function<std::uint32_t()> extra) { jitter_ = std::move(extra); }
    int sleeps() const { return sleeps_; }

  private:
    void on_sleep() {
        if (in_jitter_) {
            return;
        }
        if (jitter_) {
            if (std::uint32_t const extra = jitter_(); extra != 0) {
                in_jitter_ = true;
                clock_.Sleep(extra);
                in_jitter_ = false;
            }
        }
        ++sleeps_;
        for (auto it = due_.begin(); it != due_.end() && it->first <= sleeps_;) {
            Action const action = std::move(it->second);
            it = due_.erase(it);
            action();
        }
        if (guard_ && clock_.now() - phase_began_ > guard_after_) {
            guard_();
        }
    }

    sim::SimClock& clock_;
    int sleeps_ = 0;
    std::multimap<int, Action> due_;
    std::chrono::nanoseconds phase_began_{0};
    std::chrono::nanoseconds guard_after_{0};
    Action guard_;
    std::function<std::uint32_t()> jitter_;
    bool in_jitter_ = false;
};

// How many of each thing the sessions drew and met, printed after the run.
class Tally {
  public:
    void add(std::string const& what, std::uint64_t count = 1) { counts_[what] += count; }
    std::uint64_t operator[](std::string const& what) const {
        auto const it = counts_.find(what);
        return it == counts_.end() ? 0 : it->second;
    }
    std::string text() const {
        std::string line;
        for (auto const& [what, count] : counts_) {
            line += (line.empty() ? "" : ", ") + what + "=" + std::to_string(count);
        }
        return line;
    }

  private:
    std::map<std::string, std::uint64_t> counts_;
};

}  // namespace norv::testing
