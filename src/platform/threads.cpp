/*
 * Sets the calling thread's description through the platform thread facility, and discards the
 * result of that call.
 */
#include "platform/threads.hpp"

#include <string>

#include "platform/platform.hpp"

namespace norv::platform {

void describe_current_thread(std::u16string_view name) {
    Threads& facility = threads();
    // The view is copied into a string so that c_str() gives a NUL-terminated pointer.
    std::u16string const description(name);
    (void)facility.SetThreadDescription(facility.GetCurrentThread(), description.c_str());
}

}  // namespace norv::platform
