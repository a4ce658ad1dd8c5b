// The experiment database's tables, defined once and written out in the SQL of either backend,
// and the creation of a new database with a sample configuration.
#include "database/Schema.h"

#include "database/ConfigurationColumns.h"

#include "platform/store/Store.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace {

using Kind = ColumnKind;

struct Column {
  const char *name;
  Kind kind;
};

struct Table {
  const char *name;
  std::vector<Column> columns;
  std::vector<std::vector<const char *>> indexes; // the columns of each index
};

// The same list for many tables: the result tables repeat the run's values by name.
std::vector<Column> cols(std::initializer_list<const char *> names, Kind kind) {
  std::vector<Column> out;
  for (const char *n : names)
    out.push_back({n, kind});
  return out;
}

std::vector<Column> join(std::initializer_list<std::vector<Column>> parts) {
  std::vector<Column> out;
  for (const auto &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The columns of a configuration table, as ConfigurationColumns describes them.
std::vector<Column> configured(const char *table) {
  std::vector<Column> out;
  for (const ConfigurationColumn &c : ConfigurationColumns())
    if (std::string_view(c.table) == table)
      out.push_back({c.name, c.kind});
  return out;
}

// The indexes of the configuration tables: the delay segments of a scenario in schedule order,
// and a label table's rows of a version in LabelNumber order.
std::vector<std::vector<const char *>> configurationIndexes(const std::string &table) {
  if (table == "tblSetup")
    return {};
  if (table == "tblDelayScenarios")
    return {{"DelayScenario", "ID"}};
  return {{"version", "LabelNumber"}};
}

const std::vector<Table> &tables() {
  using K = Kind;
  static const std::vector<Table> all = [] {
    std::vector<Table> out;
    for (const std::string &name : ConfigurationTables())
      out.push_back({name.c_str(), configured(name.c_str()), configurationIndexes(name)});
    const std::vector<Table> others = {
        // Experimenters' credentials: Password holds a salted slow hash, never the password.
        {"tblPasswords", {{"username", K::LookupKey}, {"Password", K::RequiredText}}, {}},
        // Seat: the computer (or the name given in its settings) the participant played at.
        {"datSubject",
         join({{{"ID", K::Id}, {"Subject", K::Lookup}, {"Version", K::Lookup}},
               cols({"Condition", "Major", "Gender"}, K::Text),
               cols({"Age"}, K::Real),
               cols({"Date", "Time", "Education", "Race", "Country", "PoliticalParty",
                     "SourceOfNews", "Seat"},
                    K::Text)}),
         {{"Version", "Subject"}}},
        {"datExperimentTrials",
         join({{{"ID", K::Id}, {"Subject", K::Lookup}, {"Version", K::Lookup}},
               cols({"eventType"}, K::Text),
               cols({"EventID", "Trial"}, K::Integer),
               cols({"Date", "Time"}, K::Text),
               cols({"UserInFlowDefor", "UserInFlowTotal", "UserInFlow", "UserOutFlow", "EnvInFlow",
                     "EnvOutFlow", "BackOrder", "ForwardDischarge", "TotalBackOrder",
                     "TotalForwardDischarge", "AmountInTank", "GoalAmount", "SimulationTime",
                     "BaseMoney"},
                    K::Real),
               cols({"UserInflowTP", "UserOutflowTP", "AfterEveryNTrials"}, K::Integer),
               cols({"IsUserInFlow", "IsUserOutFlow", "IsEnvInFlow", "IsEnvOutFlow",
                     "graphicalMode"},
                    K::Flag),
               cols({"BonusAmount", "CurrentBonus", "TotBonus", "LowerBoundFromGoal",
                     "UpperBoundFromGoal"},
                    K::Real),
               cols({"ExperimentTimeForInstructions", "MaxNumberOfAScenarioType"}, K::Integer),
               cols({"IsTimeDriven", "IsBonusOnTimeGap"}, K::Flag),
               cols({"TimeBetweenEnvTries", "deltaTmeBetweenEnvUsr"}, K::Real)}),
         {{"Subject", "Version", "EventID"}, {"Subject", "Version", "Trial", "EventID"}}},
        {"datTrialSummary",
         join(
             {{{"ID", K::Id}, {"Subject", K::Lookup}, {"Version", K::Lookup}},
              cols({"Trial"}, K::Integer),
              cols({"Date", "startTime", "endTime"}, K::Text),
              cols({"UserInFlowDefor", "UserInFlowTotal", "UserInFlow", "UserOutFlow", "EnvInFlow",
                    "EnvOutFlow", "AmountInTank", "GoalAmount", "SimulationTime", "BaseMoney"},
                   K::Real),
              cols({"UserInflowTP", "UserOutflowTP"}, K::Integer),
              cols({"graphicalMode"}, K::Flag),
              cols({"TotBonus", "LowerBoundFromGoal", "UpperBoundFromGoal", "AbsorptionRate",
                    "RetentionFactor"},
                   K::Real),
              cols({"TimePeriodForEnvMvt", "StartYear"}, K::Integer),
              cols({"PreIndustryLevel", "UserInflowFrom", "UserInflowTo", "UserInflowDeforFrom",
                    "UserInflowDeforTo", "UserInflowTotalFrom", "UserInflowTotalTo", "CurrentBonus",
                    "BackOrder", "ForwardDischarge", "TotalBackOrder", "TotalForwardDischarge"},
                   K::Real)}),
         {{"Version", "Subject", "Trial", "ID"}}},
        // One row per submission, written at the click: the decision submitted and, in a run on
        // the clock, the steps of the year under way at that moment (SubmitPhase), which is what a
        // resumed run needs to repeat the submission at the same point of the year.
        {"datUserTimesSummary",
         join({{{"ID", K::Id}, {"Subject", K::Lookup}, {"Version", K::Lookup}},
               cols({"Trial"}, K::Integer),
               cols({"Date", "SubmitClickTime"}, K::Text),
               cols({"UserInFlow", "UserInFlowDefor"}, K::Real),
               cols({"SubmitPhase"}, K::Text)}),
         {}},
        {"datQuestionnaire",
         join({{{"ID", K::Id}, {"Subject", K::Lookup}, {"Version", K::Lookup}},
               cols({"QuestionNumber"}, K::Integer),
               cols({"QuestionAnswer"}, K::Text)}),
         {}},
    };
    out.insert(out.end(), others.begin(), others.end());
    return out;
  }();
  return all;
}

std::string typeOf(Kind kind, SqlDialect dialect) {
  const bool pg = dialect == SqlDialect::PostgreSql;
  switch (kind) {
  case Kind::Id:
    return pg ? "bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY";
  case Kind::Integer:
    return pg ? "bigint" : "INTEGER";
  case Kind::Real:
    return pg ? "double precision" : "REAL";
  case Kind::Text:
    return pg ? "text" : "TEXT";
  case Kind::RequiredText:
    return pg ? "text NOT NULL" : "TEXT NOT NULL";
  case Kind::Lookup:
    return pg ? "text COLLATE nocase" : "TEXT COLLATE NOCASE";
  case Kind::LookupKey:
    return pg ? "text COLLATE nocase PRIMARY KEY NOT NULL"
              : "TEXT COLLATE NOCASE PRIMARY KEY NOT NULL";
  case Kind::Flag:
    return pg ? "integer NOT NULL DEFAULT 0" : "INTEGER NOT NULL DEFAULT 0";
  }
  return {};
}

} // namespace

std::vector<SchemaColumn> SchemaColumns(const std::string &table) {
  std::vector<SchemaColumn> out;
  for (const Table &t : tables()) {
    if (table != t.name)
      continue;
    for (const Column &c : t.columns) {
      ColumnType type = ColumnType::Text;
      if (c.kind == Kind::Id || c.kind == Kind::Integer || c.kind == Kind::Flag)
        type = ColumnType::Integer;
      else if (c.kind == Kind::Real)
        type = ColumnType::Real;
      out.push_back({c.name, type, c.kind == Kind::Id});
    }
  }
  return out;
}

std::string SchemaSql(SqlDialect dialect) {
  const bool pg = dialect == SqlDialect::PostgreSql;
  std::string out;
  if (pg)
    // Case-insensitive comparison in every script (ICU's root locale, strength 2: letters
    // compare without case but with their accents), as the encrypted file's NOCASE does.
    out += "CREATE COLLATION IF NOT EXISTS nocase (provider = icu, locale = 'und-u-ks-level2', "
           "deterministic = false);\n";
  for (const Table &t : tables()) {
    out += "CREATE TABLE " + std::string(t.name) + " (";
    bool first = true;
    for (const Column &c : t.columns) {
      out += (first ? "\n  " : ",\n  ") + std::string(c.name) + " " + typeOf(c.kind, dialect);
      first = false;
    }
    out += "\n);\n";
    for (const auto &index : t.indexes) {
      std::string name = t.name, list;
      for (const char *c : index) {
        name += std::string("_") + c;
        list += (list.empty() ? "" : ", ") + std::string(c);
      }
      out += "CREATE INDEX " + name + " ON " + t.name + " (" + list + ");\n";
    }
    if (pg)
      // The server folds names to lower case; the comments keep them as the program writes them,
      // so that results and exports show them so.
      for (const Column &c : t.columns)
        out +=
            "COMMENT ON COLUMN " + std::string(t.name) + "." + c.name + " IS '" + c.name + "';\n";
  }
  return out;
}

support::Status CreateExperimentDatabase(const std::string &path, const std::string &password,
                                         SampleKind kind) {
  const bool server = store::IsServer(path);
  struct stat st {};
  if (!server && stat(path.c_str(), &st) == 0)
    return support::Error::io(EEXIST, path + " exists already; it is left as it is.");
  store::Key key(password);
  VENTORA_TRY_ASSIGN(auto db, store::Database::Create(path, key));
  std::string script =
      std::string("BEGIN;\n") + SchemaSql(server ? SqlDialect::PostgreSql : SqlDialect::SQLite);
  if (kind == SampleKind::Main)
    script += std::string(SampleSql()) + LabelsSql();
  else if (kind == SampleKind::Demo)
    script += std::string(SampleDemoSql()) + LabelsSql();
  script += "\nCOMMIT;\n";
  auto status = db.Execute(script);
  db.Close();
  if (!status) {
    if (!server)
      ::unlink(path.c_str());
    return status.error();
  }
  return support::success();
}

support::Status GrantServerRoles(const std::string &uri, const std::string &password) {
  store::Key key(password);
  VENTORA_TRY_ASSIGN(auto db, store::Database::Open(uri, key, store::Access::ReadWrite));
  std::string config, results, all;
  for (const Table &t : tables()) {
    std::string &list = std::string(t.name).rfind("dat", 0) == 0 ? results : config;
    list += (list.empty() ? "" : ", ") + std::string(t.name);
    all += (all.empty() ? "" : ", ") + std::string(t.name);
  }
  const std::string seat = SeatRole, admin = AdminRole;
  const std::string script =
      "BEGIN;\n"
      "DO $$ BEGIN\n"
      "  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '" +
      seat +
      "') THEN\n"
      "    CREATE ROLE " +
      seat +
      " NOLOGIN;\n"
      "  END IF;\n"
      "  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '" +
      admin +
      "') THEN\n"
      "    CREATE ROLE " +
      admin +
      " NOLOGIN;\n"
      "  END IF;\n"
      "  EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC', current_database());\n"
      "  EXECUTE format('GRANT CONNECT ON DATABASE %I TO " +
      seat +
      "', current_database());\n"
      "  EXECUTE format('GRANT CONNECT, TEMPORARY ON DATABASE %I TO " +
      admin +
      "',\n"
      "                 current_database());\n"
      "END $$;\n"
      "REVOKE ALL ON SCHEMA public FROM PUBLIC;\n"
      "GRANT USAGE ON SCHEMA public TO " +
      seat + ", " + admin +
      ";\n"
      "REVOKE ALL ON " +
      all +
      " FROM PUBLIC;\n"
      "GRANT SELECT ON " +
      config + " TO " + seat +
      ";\n"
      "GRANT SELECT, INSERT, UPDATE ON " +
      results + " TO " + seat +
      ";\n"
      "GRANT SELECT, INSERT, UPDATE, DELETE ON " +
      all + " TO " + admin +
      ";\n"
      "GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO " +
      admin +
      ";\n"
      "COMMIT;\n";
  auto status = db.Execute(script);
  db.Close();
  return status;
}
