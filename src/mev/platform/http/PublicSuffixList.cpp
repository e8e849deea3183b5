#include "mev/platform/http/PublicSuffixList.h"

#include <libpsl.h>

#include <string>

namespace mev::platform::http {

PublicSuffixList::PublicSuffixList() : loaded_(psl_latest(nullptr)) {
  list_ = loaded_ ? loaded_ : psl_builtin();
}

PublicSuffixList::~PublicSuffixList() {
  if (loaded_) psl_free(loaded_);
}

bool PublicSuffixList::isPublicSuffix(std::string_view domain) const {
  // Without any list, a single label is all that can be told apart.
  if (!list_) return domain.find('.') == std::string_view::npos;
  return psl_is_public_suffix2(list_, std::string(domain).c_str(), PSL_TYPE_ANY) != 0;
}

}  // namespace mev::platform::http
