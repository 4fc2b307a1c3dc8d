#pragma once
// The four built-in tray pictures, one per monitor level (Normal is also the first tray picture).
#include <cstdint>
#include <span>

#include "monitor/summary.hpp"

namespace zel {

// PNG data, valid for the life of the process; empty only if the program was built without them.
std::span<const std::uint8_t> tray_picture(monitor::TrayLevel level);

}  // namespace zel
