// Console control events through the Win32 backend, raised with GenerateConsoleCtrlEvent in a child process
// that has a console of its own: the facility's handler gets them on a thread of the system's, and a hold
// that waits for Enter at the console (its read blocked in ReadConsoleW) ends on them as on Enter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.hpp"

namespace norv::win32_tests {
namespace {

// Wine delivers Ctrl+C (GenerateConsoleCtrlEvent with process group 0) to the handlers on a thread of its
// own, after raising DBG_CONTROL_C there as Windows does; it refuses Ctrl+Break (ERROR_INVALID_HANDLE, for
// group 0 and for the process's own id alike), so only Ctrl+C is raised here.
TEST(Win32ConsoleControl, CtrlCReachesTheHandlerAndEndsTheHoldAsEnterWould) {
    ChildProcess child(console_control_mode, {u"c"});
    ASSERT_TRUE(child.started());
    auto const code = child.wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, child_exit::success);
}

}  // namespace
}  // namespace norv::win32_tests
