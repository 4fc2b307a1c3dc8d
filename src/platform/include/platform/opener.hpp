#pragma once
// Opening URLs in the user's default application.
#include <string_view>

namespace zel::platform {

// True for the schemes the opener hands to the desktop: http, https, mailto and tel (any case).
bool is_openable_url(std::string_view url);

// Opens `url` asynchronously with the default handler of its scheme when is_openable_url; any
// other URL is ignored. The result is not reported.
void open_default(std::string_view url);

}  // namespace zel::platform
