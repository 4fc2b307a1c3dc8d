#pragma once
// How the sandbox's sites build their HTML pages. Plain strings in, plain strings out.

#include <string>
#include <string_view>
#include <vector>

namespace zel::sandbox {

// One link of a page's link list; `id` is what the page's report names its rectangle by.
struct Link {
  const char* id;
  std::string href;
  bool blank;  // target="_blank"
  const char* text;
};

// Opens a block of links, one per line (fixed size, so tests can click them); the caller closes
// the block with "</div>\n", after anything else it puts in it.
std::string link_list(const std::vector<Link>& links);

// A whole page: the title, a heading, the body, and the script that reports to POST /__report on
// the page's own origin what the page sees (README.md, "Pages").
std::string page(std::string_view title, std::string_view heading, const std::string& body);

}  // namespace zel::sandbox
