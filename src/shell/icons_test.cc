/*
 * Checks the embedded icons and the desktop entry template by reading bytes and text directly,
 * with no image decoder or entry parser, so the PNG headers are examined but not the pixels.
 */
#include "src/shell/icons.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "src/shell/app_context.h"

namespace quorvane::shell {
namespace {

// PNG stores numbers high byte first: 00 00 01 00 gives 256. Each byte is widened before its
// shift, as a promoted signed int could overflow at 24 bits.
uint32_t big_endian(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The window icon is three square RGBA PNG images, 32, 128 and 256 pixels, small to large.
TEST(Icons, ThreeRgbaPngSizes) {
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const uint32_t sizes[] = {32, 128, 256};
  auto images = icon_images();
  ASSERT_EQ(images.size(), 3u);
  for (std::size_t i = 0; i < images.size(); ++i) {
    const EmbeddedFile& f = images[i];
    // 33 bytes hold the 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4
    // checksum), so the reads below, up to offset 25, stay inside the image.
    ASSERT_GT(f.size, 33u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data), 8), std::string(reinterpret_cast<const char*>(signature), 8));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data) + 12, 4), "IHDR");
    EXPECT_EQ(big_endian(f.data + 16), sizes[i]);
    EXPECT_EQ(big_endian(f.data + 20), sizes[i]);
    EXPECT_EQ(f.data[25], 6) << "colour type RGBA";
  }
}

// The desktop entry names the icon by the program's identifier, the name it is installed under.
TEST(Icons, DesktopEntryNamesTheInstalledIcon) {
  std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/assets/com.quorvane.desktop.desktop.in");
  ASSERT_TRUE(in);
  std::stringstream s;
  s << in.rdbuf();
  const std::string entry = s.str();
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  // The newlines on both sides demand a whole line, not part of a longer value.
  EXPECT_NE(entry.find("\nIcon=" + std::string(kIdentifier) + "\n"), std::string::npos);
  EXPECT_NE(entry.find("\nName=" + std::string(kProductName) + "\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=@QUORVANE_EXEC@\n"), std::string::npos);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::shell
