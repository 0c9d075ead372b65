#include "quick_access/ui/quick_access_run.hpp"

#include <QApplication>
#include <QByteArray>
#include <QMessageLogContext>
#include <QMetaObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTimer>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "mapping/spawn.hpp"
#include "platform/console_control.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/threads.hpp"
#include "quick_access/ui/platform_check.hpp"
#include "quick_access/ui/quick_access_app.hpp"
#include "quick_access/ui/quick_access_controller.hpp"
#include "quick_access/ui/quick_access_tray.hpp"
#include "quick_access/ui/quick_access_window.hpp"
#include "quick_access/ui/ui_error.hpp"
#include "quick_access/ui_command.hpp"

namespace norv::quick_access {

namespace {

// The system's text for the thread's last error.
std::string last_error_text() {
    return HresultError::from_last_error().display();
}

bool is_valid(platform::Handle handle) {
    return handle != nullptr && handle != platform::invalid_handle_value;
}

// The platform plugin of the toolkit as asked for: Windows' own on Windows; elsewhere what QT_QPA_PLATFORM
// names (the X server's when it names none).
std::string platform_request() {
#ifdef Q_OS_WIN
    return default_platform_request();
#else
    return qEnvironmentVariable("QT_QPA_PLATFORM").toStdString();
#endif
}

// The folder of the program's executable file; empty when it cannot be read.
std::string program_folder() {
    std::u16string path(32768, u'\0');
    std::uint32_t const length =
        platform::files().GetModuleFileNameW(nullptr, path.data(), static_cast<std::uint32_t>(path.size()));
    if (length == 0 || length >= path.size()) {
        return {};
    }
    path.resize(length);
    std::size_t const separator = path.find_last_of(u"\\/");
    return separator == std::u16string::npos ? std::string()
                                             : platform::utf16_to_utf8(path.substr(0, separator));
}

// The toolkit's own diagnostics: the run writes nothing to the standard streams, so only a fatal fault's
// message (the process ends after it) is written.
void drop_toolkit_messages(QtMsgType type, QMessageLogContext const&, QString const& message) {
    if (type == QtFatalMsg) {
        std::fputs((message.toLocal8Bit() + '\n').constData(), stderr);
    }
}

// The application object with the command line it was made from, which must outlive it.
class UiBackend {
  public:
    explicit UiBackend(QByteArray platform)
        : platform_(std::move(platform)), previous_handler_(qInstallMessageHandler(&drop_toolkit_messages)) {
        arguments_ = {program_.data(), platform_option_.data(), platform_.data(), nullptr};
        application_ = std::make_unique<QApplication>(argc_, arguments_.data());
        // The tray icon keeps the run going while the window is hidden.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    ~UiBackend() {
        application_.reset();
        qInstallMessageHandler(previous_handler_);
    }
    UiBackend(UiBackend const&) = delete;
    UiBackend& operator=(UiBackend const&) = delete;

    QApplication& application() { return *application_; }

  private:
    QByteArray program_ = QByteArrayLiteral("norv");
    QByteArray platform_option_ = QByteArrayLiteral("-platform");
    QByteArray platform_;
    int argc_ = 3;
    std::array<char*, 4> arguments_{};
    QtMessageHandler previous_handler_;
    std::unique_ptr<QApplication> application_;
};

// The toolkit's windowing backend by name, drawn by the software scene graph.
std::expected<std::unique_ptr<UiBackend>, UiError> select_ui_backend() {
    if (QCoreApplication::instance() != nullptr) {
        return std::unexpected(UiError{"the UI toolkit's application object exists already"});
    }
    // The toolkit ends the process when its platform cannot start: find out first.
    auto platform = startable_platform(platform_request(), program_folder());
    if (!platform) {
        return std::unexpected(std::move(platform.error()));
    }
    select_software_renderer();
    return std::make_unique<UiBackend>(QByteArray::fromStdString(*platform));
}

// Asks the running event loop to quit, from any thread (a console control event's).
void post_quit_ui_loop() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        static_cast<void>(QMetaObject::invokeMethod(application, &quit_ui_loop, Qt::QueuedConnection));
    }
}

}  // namespace

std::expected<SingleInstance, std::string> acquire_single_instance() {
    auto& kernel = platform::kernel_objects();
    platform::Handle const mutex = kernel.CreateMutexW(nullptr, 1, single_instance_mutex_name);
    if (!is_valid(mutex)) {
        return std::unexpected("CreateMutexW(tray) failed: " + last_error_text());
    }
    if (platform::system_errors().GetLastError() == platform::error_code::already_exists) {
        close_owned_handle(mutex);
        return AlreadyRunning{};
    }
    return mutex;
}

void close_owned_handle(platform::Handle handle) {
    static_cast<void>(platform::kernel_objects().CloseHandle(handle));
}

std::expected<void, std::string> start_shutdown_listener() {
    platform::Handle const event =
        platform::kernel_objects().CreateEventW(nullptr, 0, 0, shutdown_event_name);
    if (!is_valid(event)) {
        return std::unexpected("CreateEventW(shutdown) failed: " + last_error_text());
    }
    auto listener = try_spawn_thread([event] {
        platform::describe_current_thread(u"norv-shutdown-listener");
        wait_for_shutdown_signal(event);
    });
    if (!listener) {
        close_owned_handle(event);
        return std::unexpected("failed to start shutdown listener: " + listener.error());
    }
    listener->give_up();  // detached: it waits until the event is signalled or the process ends
    return {};
}

void wait_for_shutdown_signal(platform::Handle event) {
    auto& kernel = platform::kernel_objects();
    static_cast<void>(kernel.WaitForSingleObject(event, platform::infinite));
    static_cast<void>(kernel.CloseHandle(event));
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // Runs on the UI thread, after what was posted before it; before the loop runs it waits there.
        static_cast<void>(QMetaObject::invokeMethod(
            application, [] { quit_ui_loop(); }, Qt::QueuedConnection));
    }
}

void quit_ui_loop() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::quit();
    }
}

NativeWindowAttributes adjust_native_window_attributes(NativeWindowAttributes attributes) {
    attributes.corner_preference = corner_preference_round;
    attributes.skip_taskbar = true;
    attributes.transparent = false;
    return attributes;
}

NativeWindowAttributes native_window_attributes(QQuickWindow const& window) {
    NativeWindowAttributes attributes;
    attributes.title = window.title().toStdString();
    attributes.width = window.width();
    attributes.height = window.height();
    Qt::WindowFlags const flags = window.flags();
    attributes.decorated = !flags.testFlag(Qt::FramelessWindowHint);
    attributes.stays_on_top = flags.testFlag(Qt::WindowStaysOnTopHint);
    attributes.skip_taskbar = (flags & Qt::WindowType_Mask) == Qt::Tool;
    attributes.transparent = window.format().hasAlpha();
    if (auto const hwnd = native_win32_handle(const_cast<QQuickWindow&>(window))) {
        std::uint32_t corner = corner_preference_default;
        if (platform::windows().DwmGetWindowAttribute(*hwnd, platform::dwmwa_window_corner_preference,
                                                      &corner, sizeof corner) >= 0) {
            attributes.corner_preference = corner;
        }
    }
    return attributes;
}

void apply_native_window_attributes(QQuickWindow& window, NativeWindowAttributes const& attributes) {
    Qt::WindowFlags flags = window.flags() & ~Qt::WindowType_Mask;
    flags |= attributes.skip_taskbar ? Qt::Tool : Qt::Window;
    flags.setFlag(Qt::FramelessWindowHint, !attributes.decorated);
    flags.setFlag(Qt::WindowStaysOnTopHint, attributes.stays_on_top);
    if (flags != window.flags()) {
        window.setFlags(flags);
    }
    QSurfaceFormat format = window.format();
    format.setAlphaBufferSize(attributes.transparent ? 8 : 0);
    window.setFormat(format);
    // Where the window is no Win32 window (or the system has no corner preference) the corners stay.
    if (auto const hwnd = native_win32_handle(window)) {
        std::uint32_t const corner = attributes.corner_preference;
        static_cast<void>(platform::windows().DwmSetWindowAttribute(
            *hwnd, platform::dwmwa_window_corner_preference, &corner, sizeof corner));
    }
}

std::expected<void, Error> run_quick_access(bool show_at_start) {
    // 1. The backend.
    auto backend = select_ui_backend();
    if (!backend) {
        return std::unexpected(Error(std::move(backend.error())));
    }

    // A console control event (Ctrl+C, the console's close, logoff, shutdown) ends the loop as the shutdown
    // event does (once it runs, when it comes during the start), and the run stops as after it; it stays
    // handled until the run has returned.
    platform::ConsoleStopRequests const console_stop([] { post_quit_ui_loop(); });

    // 2. One instance per logon session.
    auto instance = acquire_single_instance();
    if (!instance) {
        return std::unexpected(Error::text(std::move(instance.error())));
    }
    if (std::holds_alternative<AlreadyRunning>(*instance)) {
        return {};
    }
    platform::Handle const mutex = std::get<platform::Handle>(*instance);

    // 3. `norv shutdown` reaches the run through the listener.
    if (auto listener = start_shutdown_listener(); !listener) {
        close_owned_handle(mutex);
        return std::unexpected(Error::text(std::move(listener.error())));
    }

    // 4. The components.
    auto engine = std::make_unique<QQmlEngine>();
    auto window = create_quick_access_window(*engine);
    if (!window) {
        engine.reset();
        close_owned_handle(mutex);
        return std::unexpected(Error(std::move(window.error())));
    }
    auto tray = create_quick_access_tray();
    if (!tray) {
        window->reset();
        engine.reset();
        close_owned_handle(mutex);
        return std::unexpected(Error(std::move(tray.error())));
    }
    QuickAccessWindow& quick_window = **window;
    QuickAccessTray& quick_tray = **tray;
    // Like the timer below, a child of the application object only so that it can be found; the run owns it.
    quick_tray.setParent(&backend.value()->application());
    quick_tray.setObjectName(QStringLiteral("quick_access_tray"));
    apply_native_window_attributes(
        quick_window.window(),
        adjust_native_window_attributes(native_window_attributes(quick_window.window())));

    // 5. Showing, hiding and quitting.
    quick_tray.set_activate_handler([handle = quick_window.weak_handle(), tray = quick_tray.weak_handle()] {
        toggle_quick_access(handle, tray);
    });
    quick_tray.set_open_handler([handle = quick_window.weak_handle(), tray = quick_tray.weak_handle()] {
        open_quick_access(handle, tray);
    });
    quick_tray.set_exit_handler(&quit_ui_loop);
    quick_window.set_escape_handler([handle = quick_window.weak_handle()] { hide_quick_access(handle); });

    // 6. The controller.
    UpdateCounter update_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::optional<ControllerHandle> controller = start_controller(
        ControllerContext{quick_window.weak_handle(), quick_tray.weak_handle(), update_counter, {}});

    // 7. The commands.
    std::optional<CommandSender> run_sender = controller->sender.clone();
    quick_window.set_start_handler(
        [sender = controller->sender.clone(), handle = quick_window.weak_handle()] {
            send_start_for_selection(sender, handle);
        });
    quick_window.set_stop_handler([sender = controller->sender.clone()] { send_stop(sender); });
    quick_window.set_refresh_handler([sender = controller->sender.clone()] { send_refresh(sender); });

    // 8. The auto-hide check.
    // A child of the application object only so that it can be found by name; the run owns it.
    auto autohide_timer = std::make_unique<QTimer>(&backend.value()->application());
    autohide_timer->setObjectName(QStringLiteral("autohide_timer"));
    autohide_timer->setSingleShot(false);
    autohide_timer->setInterval(autohide_interval);
    QObject::connect(autohide_timer.get(), &QTimer::timeout,
                     [handle = quick_window.weak_handle()] { hide_when_inactive(handle); });
    autohide_timer->start();

    // 9. The first display list, without the user asking.
    send_refresh(*run_sender);

    // 10. and 11.
    quick_tray.set_visible(true);
    if (show_at_start) {
        show_quick_access(quick_window, tray_icon_rect(&quick_tray));
    }

    // 12. The event loop, until the tray's "Exit" or the shutdown event.
    int const loop_result = QApplication::exec();

    if (loop_result == 0) {
        // 13. Quit stops an active session first; the run waits for the whole stop.
        shutdown_controller(std::move(*controller));
        controller.reset();
        autohide_timer.reset();
        run_sender.reset();
        update_counter.reset();
        tray->reset();
        window->reset();
        engine.reset();
        close_owned_handle(mutex);
        return {};
    }

    // 14. The controller is left to end by itself once its last sender (held by the window's callbacks) is
    // gone.
    UiError error{"the UI event loop ended with code " + std::to_string(loop_result)};
    autohide_timer.reset();
    run_sender.reset();
    abandon_controller(std::move(*controller));
    controller.reset();
    update_counter.reset();
    tray->reset();
    window->reset();
    engine.reset();
    close_owned_handle(mutex);
    return std::unexpected(Error(std::move(error)));
}

}  // namespace norv::quick_access
