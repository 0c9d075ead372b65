// Entry of the `norv_tray` program (a GUI-subsystem program on Windows). Its arguments are not read.
#include "platform/native_backend.hpp"
#include "tray_main/tray_main.hpp"

int main(int argc, char** argv) {
    norv::platform::install_native_backend(argc, argv);
    return norv::finish_tray(norv::tray_main());
}
