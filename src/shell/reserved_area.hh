// The work area of a monitor where the window manager publishes none (i3 sets no
// _NET_WORKAREA): the monitor less the strips that panels and docks reserve, as a manager that
// publishes one would count them. Apart from X (x11.cc reads the struts) so the rule is tested
// on its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "shell/shell.hh"

namespace tabbynap::shell {

// A window's strut as EWMH gives it, in the root window's pixels: _NET_WM_STRUT_PARTIAL's
// twelve values (left, right, top, bottom, then the start and end of each strip along its
// edge), or _NET_WM_STRUT's first four, which reserve the whole edge.
using Strut = std::vector<std::int64_t>;

// `monitor` and the result in the root window's pixels; `root` is the root window's size.
// Each strip counts against the edge it stands on, on the monitors it runs along: a strut is
// measured from the root window's edge, so a dock on a monitor that does not touch that edge
// reserves nothing of it (EWMH). A strut that would leave the monitor nothing is ignored.
inline Rect work_area_within(Rect monitor, Size root, std::span<const Strut> struts) {
  std::int64_t left = monitor.x;
  std::int64_t top = monitor.y;
  std::int64_t right = monitor.x + monitor.width;
  std::int64_t bottom = monitor.y + monitor.height;
  // Whether a strip, [x0, x1) × [y0, y1) of the root, runs along the monitor.
  const auto touches = [&](std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) {
    return x0 < monitor.x + monitor.width && monitor.x < x1 && y0 < monitor.y + monitor.height && monitor.y < y1;
  };
  for (const Strut& s : struts) {
    if (s.size() != 4 && s.size() != 12) continue;
    const bool partial = s.size() == 12;
    const auto along = [&](std::size_t i, std::int64_t whole) {
      // The start and end of a strip are inclusive.
      return partial ? std::pair{s[i], s[i + 1] + 1} : std::pair{std::int64_t{0}, whole};
    };
    const auto [left_y0, left_y1] = along(4, root.height);
    const auto [right_y0, right_y1] = along(6, root.height);
    const auto [top_x0, top_x1] = along(8, root.width);
    const auto [bottom_x0, bottom_x1] = along(10, root.width);
    std::int64_t l = left, t = top, r = right, b = bottom;
    if (s[0] > 0 && touches(0, s[0], left_y0, left_y1)) l = std::max(l, s[0]);
    if (s[1] > 0 && touches(root.width - s[1], root.width, right_y0, right_y1)) r = std::min(r, root.width - s[1]);
    if (s[2] > 0 && touches(top_x0, top_x1, 0, s[2])) t = std::max(t, s[2]);
    if (s[3] > 0 && touches(bottom_x0, bottom_x1, root.height - s[3], root.height)) b = std::min(b, root.height - s[3]);
    if (r <= l || b <= t) continue;
    left = l;
    top = t;
    right = r;
    bottom = b;
  }
  return Rect{left, top, right - left, bottom - top};
}

}  // namespace tabbynap::shell
