/*
 * Checks the fitting of windows in two ways. The first test compares exact rectangles for named
 * screens and stored places; the second crosses areas with stored rectangles and checks only that
 * the result stays within the area. Both ask for 1680 x 1260 and leave the margin at its default.
 */
#include "src/shell/window_geometry.h"

#include <gtest/gtest.h>

namespace quorvane::shell {
namespace {

// `what` is printed when the row fails; an empty `stored` stands for a window with no saved place.
struct Case {
  const char* what;
  std::optional<WindowRect> stored;
  WindowRect work_area;
  WindowRect expected;
};

// The main window asks for 1680 x 1260; the margin is 40 on each side.
TEST(FitWindow, SizeAndPlaceOnEveryScreen) {
  // Three rows worked through. Centred on 2560 x 1440: (2560 - 1680) / 2 = 440 and (1440 - 1260) /
  // 2 = 90. Moved back from 1000, 700: the room ends at 1560 and 960, so 1560 - 1200 = 360 and 960
  // - 800 = 160. Tiny screen: 260 is not above 2 * 40 + 200 = 280, so the margin is dropped and
  // the window fills the area.
  const Case cases[] = {
      {"large screen: the size asked for, centred", std::nullopt, {0, 0, 2560, 1440}, {440, 90, 1680, 1260}},
      {"1600 x 1000: cut to the area less the margin, centred", std::nullopt, {0, 0, 1600, 1000}, {40, 40, 1520, 920}},
      {"1366 x 768", std::nullopt, {0, 0, 1366, 768}, {40, 40, 1286, 688}},
      {"a panel on top: the work area starts lower", std::nullopt, {0, 32, 1600, 968}, {40, 72, 1520, 888}},
      {"second monitor to the right", std::nullopt, {1920, 0, 1600, 1000}, {1960, 40, 1520, 920}},
      {"exactly the size plus the margin", std::nullopt, {0, 0, 1760, 1340}, {40, 40, 1680, 1260}},
      {"stored inside the screen: kept as it was", WindowRect{100, 50, 1200, 800}, {0, 0, 1600, 1000},
       {100, 50, 1200, 800}},
      {"stored at the very edge, still inside: kept", WindowRect{400, 200, 1200, 800}, {0, 0, 1600, 1000},
       {400, 200, 1200, 800}},
      {"stored from a larger screen: cut and brought inside", WindowRect{900, 500, 2400, 1300}, {0, 0, 1600, 1000},
       {40, 40, 1520, 920}},
      {"stored past the right and bottom edges: moved back", WindowRect{1000, 700, 1200, 800}, {0, 0, 1600, 1000},
       {360, 160, 1200, 800}},
      {"stored above and left of the screen: moved back", WindowRect{-300, -50, 800, 600}, {0, 0, 1600, 1000},
       {40, 40, 800, 600}},
      {"stored on a monitor that is gone", WindowRect{3000, 100, 1200, 800}, {0, 0, 1366, 768}, {126, 40, 1200, 688}},
      {"stored with no size: as if nothing was stored", WindowRect{10, 10, 0, 0}, {0, 0, 1600, 1000},
       {40, 40, 1520, 920}},
      {"a tiny screen keeps its whole area, no margin", std::nullopt, {0, 0, 260, 240}, {0, 0, 260, 240}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_window(1680, 1260, c.stored, c.work_area), c.expected) << c.what;
  }
}

TEST(FitWindow, NeverLargerThanTheWorkAreaNorOutsideIt) {
  // The third area has a negative x, as a monitor to the left of the origin does, so zero can't be
  // taken for the left edge.
  const WindowRect areas[] = {{0, 0, 1024, 600}, {0, 27, 1366, 741}, {-1280, 0, 1280, 1024}, {0, 0, 3840, 2160}};
  // No stored place, one larger than all the areas, one beyond them all, and an ordinary one.
  const std::optional<WindowRect> stored[] = {std::nullopt, WindowRect{-5000, -5000, 9000, 9000},
                                              WindowRect{5000, 5000, 300, 300}, WindowRect{10, 10, 500, 400}};
  for (const WindowRect& area : areas) {
    for (const auto& s : stored) {
      WindowRect r = fit_window(1680, 1260, s, area);
      // Together the four checks bound the size as well: with both edges inside, the window can't
      // be larger than the area.
      EXPECT_GE(r.x, area.x);
      EXPECT_GE(r.y, area.y);
      EXPECT_LE(r.x + r.width, area.x + area.width);
      EXPECT_LE(r.y + r.height, area.y + area.height);
    }
  }
}

}  // namespace
}  // namespace quorvane::shell
