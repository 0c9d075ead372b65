// The renderer: one thread per mapping session that owns the mirror window over the physical target, runs the
// input capture on it, hosts the draw worker and pumps the thread's messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "display/display.hpp"
#include "mapping/channel.hpp"
#include "mapping/frame_transport.hpp"
#include "mapping/spawn.hpp"
#include "platform/window_classes.hpp"
#include "renderer/frame_drawing.hpp"

namespace norv {

using RendererResult = std::expected<void, std::string>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr char16_t const* mirror_class_name = u"NORVMirrorWindow";
inline constexpr std::uint32_t mirror_class_style = platform::cs_hredraw | platform::cs_vredraw;
inline constexpr std::uint32_t mirror_ex_style =
    platform::ws_ex_topmost | platform::ws_ex_toolwindow | platform::ws_ex_noactivate;
inline constexpr std::uint32_t mirror_style = platform::ws_popup;

inline constexpr std::chrono::seconds first_frame_timeout{10};
inline constexpr std::chrono::seconds renderer_stop_timeout{2};
inline constexpr std::uint32_t pump_idle_sleep_ms = 1;

inline constexpr char const* no_first_frame_text =
    "renderer did not receive and draw a first frame within 10 seconds";
inline constexpr char const* not_stopped_text = "renderer did not stop within 2 seconds";
inline constexpr char const* renderer_panicked_text = "renderer thread panicked";
inline constexpr char const* worker_panicked_text = "renderer draw worker panicked";
inline constexpr char const* worker_silent_text = "renderer draw worker exited without a result";

// What the renderer thread is started with.
struct RendererLaunch {
    Sender<DrawResult> first_frame_sender;
    Sender<RendererResult> result_sender;
    FrameChannelNames names;
    StopFlag stop_flag;
    platform::Rect target_rect{};
    platform::Rect source_rect{};
};

// A running (or ended) renderer. Destroying it stops the renderer and discards the result.
class RendererHandle {
  public:
    RendererHandle(Receiver<RendererResult> result, StopFlag flag, JoinHandle<void> thread);
    RendererHandle(RendererHandle&& other) noexcept;
    RendererHandle& operator=(RendererHandle&&) = delete;
    ~RendererHandle();

    Receiver<RendererResult> result_receiver;
    StopFlag stop_flag;
    std::optional<JoinHandle<void>> thread;  // absent once stopped
};

// Returns once the first frame has been drawn, or fails within 10 seconds (and up to 2 more while a renderer
// that did not deliver is told to stop).
std::expected<RendererHandle, std::string> start_renderer(ActiveDisplay target, ActiveDisplay source,
                                                          FrameChannelNames names);
// Sets the stop flag and waits up to 2 seconds for the renderer's result. Success at once when stopped.
RendererResult stop_renderer(RendererHandle& handle);
// stop_renderer with its result discarded, then everything the handle holds released.
void dispose_renderer(RendererHandle& handle);

void run_renderer_thread(RendererLaunch launch);
RendererResult run_mirror_window(platform::Rect target_rect, platform::Rect source_rect,
                                 FrameChannelNames names, StopFlag stop_flag, Sender<DrawResult> first_frame);
platform::Lresult mirror_window_proc(platform::Hwnd window, std::uint32_t message, platform::Wparam wParam,
                                     platform::Lparam lParam) noexcept;
RendererResult pump_mirror_window(FrameChannelNames names, platform::Hwnd window, std::int32_t width,
                                  std::int32_t height, StopFlag stop_flag, Sender<DrawResult> first_frame);

}  // namespace norv
