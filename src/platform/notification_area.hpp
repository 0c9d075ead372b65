// The notification area: where the shell shows an icon that a window registered (Shell_NotifyIconGetRect).
#pragma once

#include <cstdint>

#include "platform/software_devices.hpp"
#include "platform/types.hpp"
#include "platform/windows.hpp"

namespace norv::platform {

// NOTIFYICONIDENTIFIER: the icon `uID` of the owner window `hWnd`, or the icon `guidItem` when that is not
// all zero.
struct NotifyIconIdentifier {
    std::uint32_t cbSize;
    Hwnd hWnd;
    std::uint32_t uID;
    Guid guidItem;
};

static_assert(sizeof(NotifyIconIdentifier) == 40);

class NotificationArea {
  public:
    virtual ~NotificationArea() = default;
    // S_OK with the icon's rectangle in screen coordinates, else a failure HRESULT.
    virtual Hresult Shell_NotifyIconGetRect(NotifyIconIdentifier const* identifier, Rect* iconLocation) = 0;
};

}  // namespace norv::platform
