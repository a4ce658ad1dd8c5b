// Compiles the test locales once into the build tree with localedef.
#include "tests/support/Locales.h"

#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

struct Source {
  const char *name;  // as LC_ALL names it, and the compiled folder's name
  const char *input; // the definition in /usr/share/i18n/locales
};

// The three locales compiled beside the C reference. TestLocales lists them in this order, after
// C.
const Source Sources[] = {
    {"de_DE.UTF-8", "de_DE"},
    {"fr_FR.UTF-8", "fr_FR"},
    {"ps_AF.UTF-8", "ps_AF"},
};

// A folder counts as a compiled locale once both its numeric and its time categories are present.
// A folder that lacks either one is compiled again.
bool compiled(const fs::path &folder) {
  std::error_code ignored;
  return fs::exists(folder / "LC_NUMERIC", ignored) && fs::exists(folder / "LC_TIME", ignored);
}

// Compiles one locale beside its final place and renames it there, so that test programs
// running side by side never see half a locale; the first rename wins.
bool compile(const fs::path &root, const Source &source, std::string &why) {
  const fs::path target = root / source.name;
  if (compiled(target))
    return true;
  // The scratch name carries this process's id, so two test programs compiling at once each write
  // a folder of their own. A leftover scratch folder with the same id is removed first.
  const fs::path scratch = root / (std::string(source.name) + ".new" + std::to_string(getpid()));
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  // -c: a definition's warnings (glibc's own sources have a few) do not stop the output.
  const CommandRun run = RunCommand(std::string("localedef -c -i ") + source.input + " -f UTF-8 '" +
                                    scratch.string() + "' 2>&1");
  // Success is judged by the files localedef left, not by its exit status, which is only reported.
  if (!compiled(scratch)) {
    why = std::string("localedef could not compile ") + source.name + " (exit status " +
          std::to_string(run.status) +
          "; the Debian package `locales` provides its sources): " + run.output;
    fs::remove_all(scratch, ignored);
    return false;
  }
  // A failed rename, as when another program has already put its folder in place, drops the
  // scratch copy. The check below then accepts whichever copy is there.
  if (std::rename(scratch.c_str(), target.c_str()) != 0)
    fs::remove_all(scratch, ignored);
  if (!compiled(target)) {
    why = std::string("the compiled ") + source.name + " is not at " + target.string();
    return false;
  }
  return true;
}

} // namespace

const std::vector<std::string> &TestLocales() {
  // Built once, on the first call. C comes first because it is the reference run.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out{"C"};
    for (const Source &s : Sources)
      out.emplace_back(s.name);
    return out;
  }();
  return names;
}

std::string CompiledLocales(std::string &why) {
  // LOCALES_DIR is given by the build. create_directories is no error when the folder already
  // exists.
  const fs::path root = LOCALES_DIR;
  std::error_code error;
  fs::create_directories(root, error);
  if (error) {
    why = "cannot make " + root.string() + ": " + error.message();
    return {};
  }
  // Stops at the first locale that fails; compile has already set why.
  for (const Source &source : Sources)
    if (!compile(root, source, why))
      return {};
  return root.string();
}

bool ClockOrLoginColumn(const std::string &column) {
  for (const char *c : {"Subject", "Date", "Time", "startTime", "endTime", "SubmitClickTime"})
    if (column == c)
      return true;
  return false;
}

// Compares the rows up to the length of the shorter run and reports the first unequal row by its
// 1-based number. Only when all shared rows match is a difference in count reported, e.g. "5 rows
// where the C run has 6".
std::string FirstDifference(const std::vector<std::string> &reference,
                            const std::vector<std::string> &rows) {
  for (std::size_t i = 0; i < std::min(reference.size(), rows.size()); ++i)
    if (reference[i] != rows[i])
      return "row " + std::to_string(i + 1) + "\n in C:  " + reference[i] + "\n here:  " + rows[i];
  if (reference.size() != rows.size())
    return std::to_string(rows.size()) + " rows where the C run has " +
           std::to_string(reference.size());
  return {};
}

void ForEachTestLocale(const std::function<void(const std::string &name)> &each) {
  std::string why;
  const std::string folder = CompiledLocales(why);
  if (folder.empty()) {
    ADD_FAILURE() << why;
    return;
  }
  // LOCPATH makes setlocale look in the compiled folder. It is set before the first switch and
  // stays set afterwards.
  setenv("LOCPATH", folder.c_str(), 1);
  for (const std::string &name : TestLocales()) {
    SCOPED_TRACE(name);
    if (!std::setlocale(LC_ALL, name.c_str())) {
      ADD_FAILURE() << name << " does not load from " << folder;
      continue;
    }
    each(name);
  }
  std::setlocale(LC_ALL, "C");
}

} // namespace testing_support
