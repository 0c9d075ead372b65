// Threads of this process: the calling thread's handle and the description that debuggers and profilers
// show for a thread (GetCurrentThread, SetThreadDescription).
#pragma once

#include <string_view>

#include "platform/types.hpp"

namespace norv::platform {

// The pseudo handle that stands for the calling thread in the calls of that thread; it is never closed.
inline Handle const current_thread_pseudo_handle = reinterpret_cast<Handle>(~std::uintptr_t{1});

class Threads {
  public:
    virtual ~Threads() = default;
    virtual Handle GetCurrentThread() = 0;
    // A success HRESULT (not always S_OK: Wine gives HRESULT_FROM_NT(STATUS_SUCCESS)), or the failure's.
    virtual Hresult SetThreadDescription(Handle thread, char16_t const* threadDescription) = 0;
};

// Gives the calling thread `name` as its description. A failure is ignored: the description only helps
// whoever looks at the process's threads.
void describe_current_thread(std::u16string_view name);

}  // namespace norv::platform
