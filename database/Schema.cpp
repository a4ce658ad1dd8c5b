// Creating a new experiment database from the schema and a sample configuration.
#include "Schema.h"

#include "store/Store.h"

#include <sys/stat.h>
#include <unistd.h>

support::Status CreateExperimentDatabase(const std::string &path, const std::string &password,
                                         SampleKind kind) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0)
    return support::Error{17, path + " exists already; it is left as it is."};
  store::Key key(password);
  auto db = store::Database::Create(path, key);
  if (!db)
    return db.error();
  std::string script = std::string("BEGIN;\n") + SchemaSql();
  if (kind == SampleKind::Main)
    script += std::string(SampleSql()) + LabelsSql();
  else if (kind == SampleKind::Demo)
    script += std::string(SampleDemoSql()) + LabelsSql();
  script += "\nCOMMIT;\n";
  auto status = db->Execute(script);
  db->Close();
  if (!status) {
    ::unlink(path.c_str());
    return status.error();
  }
  return support::success();
}
