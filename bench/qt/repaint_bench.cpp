// Times a full repaint of a simulator-sized form with three thousand lines, against the same form
// with the lines hidden.
#include "platform/forms/Form.h"
#include "bench/RepaintTiming.h"
#include "platform/qt/FormWindow.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// 1059 segments in each of 3 series gives 3177 lines, which is the count main prints.
constexpr int segments = 1059;
constexpr int series = 3;
constexpr int labels = 200;

class GraphForm final : public forms::Form {
public:
  GraphForm() : Form("Graph") {
    width = 19080;
    height = 10905;
    borderStyle = forms::BorderStyle::None;
  }
  // Segment i of a series ends exactly where segment i+1 begins, since both use sin((i+1)*0.02+s),
  // so each series is one unbroken polyline. The series are centred at 2000, 5000 and 8000 and
  // swing 900 either way, so they never overlap.
  void Design() override {
    for (int s = 0; s < series; ++s) {
      for (int i = 0; i < segments; ++i) {
        forms::Control *l = add(forms::Kind::Line, "Line" + std::to_string(s), i);
        const double x = 300 + i * 17.0;
        const double base = 2000 + s * 3000;
        l->x1 = x;
        l->x2 = x + 17;
        l->y1 = base + 900 * std::sin(i * 0.02 + s);
        l->y2 = base + 900 * std::sin((i + 1) * 0.02 + s);
        l->borderWidth = 2;
        l->borderColor = forms::colours::yellow;
      }
    }
    // The labels form a grid of 20 columns and 10 rows placed below the lines (tops from 9000 to
    // 10620). Every even label is transparent, so both ways of painting a label are part of the
    // repaint.
    for (int i = 0; i < labels; ++i) {
      forms::Control *l = add(forms::Kind::Label, "Label", i);
      l->left = 300 + (i % 20) * 900;
      l->top = 9000 + (i / 20) * 180;
      l->width = 850;
      l->height = 180;
      l->caption = "Value " + std::to_string(i);
      l->transparent = (i % 2) == 0;
    }
  }
  // Only Line controls are hidden, so the second timing still paints the labels and the difference
  // between the two is the cost of the lines.
  void setLinesVisible(bool on) {
    for (auto &c : controls())
      if (c->kind() == forms::Kind::Line)
        c->visible = on;
  }
};

} // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // Arguments: [rounds] [picture.png] (the form with its lines, for a look).
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

  GraphForm form;
  form.load();
  qtui::FormWindow window(form, 1.0 / 15.0);
  window.sync();

  const double withLines = meanRepaintMs(window, rounds);
  if (argc > 2) {
    QImage picture(window.size(), QImage::Format_RGB32);
    window.render(&picture);
    picture.save(QString::fromLocal8Bit(argv[2]), "PNG");
  }
  form.setLinesVisible(false);
  // The window is synced again so that the hidden lines are in effect before the second timing
  // starts.
  window.sync();
  const double withoutLines = meanRepaintMs(window, rounds);

  std::printf("form %dx%d px, %d lines, %d labels, %d rounds\n", window.width(), window.height(),
              segments * series, labels, rounds);
  std::printf("full repaint with lines:    %.3f ms\n", withLines);
  std::printf("full repaint without lines: %.3f ms\n", withoutLines);
  // If the repaint without lines measures 0, the ratio is printed as 0 instead of dividing by
  // zero.
  std::printf("ratio: %.2f\n", withoutLines > 0 ? withLines / withoutLines : 0.0);
  window.detach();
  return 0;
}
