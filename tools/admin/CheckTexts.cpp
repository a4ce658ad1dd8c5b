// check: the texts of each version's language.
#include "tools/admin/Check.h"

namespace admin {

std::vector<Warning> CheckTexts(store::Database &, const std::vector<std::string> &) {
  return {};
}

} // namespace admin
