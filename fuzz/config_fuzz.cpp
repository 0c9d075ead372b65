// Fuzz target of the configuration reader: no input may crash it or trip a sanitizer, every rejection names a
// line and column, and every accepted document, written back and read again, gives an equal record and the
// same text once more.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config_json.hpp"
#include "geometry/virtual_mode.hpp"

namespace {

[[noreturn]] void fail(char const* what, std::string const& detail) {
    std::fprintf(stderr, "config fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const content(reinterpret_cast<char const*>(data), size);
    auto const config = norv::deserialize_app_config(content);
    if (!config) {
        norv::JsonError const& error = config.error();
        if (error.line() == 0 || error.column() == 0 || error.message().empty()) {
            fail("an error without a position or a message", error.display());
        }
        return 0;
    }
    auto const text = norv::serialize_app_config(*config);
    if (!text) {
        fail("an accepted configuration could not be written", text.error().display());
    }
    auto const back = norv::deserialize_app_config(*text);
    if (!back) {
        fail("the written text did not read back", back.error().display() + "\n" + *text);
    }
    if (!(*back == *config)) {
        fail("the written text read back as another configuration", *text);
    }
    auto const again = norv::serialize_app_config(*back);
    if (!again || *again != *text) {
        fail("the configuration read back was written differently", *text);
    }
    if (config->sizing) {
        auto const mode = norv::compute_virtual_mode(*config->sizing);
        if (mode && (mode->width == 0 || mode->height == 0)) {
            fail("a computed mode without pixels", *text);
        }
    }
    return 0;
}
