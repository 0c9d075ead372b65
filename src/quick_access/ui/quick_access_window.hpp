// The quick-access window component: the compiled QML window with its eight properties and four callbacks.
// It belongs to the UI thread; other threads hold at most its weak handle.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quick_access/ui/callback.hpp"
#include "quick_access/ui/ui_error.hpp"
#include "quick_access/ui/weak_handle.hpp"

class QQmlEngine;
class QQuickWindow;

namespace norv::quick_access {

class QuickAccessWindow : public QObject {
  public:
    ~QuickAccessWindow() override;
    QuickAccessWindow(QuickAccessWindow const&) = delete;
    QuickAccessWindow& operator=(QuickAccessWindow const&) = delete;

    std::string state_label() const;
    void set_state_label(std::string_view text);
    std::string status_text() const;
    void set_status_text(std::string_view text);
    std::string error_text() const;
    void set_error_text(std::string_view text);
    std::vector<std::string> display_labels() const;
    void set_display_labels(std::vector<std::string> const& labels);
    std::vector<std::string> display_ids() const;
    void set_display_ids(std::vector<std::string> const& ids);
    std::int32_t selected_index() const;
    void set_selected_index(std::int32_t index);
    bool mapping_active() const;
    void set_mapping_active(bool active);
    bool busy() const;
    void set_busy(bool busy);

    void set_escape_handler(Callback::Handler handler) { escape_->set_handler(std::move(handler)); }
    void set_refresh_handler(Callback::Handler handler) { refresh_->set_handler(std::move(handler)); }
    void set_start_handler(Callback::Handler handler) { start_->set_handler(std::move(handler)); }
    void set_stop_handler(Callback::Handler handler) { stop_->set_handler(std::move(handler)); }

    // The native window: show, hide, visibility, size, position, snapshot, redraw.
    QQuickWindow& window() const { return *window_; }

    // Taken on the calling thread, which must be the UI thread.
    WeakHandle<QuickAccessWindow> weak_handle() { return WeakHandle<QuickAccessWindow>(this); }

  private:
    friend std::expected<std::unique_ptr<QuickAccessWindow>, UiError> create_quick_access_window(
        QQmlEngine& engine);
    explicit QuickAccessWindow(QQuickWindow* window);

    std::unique_ptr<QQuickWindow> window_;
    Callback* escape_;
    Callback* refresh_;
    Callback* start_;
    Callback* stop_;
};

// Makes Qt Quick draw with its software scene graph, as the programs do; before the application object.
void select_software_renderer();

// Builds the window, hidden, on the UI thread. Fails when the application object of the UI toolkit is
// missing or the window cannot be built.
std::expected<std::unique_ptr<QuickAccessWindow>, UiError> create_quick_access_window(QQmlEngine& engine);

}  // namespace norv::quick_access
