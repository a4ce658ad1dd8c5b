// The experiment database's tables, defined once and written out in the SQL of either backend,
// and the creation of a new database with a sample configuration.
#include "database/Schema.h"

#include "database/ConfigurationColumns.h"
#include "database/LoginClaim.h"

#include "platform/store/Store.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdint>
#include <cstdio>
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
        // The texts a participant reads, by language and name (the built-in English is the
        // default of every name a language leaves out).
        {"tblTexts",
         {{"ID", K::Id}, {"Language", K::Lookup}, {"Name", K::Lookup}, {"Text", K::Text}},
         {{"Language", "Name"}}},
        // The lab's sessions: the open one (no Closed) is recorded with each participant who
        // logs in while it is. Opened and Closed are ISO date and time.
        {"tblSessions",
         {{"ID", K::Id}, {"Label", K::Lookup}, {"Opened", K::Text}, {"Closed", K::Text}},
         {}},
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
        // One row per participant, written when the login first starts a version: the version
        // it was given and how (Assignment: "chosen" from the login form's list, "fixed" by the
        // seat's Version setting, or "drawn from A, B" by its Versions setting), the seat and the
        // session open then.
        {"datAssignments",
         join({{{"ID", K::Id}, {"Subject", K::Lookup}, {"Version", K::Lookup}},
               cols({"Assignment", "Seat", "Session", "Date", "Time"}, K::Text)}),
         {{"Subject"}}},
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

namespace {

// The server folds names to lower case; the comment keeps a column's name as the program writes
// it, so that results and exports show it so.
std::string columnComment(const Table &t, const Column &c) {
  return "COMMENT ON COLUMN " + std::string(t.name) + "." + c.name + " IS '" + c.name + "';\n";
}

std::string tableDeclaration(const Table &t, SqlDialect dialect) {
  std::string out = "CREATE TABLE " + std::string(t.name) + " (";
  bool first = true;
  for (const Column &c : t.columns) {
    out += (first ? "\n  " : ",\n  ") + std::string(c.name) + " " + typeOf(c.kind, dialect);
    first = false;
  }
  return out + "\n);\n";
}

std::string indexDeclarations(const Table &t) {
  std::string out;
  for (const auto &index : t.indexes) {
    std::string name = t.name, list;
    for (const char *c : index) {
      name += std::string("_") + c;
      list += (list.empty() ? "" : ", ") + std::string(c);
    }
    out += "CREATE INDEX " + name + " ON " + t.name + " (" + list + ");\n";
  }
  return out;
}

// A table with its indexes (and, on a server, its columns' comments).
std::string tableSql(const Table &t, SqlDialect dialect) {
  std::string out = tableDeclaration(t, dialect) + indexDeclarations(t);
  if (dialect == SqlDialect::PostgreSql)
    for (const Column &c : t.columns)
      out += columnComment(t, c);
  return out;
}

} // namespace

std::string SchemaSql(SqlDialect dialect) {
  const bool pg = dialect == SqlDialect::PostgreSql;
  std::string out;
  if (pg)
    // Case-insensitive comparison in every script (ICU's root locale, strength 2: letters
    // compare without case but with their accents), as the encrypted file's NOCASE does.
    out += "CREATE COLLATION IF NOT EXISTS nocase (provider = icu, locale = 'und-u-ks-level2', "
           "deterministic = false);\n";
  for (const Table &t : tables())
    out += tableSql(t, dialect);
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

namespace {

std::string quotedIdentifier(const std::string &name) {
  std::string out = "\"";
  for (char c : name)
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A string constant (the server reads backslashes plainly: standard_conforming_strings).
std::string quotedLiteral(const std::string &text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

bool isResultTable(const Table &t) {
  return std::string_view(t.name).rfind("dat", 0) == 0;
}

std::string lowerAscii(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return text;
}

// The only columns a seat changes in a row it wrote before: the year's summary row, completed
// with the stock, the cost and the pipelines once the year is over (RecordAmount). A resumed run
// completes it again.
const std::vector<std::string> &summaryCompletion() {
  static const std::vector<std::string> columns = {
      "AmountInTank",         "CurrentBonus", "TotBonus",  "UserInFlowDefor",  "UserInFlowTotal",
      "UserInFlow",           "UserOutFlow",  "BackOrder", "ForwardDischarge", "TotalBackOrder",
      "TotalForwardDischarge"};
  return columns;
}

bool seatUpdates(const Table &t, const std::string &column) {
  if (std::string_view(t.name) != "datTrialSummary")
    return false;
  const auto &c = summaryCompletion();
  return std::find(c.begin(), c.end(), column) != c.end();
}

// Which login plays which participant. A seat's login writes only the rows of the participants
// listed under it; ventora_take_participant moves a participant to the login that claims it.
constexpr const char *ParticipantLogins = "ventora_participant_logins";

// Whether the row being written belongs to a participant the writing login plays. session_user
// rather than current_user: SET ROLE to another role of the seat's does not change whose rows
// these are.
std::string playedByThisLogin(const Table &t) {
  const std::string row = t.name;
  return std::string("EXISTS (SELECT FROM public.") + ParticipantLogins +
         " p WHERE p.Subject = " + row + ".Subject AND p.Version = " + row +
         ".Version AND p.Login = session_user)";
}

// The hand-over, run as the database's owner. The calling session takes an advisory lock of its
// own on the participant, held as long as the session: a participant played at one seat cannot
// be taken by another until that seat's session has ended. A seat's claim session calls it after
// taking the login's claim, so a run resumed at any seat, under any login, writes its rows.
std::string takeParticipantFunction() {
  const std::string body =
      std::string("DECLARE n bigint;\n"
                  "BEGIN\n"
                  "  INSERT INTO public.") +
      ParticipantLogins +
      " (Subject, Version, Login) VALUES ($1, $2, session_user)\n"
      "    ON CONFLICT (Subject, Version) DO NOTHING;\n"
      "  SELECT p.ID INTO n FROM public." +
      ParticipantLogins +
      " p WHERE p.Subject = $1 COLLATE public.nocase AND p.Version = $2 COLLATE public.nocase;\n"
      // Far from the small numbers a person might lock by hand; the program's own claims use
      // the two-number form, which never meets these.
      "  IF NOT pg_catalog.pg_try_advisory_lock(8531199034150633472 + n) THEN\n"
      "    RETURN false;\n"
      "  END IF;\n"
      "  UPDATE public." +
      ParticipantLogins +
      " SET Login = session_user WHERE ID = n AND Login <> session_user;\n"
      "  RETURN true;\n"
      "END";
  return "CREATE FUNCTION public.ventora_take_participant(text, text) RETURNS boolean\n"
         "  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp\n"
         "  AS " +
         quotedLiteral(body) + ";\n";
}

// What the two roles may do with one table: the seat reads it, and appends result rows and
// completes the year's summary; the admin role reads and writes it. The appending right is the
// whole table's: the program's ROW EXCLUSIVE lock asks for a right on the table, not on its
// columns.
std::string tableRights(const Table &t, const std::string &seat, const std::string &admin) {
  const std::string name = t.name;
  std::string out = "REVOKE ALL ON " + name + " FROM PUBLIC;\nGRANT SELECT ON " + name + " TO " +
                    seat + ";\nGRANT SELECT, INSERT, UPDATE, DELETE ON " + name + " TO " + admin +
                    ";\n";
  if (!isResultTable(t))
    return out;
  std::string updated;
  for (const Column &c : t.columns)
    if (seatUpdates(t, c.name))
      updated += (updated.empty() ? "" : ", ") + std::string(c.name);
  // Assignments are appended by ventora_assign alone, which counts under its lock.
  if (name != "datAssignments")
    out += "GRANT INSERT ON " + name + " TO " + seat + ";\n";
  if (!updated.empty())
    out += "GRANT UPDATE (" + updated + ") ON " + name + " TO " + seat + ";\n";
  return out;
}

// A result table's rows as each role reaches them: a seat writes only those of the participants
// its login plays (after ventora_participant_logins exists).
std::string rowSecurity(const Table &t, const std::string &seat, const std::string &admin) {
  if (!isResultTable(t))
    return {};
  const std::string name = t.name, own = playedByThisLogin(t);
  return "ALTER TABLE " + name + " ENABLE ROW LEVEL SECURITY;\n" + "CREATE POLICY readable ON " +
         name + " FOR SELECT USING (true);\n" + "CREATE POLICY seat_appends ON " + name +
         " FOR INSERT TO " + seat + " WITH CHECK (" + own + ");\n" +
         "CREATE POLICY seat_completes ON " + name + " FOR UPDATE TO " + seat + " USING (" + own +
         ") WITH CHECK (" + own + ");\n" + "CREATE POLICY researchers ON " + name + " TO " + admin +
         " USING (true) WITH CHECK (true);\n";
}

constexpr const char *AssignSignature =
    "public.ventora_assign(text, text, text, text, text, text, text)";

// A new participant's version, chosen and recorded under one lock for the whole database, so
// that seats starting at the same moment count each other's participants: the same choice as the
// file's (database/Assignment.cpp). $1 the login, $2 the versions one a line (one unless $3 is
// 'drawn'), $3 'chosen', 'fixed' or 'drawn', $4 the seat, $5 the seat's own session (empty: the
// open one), $6 and $7 the date and time. A login with a row keeps it and nothing is written,
// so a seat can only ever add the first row of a login, with a version of tblSetup.
std::string assignFunction() {
  const std::string body = R"(DECLARE
  wanted text[] := pg_catalog.string_to_array($2, E'\n');
  named text[] := '{}';
  v text;
  spelt text;
  n bigint;
  fewest bigint;
  ties integer := 0;
BEGIN
  IF $1 IS NULL OR pg_catalog.length($1) NOT BETWEEN 1 AND 255 THEN
    RAISE EXCEPTION 'ventora_assign needs a login of 1 to 255 characters';
  END IF;
  IF $3 IS NULL OR $3 NOT IN ('chosen', 'fixed', 'drawn') THEN
    RAISE EXCEPTION 'ventora_assign takes chosen, fixed or drawn, not %', $3;
  END IF;
  IF wanted IS NULL OR pg_catalog.cardinality(wanted) NOT BETWEEN 1 AND 100
      OR ($3 <> 'drawn' AND pg_catalog.cardinality(wanted) <> 1) THEN
    RAISE EXCEPTION 'ventora_assign needs one version, or 1 to 100 to draw from';
  END IF;
  IF pg_catalog.length(COALESCE($4, '')) > 255 OR pg_catalog.length(COALESCE($5, '')) > 100
      OR pg_catalog.length(COALESCE($6, '')) > 32 OR pg_catalog.length(COALESCE($7, '')) > 32 THEN
    RAISE EXCEPTION 'ventora_assign takes a seat, session, date and time of the usual length';
  END IF;
  FOREACH v IN ARRAY wanted LOOP
    SELECT s.Version INTO spelt FROM public.tblSetup s WHERE s.Version = v COLLATE public.nocase;
    IF NOT FOUND THEN
      RAISE EXCEPTION 'tblSetup holds no version %', v;
    END IF;
    named := named || spelt;
  END LOOP;
  PERFORM pg_catalog.pg_advisory_xact_lock(8531199034150633471);
  new_row := 0;
  SELECT a.Version, a.Assignment, a.Session INTO given_version, given_how, given_session
    FROM public.datAssignments a WHERE a.Subject = $1 COLLATE public.nocase
      AND ($3 <> 'chosen' OR a.Version = named[1] COLLATE public.nocase)
    ORDER BY a.ID LIMIT 1;
  IF FOUND THEN
    RETURN;
  END IF;
  IF $3 <> 'chosen' THEN
    FOREACH v IN ARRAY named LOOP
      IF EXISTS (SELECT FROM public.datSubject s WHERE s.Subject = $1 COLLATE public.nocase
                 AND s.Version = v COLLATE public.nocase) THEN
        given_version := v;
        RETURN;
      END IF;
    END LOOP;
  END IF;
  given_version := named[1];
  IF $3 = 'drawn' THEN
    FOREACH v IN ARRAY named LOOP
      SELECT (SELECT pg_catalog.count(DISTINCT a.Subject) FROM public.datAssignments a
               WHERE a.Version = v COLLATE public.nocase)
           + (SELECT pg_catalog.count(DISTINCT s.Subject) FROM public.datSubject s
               WHERE s.Version = v COLLATE public.nocase AND NOT EXISTS (
                 SELECT FROM public.datAssignments a
                 WHERE a.Subject = s.Subject AND a.Version = s.Version))
        INTO n;
      IF fewest IS NULL OR n < fewest THEN
        fewest := n;
        ties := 1;
        given_version := v;
      ELSIF n = fewest THEN
        ties := ties + 1;
        IF pg_catalog.random() * ties < 1 THEN
          given_version := v;
        END IF;
      END IF;
    END LOOP;
    given_how := 'drawn from ' || pg_catalog.array_to_string(named, ', ');
  ELSE
    given_how := $3;
  END IF;
  given_session := NULLIF($5, '');
  IF given_session IS NULL THEN
    SELECT t.Label INTO given_session FROM public.tblSessions t
      WHERE t.Closed IS NULL OR t.Closed = '' ORDER BY t.ID DESC LIMIT 1;
  END IF;
  INSERT INTO public.datAssignments (Subject, Version, Assignment, Seat, Session, Date, Time)
    VALUES ($1, given_version, given_how, $4, given_session, $6, $7);
  new_row := 1;
END)";
  return "CREATE OR REPLACE FUNCTION public.ventora_assign(text, text, text, text, text, text, "
         "text,\n    OUT given_version text, OUT given_how text, OUT new_row integer, OUT "
         "given_session text)\n"
         // The seat's connection waits for locks only briefly; here the other seats hold the
         // lock for the few statements of an assignment each, which is worth waiting for.
         "  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp SET "
         "lock_timeout = '20s'\n"
         "  AS " +
         quotedLiteral(body) +
         ";\n"
         "REVOKE ALL ON FUNCTION " +
         AssignSignature + " FROM PUBLIC;\n";
}

// The limits of a seat's session, which the program asks for when it connects (settings of the
// seat role itself would not reach the logins that are its members). The program's statements
// are single rows and its transactions end before it waits for anyone (a failed write is rolled
// back before the person is asked), so a statement running for a minute or a transaction idle
// for a quarter of an hour is a seat that hangs, whose locks the other seats should not wait
// for. The connection itself stays open between the participant's decisions (no
// idle_session_timeout): it holds the login's claim.
std::string sessionLimitsFunction(const ServerRoles &roles) {
  const std::string body =
      "BEGIN\n"
      "  IF pg_catalog.pg_has_role(session_user, " +
      quotedLiteral(roles.seat) + ", 'MEMBER') AND NOT pg_catalog.pg_has_role(session_user, " +
      quotedLiteral(roles.admin) +
      ", 'MEMBER') THEN\n"
      "    PERFORM pg_catalog.set_config('lock_timeout', '5s', false),\n"
      "            pg_catalog.set_config('statement_timeout', '1min', false),\n"
      "            pg_catalog.set_config('idle_in_transaction_session_timeout', '15min', false);\n"
      "  END IF;\n"
      "END";
  return "CREATE FUNCTION public.ventora_session_limits() RETURNS void LANGUAGE plpgsql AS " +
         quotedLiteral(body) + ";\n";
}

// Runs a script of its own transaction on the server as the owner at `uri`.
support::Status runOnServer(const std::string &uri, const store::Key &key,
                            const std::string &script) {
  VENTORA_TRY_ASSIGN(auto db, store::Database::Open(uri, key, store::Access::ReadWrite));
  auto status = db.Execute(script);
  db.Close();
  return status;
}

} // namespace

ServerRoles ServerRoleNames(const std::string &database) {
  // The server cuts longer names to 63 bytes; two long database names alike in their first
  // bytes keep roles of their own by a number made from the whole name.
  constexpr std::size_t Longest = 63;
  auto name = [&](const std::string &prefix) {
    std::string out = prefix + database;
    if (out.size() <= Longest)
      return out;
    std::uint32_t h = 2166136261u;
    for (unsigned char c : database) {
      h ^= c;
      h *= 16777619u;
    }
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, "_%08x", unsigned(h));
    std::size_t keep = Longest - prefix.size() - (sizeof suffix - 1);
    // Never half a UTF-8 character.
    while (keep > 0 && (static_cast<unsigned char>(database[keep]) & 0xC0) == 0x80)
      --keep;
    return prefix + database.substr(0, keep) + suffix;
  };
  return {name("ventora_seat_"), name("ventora_admin_")};
}

support::Result<ServerRoles> GrantServerRoles(const std::string &uri, const std::string &password) {
  store::Key key(password);
  VENTORA_TRY_ASSIGN(auto db, store::Database::Open(uri, key, store::Access::ReadWrite));
  std::string database;
  {
    VENTORA_TRY_ASSIGN(auto rs, db.OpenRecordset(store::Source::query("SELECT current_database() "
                                                                      "AS name"),
                                                 store::RecordsetType::Snapshot));
    VENTORA_TRY_ASSIGN(const store::Value name, rs.Field("name"));
    database = name.asText();
  }
  const ServerRoles roles = ServerRoleNames(database);
  const std::string seat = quotedIdentifier(roles.seat), admin = quotedIdentifier(roles.admin),
                    here = quotedIdentifier(database);
  std::string script =
      "BEGIN;\n"
      "DO " +
      quotedLiteral("BEGIN\n"
                    "  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = " +
                    quotedLiteral(roles.seat) + ") THEN\n    CREATE ROLE " + seat +
                    " NOLOGIN;\n  END IF;\n"
                    "  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = " +
                    quotedLiteral(roles.admin) + ") THEN\n    CREATE ROLE " + admin +
                    " NOLOGIN;\n  END IF;\n"
                    // Only a superuser may take large objects from everyone; the check names
                    // what is left otherwise.
                    "  IF (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) THEN\n"
                    "    REVOKE EXECUTE ON FUNCTION lo_create(oid), lo_creat(integer),\n"
                    "      lo_from_bytea(oid, bytea), lo_import(text), lo_import(text, oid)\n"
                    "      FROM PUBLIC;\n"
                    "  END IF;\n"
                    "END") +
      ";\n"
      "REVOKE ALL ON DATABASE " +
      here + " FROM PUBLIC;\nGRANT CONNECT ON DATABASE " + here + " TO " + seat +
      ";\nGRANT CONNECT, TEMPORARY ON DATABASE " + here + " TO " + admin +
      ";\n"
      "REVOKE ALL ON SCHEMA public FROM PUBLIC;\n"
      "GRANT USAGE ON SCHEMA public TO " +
      seat + ", " + admin + ";\n";
  for (const Table &t : tables())
    script += tableRights(t, seat, admin);
  script += "GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO " + admin + ";\n";
  script += std::string("CREATE TABLE public.") + ParticipantLogins +
            " (\n  ID bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,\n"
            "  Subject text COLLATE nocase NOT NULL,\n  Version text COLLATE nocase NOT NULL,\n"
            "  Login text NOT NULL,\n  UNIQUE (Subject, Version)\n);\n"
            "REVOKE ALL ON public." +
            ParticipantLogins + " FROM PUBLIC;\nGRANT SELECT ON public." + ParticipantLogins +
            " TO " + seat + ", " + admin + ";\n" + takeParticipantFunction() +
            "REVOKE ALL ON FUNCTION public.ventora_take_participant(text, text) FROM PUBLIC;\n"
            "GRANT EXECUTE ON FUNCTION public.ventora_take_participant(text, text) TO " +
            seat + ", " + admin + ";\n" + sessionLimitsFunction(roles) + assignFunction() +
            "GRANT EXECUTE ON FUNCTION " + AssignSignature + " TO " + seat + ";\n";
  for (const Table &t : tables())
    script += rowSecurity(t, seat, admin);
  script += "COMMIT;\n";
  auto status = db.Execute(script);
  db.Close();
  if (!status)
    return status.error();
  return roles;
}

support::Result<ServerRoles> UpgradeServerRoles(const std::string &uri, const std::string &password,
                                                bool &made) {
  made = false;
  store::Key key(password);
  std::string database;
  bool current = false, assigns = false;
  {
    VENTORA_TRY_ASSIGN(auto db, store::Database::Open(uri, key, store::Access::ReadOnly));
    VENTORA_TRY_ASSIGN(
        auto rs, db.OpenRecordset(store::Source::query(
                                      std::string("SELECT current_database() AS name, CASE "
                                                  "WHEN to_regclass('public.") +
                                      ParticipantLogins +
                                      "') IS NULL THEN 0 ELSE 1 END AS current, CASE "
                                      "WHEN to_regprocedure('" +
                                      AssignSignature + "') IS NULL THEN 0 ELSE 1 END AS assigns"),
                                  store::RecordsetType::Snapshot));
    VENTORA_TRY_ASSIGN(const store::Value name, rs.Field("name"));
    VENTORA_TRY_ASSIGN(const store::Value now, rs.Field("current"));
    VENTORA_TRY_ASSIGN(const store::Value assigning, rs.Field("assigns"));
    database = name.asText();
    current = now.asInteger() == 1;
    assigns = assigning.asInteger() == 1;
  }
  ServerRoles roles = ServerRoleNames(database);
  if (!current) {
    VENTORA_TRY_ASSIGN(roles, GrantServerRoles(uri, password));
    made = true;
  } else if (!assigns) {
    // Roles granted before the seats drew versions: the function, and the seats' direct appends
    // to datAssignments taken back so that every assignment is counted under its lock.
    const std::string seat = quotedIdentifier(roles.seat);
    const std::string script =
        "BEGIN;\n" + assignFunction() + "GRANT EXECUTE ON FUNCTION " + AssignSignature + " TO " +
        seat + ";\nDO " +
        quotedLiteral("BEGIN\n  IF to_regclass('public.datassignments') IS NOT NULL THEN\n"
                      "    REVOKE INSERT ON public.datAssignments FROM " +
                      seat + ";\n  END IF;\nEND") +
        ";\nCOMMIT;\n";
    VENTORA_TRY(runOnServer(uri, key, script));
    made = true;
  }
  // The logins of the old roles keep reaching this database, through its own roles now; then
  // the old roles' rights here go, which were the whole result tables'.
  std::string moves;
  const std::pair<const char *, std::string> pairs[] = {{"ventora_seat", roles.seat},
                                                        {"ventora_admin", roles.admin}};
  for (const auto &[old, now] : pairs) {
    const std::string was = quotedLiteral(old);
    moves += "  IF EXISTS (SELECT FROM pg_roles WHERE rolname = " + was +
             ") THEN\n"
             "    FOR login IN SELECT m.rolname FROM pg_auth_members a\n"
             "        JOIN pg_roles m ON m.oid = a.member JOIN pg_roles g ON g.oid = a.roleid\n"
             "        WHERE g.rolname = " +
             was + " LOOP\n      EXECUTE format('GRANT %I TO %I', " + quotedLiteral(now) +
             ", login);\n    END LOOP;\n"
             "    EXECUTE format('REVOKE ALL ON DATABASE %I FROM %I', current_database(), " +
             was + ");\n    EXECUTE format('REVOKE ALL ON SCHEMA public FROM %I', " + was +
             ");\n    EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA public FROM %I', " + was +
             ");\n    EXECUTE format('REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM %I', " +
             was + ");\n  END IF;\n";
  }
  const std::string script = "BEGIN;\nDO " +
                             quotedLiteral("DECLARE login name;\nBEGIN\n" + moves + "END") +
                             ";\nCOMMIT;\n";
  VENTORA_TRY(runOnServer(uri, key, script));
  return roles;
}

support::Status VerifyServerRoles(const std::string &uri, const std::string &password,
                                  const ServerRoles &roles) {
  store::Key key(password);
  VENTORA_TRY_ASSIGN(auto db, store::Database::Open(uri, key, store::Access::ReadOnly));
  const std::string seat = quotedLiteral(roles.seat), seatName = quotedIdentifier(roles.seat);
  // Each right that must be gone: who still has it, and the statement that takes it away.
  struct Check {
    std::string allowed; // a condition the server evaluates
    std::string what;    // what it lets do, for the message
    std::string fix;     // the statement for the owner
  };
  std::vector<Check> checks;
  for (const auto &[who, name] :
       {std::pair<std::string, std::string>{"'public'", "PUBLIC"}, {seat, roles.seat}}) {
    checks.push_back({"has_schema_privilege(" + who + ", 'public', 'CREATE')",
                      name + " may create objects in schema public",
                      "REVOKE CREATE ON SCHEMA public FROM PUBLIC, " + seatName + ";"});
    checks.push_back({"has_database_privilege(" + who + ", current_database(), 'CREATE')",
                      name + " may create schemas in the database",
                      "REVOKE CREATE ON DATABASE <database> FROM PUBLIC, " + seatName + ";"});
    checks.push_back({"has_database_privilege(" + who + ", current_database(), 'TEMPORARY')",
                      name + " may create temporary tables",
                      "REVOKE TEMPORARY ON DATABASE <database> FROM PUBLIC, " + seatName + ";"});
  }
  checks.push_back({"has_database_privilege('public', current_database(), 'CONNECT')",
                    "PUBLIC may connect to the database",
                    "REVOKE CONNECT ON DATABASE <database> FROM PUBLIC;"});
  for (const Table &t : tables()) {
    const std::string table = quotedLiteral(t.name);
    checks.push_back({"has_table_privilege(" + seat + ", " + table +
                          ", 'DELETE, TRUNCATE, REFERENCES, TRIGGER')",
                      roles.seat + " may delete from, empty or tie itself to " + t.name,
                      "REVOKE DELETE, TRUNCATE, REFERENCES, TRIGGER ON " + std::string(t.name) +
                          " FROM PUBLIC, " + seatName + ";"});
    for (const Column &c : t.columns) {
      const std::string column = quotedLiteral(lowerAscii(c.name));
      if (!seatUpdates(t, c.name))
        checks.push_back(
            {"has_column_privilege(" + seat + ", " + table + ", " + column + ", 'UPDATE')",
             roles.seat + " may change " + t.name + "." + c.name,
             "REVOKE UPDATE ON " + std::string(t.name) + " FROM PUBLIC, " + seatName + ";"});
      // Assignments are appended by ventora_assign alone, which counts under its lock.
      if (!isResultTable(t) || std::string_view(t.name) == "datAssignments")
        checks.push_back(
            {"has_column_privilege(" + seat + ", " + table + ", " + column + ", 'INSERT')",
             roles.seat + " may write " + t.name + "." + c.name + " into new rows",
             "REVOKE INSERT ON " + std::string(t.name) + " FROM PUBLIC, " + seatName + ";"});
    }
  }
  std::string sql;
  for (std::size_t i = 0; i < checks.size(); ++i)
    sql += (sql.empty() ? "SELECT " : " UNION ALL SELECT ") + std::to_string(i) + " AS n WHERE " +
           checks[i].allowed;
  std::string database;
  {
    VENTORA_TRY_ASSIGN(auto here, db.OpenRecordset(store::Source::query("SELECT "
                                                                        "current_database() AS d"),
                                                   store::RecordsetType::Snapshot));
    VENTORA_TRY_ASSIGN(const store::Value d, here.Field("d"));
    database = quotedIdentifier(d.asText());
  }
  VENTORA_TRY_ASSIGN(auto rs, db.OpenRecordset(store::Source::query(sql + " ORDER BY n"),
                                               store::RecordsetType::Snapshot));
  std::string what, fix;
  for (; !rs.Eof(); rs.MoveNext()) {
    VENTORA_TRY_ASSIGN(const store::Value n, rs.Field("n"));
    const Check &c = checks.at(std::size_t(n.asInteger()));
    what += "\n  " + c.what;
    std::string statement = c.fix;
    if (const auto at = statement.find("<database>"); at != std::string::npos)
      statement.replace(at, 10, database);
    if (fix.find(statement) == std::string::npos)
      fix += "\n  " + statement;
  }
  rs.Close();
  db.Close();
  if (what.empty())
    return support::success();
  return support::Error::configuration(
      "The server still allows what the seats must not do:" + what +
      "\nThe rights could not all be taken away by this login. Before any seat uses the "
      "database, run as the owner of the database and its schema public (or as a superuser), "
      "in the experiment database:" +
      fix);
}

std::string SchemaGap::describe() const {
  auto list = [](const std::vector<std::string> &names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
      out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
  };
  std::string out;
  if (!tables.empty())
    out += (tables.size() == 1 ? "the table " : "the tables ") + list(tables);
  std::vector<std::string> named;
  for (const auto &[table, column] : columns)
    named.push_back(table + "." + column);
  if (!named.empty())
    out += (out.empty() ? "" : " and ") +
           std::string(named.size() == 1 ? "the column " : "the columns ") + list(named);
  return out;
}

support::Result<SchemaGap> FindSchemaGap(store::Database &db, bool server) {
  // From the catalogue: a statement that failed on a missing table would end the server's
  // transaction of a snapshot.
  const std::string sql =
      server ? "SELECT lower(c.table_name) AS t, lower(c.column_name) AS c FROM "
               "information_schema.columns c WHERE c.table_schema = current_schema()"
             : "SELECT lower(name) AS t, '' AS c FROM sqlite_master WHERE type = 'table'";
  std::map<std::string, std::vector<std::string>> held;
  {
    VENTORA_TRY_ASSIGN(auto rs,
                       db.OpenRecordset(store::Source::query(sql), store::RecordsetType::Snapshot));
    for (; !rs.Eof(); rs.MoveNext()) {
      VENTORA_TRY_ASSIGN(const store::Value table, rs.Field("t"));
      VENTORA_TRY_ASSIGN(const store::Value column, rs.Field("c"));
      auto &columns = held[table.asText()];
      if (server)
        columns.push_back(column.asText());
    }
  }
  // A file's columns, of the tables it has.
  if (!server)
    for (const Table &t : tables()) {
      auto it = held.find(lowerAscii(t.name));
      if (it == held.end())
        continue;
      VENTORA_TRY_ASSIGN(
          auto rs, db.OpenRecordset(store::Source::query("SELECT * FROM " + std::string(t.name) +
                                                         " WHERE 1 = 0"),
                                    store::RecordsetType::Snapshot));
      for (const std::string &name : rs.Columns())
        it->second.push_back(lowerAscii(name));
    }
  SchemaGap gap;
  for (const Table &t : tables()) {
    auto it = held.find(lowerAscii(t.name));
    if (it == held.end()) {
      gap.tables.push_back(t.name);
      continue;
    }
    for (const Column &c : t.columns)
      if (std::find(it->second.begin(), it->second.end(), lowerAscii(c.name)) == it->second.end())
        gap.columns.emplace_back(t.name, c.name);
  }
  return gap;
}

namespace {

const Table *tableNamed(const std::string &name) {
  for (const Table &t : tables())
    if (name == t.name)
      return &t;
  return nullptr;
}

// On a file, a table that lacks columns is made anew as the schema declares it and its rows are
// copied over whole, numbers and all: a column added by ALTER TABLE would stand last, and the
// file's declaration would differ from a new file's (collect compares them). Only when the table
// holds columns of its own, which a new declaration would lose, is the column added in place.
std::string addedColumnsOnFile(const Table &t, const std::vector<std::string> &missing,
                               const std::vector<std::string> &held) {
  bool ownColumns = false;
  for (const std::string &name : held)
    ownColumns =
        ownColumns || std::none_of(t.columns.begin(), t.columns.end(), [&](const Column &c) {
          return lowerAscii(c.name) == lowerAscii(name);
        });
  const std::string name = t.name;
  if (ownColumns) {
    std::string out;
    for (const Column &c : t.columns)
      if (std::find(missing.begin(), missing.end(), c.name) != missing.end())
        out += "ALTER TABLE " + name + " ADD COLUMN " + c.name + " " +
               typeOf(c.kind, SqlDialect::SQLite) + ";\n";
    return out;
  }
  std::string copied;
  for (const Column &c : t.columns)
    if (std::find(missing.begin(), missing.end(), c.name) == missing.end())
      copied += (copied.empty() ? "" : ", ") + std::string(c.name);
  const std::string before = name + "_before_upgrade";
  return "ALTER TABLE " + name + " RENAME TO " + before + ";\n" +
         tableDeclaration(t, SqlDialect::SQLite) + "INSERT INTO " + name + " (" + copied +
         ") SELECT " + copied + " FROM " + before + " ORDER BY rowid;\nDROP TABLE " + before +
         ";\n" + indexDeclarations(t);
}

} // namespace

support::Result<SchemaGap> UpgradeSchema(const std::string &path, const std::string &password) {
  const bool server = store::IsServer(path);
  if (!server)
    if (const std::string who = ClaimHeldOnFile(path); !who.empty())
      return support::Error::other("a run at " + who + " holds a login in " + path +
                                   "; nothing was changed. Let the run end and try again.");
  store::Key key(password);
  VENTORA_TRY_ASSIGN(auto db, store::Database::Open(path, key, store::Access::ReadWrite));
  VENTORA_TRY_ASSIGN(const SchemaGap gap, FindSchemaGap(db, server));
  if (gap.empty())
    return gap;
  // Every version made these two: a database without them is none of ours, and is left alone.
  for (const char *core : {"tblSetup", "datSubject"})
    if (std::find(gap.tables.begin(), gap.tables.end(), core) != gap.tables.end())
      return support::Error::configuration(
          path + " holds no experiment database (it has no table " + core +
          "); nothing was changed. A new one is made with ventora-admin init.");
  const SqlDialect dialect = server ? SqlDialect::PostgreSql : SqlDialect::SQLite;
  std::string script = "BEGIN;\n";
  // On a server whose database has roles of its own, the new tables get the rights init gives;
  // one whose seats still share the old roles gets them all from UpgradeServerRoles.
  std::string seat, admin;
  if (server) {
    VENTORA_TRY_ASSIGN(
        auto rs, db.OpenRecordset(store::Source::query(
                                      std::string("SELECT current_database() AS name, CASE "
                                                  "WHEN to_regclass('public.") +
                                      ParticipantLogins + "') IS NULL THEN 0 ELSE 1 END AS own"),
                                  store::RecordsetType::Snapshot));
    VENTORA_TRY_ASSIGN(const store::Value name, rs.Field("name"));
    VENTORA_TRY_ASSIGN(const store::Value own, rs.Field("own"));
    if (own.asInteger() == 1) {
      const ServerRoles roles = ServerRoleNames(name.asText());
      seat = quotedIdentifier(roles.seat);
      admin = quotedIdentifier(roles.admin);
    }
  }
  for (const std::string &name : gap.tables) {
    const Table &t = *tableNamed(name);
    script += tableSql(t, dialect);
    if (!seat.empty())
      script += tableRights(t, seat, admin) + rowSecurity(t, seat, admin);
  }
  // The row numbers of the added tables, as init gives every table's (and no other sequence's).
  if (!seat.empty())
    for (const std::string &name : gap.tables)
      for (const Column &c : tableNamed(name)->columns)
        if (c.kind == Kind::Id)
          script +=
              "GRANT USAGE, SELECT ON SEQUENCE " + name + "_" + c.name + "_seq TO " + admin + ";\n";
  std::map<std::string, std::vector<std::string>> missing;
  for (const auto &[table, column] : gap.columns)
    missing[table].push_back(column);
  for (const auto &[name, columns] : missing) {
    const Table &t = *tableNamed(name);
    for (const Column &c : t.columns) {
      if (std::find(columns.begin(), columns.end(), c.name) == columns.end())
        continue;
      // A table's own row number or key cannot be added to rows that are there.
      if (c.kind == Kind::Id || c.kind == Kind::LookupKey || c.kind == Kind::RequiredText)
        return support::Error::format(
            support::codes::Failed,
            path + ": the table " + name + " lacks its column " + c.name +
                ", which cannot be added to the rows it holds; nothing was changed. Make a new "
                "database with init and copy the rows over.");
    }
    if (server) {
      for (const Column &c : t.columns)
        if (std::find(columns.begin(), columns.end(), c.name) != columns.end())
          script += "ALTER TABLE " + name + " ADD COLUMN " + c.name + " " +
                    typeOf(c.kind, dialect) + ";\n" + columnComment(t, c);
      continue;
    }
    VENTORA_TRY_ASSIGN(
        auto rs, db.OpenRecordset(store::Source::query("SELECT * FROM " + name + " WHERE 1 = 0"),
                                  store::RecordsetType::Snapshot));
    script += addedColumnsOnFile(t, columns, rs.Columns());
  }
  script += "COMMIT;\n";
  if (auto status = db.Execute(script); !status) {
    (void)db.Execute("ROLLBACK");
    db.Close();
    return status.error();
  }
  db.Close();
  return gap;
}
