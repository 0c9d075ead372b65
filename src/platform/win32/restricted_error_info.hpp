// IRestrictedErrorInfo, which MinGW's headers do not declare. Declared here from its documented interface.
// Private to src/platform/win32.
#pragma once

#include <windows.h>

#include <oaidl.h>

namespace norv::platform::win32 {

// {82BA7092-4C88-427D-A7BC-16DD93FEB67E}
inline constexpr GUID iid_restricted_error_info = {
    0x82BA7092, 0x4C88, 0x427D, {0xA7, 0xBC, 0x16, 0xDD, 0x93, 0xFE, 0xB6, 0x7E}};

struct RestrictedErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                      BSTR* restrictedDescription, BSTR* capabilitySid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};

}  // namespace norv::platform::win32
