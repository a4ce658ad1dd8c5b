// Ventora in the browser under a crowd: a real ventora-web on a copy of the program folder whose
// time-driven version (TimeDriven) has years of 200 ms, and simulated browsers that play it over
// WebSockets as the page does (the login, the details, the instructions, then a decision typed
// and submitted in every year). The same figures for one visit alone and for many at once:
//  - input to screen: a key sent -> the first frame that shows the text box it went to;
//  - year length: the time between frames that show the year counter go up by one, against the
//    length the version sets;
//  - memory of each visit's process (PSS, and RSS, from /proc; the peak seen while it ran);
//  - start of a visit: hello sent -> the first full frame;
//  - the share of a core each visit's process takes while it runs.
// Usage: web_bench [--visits N] [--store server|file] [--durable] [--year-ms MS] [--keep]
// The experiment database is a throwaway PostgreSQL cluster by default, without fsync, so that
// the figures are the web's and not the disk's (server_bench measures a durable server;
// --durable turns fsync on here too): an online study of hundreds at once, or several server
// machines, writes to one server, while one SQLCipher file takes one writer at a time.
// --store file plays on the program folder's own file instead.
#include "database/Schema.h"
#include "tests/support/PgCluster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

QElapsedTimer clock_; // one monotonic clock for every client

double nowMs() {
  return double(clock_.nsecsElapsed()) / 1e6;
}

struct Options {
  int visits = 200;
  bool server = true;
  int yearMs = 200;
  bool keep = false;
  bool durable = false;
};

// ---- The program folder -----------------------------------------------------------------------

// The executables and pictures hard-linked (ventora-web finds its folder from its own path, so
// it takes the copy as its own), the settings and databases copied, since the visits write them.
bool CopyProgram(const fs::path &from, const fs::path &to) {
  std::error_code error;
  fs::create_directories(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path target = to / fs::relative(it->path(), from);
    if (it->is_directory()) {
      fs::create_directories(target);
      continue;
    }
    const std::string name = it->path().string();
    const bool writable =
        it->path().extension() == ".ini" || name.find("/data/") != std::string::npos;
    if (writable || (fs::create_hard_link(it->path(), target, error), error)) {
      error.clear();
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, error);
      if (error) {
        std::fprintf(stderr, "cannot copy %s: %s\n", name.c_str(), error.message().c_str());
        return false;
      }
      fs::permissions(target, fs::status(it->path()).permissions());
    }
  }
  return true;
}

bool Run(const std::vector<std::string> &command) {
  QProcess process;
  QStringList arguments;
  for (size_t i = 1; i < command.size(); ++i)
    arguments << QString::fromStdString(command[i]);
  process.start(QString::fromStdString(command[0]), arguments);
  if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    std::fprintf(stderr, "failed: %s\n%s%s", command[0].c_str(),
                 process.readAllStandardOutput().constData(),
                 process.readAllStandardError().constData());
    return false;
  }
  return true;
}

// RFC 4180 rows, as `config export` writes them.
std::vector<std::vector<std::string>> ReadCsv(const std::string &text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        cell += '"', ++i;
      else if (c == '"')
        quoted = false;
      else
        cell += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(cell), cell.clear();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
      rows.back().push_back(cell), cell.clear();
      rows.emplace_back();
      continue;
    } else {
      cell += c;
    }
    any = true;
  }
  if (any && !(rows.back().empty() && cell.empty()))
    rows.back().push_back(cell);
  if (rows.back().empty())
    rows.pop_back();
  return rows;
}

std::string WriteCsv(const std::vector<std::vector<std::string>> &rows) {
  std::string out;
  for (const auto &row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i)
        out += ',';
      if (row[i].find_first_of(",\"\r\n") == std::string::npos) {
        out += row[i];
        continue;
      }
      out += '"';
      for (char c : row[i])
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

// The timers of a time-driven year: Timer2 waits most of the year; the phases of the user's and
// the environment's flows take a millisecond each (none can be shorter).
std::map<std::string, std::string> YearTimers(int yearMs) {
  return {{"TimeBetweenEnvTries", std::to_string(yearMs - 4)},
          {"userDelay", "1"},
          {"UsrMv", "1"},
          {"envDelay", "1"},
          {"EnvMv", "1"}};
}

bool QuickYearsInFile(const fs::path &program, int yearMs) {
  const fs::path admin = program / "ventora-admin", conditions = program / "conditions";
  if (!Run({admin.string(), "config", "export", conditions.string()}))
    return false;
  std::ifstream in(conditions / "tblSetup.csv", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto rows = ReadCsv(text.str());
  if (rows.empty())
    return false;
  const auto &header = rows[0];
  auto column = [&](const std::string &name) {
    return size_t(std::find(header.begin(), header.end(), name) - header.begin());
  };
  bool found = false;
  for (auto &row : rows)
    if (!row.empty() && row[column("Version")] == "TimeDriven") {
      found = true;
      for (const auto &[name, value] : YearTimers(yearMs))
        row.at(column(name)) = value;
    }
  if (!found) {
    std::fprintf(stderr, "the sample configuration has no version TimeDriven\n");
    return false;
  }
  std::ofstream(conditions / "tblSetup.csv", std::ios::binary | std::ios::trunc) << WriteCsv(rows);
  return Run({admin.string(), "config", "import", conditions.string()});
}

// The program folder's settings naming the cluster's database under a seat's login.
bool UseServer(testing_support::PgCluster &cluster, const fs::path &program, int yearMs) {
  const std::string db = cluster.createDatabase();
  const std::string uri = cluster.uri(db);
  if (auto made = CreateExperimentDatabase(uri, cluster.password(), SampleKind::Main); !made) {
    std::fprintf(stderr, "%s\n", made.error().message.c_str());
    return false;
  }
  auto roles = GrantServerRoles(uri, cluster.password());
  if (!roles) {
    std::fprintf(stderr, "cannot grant the roles: %s\n", roles.error().message.c_str());
    return false;
  }
  const std::string login = "web_seat_" + db, password = "web-bench-seat-password";
  std::string sql =
      "CREATE ROLE " + login + " LOGIN PASSWORD '" + password + "' IN ROLE \"" + roles->seat + "\"";
  std::string error = cluster.exec("postgres", sql);
  std::string update = "UPDATE tblSetup SET ";
  bool first = true;
  for (const auto &[name, value] : YearTimers(yearMs))
    update += (first ? "" : ", ") + name + " = " + value, first = false;
  if (error.empty())
    error = cluster.exec(db, update + " WHERE Version = 'TimeDriven'");
  if (!error.empty()) {
    std::fprintf(stderr, "cannot prepare the server database: %s\n", error.c_str());
    return false;
  }
  std::ofstream settings(program / "ventora.ini", std::ios::trunc);
  settings << "DatabasePassword = " << password << "\nDatabase = " << cluster.uri(db, login)
           << "\nSeat = web bench\n";
  settings.close();
  fs::permissions(program / "ventora.ini", fs::perms::owner_read | fs::perms::owner_write);
  return true;
}

int FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// ---- A simulated browser ----------------------------------------------------------------------

struct Results {
  std::vector<double> inputMs, startMs, yearErrorMs, yearMs;
  int refusals = 0, lostInputs = 0, finished = 0, gone = 0;
};

class Browser : public QObject {
public:
  Browser(int port, int number, QString login, Results &results)
      : login_(std::move(login)), results_(results) {
    QObject::connect(&socket_, &QWebSocket::connected, this, [this] { hello(); });
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, this,
                     [this](const QString &text) { received(text); });
    QObject::connect(&socket_, &QWebSocket::disconnected, this, [this] { ended_ = true; });
    watchdog_.setInterval(100);
    QObject::connect(&watchdog_, &QTimer::timeout, this, [this] {
      // An input whose effect never came (the visit changed nothing to show) is given up.
      if (pending_ && nowMs() - pending_->sent > 1000) {
        if (pending_->measured)
          ++results_.lostInputs;
        pending_.reset();
        act();
      }
    });
    watchdog_.start();
    QNetworkRequest request(QUrl(QString("ws://127.0.0.1:%1/ws").arg(port)));
    request.setRawHeader("Origin", QString("http://127.0.0.1:%1").arg(port).toUtf8());
    // ventora-web lets one address start only 20 visits a minute, and takes the address a proxy
    // on its computer names: each browser comes from an address of its own, as browsers on
    // their own computers do behind the shipped nginx (198.18.0.0/15 is kept for benchmarks).
    request.setRawHeader(
        "X-Forwarded-For",
        QString("198.18.%1.%2").arg(1 + number / 250).arg(1 + number % 250).toUtf8());
    socket_.open(request);
  }

  bool done() const { return done_ || ended_; }
  // Seconds from the hello to the last year (or to now, for a visit still playing).
  double playedSeconds() const { return ((doneAt_ > 0 ? doneAt_ : nowMs()) - helloAt_) / 1000; }
  QString where() const {
    return QString("%1 at %2 in year %3%4")
        .arg(login_, activeForm())
        .arg(year_)
        .arg(message_.isEmpty() ? QString() : " under a box: " + message_.value("text").toString());
  }
  void close() { socket_.close(); }

private:
  struct Control {
    QString form, id;
    QJsonObject c;
  };
  // Which frame shows that an input has been taken: frames already on their way when it was
  // sent must not count, or the next input would be planned on what the screen showed before.
  enum class Effect {
    Control, // the frame holds the control the input went to
    Any,     // any frame (forms without timers: nothing else changes them)
    BoxGone, // the message box answered is no longer shown
    None,    // nothing to wait for
  };
  struct Pending {
    Effect effect = Effect::Any;
    QString control;
    int box = -1;
    double sent = 0;
    bool measured = false;
  };
  struct Action {
    QJsonObject message;
    Effect effect = Effect::Any;
    QString control;
    bool measured = false;
  };

  void hello() {
    helloAt_ = nowMs();
    send({{"t", "hello"},
          {"token", QJsonValue::Null},
          {"page", "visit"},
          {"blocks", false},
          {"query", QJsonObject{{"login", login_}, {"version", "TimeDriven"}}}});
  }

  void send(const QJsonObject &message) {
    socket_.sendTextMessage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
  }

  void received(const QString &text) {
    const double at = nowMs();
    const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = m.value("t").toString();
    if (type == "gone" || type == "end" || type == "refused") {
      if (type != "end")
        ++results_.gone;
      done_ = true;
      return;
    }
    if (type != "frame")
      return;
    lastFrameAt_ = at;
    const bool full = m.value("full").toBool();
    if (full) {
      if (!started_) {
        started_ = true;
        results_.startMs.push_back(at - helloAt_);
      } else {
        ++results_.refusals;
      }
      forms_.clear();
    }
    bool showsPending = full;
    for (const auto &f : m.value("forms").toArray()) {
      const QJsonObject form = f.toObject();
      const QString id = form.value("id").toString();
      auto &entry = forms_[id];
      if (form.contains("name"))
        entry.name = form.value("name").toString();
      const QJsonObject controls = form.value("controls").toObject();
      for (auto it = controls.begin(); it != controls.end(); ++it) {
        const QJsonObject c = it.value().toObject();
        entry.controls[it.key()] = c;
        entry.byName[c.value("n").toString()] = it.key();
        if (pending_ && pending_->effect == Effect::Control && pending_->control == it.key())
          showsPending = true;
      }
      for (const auto &r : form.value("removed").toArray())
        entry.controls.remove(r.toString());
    }
    if (m.contains("stack")) {
      stack_.clear();
      for (const auto &s : m.value("stack").toArray())
        stack_.push_back(s.toString());
    }
    if (m.contains("message")) {
      const int before = message_.value("id").toInt(-1);
      message_ = m.value("message").toObject();
      // What was planned for the window behind a new box would only be refused.
      if (!message_.isEmpty() && message_.value("id").toInt(-1) != before)
        queue_.clear();
      if (trace_ && !message_.isEmpty() && message_.value("id").toInt() != lastBox_) {
        lastBox_ = message_.value("id").toInt();
        std::fprintf(stderr, "%s: box \"%s\"\n", qPrintable(login_),
                     qPrintable(message_.value("text").toString()));
      }
    }
    noteYear(at);
    bool taken = false;
    if (pending_)
      switch (pending_->effect) {
      case Effect::Control:
        taken = full || showsPending;
        break;
      case Effect::BoxGone:
        // A whole frame after an earlier refused input may still show the box.
        taken = message_.value("id").toInt(-1) != pending_->box;
        break;
      case Effect::Any:
      case Effect::None:
        taken = true;
        break;
      }
    if (pending_ && taken) {
      if (pending_->measured)
        results_.inputMs.push_back(at - pending_->sent);
      pending_.reset();
    }
    act();
  }

  std::optional<Control> control(const QString &name) const {
    if (stack_.empty())
      return std::nullopt;
    const auto form = forms_.find(stack_.back());
    if (form == forms_.end())
      return std::nullopt;
    const auto id = form->byName.find(name);
    if (id == form->byName.end() || !form->controls.contains(*id))
      return std::nullopt;
    return Control{stack_.back(), *id, form->controls.value(*id)};
  }
  QString activeForm() const {
    if (stack_.empty() || !forms_.contains(stack_.back()))
      return {};
    return forms_.value(stack_.back()).name;
  }
  static bool usable(const std::optional<Control> &c) {
    return c && c->c.value("v").toBool() && c->c.value("e").toBool();
  }

  void noteYear(double at) {
    if (activeForm() != "frmTarnwell")
      return;
    const auto year = control("lblCurrTimePeriod"), last = control("lblTotTimePeriod");
    if (!year)
      return;
    const int shown = year->c.value("cap").toString().toInt();
    if (shown != year_) {
      if (year_ > 0 && shown == year_ + 1 && yearAt_ > 0) {
        results_.yearMs.push_back(at - yearAt_);
        results_.yearErrorMs.push_back(std::abs(at - yearAt_ - double(yearLength)));
      }
      year_ = shown;
      yearAt_ = at;
    }
    if (last && shown > 0 && shown == last->c.value("cap").toString().toInt() && !done_) {
      done_ = true;
      doneAt_ = at;
      ++results_.finished;
    }
  }

  void type(const Control &c, const QString &text, bool selectAll) {
    // Emptied as Delete over a selection of the whole text does: an edit that only removes
    // characters is valid whatever the text has become meanwhile.
    if (selectAll)
      queue_.push_back({{{"t", "edit"}, {"c", c.id}, {"text", ""}, {"sel", QJsonArray{0, 0}}},
                        Effect::Control,
                        c.id,
                        false});
    for (QChar ch : text)
      queue_.push_back(
          {{{"t", "key"}, {"c", c.id}, {"code", int(ch.unicode())}}, Effect::Control, c.id, true});
  }
  void click(const Control &c, Effect effect = Effect::Any) {
    queue_.push_back({{{"t", "click"}, {"c", c.id}}, effect, {}, false});
  }

  // What a participant does next, from what the screen shows now.
  void plan() {
    if (!message_.isEmpty()) {
      const bool yesNo = message_.value("buttons").toString() == "yesno";
      queue_.push_back(
          {{{"t", "answer"}, {"id", message_.value("id")}, {"a", yesNo ? "yes" : "ok"}},
           Effect::BoxGone,
           {},
           false});
      return;
    }
    const QString form = activeForm();
    if (form == "frmLogin") {
      auto name = control("txtName"), version = control("cboVersion"), start = control("cmdStart");
      if (name && name->c.value("text").toString().isEmpty())
        type(*name, login_, false);
      else if (version && version->c.value("text").toString() != "TimeDriven") {
        const auto items = version->c.value("items").toArray();
        for (int i = 0; i < items.size(); ++i)
          if (items[i].toString() == "TimeDriven")
            queue_.push_back(
                {{{"t", "choose"}, {"c", version->id}, {"i", i}}, Effect::Any, {}, false});
      } else if (usable(start))
        click(*start);
    } else if (form == "frmNewSubject") {
      auto age = control("txtAge"), female = control("optFemale"), male = control("optMale"),
           origin = control("txtOrigin"), begin = control("btnBegin");
      if (age && age->c.value("text").toString().isEmpty())
        return type(*age, "34", false);
      if (female && male && !female->c.value("val").toBool() && !male->c.value("val").toBool())
        return click(*female);
      for (const char *name : {"cboMajor", "cboEducation", "cboRace", "cboParty", "cboNews"})
        if (auto combo = control(name); combo && combo->c.value("li").toInt(-1) < 0)
          return queue_.push_back(
              {{{"t", "choose"}, {"c", combo->id}, {"i", 1}}, Effect::Any, {}, false});
      if (origin && origin->c.value("text").toString().isEmpty())
        return type(*origin, "Norway", false);
      if (usable(begin))
        click(*begin);
    } else if (form == "frmInstructions") {
      auto next = control("cmdContinue"), right = control("cmdRight");
      if (usable(next))
        click(*next);
      else if (usable(right))
        click(*right);
    } else if (form == "frmTarnwell" && !done_) {
      auto fossil = control("txtUsrInflowVal"), defor = control("txtUsrInflowValDefor"),
           submit = control("cmdNextTrial");
      // A person reads the new year before typing; the year's first steps (which set the
      // boxes) are over by then.
      if (year_ > decided_ && nowMs() - yearAt_ < ReactionMs) {
        if (!reactionTimer_) {
          reactionTimer_ = true;
          QTimer::singleShot(int(ReactionMs - (nowMs() - yearAt_)) + 1, this, [this] {
            reactionTimer_ = false;
            act();
          });
        }
        return;
      }
      if (year_ > decided_ && usable(fossil) && usable(defor) && usable(submit)) {
        decided_ = year_;
        // The emissions of the year before the run: always within the allowed ranges.
        type(*fossil, "6.88", true);
        type(*defor, "1.3", true);
        // The year goes on by the clock whether or not the click shows: the next decision
        // waits for the next year, not for this click.
        click(*submit, Effect::None);
      }
    }
  }

  void act() {
    if (pending_ || done_)
      return;
    // A new step is chosen only once the screen has settled: a visit may send more than one
    // frame for one input, and a step chosen on the first would be refused (and answered with
    // a whole frame, and another refused step) as the rest come in.
    if (queue_.empty() && nowMs() - lastFrameAt_ < SettleMs) {
      if (!settleTimer_) {
        settleTimer_ = true;
        QTimer::singleShot(int(SettleMs - (nowMs() - lastFrameAt_)) + 1, this, [this] {
          settleTimer_ = false;
          act();
        });
      }
      return;
    }
    if (queue_.empty())
      plan();
    if (queue_.empty())
      return;
    Action next = queue_.front();
    queue_.erase(queue_.begin());
    send(next.message);
    if (next.effect != Effect::None)
      pending_ = Pending{next.effect, next.control, next.message.value("id").toInt(-1), nowMs(),
                         next.measured};
    else
      QTimer::singleShot(0, this, [this] { act(); });
  }

  struct Form {
    QString name;
    QHash<QString, QJsonObject> controls;
    QHash<QString, QString> byName;
  };

public:
  static inline int yearLength = 200;

private:
  QWebSocket socket_;
  QTimer watchdog_;
  QString login_;
  Results &results_;
  QHash<QString, Form> forms_;
  std::vector<QString> stack_;
  QJsonObject message_;
  std::vector<Action> queue_;
  std::optional<Pending> pending_;
  double helloAt_ = 0, yearAt_ = 0, doneAt_ = 0;
  int year_ = 0, decided_ = 0;
  bool started_ = false, done_ = false, ended_ = false;
  static constexpr double ReactionMs = 50, SettleMs = 30;
  double lastFrameAt_ = 0;
  bool settleTimer_ = false;
  bool reactionTimer_ = false;
  bool trace_ = std::getenv("WEB_BENCH_TRACE") != nullptr;
  int lastBox_ = -1;
};

// ---- Memory of the visits ---------------------------------------------------------------------

struct Memory {
  std::map<int, std::pair<double, double>> peak; // pid -> (PSS, RSS) in MB
  std::map<int, double> cpuSeconds;              // pid -> CPU seconds at the last look
  int visitsNow = 0;
  double connectionsPerVisit = 0; // database connections of the seat's login per visit, at most
};

double FieldKb(const std::string &file, const std::string &field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0)
      return std::atof(line.c_str() + field.size());
  return 0;
}

void SampleVisits(qint64 server, Memory &memory) {
  int seatBackends = 0;
  memory.visitsNow = 0;
  for (const auto &entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // The server's processes for the seat's login ("postgres: web_seat_... db [local] idle").
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string command;
    std::getline(cmdline, command, '\0');
    if (command.rfind("postgres: web_seat_", 0) == 0)
      ++seatBackends;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    if (text.substr(open + 1, close - open - 1).rfind("ventora-web-vi", 0) != 0)
      continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state, skip;
    long long parent = 0;
    rest >> state >> parent;
    if (parent != server)
      continue;
    // utime and stime: the 14th and 15th fields of stat, the 12th and 13th after the state.
    for (int i = 0; i < 9; ++i)
      rest >> skip;
    double user = 0, system = 0;
    rest >> user >> system;
    const double cpuSeconds = (user + system) / double(sysconf(_SC_CLK_TCK));
    const int pid = std::stoi(name);
    memory.cpuSeconds[pid] = cpuSeconds;
    ++memory.visitsNow;
    const std::string rollup = (entry.path() / "smaps_rollup").string();
    const double pss = FieldKb(rollup, "Pss:") / 1024, rss = FieldKb(rollup, "Rss:") / 1024;
    auto &peak = memory.peak[pid];
    peak.first = std::max(peak.first, pss);
    peak.second = std::max(peak.second, rss);
  }
  if (memory.visitsNow > 0)
    memory.connectionsPerVisit =
        std::max(memory.connectionsPerVisit, double(seatBackends) / memory.visitsNow);
}

// ---- One round --------------------------------------------------------------------------------

struct Figures {
  Results results;
  std::vector<double> pss, rss, cpu;
  double connectionsPerVisit = 0;
  int visits = 0;
  double seconds = 0;
};

std::optional<Figures> Round(const Options &options, int visits, const fs::path &program,
                             const fs::path &folder) {
  const fs::path copy = folder / ("program-" + std::to_string(visits));
  if (!CopyProgram(program, copy))
    return std::nullopt;
  std::unique_ptr<testing_support::PgCluster> cluster;
  if (options.server) {
    testing_support::PgCluster::Options pg;
    pg.durable = options.durable;
    // A visit holds more than one connection (its claim's session and its writes' own).
    pg.maxConnections = 3 * visits + 20;
    cluster = testing_support::PgCluster::Start(pg);
    if (!cluster || !UseServer(*cluster, copy, options.yearMs))
      return std::nullopt;
  } else if (!QuickYearsInFile(copy, options.yearMs)) {
    return std::nullopt;
  }

  const int port = FreePort();
  QProcess server;
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.setStandardOutputFile(QProcess::nullDevice());
  server.start(QString::fromStdString((copy / "ventora-web").string()),
               {"--listen", QString("127.0.0.1:%1").arg(port)});
  if (!server.waitForStarted(10000)) {
    std::fprintf(stderr, "cannot start %s\n", (copy / "ventora-web").c_str());
    return std::nullopt;
  }
  for (int i = 0;; ++i) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (probe.waitForConnected(200))
      break;
    if (i > 100 || server.state() != QProcess::Running) {
      std::fprintf(stderr, "ventora-web did not listen on port %d\n", port);
      return std::nullopt;
    }
    QThread::msleep(50);
  }

  Figures figures;
  figures.visits = visits;
  Memory memory;
  std::vector<std::unique_ptr<Browser>> browsers;
  const double start = nowMs();
  for (int i = 0; i < visits; ++i)
    browsers.push_back(std::make_unique<Browser>(
        port, i, QString("W%1-%2").arg(visits).arg(i, 4, 10, QChar('0')), figures.results));
  QEventLoop loop;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    SampleVisits(server.processId(), memory);
    const bool all =
        std::all_of(browsers.begin(), browsers.end(), [](const auto &b) { return b->done(); });
    // Fifty years of 200 ms and the forms before them; a round that takes far longer is stuck.
    if (all || nowMs() - start > 180000)
      loop.quit();
  });
  sampler.start(500);
  loop.exec();
  figures.seconds = (nowMs() - start) / 1000;
  // The visits' CPU time over the time their browsers played: the share of a core that one
  // playing visit takes, whatever they did after their last year.
  double played = 0, cpu = 0;
  for (auto &b : browsers) {
    played += b->playedSeconds();
    if (!b->done() && std::getenv("WEB_BENCH_TRACE"))
      std::fprintf(stderr, "unfinished: %s\n", qPrintable(b->where()));
  }
  for (const auto &[pid, seconds] : memory.cpuSeconds)
    cpu += seconds;
  figures.cpu = {played > 0 ? 100 * cpu / played : NAN};
  figures.connectionsPerVisit = memory.connectionsPerVisit;
  for (auto &b : browsers)
    b->close();
  browsers.clear();
  server.terminate();
  if (!server.waitForFinished(20000))
    server.kill();
  for (const auto &[pid, peak] : memory.peak) {
    figures.pss.push_back(peak.first);
    figures.rss.push_back(peak.second);
  }
  if (!options.keep)
    fs::remove_all(copy);
  return figures;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty())
    return NAN;
  std::sort(v.begin(), v.end());
  size_t i = size_t(std::ceil(p * double(v.size())));
  return v[std::min(v.size() - 1, i == 0 ? 0 : i - 1)];
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--visits" && i + 1 < argc)
      options.visits = std::atoi(argv[++i]);
    else if (a == "--year-ms" && i + 1 < argc)
      options.yearMs = std::atoi(argv[++i]);
    else if (a == "--store" && i + 1 < argc)
      options.server = std::string(argv[++i]) != "file";
    else if (a == "--keep")
      options.keep = true;
    else if (a == "--durable")
      options.durable = true;
    else {
      std::fprintf(stderr, "usage: web_bench [--visits N] [--store server|file] [--durable] "
                           "[--year-ms MS] [--keep]\n");
      return 2;
    }
  }
  if (options.visits < 1 || options.yearMs < 10) {
    std::fprintf(stderr, "web_bench: --visits must be at least 1 and --year-ms at least 10\n");
    return 2;
  }
  Browser::yearLength = options.yearMs;
  clock_.start();
  const fs::path program = PROGRAM_DIR;
  if (!fs::exists(program / "ventora-web")) {
    std::fprintf(stderr, "web_bench: %s is missing; build ventora-web first\n",
                 (program / "ventora-web").c_str());
    return 1;
  }
  char pattern[] = "/tmp/ventora-web-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("web_bench: cannot make a temporary folder");
    return 1;
  }
  const fs::path folder = pattern;

  std::printf("web_bench: years of %d ms, the database %s\n", options.yearMs,
              !options.server   ? "in the program folder's SQLCipher file"
              : options.durable ? "on a throwaway PostgreSQL cluster, fsync on"
                                : "on a throwaway PostgreSQL cluster, fsync off");
  std::fflush(stdout);
  auto one = Round(options, 1, program, folder);
  auto many = one ? Round(options, options.visits, program, folder) : std::nullopt;
  if (!options.keep)
    fs::remove_all(folder);
  else
    std::printf("kept %s\n", folder.c_str());
  if (!one || !many)
    return 1;

  struct Row {
    const char *what;
    std::vector<double> Results::*series = nullptr;
    std::vector<double> Figures::*memory = nullptr;
    double p;
    double target;
  };
  const Row rows[] = {
      {"input to screen, median (ms)", &Results::inputMs, nullptr, 0.5, NAN},
      {"input to screen, p99 (ms)", &Results::inputMs, nullptr, 0.99, 50},
      {"year length error, median (ms)", &Results::yearErrorMs, nullptr, 0.5, NAN},
      {"year length error, p99 (ms)", &Results::yearErrorMs, nullptr, 0.99, 5},
      {"year length, median (ms)", &Results::yearMs, nullptr, 0.5, NAN},
      {"memory per visit, PSS median (MB)", nullptr, &Figures::pss, 0.5, NAN},
      {"memory per visit, PSS max (MB)", nullptr, &Figures::pss, 1.0, 30},
      {"memory per visit, RSS max (MB)", nullptr, &Figures::rss, 1.0, NAN},
      {"CPU of a playing visit (% of a core)", nullptr, &Figures::cpu, 0.5, NAN},
      {"start of a visit, median (ms)", &Results::startMs, nullptr, 0.5, NAN},
      {"start of a visit, p99 (ms)", &Results::startMs, nullptr, 0.99, 300},
  };
  std::printf("\n%-36s %11s %11s %7s  %s\n", "", "one visit",
              (std::to_string(options.visits) + " visits").c_str(), "ratio", "target");
  for (const Row &row : rows) {
    auto value = [&](const Figures &f) {
      return Percentile(row.series ? f.results.*row.series : f.*row.memory, row.p);
    };
    const double a = value(*one), b = value(*many);
    std::string target;
    if (!std::isnan(row.target))
      target = "< " + std::to_string(int(row.target)) + (b < row.target ? "" : "  MISSED");
    std::printf("%-36s %11.2f %11.2f %7.2f  %s\n", row.what, a, b, b / a, target.c_str());
  }
  for (const Figures *f : {&*one, &*many})
    std::printf("\n%d visit(s) in %.1f s: %d played every year, %d ended early; %zu inputs "
                "timed, %d without a visible effect; %d whole frames after a refused input; "
                "%zu years timed",
                f->visits, f->seconds, f->results.finished, f->results.gone,
                f->results.inputMs.size(), f->results.lostInputs, f->results.refusals,
                f->results.yearMs.size());
  for (const Figures *f : {&*one, &*many})
    if (f->connectionsPerVisit > 0)
      std::printf("\n%d visit(s): at most %.1f connections to the database server per visit",
                  f->visits, f->connectionsPerVisit);
  if (std::getenv("WEB_BENCH_TRACE"))
    for (const Figures *f : {&*one, &*many})
      for (auto *series : {&f->results.inputMs, &f->results.yearMs}) {
        auto v = *series;
        std::sort(v.begin(), v.end());
        std::printf("\n");
        for (size_t i = 0; i < v.size(); i += std::max<size_t>(1, v.size() / 40))
          std::printf("%.1f ", v[i]);
      }
  std::printf("\n");
  return many->results.finished == options.visits ? 0 : 1;
}
