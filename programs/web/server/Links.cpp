// What a page's hello asks for.
#include "programs/web/server/Links.h"

#include "programs/web/server/Http.h"

#include <QJsonValue>

namespace web {

namespace {

// The limit counts code points, not UTF-16 units. Fifty characters outside the Basic Multilingual
// Plane pass, even though they make a QString of 100 QChars.
constexpr int MaxLinkText = 50;

// 1..50 characters that can be shown: an identifier with a control or formatting character in
// it would turn up in the rows and in exports as something nobody typed.
bool printableText(const QString &text) {
  // In UCS-4 a surrogate pair becomes one unit, so the length check and QChar::isPrint both see
  // whole characters.
  const auto codePoints = text.toUcs4();
  // An empty value is refused here as well, so a link that sends "login=" is told it is wrong
  // rather than being treated as having no identifier.
  if (codePoints.isEmpty() || codePoints.size() > MaxLinkText)
    return false;
  for (char32_t c : codePoints)
    if (!QChar::isPrint(c))
      return false;
  return true;
}

// Every refusal is a usage error, and its text is the sentence the page shows.
support::Error refusal(const char *text) {
  return support::Error::usage(text);
}

} // namespace

// Checks run in order: page, blocks, then, for a visit page only, the login and version from the
// query object. The first failing check returns its sentence. For example,
// {"page":"visit","query":{"login":"p7"}} with no version rules gives page "visit", login "p7" and
// an empty version.
support::Result<VisitStart> StartFromHello(const Settings &settings, const QJsonObject &hello) {
  VisitStart start;
  const QJsonValue page = hello.value("page");
  // A hello with no "page" keeps the default "visit". A value that is present but not exactly the
  // string "visit" or "demo" is refused, whether it is the number 1 or "Visit".
  if (!page.isUndefined()) {
    if (page != QJsonValue("visit") && page != QJsonValue("demo"))
      return refusal("This address is not one of the study's pages; please open the link you "
                     "were given again.");
    start.page = page.toString();
  }
  // A missing or non-boolean "blocks" reads as false.
  start.blocks = hello.value("blocks").toBool(false);
  // The demonstration is open to anybody and records nobody: the link rules are the study's.
  if (start.page == "demo")
    return start;
  const QJsonValue query = hello.value("query");
  // An absent or null query counts as an empty object. A visit opened without parameters therefore
  // reaches the OnlyLinks check with no login.
  if (!query.isUndefined() && !query.isNull() && !query.isObject())
    return refusal("The page sent its address in a form the study does not know; please reload "
                   "the page.");
  const QJsonObject parameters = query.toObject();
  const QString loginName = settings.LoginParameter.empty()
                                ? QStringLiteral("login")
                                : QString::fromStdString(settings.LoginParameter);
  const QJsonValue login = parameters.value(loginName);
  // A null or absent login leaves start.login empty. Any other non-string, such as the number 7,
  // is refused rather than converted.
  if (!login.isUndefined() && !login.isNull()) {
    if (!login.isString() || !printableText(login.toString()))
      return refusal("The participant identifier in the link is not 1 to 50 characters of "
                     "printable text; please check the link you were given.");
    start.login = login.toString();
  }
  if (settings.OnlyLinks && start.login.isEmpty())
    return refusal("This study is entered only through the link you were given; please open "
                   "that link again.");
  const QJsonValue version = parameters.value("version");
  if (!version.isUndefined() && !version.isNull()) {
    if (!version.isString() || !printableText(version.toString()))
      return refusal("The study version in the link is not 1 to 50 characters of printable "
                     "text; please check the link you were given.");
    start.version = version.toString();
  }
  // With no LinkVersions, any printable version from the link is kept unchecked. Otherwise
  // versions are compared as exact UTF-8 bytes, so "a" does not match "A".
  const QList<QByteArray> versions = SplitList(settings.LinkVersions);
  if (!versions.isEmpty()) {
    if (!start.version.isEmpty()) {
      if (!versions.contains(start.version.toUtf8()))
        return refusal("The link names a version of the study that is not offered here; please "
                       "check the link you were given.");
    } else if (!start.login.isEmpty() && settings.Version.empty() && settings.Versions.empty()) {
      // A seat that gives versions itself gives one to a link that names none.
      if (versions.size() != 1)
        return refusal("The link names no version of the study; please check the link you were "
                       "given.");
      // Reached only with a login, no version in the link, and neither Version nor Versions set. A
      // one-entry LinkVersions then supplies that entry; a list of two or more is refused.
      start.version = QString::fromUtf8(versions.first());
    }
  }
  return start;
}

QJsonObject StartMessage(const VisitStart &start) {
  return {{"t", "start"},
          {"page", start.page},
          {"blocks", start.blocks},
          {"login", start.login},
          {"version", start.version}};
}

} // namespace web
