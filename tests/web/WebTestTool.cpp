// What the browser tests need from the desktop program, without a desktop:
//
//   web_test_tool exec SETTINGS DATABASE SQL
//       changes the configuration of a test's copy (the researchers' tool only reads with SQL);
//   web_test_tool play SETTINGS DATABASE VERSION LOGIN FOSSIL,DEFORESTATION ...
//       plays a run with the desktop program's own simulator window and engine, headless (the
//       pilot runs of ventora-admin simulate), into the database: its rows are those the desktop
//       program writes for the same decisions. The decisions are taken in turn, one each time
//       the window waits for one; the last one is kept once they are used up. It prints the
//       earnings the closing message pays.
#include "database/Settings.h"
#include "platform/store/Store.h"
#include "tools/admin/Pilot.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage() {
  std::cerr << "usage: web_test_tool exec SETTINGS DATABASE SQL\n"
               "       web_test_tool play SETTINGS DATABASE VERSION LOGIN FOSSIL,DEFORESTATION "
               "...\n";
  return 2;
}

int exec(const std::string &password, const std::string &path, const std::string &sql) {
  store::Key key(password);
  auto db = store::Database::Open(path, key, store::Access::ReadWrite);
  if (!db) {
    std::cerr << db.error().message << "\n";
    return 1;
  }
  if (auto done = db->Execute(sql); !done) {
    std::cerr << sql << ": " << done.error().message << "\n";
    return 1;
  }
  return 0;
}

int play(const std::string &password, const std::string &path, const std::string &version,
         const std::string &login, const std::vector<std::string> &typed) {
  std::vector<pilot::Decision> decisions;
  for (const std::string &text : typed) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) {
      std::cerr << "a decision is written FOSSIL,DEFORESTATION, not \"" << text << "\"\n";
      return 2;
    }
    decisions.push_back({std::strtod(text.substr(0, comma).c_str(), nullptr),
                         std::strtod(text.substr(comma + 1).c_str(), nullptr)});
  }
  std::size_t next = 0;
  auto played = pilot::Play(path, password, version, login,
                            [&](int, const pilot::Range &, const pilot::Range &) {
                              const pilot::Decision d = decisions[next];
                              if (next + 1 < decisions.size())
                                ++next;
                              return d;
                            });
  if (!played) {
    std::cerr << played.error().message << "\n";
    return 1;
  }
  std::cout << "earnings " << played->earnings << "\n";
  // A decision brought into the ranges is not the one the browser typed.
  for (int year : played->adjusted)
    std::cerr << "year " << year << ": the decision was outside the ranges shown\n";
  return played->adjusted.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 5)
    return usage();
  const std::string command = argv[1];
  auto settings = ReadSettings(argv[2]);
  if (!settings) {
    std::cerr << settings.error().message << "\n";
    return 1;
  }
  if (command == "exec" && argc == 5)
    return exec(settings->DatabasePassword, argv[3], argv[4]);
  if (command == "play" && argc >= 7)
    return play(settings->DatabasePassword, argv[3], argv[4], argv[5],
                std::vector<std::string>(argv + 6, argv + argc));
  return usage();
}
