// Makes every later thread creation of the process fail, for death tests of a thread that cannot be made.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace norv::test {

// A default stack larger than the address space: no thread can be made from here on.
inline void make_thread_creation_fail() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{1} << 50);
    pthread_setattr_default_np(&attr);
}

}  // namespace norv::test
