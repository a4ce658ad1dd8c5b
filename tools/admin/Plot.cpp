// plot, and the pictures of simulate: runs drawn with Qt offscreen.
#include "tools/admin/Plot.h"

#include "tools/admin/Admin.h"
#include "platform/store/Store.h"
#include "platform/support/Number.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

namespace admin {
namespace {

// The picture is 1400 by 1050 pixels, and the margins leave 1250 pixels of plot width. The panels
// below stack from Top: stock rows 70 to 479, decisions 559 to 738 and costs 818 to 997, with
// 80-pixel gaps for the section heads and tick labels.
constexpr int Width = 1400, Height = 1050;
constexpr int Left = 110, Right = 40, Top = 70;
// Runs that each get a colour and a legend entry; beyond, all are drawn alike.
constexpr size_t MostNamedRuns = 8;

// Eight colours, one for each of the MostNamedRuns named runs; colourOf still wraps with a modulo
// if more were ever drawn as named.
const QColor Palette[] = {QColor(31, 119, 180),  QColor(214, 39, 40),   QColor(44, 160, 44),
                          QColor(255, 127, 14),  QColor(148, 103, 189), QColor(140, 86, 75),
                          QColor(227, 119, 194), QColor(23, 190, 207)};

// Qt's notes about the environment (a missing runtime folder) mean nothing for a picture.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message) {
  // Only fatal and critical messages reach the error stream; warnings and information from Qt are
  // dropped.
  if (type == QtFatalMsg || type == QtCriticalMsg)
    std::cerr << message.toStdString() << "\n";
}

// Text needs a running application; the tool needs no screen for it.
void ensureApplication() {
  // An application that already exists is reused, so only the first picture of a process pays for
  // creating one.
  if (QGuiApplication::instance())
    return;
  // A platform the user has already chosen through the environment is kept; only an unset one
  // becomes offscreen.
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(quietHandler);
  // argc, argv and the application are static: QGuiApplication keeps references to argc and argv,
  // so they must outlive it, and the application then lives until the process ends.
  static int argc = 1;
  static char name[] = "ventora-admin";
  static char *argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  // Qt has just taken the locale from the environment; the tool's output must not.
  std::setlocale(LC_NUMERIC, "C");
}

// Round steps (1, 2 or 5 times a power of ten) covering [lo, hi] with about `count` ticks.
// `minStep` keeps whole quantities (years) from getting ticks between them.
std::vector<double> ticks(double lo, double hi, int count, double minStep = 0) {
  // An empty, reversed or NaN range becomes one unit wide, so the step below stays positive.
  if (!(hi > lo))
    hi = lo + 1;
  // The raw step is rounded up to 1, 2, 5 or 10 times its power of ten. For 0 to 37 with count 5,
  // raw is 7.4 and the power is 1, so the step is 10 and the ticks are 0, 10, 20 and 30. For years
  // 1 to 5 with minStep 1, raw is 0.4 but is raised to 1, giving a step of 1.
  const double raw = std::max((hi - lo) / count, minStep);
  const double power = std::pow(10, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * power) {
      step = m * power;
      break;
    }
  std::vector<double> out;
  // Ticks start at the first multiple of the step at or above lo. The small tolerance keeps hi
  // itself when repeated addition lands just past it, and a value that is almost zero is written
  // as exactly 0 rather than as a tiny or negative residue.
  for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step)
    out.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
  return out;
}

// The value is written with six decimals, and then trailing zeros and a bare point are cut:
// 12.500000 becomes "12.5" and 30.000000 becomes "30". Text without a point is left alone.
QString number(double x) {
  QString s = QString::fromStdString(support::FixedText(x, 6));
  while (s.contains('.') && (s.endsWith('0') || s.endsWith('.')))
    s.chop(1);
  return s;
}

struct Series {
  QColor colour;
  Qt::PenStyle style = Qt::SolidLine;
  double width = 2;
  std::vector<std::pair<double, double>> points; // (x, y)
};

// With area set, the legend shows a filled box (the goal band) instead of a line sample.
struct LegendEntry {
  QString text;
  QColor colour;
  Qt::PenStyle style = Qt::SolidLine;
  bool area = false;
};

// One panel of the picture: axes, grid, optional goal band, lines.
class Panel {
public:
  // The panel holds a reference to the painter, so it must not outlive it. The y range defaults to
  // 0 to 1 until setY is called.
  Panel(QPainter &p, QRect area, double x0, double x1) : p_(p), area_(area), x0_(x0), x1_(x1) {}

  void setY(double lo, double hi) {
    // Each side gets 6% of the span: 900 to 1000 becomes 894 to 1006. Equal ends get one unit each
    // way, which keeps py from dividing by zero.
    const double pad = (hi - lo) * 0.06 + (hi == lo ? 1 : 0);
    y0_ = lo - pad;
    y1_ = hi + pad;
  }

  // A linear map from data to pixels. It needs x1_ greater than x0_, which DrawRuns ensures. py
  // flips the direction because screen y grows downwards.
  double px(double x) const { return area_.left() + (x - x0_) / (x1_ - x0_) * area_.width(); }
  double py(double y) const { return area_.bottom() - (y - y0_) / (y1_ - y0_) * area_.height(); }

  void band(double lo, double hi, double goal) {
    // The band is cut to the panel, so a band reaching beyond the y range does not spill onto the
    // margins. The dashed goal line is drawn after the translucent fill, so it shows on top of it.
    QRectF r(QPointF(area_.left(), py(hi)), QPointF(area_.right(), py(lo)));
    p_.fillRect(r.intersected(QRectF(area_)), QColor(170, 220, 170, 120));
    p_.setPen(QPen(QColor(60, 140, 60), 1.5, Qt::DashLine));
    p_.drawLine(QPointF(area_.left(), py(goal)), QPointF(area_.right(), py(goal)));
  }

  void axes(const QString &yLabel, const QString &xLabel) {
    QFont small = p_.font();
    small.setPointSizeF(10);
    p_.setFont(small);
    const QFontMetrics fm(small);
    // Horizontal grid lines sit at about five round y values. Each label ends 9 pixels left of the
    // axis and is lowered by part of the font ascent, so it sits roughly centred on its tick.
    for (double t : ticks(y0_, y1_, 5)) {
      const double y = py(t);
      p_.setPen(QPen(QColor(225, 225, 225), 1));
      p_.drawLine(QPointF(area_.left(), y), QPointF(area_.right(), y));
      p_.setPen(Qt::black);
      p_.drawLine(QPointF(area_.left() - 5, y), QPointF(area_.left(), y));
      const QString text = number(t);
      p_.drawText(QPointF(area_.left() - 9 - fm.horizontalAdvance(text), y + fm.ascent() / 2.5),
                  text);
    }
    // The x ticks never fall between whole years, because their step is at least 1.
    for (double t : ticks(x0_, x1_, 10, /*years are whole*/ 1)) {
      const double x = px(t);
      p_.setPen(QPen(QColor(235, 235, 235), 1));
      p_.drawLine(QPointF(x, area_.top()), QPointF(x, area_.bottom()));
      p_.setPen(Qt::black);
      p_.drawLine(QPointF(x, area_.bottom()), QPointF(x, area_.bottom() + 5));
      const QString text = number(t);
      p_.drawText(QPointF(x - fm.horizontalAdvance(text) / 2.0, area_.bottom() + 8 + fm.ascent()),
                  text);
    }
    p_.setPen(QPen(Qt::black, 1.2));
    p_.setBrush(Qt::NoBrush);
    p_.drawRect(area_);
    QFont label = small;
    label.setPointSizeF(11);
    p_.setFont(label);
    const QFontMetrics lm(label);
    // Save and restore keep the rotation away from later drawing. The label starts half its width
    // below the middle of the panel, so after the quarter turn it reads upwards and is centred on
    // the panel.
    p_.save();
    p_.translate(area_.left() - 78, area_.center().y() + lm.horizontalAdvance(yLabel) / 2.0);
    p_.rotate(-90);
    p_.drawText(QPointF(0, 0), yLabel);
    p_.restore();
    // Passing an empty label leaves the space under the x axis free.
    if (!xLabel.isEmpty())
      p_.drawText(QPointF(area_.center().x() - lm.horizontalAdvance(xLabel) / 2.0,
                          area_.bottom() + 20 + lm.height()),
                  xLabel);
  }

  // A series without points draws nothing. Lines are clipped to the panel, so values beyond the
  // padded range are cut at its edge.
  void line(const Series &s) {
    if (s.points.empty())
      return;
    p_.save();
    p_.setClipRect(area_);
    QPainterPath path;
    path.moveTo(px(s.points[0].first), py(s.points[0].second));
    for (size_t i = 1; i < s.points.size(); ++i)
      path.lineTo(px(s.points[i].first), py(s.points[i].second));
    QPen pen(s.colour, s.width, s.style);
    pen.setJoinStyle(Qt::RoundJoin);
    p_.setPen(pen);
    p_.setBrush(Qt::NoBrush);
    p_.drawPath(path);
    p_.restore();
  }

  // The legend in the upper corner on the `left` or on the right.
  void legend(const std::vector<LegendEntry> &entries, bool left = false) {
    if (entries.empty())
      return;
    QFont f = p_.font();
    f.setPointSizeF(10);
    p_.setFont(f);
    const QFontMetrics fm(f);
    int w = 0;
    for (const auto &e : entries)
      w = std::max(w, fm.horizontalAdvance(e.text));
    const int row = fm.height() + 4;
    QRect box(left ? area_.left() + 10 : area_.right() - w - 62, area_.top() + 8, w + 52,
              row * int(entries.size()) + 10);
    p_.setPen(QPen(QColor(150, 150, 150), 1));
    p_.setBrush(QColor(255, 255, 255, 230));
    p_.drawRect(box);
    int y = box.top() + 5;
    for (const auto &e : entries) {
      const double mid = y + row / 2.0;
      if (e.area) {
        p_.fillRect(QRectF(box.left() + 8, mid - 6, 28, 12), e.colour);
      } else {
        p_.setPen(QPen(e.colour, 2.5, e.style));
        p_.drawLine(QPointF(box.left() + 8, mid), QPointF(box.left() + 36, mid));
      }
      p_.setPen(Qt::black);
      p_.drawText(QPointF(box.left() + 44, mid + fm.ascent() / 2.5), e.text);
      y += row;
    }
  }

private:
  QPainter &p_;
  QRect area_;
  double x0_, x1_, y0_ = 0, y1_ = 1;
};

// The calendar year is used only when it is asked for and the row has one; otherwise the year of
// the run is used.
double xOf(const YearRow &y, bool calendar) {
  return calendar && y.calendarYear ? *y.calendarYear : y.year;
}

// The value of each year across runs, for the median line of many runs.
std::vector<std::pair<double, double>>
medianOf(const std::vector<PlotRun> &runs, bool calendar,
         const std::function<std::optional<double>(const YearRow &)> &get) {
  // The ordered map groups values by x, so the median line comes out in ascending x order. A year
  // missing from some runs has its median taken over fewer values.
  std::map<double, std::vector<double>> byYear;
  for (const auto &r : runs)
    for (const auto &y : r.years)
      if (auto v = get(y))
        byYear[xOf(y, calendar)].push_back(*v);
  std::vector<std::pair<double, double>> out;
  for (auto &[x, v] : byYear) {
    std::sort(v.begin(), v.end());
    // Each group holds at least one value. With an even count the two middle values are averaged:
    // 3, 5, 8, 10 gives 6.5.
    const size_t n = v.size();
    out.push_back({x, n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2});
  }
  return out;
}

} // namespace

support::Status DrawRuns(const std::vector<PlotRun> &runs, const std::string &title,
                         const std::string &unit, const std::string &path,
                         const std::string &subtitle) {
  // In the first pass, calendar stays true only if every row of every run has a calendar year, so
  // all runs share one kind of x axis. The goal band is taken from the first row that has both
  // limits.
  bool any = false, calendar = true;
  double x0 = 1e300, x1 = -1e300, s0 = 1e300, s1 = -1e300, d1 = -1e300, c1 = -1e300;
  std::optional<double> bandLow, bandHigh;
  for (const auto &r : runs)
    for (const auto &y : r.years) {
      any = true;
      if (!y.calendarYear)
        calendar = false;
      if (y.stock) {
        s0 = std::min(s0, *y.stock);
        s1 = std::max(s1, *y.stock);
      }
      for (const auto &v : {y.fossil, y.deforestation})
        if (v)
          d1 = std::max(d1, *v);
      if (y.totalCost)
        c1 = std::max(c1, *y.totalCost);
      if (!bandLow && y.goalLower && y.goalUpper) {
        bandLow = y.goalLower;
        bandHigh = y.goalUpper;
      }
    }
  if (!any)
    return support::Error::other("there are no years to draw");
  // The x range needs a second pass, because xOf depends on calendar, and calendar is settled only
  // once every row has been seen.
  for (const auto &r : runs)
    for (const auto &y : r.years) {
      x0 = std::min(x0, xOf(y, calendar));
      x1 = std::max(x1, xOf(y, calendar));
    }
  // A single year is given one unit of width, so px never divides by zero.
  if (x1 <= x0)
    x1 = x0 + 1;
  // The stock range is widened to take in the band, so the band is always visible.
  if (bandLow) {
    s0 = std::min(s0, *bandLow);
    s1 = std::max(s1, *bandHigh);
  }
  // Each fallback covers a panel with no values: the stock gets 0 to 1, and the decisions and
  // costs get a top of 1.
  if (s0 > s1)
    s0 = 0, s1 = 1;
  if (d1 < 0)
    d1 = 1;
  if (c1 <= 0)
    c1 = 1;

  // The application must exist before text is drawn on the image.
  ensureApplication();
  QImage image(Width, Height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont titleFont = p.font();
  titleFont.setPointSizeF(15);
  titleFont.setBold(true);
  p.setFont(titleFont);
  p.setPen(Qt::black);
  // With a subtitle, the title fills the top 30 pixels and the subtitle takes 27 to 45; without
  // one, the title is centred in the band from 12 to 52.
  p.drawText(QRect(0, subtitle.empty() ? 12 : 0, Width, subtitle.empty() ? 40 : 30),
             Qt::AlignHCenter | Qt::AlignVCenter, QString::fromStdString(title));
  if (!subtitle.empty()) {
    QFont small = p.font();
    small.setPointSizeF(10);
    small.setBold(false);
    p.setFont(small);
    p.drawText(QRect(0, 27, Width, 18), Qt::AlignHCenter | Qt::AlignVCenter,
               QString::fromStdString(subtitle));
    p.setFont(titleFont); // what follows is drawn as before
  }

  const QString u = unit.empty() ? QString() : " (" + QString::fromStdString(unit) + ")";
  const QString uPerYear =
      unit.empty() ? " (per year)" : " (" + QString::fromStdString(unit) + " per year)";
  const QString xLabel = calendar ? "year" : "year of the run";
  const int plotWidth = Width - Left - Right;
  const QRect stockArea(Left, Top, plotWidth, 410);
  const QRect decisionArea(Left, stockArea.bottom() + 80, plotWidth, 180);
  const QRect costArea(Left, decisionArea.bottom() + 80, plotWidth, 180);

  // Up to eight runs each get their own colour and legend entry. More runs share one blue whose
  // opacity falls as their number grows: 2500 over the number of runs, kept between 25 and 120.
  // For example 10 runs give 120, 50 give 50 and 200 give 25.
  const bool named = runs.size() <= MostNamedRuns;
  auto colourOf = [&](size_t i, int alpha) {
    QColor c = named ? Palette[i % std::size(Palette)] : QColor(31, 119, 180);
    c.setAlpha(alpha);
    return c;
  };
  const int alpha = named ? 255 : std::clamp(int(2500 / runs.size()), 25, 120);
  auto series = [&](const PlotRun &r,
                    const std::function<std::optional<double>(const YearRow &)> &get) {
    std::vector<std::pair<double, double>> pts;
    for (const auto &y : r.years)
      if (auto v = get(y))
        pts.push_back({xOf(y, calendar), *v});
    return pts;
  };
  auto stockOf = [](const YearRow &y) { return y.stock; };
  auto fossilOf = [](const YearRow &y) { return y.fossil; };
  auto deforOf = [](const YearRow &y) { return y.deforestation; };
  auto costOf = [](const YearRow &y) { return y.totalCost; };
  const QColor medianColour(10, 40, 120);

  // Lines that end higher than they start leave the upper left free for the legend.
  double firstSum = 0, lastSum = 0;
  // Only runs with a stock at both their first and last year count towards the comparison.
  for (const auto &r : runs)
    if (!r.years.empty() && r.years.front().stock && r.years.back().stock) {
      firstSum += *r.years.front().stock;
      lastSum += *r.years.back().stock;
    }
  const bool rising = lastSum > firstSum;

  // The stock against the goal band.
  {
    Panel panel(p, stockArea, x0, x1);
    panel.setY(s0, s1);
    if (bandLow)
      panel.band(*bandLow, *bandHigh, (*bandLow + *bandHigh) / 2);
    panel.axes("stock" + u, xLabel);
    std::vector<LegendEntry> legend;
    if (bandLow)
      legend.push_back({"goal band " + number(*bandLow) + " to " + number(*bandHigh),
                        QColor(170, 220, 170), Qt::SolidLine, true});
    for (size_t i = 0; i < runs.size(); ++i) {
      panel.line({colourOf(i, alpha), Qt::SolidLine, named ? 2.5 : 1.2, series(runs[i], stockOf)});
      if (named)
        legend.push_back({QString::fromStdString(runs[i].label), colourOf(i, 255)});
    }
    if (!named) {
      panel.line({medianColour, Qt::SolidLine, 3.5, medianOf(runs, calendar, stockOf)});
      // When the runs are not named, colourOf ignores the index, so this entry shows the shared
      // blue at a stronger opacity than the thin lines.
      legend.push_back({QString::number(runs.size()) + " participants", colourOf(0, 160)});
      legend.push_back({"median of the participants", medianColour});
    }
    panel.legend(legend, rising);
  }
  // The decisions.
  {
    Panel panel(p, decisionArea, x0, x1);
    panel.setY(0, d1 * 1.35); // room for the legend above the lines
    panel.axes("decision" + uPerYear, xLabel);
    // Named runs draw deforestation as a dashed line in the run's own colour, so QColor() is not
    // used then. Unnamed runs draw deforestation in a shared orange.
    const QColor defor = named ? QColor() : QColor(230, 120, 20, alpha);
    for (size_t i = 0; i < runs.size(); ++i) {
      panel.line({colourOf(i, alpha), Qt::SolidLine, named ? 2.5 : 1.2, series(runs[i], fossilOf)});
      panel.line({named ? colourOf(i, alpha) : defor, named ? Qt::DashLine : Qt::SolidLine,
                  named ? 2.5 : 1.2, series(runs[i], deforOf)});
    }
    if (named)
      panel.legend(
          {{"fossil fuel", Qt::black, Qt::SolidLine}, {"deforestation", Qt::black, Qt::DashLine}});
    else
      panel.legend({{"fossil fuel", colourOf(0, 200)}, {"deforestation", QColor(230, 120, 20)}});
  }
  // The running total of the costs.
  {
    Panel panel(p, costArea, x0, x1);
    // The cost axis starts at zero and reaches the largest total cost found in the first pass.
    panel.setY(0, c1);
    panel.axes("total cost", xLabel);
    for (size_t i = 0; i < runs.size(); ++i)
      panel.line({colourOf(i, alpha), Qt::SolidLine, named ? 2.5 : 1.2, series(runs[i], costOf)});
    if (!named)
      panel.line({medianColour, Qt::SolidLine, 3.5, medianOf(runs, calendar, costOf)});
  }
  QFont headFont = p.font();
  headFont.setPointSizeF(12);
  headFont.setBold(true);
  p.setFont(headFont);
  p.setPen(Qt::black);
  // Section heads are drawn last, 8 pixels above each panel, into the gaps left between the
  // panels.
  p.drawText(QPointF(Left, stockArea.top() - 8), "CO2 in the atmosphere");
  p.drawText(QPointF(Left, decisionArea.top() - 8), "Emission decisions");
  p.drawText(QPointF(Left, costArea.top() - 8), "Cost so far (the earnings fall as it grows)");
  // Painting is ended before the image is saved, so everything drawn reaches the file.
  p.end();
  if (!image.save(QString::fromStdString(path), "PNG"))
    return support::Error::format(support::codes::BadPicture, "cannot write the picture " + path);
  return support::success();
}

namespace {

int runPlot(const Arguments &args, Context &context) {
  const std::string file = args.operands()[0];
  ParticipantFilter filter{args.value("--version"), args.value("--login"), {}};
  // Either filter is enough. With both set, only that participant's run in that version is drawn.
  if (filter.version.empty() && filter.login.empty())
    throw UsageError("plot needs --login L or --version V");
  const std::string where = databasePath(args);
  store::Key key(passwordFor(where, context));
  auto db = store::Database::OpenSnapshot(where, key);
  if (!db)
    return fail(cannotOpen(where, db.error(), context));
  auto rows = ReadYearRows(db.value(), filter);
  if (!rows)
    return fail(rows.error().message);
  if (rows->empty())
    return fail("no participant has played " +
                (filter.login.empty()
                     ? "version " + filter.version
                     : "as " + filter.login +
                           (filter.version.empty() ? "" : " in version " + filter.version)));
  std::vector<PlotRun> runs;
  // A new run begins whenever the label differs from the previous row's. Filtering by login adds
  // the version to the label, so each version played becomes its own line; rows of one label that
  // are not adjacent would become separate runs.
  for (const YearRow &y : rows.value()) {
    const std::string label = filter.login.empty() ? y.login : y.login + " (" + y.version + ")";
    if (runs.empty() || runs.back().label != label)
      runs.push_back({label, {}});
    runs.back().years.push_back(y);
  }
  std::string unit;
  {
    // The unit is looked up for the version of the first row. A failed query or an absent value
    // leaves it empty, and the axes are then drawn without a unit.
    auto rs =
        db->OpenRecordset(store::Source::query("SELECT YUnits FROM tblSetup WHERE Version = ?",
                                               {rows->front().version}),
                          store::RecordsetType::Snapshot);
    if (rs && !rs->Eof())
      if (auto v = rs->Field("YUnits"))
        unit = v->asText();
  }
  const std::string title = filter.login.empty()
                                ? "Version " + filter.version + ": " + std::to_string(runs.size()) +
                                      " participant" + (runs.size() == 1 ? "" : "s")
                                : "Participant " + filter.login +
                                      (filter.version.empty() ? "" : ", version " + filter.version);
  if (auto st = DrawRuns(runs, title, unit, file); !st)
    return fail(st.error().message);
  std::cout << "Drew " << runs.size() << " run" << (runs.size() == 1 ? "" : "s") << " into " << file
            << ".\n";
  return 0;
}

} // namespace

Command plotCommand() {
  // runPlot is the handler; its use of operands()[0] expects exactly one operand, the picture's
  // path.
  return {"plot",
          "[--db FILE] (--login L | --version V) FILE.png",
          "Draws a participant's run, or all runs of a version, into a PNG picture.\n"
          "The picture shows the stock against the goal band, the emission decisions and the\n"
          "running total of the costs, year by year. With --login the\n"
          "participant's run (one line per version played); with --version every participant\n"
          "of the version, overlaid. Drawn offscreen; no screen is needed.\n",
          {databaseOption(),
           serverOption(),
           {"--login", "L", "the participant to draw"},
           {"--version", "V", "the version whose participants are drawn (with --login: only it)"}},
          1,
          1,
          runPlot};
}

} // namespace admin
