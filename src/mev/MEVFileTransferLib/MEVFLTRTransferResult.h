#pragma once

#include <variant>

#include "mev/MEVFileTransferLib/MEVFLTRProgressStatus.h"
#include "mev/MEVFileTransferLib/MEVFLTRTransferComplete.h"

namespace mev {

/// One value of a transfer's result stream: progress while the transfer runs, or its completion.
///   auto r = MEVFLTRTransferResult::ongoing({10, 100, true});
///   if (auto* s = r.status()) ...   // s->bytes == 10
class MEVFLTRTransferResult {
 public:
  static MEVFLTRTransferResult ongoing(MEVFLTRProgressStatus status) {
    return MEVFLTRTransferResult(std::move(status));
  }
  static MEVFLTRTransferResult complete(MEVFLTRTransferComplete data) {
    return MEVFLTRTransferResult(std::move(data));
  }

  bool isOngoing() const { return value_.index() == 0; }
  bool isComplete() const { return value_.index() == 1; }
  /// The payload of `ongoing`, or null.
  const MEVFLTRProgressStatus* status() const { return std::get_if<0>(&value_); }
  /// The payload of `complete`, or null.
  const MEVFLTRTransferComplete* data() const { return std::get_if<1>(&value_); }

  friend bool operator==(const MEVFLTRTransferResult&, const MEVFLTRTransferResult&) = default;

 private:
  explicit MEVFLTRTransferResult(MEVFLTRProgressStatus status) : value_(std::move(status)) {}
  explicit MEVFLTRTransferResult(MEVFLTRTransferComplete data) : value_(std::move(data)) {}

  std::variant<MEVFLTRProgressStatus, MEVFLTRTransferComplete> value_;
};

}  // namespace mev
