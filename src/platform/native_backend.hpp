// The backend of this build: the Win32 backend on Windows, the default simulated desktop elsewhere.
#pragma once

namespace norv::platform {

// Called once by a program entry before anything else. argv is what main received (the Win32 backend reads
// the command line from the system instead).
void install_native_backend(int argc, char** argv);

}  // namespace norv::platform
