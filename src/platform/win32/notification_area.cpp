// The notification area: straight through to shell32, resolved when first used so that a system without the
// call gets an error value instead of a program that does not load.
#include <windows.h>

#include <shellapi.h>

#include <cstddef>

#include "platform/notification_area.hpp"
#include "platform/win32/facilities.hpp"

namespace norv::platform::win32 {

namespace {

static_assert(sizeof(NotifyIconIdentifier) == sizeof(NOTIFYICONIDENTIFIER));
static_assert(offsetof(NotifyIconIdentifier, hWnd) == offsetof(NOTIFYICONIDENTIFIER, hWnd));
static_assert(offsetof(NotifyIconIdentifier, uID) == offsetof(NOTIFYICONIDENTIFIER, uID));
static_assert(offsetof(NotifyIconIdentifier, guidItem) == offsetof(NOTIFYICONIDENTIFIER, guidItem));

using GetRectFn = HRESULT(WINAPI*)(NOTIFYICONIDENTIFIER const*, RECT*);

GetRectFn resolve_get_rect() {
    HMODULE const shell32 = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell32 == nullptr) {
        return nullptr;
    }
    // The library stays loaded for the life of the process.
    return reinterpret_cast<GetRectFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(shell32, "Shell_NotifyIconGetRect")));
}

class Win32NotificationArea final : public NotificationArea {
  public:
    Hresult Shell_NotifyIconGetRect(NotifyIconIdentifier const* identifier, Rect* iconLocation) override {
        static GetRectFn const get_rect = resolve_get_rect();
        if (get_rect == nullptr) {
            return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        }
        return get_rect(reinterpret_cast<NOTIFYICONIDENTIFIER const*>(identifier),
                        reinterpret_cast<RECT*>(iconLocation));
    }
};

}  // namespace

NotificationArea& notification_area_facility() {
    static Win32NotificationArea instance;
    return instance;
}

}  // namespace norv::platform::win32
