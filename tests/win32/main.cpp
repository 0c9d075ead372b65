// The Windows-target test program. It installs the Win32 backend, then either runs the tests or, when started
// with --norv-child=<mode>, plays the second process that a test asked for.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "platform/platform.hpp"
#include "platform/win32/backend.hpp"

int main(int argc, char** argv) {
    norv::platform::install(norv::platform::win32::backend());
    if (auto exit_code = norv::win32_tests::run_child_mode(norv::platform::console().GetCommandLineArgs())) {
        return *exit_code;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
