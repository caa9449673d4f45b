#include "src/shell/window_geometry.h"

#include <algorithm>

namespace quorvane::shell {

namespace {

// Smallest inner size a fitted window is given, whatever the screen.
constexpr int kMinSide = 200;

int clamp_start(int start, int size, int area_start, int area_size) {
  // When the window is as large as the area, it starts at the area's start.
  return std::clamp(start, area_start, area_start + std::max(0, area_size - size));
}

}  // namespace

WindowRect fit_window(int wanted_width, int wanted_height, const std::optional<WindowRect>& stored,
                      const WindowRect& work_area, int margin) {
  // A work area too small for the margin keeps what it has.
  const int mx = work_area.width > 2 * margin + kMinSide ? margin : 0;
  const int my = work_area.height > 2 * margin + kMinSide ? margin : 0;
  const WindowRect room{work_area.x + mx, work_area.y + my, work_area.width - 2 * mx, work_area.height - 2 * my};

  const bool has_stored = stored && stored->width > 0 && stored->height > 0;
  const int width = std::max(std::min(has_stored ? stored->width : wanted_width, room.width), std::min(kMinSide, room.width));
  const int height =
      std::max(std::min(has_stored ? stored->height : wanted_height, room.height), std::min(kMinSide, room.height));

  if (!has_stored) {
    return WindowRect{work_area.x + (work_area.width - width) / 2, work_area.y + (work_area.height - height) / 2, width,
                      height};
  }
  // A stored place wholly inside the work area stays; otherwise the window comes back inside
  // the room the margin leaves.
  const bool inside = stored->x >= work_area.x && stored->y >= work_area.y &&
                      stored->x + width <= work_area.x + work_area.width &&
                      stored->y + height <= work_area.y + work_area.height;
  if (inside) return WindowRect{stored->x, stored->y, width, height};
  return WindowRect{clamp_start(stored->x, width, room.x, room.width), clamp_start(stored->y, height, room.y, room.height),
                    width, height};
}

}  // namespace quorvane::shell
