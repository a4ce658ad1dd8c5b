// The splash screen shown while the program starts.
#include "visit/frmSplash.h"

#include "database/VisitTexts.h"
#include "platform/forms/Design.h"

using forms::Kind;
using forms::design::place;

namespace {

// A tank half full of water on a grey ground: the picture of the splash screen.
forms::Image tankPicture(int w, int h) {
  forms::Image img;
  img.width = w;
  img.height = h;
  // Three bytes per pixel (red, green, blue), in rows from the top; for example, pixel x 2, y 1 of
  // a 121-wide picture starts at byte (1*121+2)*3 = 369.
  img.rgb.resize(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      forms::Colour c = forms::rgb(236, 236, 236);
      // With w = h = 121, the walls are columns 24 to 27 and 92 to 95, the bottom is rows 101 to
      // 104, and the water fills columns 28 to 91 from row 60 to row 100.
      bool wall = (x >= w / 5 && x < w / 5 + 4) || (x >= 4 * w / 5 - 4 && x < 4 * w / 5);
      bool bottom = y >= 7 * h / 8 - 4 && y < 7 * h / 8 && x >= w / 5 && x < 4 * w / 5;
      bool inside = x >= w / 5 + 4 && x < 4 * w / 5 - 4 && y >= h / 8 && y < 7 * h / 8 - 4;
      // Wall and bottom pixels take precedence over water, and every other pixel keeps the grey
      // ground.
      if ((wall && y >= h / 8 && y < 7 * h / 8) || bottom)
        c = forms::rgb(64, 64, 64);
      else if (inside && y >= h / 2)
        c = forms::rgb(40, 110, 200);
      auto *p = &img.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  return img;
}

} // namespace

void frmSplash::Design() {
  // An empty caption means the splash shows no title text.
  caption.clear();
  width = 8760;
  height = 3720;
  borderStyle = forms::BorderStyle::FixedDialog;
  controlBox = false;
  minButton = false;
  maxButton = false;
  showInTaskbar = false;
  startUpPosition = forms::StartUpPosition::CenterScreen;

  auto &frame = place(*this, Kind::Frame, "fraMainFrame", 150, 60, 8340, 3075);
  // Puts a control inside the frame and returns the same reference, so the call can wrap place
  // directly.
  auto inFrame = [&](forms::Control &c) -> forms::Control & {
    c.container = &frame;
    return c;
  };

  auto &logo = inFrame(place(*this, Kind::PictureBox, "imgLogo", 240, 360, 1815, 1815));
  // 121 pixels is the box's 1815 twips at 15 twips a pixel, the 96 dpi scale, so the picture
  // matches the box's size.
  logo.picture = tankPicture(121, 121);
  logo.backColor = forms::rgb(236, 236, 236);
  logo.tabStop = false;

  auto &lab = inFrame(place(*this, Kind::Label, "lblCompanyProduct", 2280, 300, 5820, 375,
                            Text("frmSplash.lblCompanyProduct")));
  lab.font = forms::design::font("MS Sans Serif", 12, /*bold=*/true);

  auto &product = inFrame(place(*this, Kind::Label, "lblProductName", 2280, 720, 5820, 765,
                                Text("frmSplash.lblProductName")));
  product.font = forms::design::font("MS Sans Serif", 32, /*bold=*/true);

  auto &platform = inFrame(place(*this, Kind::Label, "lblPlatform", 5280, 1560, 2820, 420,
                                 Text("frmSplash.lblPlatform")));
  platform.font = forms::design::font("MS Sans Serif", 15.75, /*bold=*/true);
  // Platform and version share one column 2820 wide at x 5280 and are both right-aligned, so their
  // right edges line up.
  platform.alignment = forms::Alignment::Right;

  auto &version = inFrame(
      place(*this, Kind::Label, "lblVersion", 5280, 2040, 2820, 315, Text("frmSplash.lblVersion")));
  version.font = forms::design::font("MS Sans Serif", 12, /*bold=*/true);
  version.alignment = forms::Alignment::Right;

  inFrame(
      place(*this, Kind::Label, "lblAuthor", 240, 2280, 4920, 255, Text("frmSplash.lblAuthor")));

  inFrame(
      place(*this, Kind::Label, "lblWarning", 240, 2640, 7860, 375, Text("frmSplash.lblWarning")));
}

// Built on the first call; Main shows and then unloads this same instance.
frmSplash &FrmSplash() {
  static frmSplash form;
  return form;
}
