#pragma once
// Facts about this process.
#include <string>

namespace zel::platform {

// The file name of this process's executable ("zel-desktop"), even when the file was replaced on
// disk while the process runs (an upgrade); empty when it cannot be read.
std::string executable_name();

}  // namespace zel::platform
