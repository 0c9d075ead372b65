// Entry of the `norv` console program.
#include "cli/console.hpp"
#include "platform/native_backend.hpp"

int main(int argc, char** argv) {
    norv::platform::install_native_backend(argc, argv);
    return norv::finish_console(norv::console_main());
}
