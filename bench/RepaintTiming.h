// Timing a window's full repaint offscreen, shared by the repaint benchmarks.
#pragma once

#include <QImage>
#include <QWidget>

#include <chrono>

// Mean milliseconds of one full repaint of `window` into an image, after one warm-up round.
inline double meanRepaintMs(QWidget &window, int rounds) {
  QImage image(window.size(), QImage::Format_RGB32);
  window.render(&image); // warm the caches
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i)
    window.render(&image);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count() / rounds;
}
