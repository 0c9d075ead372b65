#include "platform/sim/notification_area.hpp"

#include <algorithm>

namespace norv::sim {

namespace {

inline constexpr platform::Hresult e_fail = static_cast<platform::Hresult>(0x80004005);
inline constexpr platform::Hresult e_invalidarg = static_cast<platform::Hresult>(0x80070057);

bool is_null(platform::Guid const& guid) {
    return guid.Data1 == 0 && guid.Data2 == 0 && guid.Data3 == 0 &&
           std::all_of(std::begin(guid.Data4), std::end(guid.Data4), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

void SimNotificationArea::add_icon(platform::Hwnd owner, std::uint32_t id, platform::Rect rect) {
    std::lock_guard lock(mutex_);
    icons_[{owner, id}] = rect;
}

void SimNotificationArea::remove_icon(platform::Hwnd owner, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    icons_.erase({owner, id});
}

platform::Hresult SimNotificationArea::Shell_NotifyIconGetRect(
    platform::NotifyIconIdentifier const* identifier, platform::Rect* iconLocation) {
    if (auto const code = faults_.take(Call::Shell_NotifyIconGetRect)) {
        return static_cast<platform::Hresult>(*code);
    }
    if (identifier == nullptr || iconLocation == nullptr ||
        identifier->cbSize != sizeof(platform::NotifyIconIdentifier) || !is_null(identifier->guidItem)) {
        return e_invalidarg;
    }
    if (!windows_.is_window(identifier->hWnd)) {
        return e_fail;
    }
    std::lock_guard lock(mutex_);
    auto const icon = icons_.find({identifier->hWnd, identifier->uID});
    if (icon == icons_.end()) {
        return e_fail;
    }
    *iconLocation = icon->second;
    return 0;
}

}  // namespace norv::sim
