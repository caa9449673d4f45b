// Where a window opens: the size it asks for, or the one it had when it was last closed,
// made to fit the monitor's work area (the screen less panels and docks), with a margin so
// the title bar and the window's edges stay on screen. Pure arithmetic, no toolkit.
#pragma once

#include <optional>

namespace quorvane::shell {

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

// Room kept free around a window that is fitted to the work area, in logical points, on
// each side; it also leaves space for the title bar the window manager adds above the
// window's inner size.
inline constexpr int kWorkAreaMargin = 40;

// The window's inner rectangle. `wanted_width` x `wanted_height` is the first size; `stored` is
// the rectangle saved when it last closed, if any. The size is cut to the work area less the
// margin; a window without a stored place is centred in the work area; a stored place that
// would leave part of the window off the work area is moved inside it.
WindowRect fit_window(int wanted_width, int wanted_height, const std::optional<WindowRect>& stored,
                      const WindowRect& work_area, int margin = kWorkAreaMargin);

}  // namespace quorvane::shell
