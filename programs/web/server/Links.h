// What a page's hello asks for: which visit to start, from the study link it was opened with.
#pragma once

#include "database/Settings.h"
#include "platform/support/Result.h"

#include <QJsonObject>
#include <QString>

namespace web {

struct VisitStart {
  QString page = "visit"; // "visit" or "demo"
  bool blocks = false;    // the demonstration of unit blocks
  QString login;          // from the link; empty: the visit asks for it
  QString version;        // from the link; empty: the visit's own choice
};

// The visit a hello starts under the settings' link rules, or the sentence that refuses it
// (Error::usage) for the page to show.
support::Result<VisitStart> StartFromHello(const Settings &settings, const QJsonObject &hello);

// The "start" message a visit gets first.
QJsonObject StartMessage(const VisitStart &start);

} // namespace web
