#pragma once

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// Rejects server and file URLs that a transfer cannot use.
///
/// Every operation is virtual, so a manager can be given a derived validator.
/// Thread rules: no state; safe from any thread.
class MEVFLTRInputsValidator {
 public:
  MEVFLTRInputsValidator() = default;
  virtual ~MEVFLTRInputsValidator() = default;

  /// The checks in order, the first failure ends it:
  ///   server text not percent-decodable, or blank once decoded => emptyURL(server text)
  ///   `isURLValid(serverURL)` false                           => invalidURL(server text)
  ///   `fileURL` not a file URL                                 => invalidPath(fileURL's path)
  ///   ("http://%20", f) => emptyURL;  ("ftp://h/x", f) => invalidURL;  (ok, "http://h/f") =>
  ///   invalidPath
  virtual platform::Result<void> validateTransferInputs(const platform::URL& serverURL,
                                                        const platform::URL& fileURL) const;

  /// True for an http or https URL (scheme compared lower-cased) with a host; nothing else is
  /// checked.   "HTTPS://h/p" => true;  "http:/p" => false;  "ftp://h" => false
  virtual bool isURLValid(const platform::URL& url) const;
};

}  // namespace mev
