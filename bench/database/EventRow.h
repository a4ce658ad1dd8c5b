// What the row-writing benchmarks share: a typical event row, that row written as the program
// writes it, the raw key the bare side opens the file with, and the figures of a set of times.
#pragma once

#include "database/modDatabase.h"
#include "platform/store/Store.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The columns of a typical event row.
inline const std::vector<std::pair<std::string, store::Value>> &eventRow() {
  static const std::vector<std::pair<std::string, store::Value>> r = {
      {"Subject", store::Value("bench")},
      {"Version", store::Value("A")},
      {"eventType", store::Value("Submit Clicked")},
      {"EventID", store::Value(1)},
      {"Trial", store::Value(1)},
      {"Date", store::Value("2026-12-13")},
      {"Time", store::Value("10:00:00")},
      {"UserInFlowDefor", store::Value(1.3)},
      {"UserInFlowTotal", store::Value(8.18)},
      {"UserInFlow", store::Value(6.88)},
      {"UserOutFlow", store::Value(0.0)},
      {"EnvInFlow", store::Value(0.0)},
      {"EnvOutFlow", store::Value(1.93)},
      {"AmountInTank", store::Value(783.0)},
      {"GoalAmount", store::Value(938.0)},
      {"TotBonus", store::Value(0.0)},
  };
  return r;
}

// One event row as the program writes it (OpenTable, append, UpdateRecord, CloseDatabase), in
// microseconds.
inline double programRow() {
  auto start = std::chrono::steady_clock::now();
  Recordset rs =
      OpenTable(Source::table("datExperimentTrials"), /*readOnly=*/false, "Recording data");
  (void)rs.AddNew();
  for (const auto &[name, value] : eventRow())
    (void)rs.SetField(name, value);
  UpdateRecord(rs, "Recording data");
  rs.Close();
  CloseDatabase();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

// The raw key (PBKDF2-HMAC-SHA1 of the password with the file's salt, 64000 rounds, as
// SQLCipher 3 derives it) that the store derives once per run; the bare side uses the same, so
// neither side pays for the derivation in the timed loop. Read before any connection is open.
inline std::string rawKeyPragma(const std::string &path, const char *password) {
  unsigned char salt[16] = {};
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f || std::fread(salt, 1, 16, f) != 16)
    std::abort();
  std::fclose(f);
  unsigned char raw[32];
  PKCS5_PBKDF2_HMAC_SHA1(password, int(std::strlen(password)), salt, 16, 64000, 32, raw);
  std::string pragma = "PRAGMA key = \"x'";
  char hex[3];
  for (unsigned char b : raw)
    pragma += (std::snprintf(hex, sizeof hex, "%02X", b), hex);
  for (unsigned char b : salt)
    pragma += (std::snprintf(hex, sizeof hex, "%02X", b), hex);
  return pragma + "'\"";
}

struct Stats {
  double median, mean, p99, max;
};

inline Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v)
    sum += x;
  size_t p99 = std::min(v.size() - 1, size_t(std::ceil(0.99 * double(v.size()))) - 1);
  return Stats{v[v.size() / 2], sum / double(v.size()), v[p99], v.back()};
}

} // namespace bench
