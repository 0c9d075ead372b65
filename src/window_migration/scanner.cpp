// The window scanner: a background thread that moves windows appearing on the target display later.
#include <algorithm>

#include "platform/platform.hpp"
#include "window_migration/window_migration.hpp"

namespace norv {

ScannerThread::ScannerThread(Body body) : outcome_(std::make_shared<Outcome>()) {
    thread_ = std::thread([outcome = outcome_, body = std::move(body)] {
        try {
            outcome->texts = body();
        } catch (...) {
            outcome->texts.reset();
        }
    });
}

ScannerThread::~ScannerThread() {
    // A thread nobody joined is given up, not destroyed joinable.
    if (thread_.joinable()) {
        thread_.detach();
    }
}

std::optional<std::vector<std::string>> ScannerThread::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return outcome_ ? outcome_->texts : std::nullopt;
}

void ScannerStop::store(bool requested) {
    {
        // Under the lock, so that a scanner between its check and its wait cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        requested_.store(requested);
    }
    changed_.notify_all();
}

bool ScannerStop::sleep_unless_stopped(std::uint32_t milliseconds) {
    platform::Clock& clock = platform::clock();
    std::chrono::nanoseconds const deadline = clock.now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(mutex_);
    return clock.wait_until(changed_, lock, deadline, [this] { return requested_.load(); });
}

void record_scanner_error(std::vector<std::string>& errors, std::string text) {
    if (errors.size() >= scanner_max_errors ||
        std::find(errors.begin(), errors.end(), text) != errors.end()) {
        return;
    }
    errors.push_back(std::move(text));
}

std::vector<std::string> run_window_scanner(std::shared_ptr<WindowList> windows,
                                            std::shared_ptr<ScannerStop> stop, platform::Rect target_rect,
                                            platform::Rect virtual_rect) {
    std::vector<std::string> errors;
    platform::Windows& system = platform::windows();
    for (;;) {
        if (stop->load()) {
            return errors;
        }
        // A stop request ends the sleep at once.
        if (stop->sleep_unless_stopped(scanner_period_ms)) {
            return errors;
        }
        platform::Hmonitor const target =
            system.MonitorFromRect(&target_rect, platform::monitor_defaulttonull);
        if (target == nullptr) {
            record_scanner_error(errors, not_attached_text("scanner target"));
            continue;
        }
        platform::Hmonitor const virtual_monitor =
            system.MonitorFromRect(&virtual_rect, platform::monitor_defaulttonull);
        if (virtual_monitor == nullptr) {
            record_scanner_error(errors, not_attached_text("scanner virtual source"));
            continue;
        }
        auto candidates = enumerate_candidate_windows(target);
        if (!candidates) {
            record_scanner_error(errors, std::move(candidates.error()));
            continue;
        }
        auto held = windows->lock();
        if (!held) {
            record_scanner_error(errors, "window migration state lock was poisoned");
            return errors;
        }
        std::vector<MigratedWindow>& list = **held;
        for (MigratedWindow& candidate : *candidates) {
            if (stop->load()) {
                break;
            }
            auto const found = std::find_if(list.begin(), list.end(), [&](MigratedWindow const& known) {
                return known.hwnd == candidate.hwnd && known.process_id == candidate.process_id &&
                       known.thread_id == candidate.thread_id && known.class_name == candidate.class_name;
            });
            auto moved = migrate_window(candidate, target, virtual_monitor, target_rect, virtual_rect);
            if (found != list.end()) {
                // Moved before and back on the target: the first capture is what the return restores.
                if (candidate.moved) {
                    found->moved = true;
                }
            } else if (candidate.moved) {
                list.push_back(candidate);
            }
            if (!moved) {
                record_scanner_error(errors, std::move(moved.error()));
            }
        }
    }
}

std::vector<std::string> stop_window_scanner(WindowMigration& migration) {
    if (migration.scanner_stop) {
        migration.scanner_stop->store(true);
    }
    if (!migration.scanner) {
        return {};
    }
    ScannerThread scanner = std::move(*migration.scanner);
    migration.scanner.reset();
    auto texts = scanner.join();
    if (!texts) {
        return {"window scanner thread panicked"};
    }
    return std::move(*texts);
}

}  // namespace norv
