// Text between the model and Qt.
#include "platform/qt/Text.h"

#include <algorithm>

namespace qtui {

bool isUtf8Text(const std::string &s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte sets how many continuation bytes follow: 0xC2–0xDF one, 0xE0–0xEF two,
    // 0xF0–0xF4 three; a stray continuation byte, 0xC0, 0xC1 or 0xF5 and above is rejected.
    const int n = (c >= 0xC2 && c <= 0xDF)   ? 1
                  : (c >= 0xE0 && c <= 0xEF) ? 2
                  : (c >= 0xF0 && c <= 0xF4) ? 3
                                             : -1;
    // The whole sequence must fit: a lone "\xC3" has i=0, n=1 and size 1, so it is rejected.
    if (n < 0 || i + std::size_t(n) >= s.size())
      return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
        return false;
    i += std::size_t(n) + 1;
  }
  return true;
}

QString toQt(const std::string &s) {
  // Latin-1 maps every byte to one character, so text that fails the check still converts.
  if (isUtf8Text(s))
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
  return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

std::string fromQt(const QString &s) {
  const QByteArray bytes = s.toUtf8();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QString withoutMnemonic(const std::string &caption) {
  QString in = toQt(caption), out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    // "Save && &Exit" becomes "Save & Exit"; a trailing lone "&" is dropped.
    if (in[i] == u'&') {
      if (i + 1 < in.size() && in[i + 1] == u'&')
        out += u'&', ++i;
      continue;
    }
    out += in[i];
  }
  return out;
}

} // namespace qtui
