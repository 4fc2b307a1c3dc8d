#pragma once
// The HTML pages the sandbox serves. Plain strings in, plain strings out.

#include <string>

namespace zel::sandbox {

// Any console path: "/" is the home page with one link per navigation rule, "/docs" holds a frame,
// everything else is a small page named after its path.
std::string console_page(const std::string& path);

// The opening of a console page whose body the sandbox never finishes (mode console_never_loads).
std::string console_page_head();

// Any identity-provider path: a sign-in page, or a sign-out page when the path contains "/logout".
std::string issuer_page(const std::string& path);

// The unrelated site's page.
std::string other_page();

}  // namespace zel::sandbox
