#pragma once

#include <memory>
#include <string_view>

struct psl_ctx_st;

namespace mev::platform::http {

/// The public-suffix list (libpsl): the names under which anyone may register a domain, such as
/// "com", "co.uk" or "github.io", so that a cookie set for one of them would reach every site
/// below it.
///
///   isPublicSuffix("co.uk")      => true
///   isPublicSuffix("shop.co.uk") => false
///   isPublicSuffix("test")       => true   (a single label not in the list counts as one)
///
/// The newer of the list built into libpsl and the system's copy is loaded once, at construction.
/// Thread rules: immutable after construction; safe from any thread.
class PublicSuffixList {
 public:
  PublicSuffixList();
  ~PublicSuffixList();
  PublicSuffixList(const PublicSuffixList&) = delete;
  PublicSuffixList& operator=(const PublicSuffixList&) = delete;

  /// `domain` in lower case, without a leading or trailing ".".
  bool isPublicSuffix(std::string_view domain) const;

 private:
  psl_ctx_st* loaded_ = nullptr;      // owned: freed by the destructor
  const psl_ctx_st* list_ = nullptr;  // `loaded_`, or libpsl's built-in list
};

}  // namespace mev::platform::http
