// What every column of the exported files holds, in the words a researcher needs.
#include "results/Codebook.h"

#include <map>
#include <utility>

namespace {

// The unit string of every column holding a quantity of the stock (stock, goal, band edges,
// pipeline totals), kept in one place so all of them read the same in the codebook.
const char *const Amount = "YUnits (the version's unit of the stock, GtC in the samples)";
// The unit string of every column holding a rate per year (decided emissions, absorption, initial
// pipelines, the ranges shown); used only as a unit field, never as a meaning.
const char *const Flow = "YUnits per year";

// The descriptive part of one codebook row; the file and column come from the map key, so they are
// not stored here.
struct Meaning {
  // One of the words the codebook's own "type" entry lists: text, whole number, number, flag
  // (0/1), date or time of day.
  const char *type;
  // Empty string, never null, where no unit applies, so every field can be printed without a
  // check.
  const char *unit;
  // Every field points at a string literal, so these pointers stay valid for the whole run of the
  // program.
  const char *meaning;
};

// Columns that mean the same in every file that has them.
const std::map<std::string, Meaning> &Common() {
  // Built on the first call and kept; later calls return the same map. Keys are bare column names,
  // applied to any file whose name begins with "dat" unless Specific has an entry for that file
  // and column; for example "Subject" in datExperimentTrials gets this map's meaning.
  static const std::map<std::string, Meaning> common = {
      {"ID",
       {"whole number", "", "row number in the database table; increases with every row written"}},
      {"Subject", {"text", "", "the participant's login (letter case is not significant)"}},
      {"Version",
       {"text", "", "the experiment version (condition row of tblSetup) the participant played"}},
      {"Trial",
       {"whole number", "year of the run",
        "the run's year, 1 to MaxTrial; the calendar year is StartYear + Trial"}},
      {"Date", {"date", "YYYY-MM-DD", "the day the row was written, from the computer's clock"}},
      {"Time", {"time of day", "HH:MM:SS", "the time of day the row was written"}},
      {"UserInFlow",
       {"number", Flow, "fossil-fuel emissions the participant decided for the year"}},
      {"UserInFlowDefor",
       {"number", Flow, "deforestation (land-use) emissions decided for the year"}},
      {"UserInFlowTotal",
       {"number", Flow, "total emissions decided for the year (fossil plus deforestation)"}},
      {"UserOutFlow",
       {"number", Flow,
        "the participant's outflow for the year; the window offers no input for it, so always 0"}},
      {"EnvInFlow",
       {"number", Flow,
        "environment inflow of the year; no part of the program sets it, so always 0"}},
      {"EnvOutFlow",
       {"number", Flow,
        "absorption rate at this moment: (stock - PreIndustryLevel) x AbsorptionRate"}},
      {"BackOrder",
       {"number", Flow,
        "initial inflow pipeline: what enters the stock in the year while the first decision is "
        "still on its way"}},
      {"ForwardDischarge",
       {"number", Flow, "initial outflow pipeline, the counterpart of BackOrder for the outflow"}},
      {"TotalBackOrder", {"number", Amount, "emissions decided but not yet in the stock"}},
      {"TotalForwardDischarge", {"number", Amount, "outflow decided but not yet applied"}},
      {"AmountInTank", {"number", Amount, "the stock (CO2 in the atmosphere) at this moment"}},
      {"GoalAmount", {"number", Amount, "the middle of the goal band"}},
      {"SimulationTime",
       {"number", "years per year", "time step of the environment's move (simTimeForTP)"}},
      {"BaseMoney",
       {"number", "dollars",
        "base pay of the version; the earnings add the performance payment to it"}},
      {"UserInflowTP",
       {"whole number", "years",
        "inflow delay in force: emissions decided for year t reach the stock in year t + delay - "
        "1"}},
      {"UserOutflowTP", {"whole number", "years", "outflow delay in force"}},
      {"AfterEveryNTrials",
       {"whole number", "years", "user flows act in years that are multiples of it (always 1)"}},
      {"IsUserInFlow",
       {"flag (0/1)", "", "1 when a delayed emission was announced in the year at this moment"}},
      {"IsUserOutFlow",
       {"flag (0/1)", "", "1 when a delayed outflow was announced in the year at this moment"}},
      {"IsEnvInFlow", {"flag (0/1)", "", "1 once the environment has moved in the year"}},
      {"IsEnvOutFlow",
       {"flag (0/1)", "", "1 once the environment has moved in the year (set with IsEnvInFlow)"}},
      {"graphicalMode",
       {"flag (0/1)", "", "1: the stock was drawn as a tank to scale; 0: as unit blocks"}},
      {"BonusAmount",
       {"number", "cost points per YUnit, or per year",
        "cost per unit of distance outside the goal band (tank view), or bonus per year inside it "
        "(unit blocks)"}},
      {"CurrentBonus", {"number", "cost points", "cost (tank view) or bonus of the current year"}},
      {"TotBonus",
       {"number", "cost points", "running total of CurrentBonus; the earnings fall as it grows"}},
      {"LowerBoundFromGoal",
       {"number", Amount, "distance of the lower edge of the goal band below the goal"}},
      {"UpperBoundFromGoal",
       {"number", Amount, "distance of the upper edge of the goal band above the goal"}},
      {"ExperimentTimeForInstructions",
       {"whole number", "",
        "configuration value carried into every row; no part of the run uses it"}},
      {"MaxNumberOfAScenarioType",
       {"whole number", "years", "capacity of the version's per-year environment arrays"}},
      {"IsTimeDriven",
       {"flag (0/1)", "", "1: the years advanced on a timer; 0: on the participant's decisions"}},
      {"IsBonusOnTimeGap",
       {"flag (0/1)", "",
        "1: the bonus paid for a short gap between submission and the environment's move"}},
      {"TimeBetweenEnvTries", {"number", "milliseconds", "length of a year in a time-driven run"}},
      {"deltaTmeBetweenEnvUsr",
       {"number", "milliseconds",
        "longest gap between submission and move still rewarded (time-gap bonus)"}},
      {"AbsorptionRate",
       {"number", "per year", "fraction of the excess over PreIndustryLevel absorbed each year"}},
      {"RetentionFactor", {"number", "", "share of the decided emissions that reaches the stock"}},
      {"TimePeriodForEnvMvt",
       {"whole number", "years",
        "the participant decided in years that are multiples of it; the other years repeat the "
        "last decision"}},
      {"StartYear", {"whole number", "calendar year", "calendar year before the run's first year"}},
      {"PreIndustryLevel", {"number", Amount, "level the absorption pulls the stock towards"}},
  };
  // A reference to the static map, so pointers into its values remain valid after the call.
  return common;
}

// Columns whose meaning depends on the file.
const std::map<std::pair<std::string, std::string>, Meaning> &Specific() {
  // Keyed by (file name without ".csv", column). An entry here overrides Common: UserInFlowTotal
  // means the total before the retention factor in datExperimentTrials and after it in
  // datTrialSummary, while other dat files get the Common sentence. The "years" and "codebook"
  // files are described only here, since Common never applies to names without the "dat" prefix.
  static const std::map<std::pair<std::string, std::string>, Meaning> specific = {
      {{"datSubject", "Condition"},
       {"text", "",
        "the participant's condition from the details form: \"continuous\" or \"discrete\""}},
      {{"datSubject", "Major"},
       {"text", "", "field of study, as chosen or typed on the details form"}},
      {{"datSubject", "Gender"},
       {"text", "", "\"Male\" or \"Female\" as chosen on the details form"}},
      {{"datSubject", "Age"}, {"number", "years", "age as typed (its leading number)"}},
      {{"datSubject", "Date"}, {"date", "YYYY-MM-DD", "the day the participant registered"}},
      {{"datSubject", "Time"},
       {"time of day", "HH:MM:SS", "the time of day the participant registered"}},
      {{"datSubject", "Education"}, {"text", "", "highest level of education"}},
      {{"datSubject", "Race"}, {"text", "", "race or ethnicity"}},
      {{"datSubject", "Country"}, {"text", "", "country of origin as typed"}},
      {{"datSubject", "PoliticalParty"}, {"text", "", "closest political party"}},
      {{"datSubject", "SourceOfNews"}, {"text", "", "main source of news on climate change"}},
      {{"datSubject", "Seat"},
       {"text", "",
        "the seat the participant played at: the Seat of its ventora.ini, else the computer's "
        "name"}},
      {{"datExperimentTrials", "eventType"},
       {"text", "",
        "the step of the year: \"Submit Clicked\", \"Environment Effect\", \"No User Effect\", "
        "\"User Inflow\", \"User Outflow\" or \"After Cost Calculation\""}},
      {{"datExperimentTrials", "EventID"},
       {"whole number", "",
        "number of the event within the participant's run, from 1, increasing by 1"}},
      {{"datExperimentTrials", "UserInFlowTotal"},
       {"number", Flow, "total emissions decided for the year, before the retention factor"}},
      {{"datTrialSummary", "Trial"},
       {"whole number", "year of the run",
        "the year the row summarises (its decision was fixed when the row was written)"}},
      {{"datTrialSummary", "Date"},
       {"date", "YYYY-MM-DD", "the day the year's decision was fixed"}},
      {{"datTrialSummary", "startTime"},
       {"time of day", "HH:MM:SS",
        "when the year before began (the window's opening for the first year)"}},
      {{"datTrialSummary", "endTime"},
       {"time of day", "HH:MM:SS", "when the year's decision was fixed (the submission)"}},
      {{"datTrialSummary", "UserInFlowTotal"},
       {"number", Flow, "total emissions decided for the year, after the retention factor"}},
      {{"datTrialSummary", "EnvOutFlow"},
       {"number", Flow,
        "absorption rate when the row was written: (stock - PreIndustryLevel) x AbsorptionRate"}},
      {{"datTrialSummary", "AmountInTank"},
       {"number", Amount, "the stock at the end of the year (empty while the year is unfinished)"}},
      {{"datTrialSummary", "CurrentBonus"},
       {"number", "cost points",
        "the year's cost (tank view) or bonus, set at the end of the year"}},
      {{"datTrialSummary", "TotBonus"},
       {"number", "cost points", "running total of the costs at the end of the year"}},
      {{"datTrialSummary", "UserInflowFrom"},
       {"number", Flow, "lower limit of the fossil-fuel range shown for the decision"}},
      {{"datTrialSummary", "UserInflowTo"},
       {"number", Flow, "upper limit of the fossil-fuel range shown"}},
      {{"datTrialSummary", "UserInflowDeforFrom"},
       {"number", Flow, "lower limit of the deforestation range shown"}},
      {{"datTrialSummary", "UserInflowDeforTo"},
       {"number", Flow, "upper limit of the deforestation range shown"}},
      {{"datTrialSummary", "UserInflowTotalFrom"}, {"number", Flow, "sum of the two lower limits"}},
      {{"datTrialSummary", "UserInflowTotalTo"}, {"number", Flow, "sum of the two upper limits"}},
      {{"datUserTimesSummary", "Trial"},
       {"whole number", "year of the run",
        "the year just played when the decision was submitted (the decision is for the next "
        "year); in a run on the clock, the year the decision was submitted in and for"}},
      {{"datUserTimesSummary", "Date"}, {"date", "YYYY-MM-DD", "the day of the submission"}},
      {{"datUserTimesSummary", "SubmitClickTime"},
       {"time of day", "HH:MM:SS",
        "when the decision was submitted (automatic repetitions included)"}},
      {{"datUserTimesSummary", "UserInFlow"},
       {"number", Flow,
        "the fossil-fuel emissions submitted (empty in files of earlier versions)"}},
      {{"datUserTimesSummary", "UserInFlowDefor"},
       {"number", Flow,
        "the deforestation emissions submitted (empty in files of earlier versions)"}},
      {{"datUserTimesSummary", "SubmitPhase"},
       {"text", "",
        "in a run on the clock, the steps of the year under way at the click, as a list: user "
        "delay, user flow, environment delay, environment flow, submission, until the next year; "
        "empty where the window waited for the decision"}},
      {{"datAssignments", "Assignment"},
       {"text", "",
        "how the version was given: \"chosen\" from the login form's list, \"fixed\" by the "
        "seat's Version setting, or \"drawn from A, B\" at random from the seat's Versions "
        "setting"}},
      {{"datAssignments", "Seat"},
       {"text", "",
        "the seat the login first started the version at (its Seat setting, else the "
        "computer's name)"}},
      {{"datAssignments", "Session"},
       {"text", "",
        "the label of the lab session open then (tblSessions); empty when none was open"}},
      {{"datAssignments", "Date"},
       {"date", "YYYY-MM-DD", "the day the login first started the version"}},
      {{"datAssignments", "Time"},
       {"time of day", "HH:MM:SS", "the time of day the login first started the version"}},
      {{"datQuestionnaire", "QuestionNumber"},
       {"whole number", "", "the question answered: 1, 2 or 3"}},
      {{"datQuestionnaire", "QuestionAnswer"},
       {"text", "", "the answer as typed, line breaks included"}},
      {{"years", "login"}, {"text", "", "the participant's login (Subject)"}},
      {{"years", "version"}, {"text", "", "the version played"}},
      {{"years", "year"}, {"whole number", "year of the run", "the run's year, 1 to MaxTrial"}},
      {{"years", "calendar_year"},
       {"whole number", "calendar year", "StartYear + year, as the window shows it"}},
      {{"years", "fossil"},
       {"number", Flow,
        "fossil-fuel emissions decided for the year (repeated automatically in years without a "
        "decision)"}},
      {{"years", "deforestation"},
       {"number", Flow, "deforestation emissions decided for the year"}},
      {{"years", "arriving_emissions"},
       {"number", Flow,
        "delayed emissions that entered the stock in the year (the initial pipeline before the "
        "first decision arrives)"}},
      {{"years", "absorption"},
       {"number", Flow,
        "what the environment took out of the stock in the year (negative when it added)"}},
      {{"years", "stock"},
       {"number", Amount,
        "the stock at the end of the year; empty for a year the run did not finish"}},
      {{"years", "goal_lower"},
       {"number", Amount, "lower edge of the goal band; a year ending below it costs"}},
      {{"years", "goal_upper"},
       {"number", Amount, "upper edge of the goal band; a year ending above it costs"}},
      {{"years", "cost"},
       {"number", "cost points", "the year's cost (tank view) or bonus (unit blocks)"}},
      {{"years", "total_cost"},
       {"number", "cost points",
        "running total of the costs after the year; the earnings are computed from its last "
        "value"}},
      {{"years", "decision_seconds"},
       {"whole number", "seconds",
        "how long the window waited for the year's decision: from the end of the year before (or "
        "the window's opening) to the submission; about 0 for automatic years"}},
      {{"years", "seat"},
       {"text", "",
        "where the run was played: the seat of datAssignments, else (runs recorded before "
        "assignments) the Seat of datSubject"}},
      {{"years", "session"},
       {"text", "", "the lab session recorded with the participant; empty without one"}},
      {{"years", "date"},
       {"date", "YYYY-MM-DD",
        "the day the year's decision was fixed (its datTrialSummary row); empty for a year only "
        "the event log shows"}},
      {{"years", "inflow_delay"},
       {"whole number", "years",
        "the inflow delay in force in the year (UserInflowTP): emissions decided for year t "
        "reach the stock in year t + delay - 1"}},
      {{"years", "outflow_delay"},
       {"whole number", "years", "the outflow delay in force in the year (UserOutflowTP)"}},
      {{"codebook", "file"}, {"text", "", "the exported file the entry describes"}},
      {{"codebook", "column"}, {"text", "", "the column's header in that file"}},
      {{"codebook", "type"},
       {"text", "", "text, whole number, number, flag (0/1), date or time of day"}},
      {{"codebook", "unit"}, {"text", "", "the unit of the values; empty where none applies"}},
      {{"codebook", "meaning"}, {"text", "", "what the column holds"}},
  };
  // Returned by reference like Common, so the Meaning pointers taken by FindCodebookEntry stay
  // valid.
  return specific;
}

} // namespace

// Returns the entry for a column of an exported file, or nullptr when neither table describes it.
// A returned pointer stays valid for the rest of the program, and asking twice for the same file
// and column gives the same pointer.
const CodebookEntry *FindCodebookEntry(const std::string &file, const std::string &column) {
  // Entries made so far, one per (file, column) as asked. Insertion into a std::map never moves
  // existing elements, so pointers handed out earlier stay valid as the cache grows; nothing is
  // ever erased.
  static std::map<std::pair<std::string, std::string>, CodebookEntry> made;
  // The key uses the file name as given, so "years" and "years.csv" become two cache entries with
  // the same meaning, each carrying the spelling its caller used.
  const auto key = std::make_pair(file, column);
  // A hit returns the stored entry without repeating either table lookup.
  if (auto it = made.find(key); it != made.end())
    return &it->second;
  // name is only for the table lookups; the entry built below still records the file as the caller
  // spelled it.
  std::string name = file;
  // "datSubject.csv" becomes "datSubject". The size test keeps a name that is exactly ".csv"
  // whole, and the comparison is case sensitive, so "years.CSV" keeps its suffix and then finds
  // nothing in either table.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0)
    name.resize(name.size() - 4);
  // Stays null unless one of the two lookups below succeeds.
  const Meaning *m = nullptr;
  // Specific is checked first. Tracing ("datTrialSummary.csv", "UserInFlowTotal"): name becomes
  // "datTrialSummary", Specific matches, so the after-retention sentence is used.
  // ("datExperimentTrials", "Subject"): no Specific entry, the name begins with "dat", so Common
  // gives the login sentence. ("years.csv", "ID"): no Specific entry and no "dat" prefix, so m
  // stays null.
  if (auto it = Specific().find({name, column}); it != Specific().end())
    m = &it->second;
  else if (name.rfind("dat", 0) == 0)
    if (auto jt = Common().find(column); jt != Common().end())
      m = &jt->second;
  // A miss is not cached, so each later call for the same unknown column repeats both lookups and
  // returns nullptr again.
  if (!m)
    return nullptr;
  // The entry is stored in the cache under the caller's key, and the address returned is that of
  // the stored element, which lives as long as the static map.
  return &(made[key] = CodebookEntry{file, column, m->type, m->unit, m->meaning});
}
