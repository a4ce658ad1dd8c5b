// check: designs that run but cannot have been meant.
#include "tools/admin/Check.h"

namespace admin {

std::vector<Warning> CheckDesign(store::Database &, const std::vector<std::string> &) {
  return {};
}

} // namespace admin
