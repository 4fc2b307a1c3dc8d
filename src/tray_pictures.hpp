#pragma once
// The built-in pictures: the four tray pictures, one per monitor level (Normal is also the first
// tray picture), and the program's icon in three sizes for its windows.
#include <cstdint>
#include <span>
#include <vector>

#include "tray_state.hpp"

namespace zel {

// PNG data, valid for the life of the process; empty only if the program was built without them.
std::span<const std::uint8_t> tray_picture(TrayLevel level);

// The program's icon as PNG data: 32, 128 and 256 pixels square.
std::vector<std::span<const std::uint8_t>> window_icon_pictures();

}  // namespace zel
