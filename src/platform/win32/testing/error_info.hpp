// Test aids for the Win32 backend's error-information objects: they give the calling thread an
// error-information object, as a failed COM or WinRT call would. Built into a library of their own that only
// the Windows-target tests link.
#pragma once

#include <string>

#include "platform/types.hpp"

namespace norv::platform::win32::testing {

// A system-made IErrorInfo (CreateErrorInfo) with this description becomes the thread's error-information
// object (SetErrorInfo). Returns S_OK or the HRESULT of the call that failed.
Hresult set_thread_error_info(std::u16string const& description);

// An error-information object of our own that also offers IRestrictedErrorInfo, with these details, becomes
// the thread's error-information object. A restricted description that is empty is given back as a null
// string.
Hresult set_thread_restricted_error_info(std::u16string const& description, Hresult error,
                                         std::u16string const& restrictedDescription);

// How many objects of set_thread_restricted_error_info are alive: each is gone once every reference to it is
// released.
int live_restricted_error_infos();

}  // namespace norv::platform::win32::testing
