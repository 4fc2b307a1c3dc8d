#include "collab/collab.hpp"

namespace zel::collab {

// The chat arrives in a later change; until then the shell's call sites reach these and nothing
// happens.
void init(const platform::AppHandle&) {}

void open_chat(const platform::AppHandle&) {}

}  // namespace zel::collab
