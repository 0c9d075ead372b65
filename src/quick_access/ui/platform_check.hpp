// Whether the UI toolkit's windowing platform can start, found out before the toolkit's application object is
// made: the toolkit itself ends the process when the platform it was asked for is missing or cannot start.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quick_access/ui/ui_error.hpp"

namespace norv::quick_access {

// The platform that the toolkit is to start when nothing else is asked for.
std::string default_platform_request();

// The first entry of a platform request that can start, as the toolkit reads the request: entries
// separated by ';', tried in order, each a plugin name with optional options after ':' ("xcb",
// "offscreen:size=800x600"). An empty request is the default platform. The plugin is found by the name among
// its metadata keys (without loading it) where the toolkit looks for it, the "platforms" folder beside the
// program (`program_folder`, empty when unknown) included; for the X server's plugin the X display must also
// open. The error tells why every entry fails.
std::expected<std::string, UiError> startable_platform(std::string_view request,
                                                       std::string_view program_folder);

// The names of the platform plugins that the toolkit can find, sorted, each once.
std::vector<std::string> available_platforms(std::string_view program_folder);

}  // namespace norv::quick_access
