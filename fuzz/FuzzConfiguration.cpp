// Fuzz target: the configuration loader fed random table contents. The columns of the tblSetup
// row of version A and of its delay scenario's rows get random values (Null, whole numbers,
// reals, texts); the version is loaded and, when the loader accepts it, the run is prepared and
// the simulator window loaded. Every outcome must be the configuration error or a run that
// starts; nothing may crash.
#include "database/Configuration.h"
#include "engine/ExperimentSetup.h"
#include "database/Resume.h"
#include "database/Schema.h"
#include "engine/SimulationState.h"
#include "display/Simulator.h"
#include "database/Visit.h"
#include "platform/headless/HeadlessUi.h"
#include "database/modDatabase.h"
#include "platform/store/Store.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *const Password = "fuzz-password";

struct Reader {
  const std::uint8_t *p;
  std::size_t n;
  std::uint8_t byte() {
    if (!n)
      return 0;
    --n;
    return *p++;
  }
  template <typename T> T raw() {
    T v{};
    std::uint8_t bytes[sizeof(T)] = {};
    for (auto &b : bytes)
      b = byte();
    std::memcpy(&v, bytes, sizeof(T));
    return v;
  }
  // Mostly small numbers near the sample's, sometimes anything.
  store::Value value(const store::Value &sample) {
    switch (byte() % 8) {
    case 0:
      return sample;
    case 1:
      return store::Value();
    case 2:
      return store::Value(std::int64_t(std::int8_t(byte())));
    case 3:
      return store::Value(std::int64_t(raw<std::int32_t>()));
    case 4:
      return store::Value(double(raw<std::int16_t>()) / 8);
    case 5: {
      double d = raw<double>();
      return std::isnan(d) ? store::Value() : store::Value(d); // SQLite stores NaN as Null
    }
    case 6: {
      std::string text;
      for (std::uint8_t k = byte() % 12; k > 0; --k)
        text += char(byte());
      return store::Value(text);
    }
    default:
      return store::Value(sample.asText() + char(byte()));
    }
  }
};

std::string databasePath() {
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() /
                     ("ventora-fuzz-" + std::to_string(::getpid()) + ".db"))
                        .string();
    std::filesystem::remove(p);
    if (!CreateExperimentDatabase(p, Password, SampleKind::Main))
      std::abort();
    return p;
  }();
  return path;
}

struct Row {
  std::vector<std::string> columns;
  std::vector<store::Value> values;
  std::int64_t rowid = 0;
};

std::vector<Row> readRows(store::Database &db, const std::string &sql) {
  std::vector<Row> out;
  auto rs = db.OpenRecordset(store::Source::query(sql), store::RecordsetType::Snapshot);
  if (!rs)
    std::abort();
  for (; !rs->Eof(); rs->MoveNext()) {
    Row row;
    for (const std::string &c : rs->Columns()) {
      if (c == "rid") {
        row.rowid = rs->Field(c).value().asInteger();
        continue;
      }
      row.columns.push_back(c);
      row.values.push_back(rs->Field(c).value());
    }
    out.push_back(std::move(row));
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static headless::HeadlessUi ui;
  // The retry dialog's No: a database failure ends the program (code 1).
  ui.unscripted = [](const forms::MessageBox &) { return forms::Answer::No; };
  static store::Key key(Password);
  const std::string path = databasePath();
  static std::vector<Row> setup, scenario;
  {
    auto db = store::Database::Open(path, key, store::Access::ReadWrite);
    if (!db)
      std::abort();
    if (setup.empty()) {
      setup = readRows(*db, "SELECT rowid AS rid, * FROM tblSetup WHERE Version = 'A'");
      scenario = readRows(*db, "SELECT rowid AS rid, * FROM tblDelayScenarios");
    }
    Reader in{data, size};
    auto write = [&](const char *table, const Row &row) {
      std::string sets;
      std::vector<store::Value> params;
      for (std::size_t i = 0; i < row.columns.size(); ++i) {
        if (row.columns[i] == "Version" || row.columns[i] == "ID")
          continue;
        sets += (sets.empty() ? "" : ", ") + std::string("\"") + row.columns[i] + "\" = ?";
        params.push_back(in.value(row.values[i]));
      }
      params.emplace_back(row.rowid);
      if (!db->Execute(std::string("UPDATE ") + table + " SET " + sets + " WHERE rowid = ?",
                       params))
        std::abort();
    };
    for (const Row &row : setup)
      write("tblSetup", row);
    for (const Row &row : scenario)
      write("tblDelayScenarios", row);
    db->Close();
  }

  ResetProgramState();
  Visit() = VisitValues{};
  ConfigureDatabase(path, Password);
  SetSimulatorHooks(UnattendedHooks([] { forms::EndProgram(0); }));
  SetEndExperimentHandler([] { forms::EndProgram(1); });
  Subject() = "fuzz";
  Version() = "A";
  const int code = ui.run(
      [] {
        LoadVersionConfiguration();
        const ExperimentSetup &s = Setup();
        // What the loader accepted the run can rely on.
        if (s.MaxTrial < 1 || s.userDelay < 0 || s.envDelay < 0 || s.UsrMv < 0 || s.EnvMv < 0 ||
            !(s.TimeBetweenEnvTries >= 0) || State().UserInflowTP < 1 || State().UserOutflowTP < 1)
          std::abort();
        SizePipelines();
        PrepareRunState();
        ShowSimulatorWindow();
      },
      0);
  // 2: the configuration error; 0: the run ended at once (an engine stop); -1: the window
  // waits; 1: a database failure answered No.
  if (code < -1 || code > 2)
    std::abort();
  SimulatorWindow().discard();
  return 0;
}
