// One row per participant and year, read back from the rows a run leaves: the decision, what
// reached the stock, what the environment absorbed, the stock and the cost of the year. The
// researchers' export, the pilot runs and the plots all read a run through it.
#pragma once

#include "platform/store/Store.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Which participants a reading takes. Empty fields take everyone.
struct ParticipantFilter {
  std::string version;      // the version, compared without letter case like the program's lookup
  std::string login;        // the login (Subject), likewise
  std::string since;        // YYYY-MM-DD: participants with any row dated on or after this day
  std::string session = {}; // the lab session recorded with the participant (datAssignments)
};

// The SQL condition and its parameters that select the filter's participants in a table with
// Subject and Version columns; "1" when the filter takes everyone.
std::string ParticipantCondition(const ParticipantFilter &filter,
                                 std::vector<store::Value> &params);

// True for a date written YYYY-MM-DD with a real month and day.
bool IsIsoDate(const std::string &text);

struct YearRow {
  std::string login;                     // Subject
  std::string version;                   // Version
  int year = 0;                          // the run's year (Trial), 1 to MaxTrial
  std::optional<int> calendarYear;       // StartYear + year
  std::optional<double> fossil;          // fossil-fuel emissions decided for the year
  std::optional<double> deforestation;   // deforestation emissions decided for the year
  double arriving = 0;                   // delayed emissions that entered the stock this year
  double absorption = 0;                 // what the environment took out of the stock this year
  std::optional<double> stock;           // the stock at the end of the year
  std::optional<double> goalLower;       // lower edge of the goal band
  std::optional<double> goalUpper;       // upper edge of the goal band
  std::optional<double> cost;            // the year's cost (or bonus)
  std::optional<double> totalCost;       // the running total after the year
  std::optional<double> decisionSeconds; // seconds the window waited for the year's decision
  std::string seat;    // where the run was played: its assignment's seat, else its register's
  std::string session; // the lab session recorded with the participant; empty without one
  std::string date;    // the day the year's decision was fixed (its summary row's Date)
  std::optional<int> inflowDelay;  // UserInflowTP in force in the year
  std::optional<int> outflowDelay; // UserOutflowTP in force in the year
};

// The year rows of the filter's participants, ordered by login, version and year. Years the
// run reached only in part (the program stopped inside the year) have no stock or cost.
support::Result<std::vector<YearRow>> ReadYearRows(store::Database &db,
                                                   const ParticipantFilter &filter);

// The columns of the event log and of the year summaries that year rows are made from.
const std::vector<std::string> &YearEventColumns();
const std::vector<std::string> &YearSummaryColumns();

// Makes year rows from event-log and summary rows handed over one at a time in the order they
// were written (any mix of participants), so that a reader passing through both tables anyway
// gets the year rows without reading them again.
class YearRowBuilder {
public:
  YearRowBuilder();
  ~YearRowBuilder();
  YearRowBuilder(const YearRowBuilder &) = delete;
  YearRowBuilder &operator=(const YearRowBuilder &) = delete;

  // `values` holds the row's values of YearEventColumns(), in that order.
  void addEvent(const std::vector<const store::Value *> &values);
  // `values` holds the row's values of YearSummaryColumns(), in that order.
  void addSummary(const std::vector<const store::Value *> &values);
  // Where a participant played: `values` holds Subject, Version, Seat and Session of an
  // assignment row, or Subject, Version and Seat of a register row (the seat of a run that has
  // no assignment row, as runs recorded before assignments have not).
  void addAssignment(const std::vector<const store::Value *> &values);
  void addRegistration(const std::vector<const store::Value *> &values);
  // Ordered by login, version and year.
  std::vector<YearRow> rows() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Calls `row` for every row of `table` that meets `condition` (SQL with `params`), in the order
// the rows were written, with the values of `columns`; reads the table in slices so that a
// table of any size passes through bounded memory. `progress`, when given, hears the rows
// passed so far.
support::Status
ForEachRow(store::Database &db, const std::string &table, const std::vector<std::string> &columns,
           const std::string &condition, const std::vector<store::Value> &params,
           const std::function<support::Status(const std::vector<store::Value> &)> &row,
           const std::function<void(long long)> &progress = {});
