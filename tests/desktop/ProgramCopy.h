// A runnable copy of the built program folder in a temporary folder: ventora, the demonstration
// quillmere, the instruction pictures, and fresh databases whose years take the shortest time
// the timers allow. Its databases are read back through the store, as the researchers' tool does.
#pragma once

#include "platform/store/Store.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace desktop {

using Row = std::map<std::string, store::Value>;

// The experimenter account the copy's database holds.
inline constexpr const char *ExperimenterName = "experimenter";
inline constexpr const char *ExperimenterPassword = "Tarn-Glass-93";

class ProgramCopy {
public:
  // Copies the program folder `built` (build/program) into a new temporary folder. Check ok().
  explicit ProgramCopy(const std::filesystem::path &built);
  ~ProgramCopy(); // ends every program still running from the copy, then removes it
  ProgramCopy(const ProgramCopy &) = delete;
  ProgramCopy &operator=(const ProgramCopy &) = delete;

  bool ok() const { return error_.empty(); }
  const std::string &error() const { return error_; }
  const std::filesystem::path &folder() const { return folder_; }

  // SQL on the experiment database (Tarnwell.db) or on the demonstration's (TarnwellDemo.db);
  // a failure is a test failure.
  void exec(const std::string &sql, bool demonstration = false) const;
  std::vector<Row> rows(const std::string &sql, std::vector<store::Value> params = {},
                        bool demonstration = false) const;

  // Starts the copied ventora with the given VAR=value settings; its output goes to ventora.log.
  pid_t startVentora(const std::vector<std::string> &environment);
  // Starts the copied quillmere directly; its output goes to quillmere.log.
  pid_t startQuillmere(const std::vector<std::string> &environment);
  // Whether ventora has ended; its exit code once it has (-1 when it was killed by a signal).
  bool ventoraEnded();
  std::optional<int> ventoraExitCode() const { return exitCode_; }
  // "running", "exited with code N" or "ended by signal N", for messages.
  std::string ventoraState();
  // Waits for ventora to end by itself.
  bool waitForVentoraEnd(std::chrono::milliseconds timeout);
  pid_t ventora() const { return ventora_; }

  // The processes that run a program of the copy (ventora, and the quillmere it started in a
  // session of its own), found by their executable's path.
  std::vector<pid_t> running() const;
  // Whether the copy's quillmere is running (started by ventora or directly).
  bool quillmereRunning() const;
  // Ends them all.
  void stopAll();

  std::string log(const std::string &name) const;

private:
  std::filesystem::path folder_;
  std::unique_ptr<store::Key> key_;
  // One reading connection per database, kept open while the programs run: a reader that came
  // and went for every look could be the last connection to close, whose checkpoint would lock
  // the file against the program's next write.
  mutable std::unique_ptr<store::Database> readers_[2];
  std::string error_;
  pid_t ventora_ = -1;
  pid_t quillmere_ = -1;
  std::optional<int> exitCode_;
  int signal_ = 0; // the signal that ended ventora, when one did
};

} // namespace desktop
