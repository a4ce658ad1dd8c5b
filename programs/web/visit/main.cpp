// One browser visit: the experiment or the demonstration, run on the forms model exactly as the
// desktop programs run it, drawn by a page that reaches this process through ventora-web over
// fd 3. Nothing is ever started on the server: the demonstration and the calculator open in
// the page.
#include "database/Assignment.h"
#include "database/Settings.h"
#include "database/Texts.h"
#include "database/VisitTexts.h"
#include "database/Visit.h"
#include "database/modDatabase.h"
#include "platform/forms/Ui.h"
#include "platform/os/Secrets.h"
#include "platform/os/System.h"
#include "platform/store/Store.h"
#include "platform/web/Json.h"
#include "platform/web/WebUi.h"
#include "visit/modSetup.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>

namespace {

constexpr int ChannelFd = 3;

// The visit cannot start: said on the standard error and in the page, then the visit ends.
[[noreturn]] void cannotStart(const std::string &title, const std::string &message) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  forms::MsgBox(message, forms::Buttons::OK, title, forms::Icon::Critical);
  forms::EndProgram(2);
}

std::string urlEncoded(const std::string &text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A few random letters: demonstrations started in the same second on the server's computer
// log in under different names even when their process numbers repeat (containers).
std::string randomTag() {
  static const char letters[] = "abcdefghijkmnpqrstuvwxyz23456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
    return std::to_string(os::processId());
  std::string tag;
  for (const unsigned char b : bytes)
    tag += letters[b % 32];
  return tag;
}

// The page's own texts ("Page." names) in the language loaded now, as the `texts` message;
// built again only when the language changes (the visit asks before every frame).
std::string pageTextsMessage() {
  static std::string language = "\x01"; // no language is spelled so: the first call builds
  static std::string message;
  if (TextLanguage() == language)
    return message;
  language = TextLanguage();
  message = "{\"t\":\"texts\",\"language\":" + web::quoted(language) + ",\"texts\":{";
  bool first = true;
  for (const TextEntry &entry : BuiltInTexts()) {
    if (std::strncmp(entry.name, "Page.", 5) != 0)
      continue;
    message += (first ? "" : ",") + web::quoted(entry.name) + ":" + web::quoted(Text(entry.name));
    first = false;
  }
  message += "}}";
  return message;
}

struct StartMessage {
  bool demo = false;
  bool blocks = false;
  std::string login, version;
};

support::Result<StartMessage> readStart(web::WebUi &ui) {
  VENTORA_TRY_ASSIGN(const web::Json m, ui.readStart());
  const web::Json *t = m.find("t");
  const web::Json *page = m.find("page");
  if (!t || t->type != web::Json::Type::String || t->text != "start" || !page ||
      page->type != web::Json::Type::String || (page->text != "visit" && page->text != "demo"))
    return support::Error::usage(
        "the first message of the channel must be a start of page \"visit\" or \"demo\"");
  StartMessage s;
  s.demo = page->text == "demo";
  if (const web::Json *b = m.find("blocks"); b && b->type == web::Json::Type::Bool)
    s.blocks = b->boolean;
  if (const web::Json *l = m.find("login"); l && l->type == web::Json::Type::String)
    s.login = l->text;
  if (const web::Json *v = m.find("version"); v && v->type == web::Json::Type::String)
    s.version = v->text;
  return s;
}

} // namespace

int main() {
  // Before the settings are read: the database password is in memory from then on.
  if (!os::keepMemoryPrivate())
    std::fprintf(stderr, "ventora-web-visit: core files could not be turned off; a crash may "
                         "leave the database key on the disk.\n");
  web::WebUi ui(ChannelFd);
  if (!ui.routeSignals())
    std::fprintf(stderr, "ventora-web-visit: a shutdown of the server will not end the visit "
                         "cleanly\n");
  auto start = readStart(ui);
  if (!start) {
    std::fprintf(stderr, "ventora-web-visit: %s\n", start.error().message.c_str());
    return 2;
  }
  const bool demo = start->demo;
  const std::string title = demo ? "Quillmere" : "Ventora";
  ui.programTitle = title;
  ui.pageTexts = pageTextsMessage;
  // The demonstration is the quillmere of the program folder: its folder, settings and database.
  const std::string folder = os::programFolder() + (demo ? "/quillhold" : "");
  auto settings = ReadSettings(folder + "/" + SettingsFileName);
  if (!settings)
    cannotStart(title, settings.error().message);
  auto rule = ReadVersionRule(*settings, folder + "/" + SettingsFileName);
  if (!rule)
    cannotStart(title, rule.error().message);
  if (!settings->Warning.empty())
    std::fprintf(stderr, "%s: %s\n", title.c_str(), settings->Warning.c_str());
  std::string database = settings->Database;
  if (database.empty()) {
    database = folder + "/data/" + (demo ? "TarnwellDemo.db" : "Tarnwell.db");
    struct stat st {};
    if (stat(database.c_str(), &st) != 0)
      cannotStart(title, "The experiment database " + database +
                             " is missing. Create it with: ventora-admin init " +
                             (demo ? "--demo " : "") + database);
  }
  store::AllowPlaintextToServers(settings->AllowPlaintext);
  ConfigureDatabase(database, settings->DatabasePassword, settings->PreviousDatabasePassword);
  os::wipe(settings->DatabasePassword);
  os::wipe(settings->PreviousDatabasePassword);
  SetSeatName(settings->Seat.empty() ? os::computerName() : settings->Seat);

  // A signal or the server going away ends the visit as a computer shutting down ends the
  // desktop program: every row written stays, and the run resumes at its next login.
  ui.onShutdown = [] { EndAtShutdown(); };
  ui.onChannelClosed = [] { EndAtShutdown(); };
  if (demo) {
    SetDeliverable(Deliverable::Quillmere, start->blocks ? "50Years2_2" : "50Years1_2");
    SetDemonstrationComputer(os::computerName() + "-web-" + randomTag());
  } else {
    SetDeliverable(Deliverable::Ventora);
    // A link that names no version gets the seat's, as a login typed at a desktop seat does.
    SetVersionRule(std::move(rule.value()), settings->Session);
    if (!start->login.empty())
      SetGivenLogin(start->login, start->version);
  }
  // The page has a calculator of its own; it opens whatever the settings name.
  SetCalculatorCommand(settings->Calculator.empty() ? "calculator" : settings->Calculator);
  SetStarters(
      [&ui](const std::string &path) {
        const bool blocks = path.size() >= 10 && path.substr(path.size() - 10) == "quillmerex";
        ui.send(std::string("{\"t\":\"open\",\"what\":\"demo\",\"blocks\":") +
                (blocks ? "true" : "false") + "}");
        return true;
      },
      [&ui](const std::string &) {
        ui.send("{\"t\":\"calculator\"}");
        return true;
      });
  // Only a run played to its end leads to the completion link.
  const std::string completionUrl = demo ? std::string() : settings->CompletionUrl;
  forms::AtProgramEnd([&ui, completionUrl] {
    const VisitValues &v = Visit();
    const bool finished =
        v.HasParticipant && !v.IsEarlyExit && !v.IsQuitAtLogin && !v.EndedByFailure;
    if (!finished || completionUrl.empty())
      return;
    std::string url = completionUrl;
    const std::string login = urlEncoded(Subject());
    for (size_t at = url.find("{login}"); at != std::string::npos;
         at = url.find("{login}", at + login.size()))
      url.replace(at, 7, login);
    ui.completion = url;
  });
  SetEndExperimentHandler([] { EndExperimentAfterFailure(); });
  Main();
  ui.run();
  return 0;
}
