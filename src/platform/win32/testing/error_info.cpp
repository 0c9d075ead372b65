/*
 * Puts an error-information object on the calling thread. It is either one built by the system
 * through ICreateErrorInfo, or a RestrictedErrorObject made here that answers both IErrorInfo and
 * the restricted interface with fixed details. Each object is handed to SetErrorInfo, which keeps
 * its own reference, and the creating reference is released straight after, so the thread's slot
 * is what keeps the object alive. live_objects rises in the constructor and falls in the private
 * destructor, which lets a test see whether whoever took the error information has released it.
 */
#include "platform/win32/testing/error_info.hpp"

#include <windows.h>

#include <oleauto.h>

#include <atomic>
#include <utility>

#include "platform/win32/restricted_error_info.hpp"

namespace norv::platform::win32::testing {

namespace {

// Counts RestrictedErrorObjects constructed minus those destroyed, across all threads.
std::atomic<int> live_objects{0};

BSTR allocate(std::u16string const& text) {
    // The length is passed explicitly, so the text is copied as stored, embedded nulls included.
    return ::SysAllocStringLen(reinterpret_cast<OLECHAR const*>(text.data()), static_cast<UINT>(text.size()));
}

class RestrictedErrorObject final : public IErrorInfo, public RestrictedErrorInfo {
  public:
    RestrictedErrorObject(std::u16string description, HRESULT error, std::u16string restricted_description)
        : description_(std::move(description)),
          error_(error),
          restricted_description_(std::move(restricted_description)) {
        ++live_objects;
    }
    RestrictedErrorObject(RestrictedErrorObject const&) = delete;
    RestrictedErrorObject& operator=(RestrictedErrorObject const&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        // IUnknown is answered with the IErrorInfo base, so both queries give the same pointer as
        // the object's identity.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IErrorInfo)) {
            *out = static_cast<IErrorInfo*>(this);
        } else if (IsEqualIID(iid, iid_restricted_error_info)) {
            *out = static_cast<RestrictedErrorInfo*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // Each successful query hands out a new reference that the caller must release.
        AddRef();
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }

    ULONG STDMETHODCALLTYPE Release() override {
        ULONG const left = --references_;
        // Deletion happens only here, on the last release; the destructor is private so nothing
        // outside can delete the object past its count.
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // IErrorInfo
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
        *guid = GUID_NULL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override {
        *source = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
        *description = allocate(description_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override {
        *helpFile = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override {
        *helpContext = 0;
        return S_OK;
    }

    // IRestrictedErrorInfo
    HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restrictedDescription,
                                              BSTR* capabilitySid) override {
        *description = allocate(description_);
        *error = error_;
        *restrictedDescription =
            restricted_description_.empty() ? nullptr : allocate(restricted_description_);
        *capabilitySid = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) override {
        *reference = nullptr;
        return S_OK;
    }

  private:
    ~RestrictedErrorObject() { --live_objects; }

    // Starts at 1 for the reference held by whoever called new.
    std::atomic<ULONG> references_{1};
    std::u16string description_;
    HRESULT error_;
    std::u16string restricted_description_;
};

}  // namespace

Hresult set_thread_error_info(std::u16string const& description) {
    ICreateErrorInfo* create = nullptr;
    HRESULT result = ::CreateErrorInfo(&create);
    if (FAILED(result)) {
        return result;
    }
    // SetDescription takes a non-const pointer to a terminated string, so a writable copy is made;
    // std::u16string keeps a null after its characters.
    std::u16string terminated = description;
    result = create->SetDescription(reinterpret_cast<LPOLESTR>(terminated.data()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(result)) {
        result = create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    }
    // The creator is released on both paths; on success, info holds its own reference from
    // QueryInterface.
    create->Release();
    if (FAILED(result)) {
        return result;
    }
    result = ::SetErrorInfo(0, info);
    // SetErrorInfo holds its own reference, so ours is dropped whatever the call returned.
    info->Release();
    return result;
}

Hresult set_thread_restricted_error_info(std::u16string const& description, Hresult error,
                                         std::u16string const& restrictedDescription) {
    auto* object = new RestrictedErrorObject(description, error, restrictedDescription);
    HRESULT const result = ::SetErrorInfo(0, static_cast<IErrorInfo*>(object));
    // Drops the construction reference. After a successful SetErrorInfo the thread's reference
    // keeps the object alive, and it stays counted until the thread lets go of it.
    object->Release();
    return result;
}

int live_restricted_error_infos() {
    return live_objects.load();
}

}  // namespace norv::platform::win32::testing
