// The simulated notification area: the icons that windows registered, each with the rectangle where the
// shell shows it. A test (or the program's tray, through the scene) registers an icon under its owner
// window and identifier; an icon whose owner window is gone is gone too.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/notification_area.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/windows.hpp"

namespace norv::sim {

class SimNotificationArea final : public platform::NotificationArea {
  public:
    SimNotificationArea(Faults& faults, SimWindows& windows) : faults_(faults), windows_(windows) {}

    // Shows the icon `id` of `owner` at `rect` (screen coordinates), or moves it there.
    void add_icon(platform::Hwnd owner, std::uint32_t id, platform::Rect rect);
    void remove_icon(platform::Hwnd owner, std::uint32_t id);

    // E_INVALIDARG for a null argument or a cbSize other than 40; E_FAIL for an icon that is not shown.
    // Icons are told by owner and identifier (guidItem is not modelled and must be all zero).
    platform::Hresult Shell_NotifyIconGetRect(platform::NotifyIconIdentifier const* identifier,
                                              platform::Rect* iconLocation) override;

  private:
    Faults& faults_;
    SimWindows& windows_;
    std::mutex mutex_;
    std::map<std::pair<platform::Hwnd, std::uint32_t>, platform::Rect> icons_;
};

}  // namespace norv::sim
