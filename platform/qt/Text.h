// Text between the model and Qt. The model holds UTF-8; text that is not valid UTF-8 (written
// by an older build as Latin-1) is read as Latin-1 so it still shows.
#pragma once

#include <QString>

#include <string>

namespace qtui {

// True when `s` is valid UTF-8 (plain ASCII is).
bool isUtf8Text(const std::string &s);
QString toQt(const std::string &s);
std::string fromQt(const QString &s);
// A caption as shown: "&&" is a literal ampersand, a single "&" marks the access key.
QString withoutMnemonic(const std::string &caption);

} // namespace qtui
