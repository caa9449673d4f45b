// The program's icon, carried inside the program so every window has it wherever the program
// is run from: PNG images of 32, 128 and 256 pixels, drawn from assets/icons/quorvane.svg.
#pragma once

#include <cstddef>
#include <span>

namespace quorvane::shell {

struct EmbeddedFile {
  const unsigned char* data;
  std::size_t size;
};

// From the smallest image to the largest.
std::span<const EmbeddedFile> icon_images();

}  // namespace quorvane::shell
