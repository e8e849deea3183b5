#pragma once

#include <expected>
#include <optional>
#include <string>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/FileTransferPlugin/Action.h"
#include "mev/FileTransferPlugin/FileTransferError.h"
#include "mev/MEVFileTransferLib/MEVFLTRTransferControl.h"

namespace mev {

/// The options that put a transfer under its caller's control, checked before anything is sent.
/// Each is optional (absent or null: its default); a value of the wrong kind or out of range is
/// number 4 with a message naming it:
///
///   {id: ""}                                 => 4 "The option 'id' must be a non-empty string."
///   {retry: {count: 11}}                     => 4 "The option 'retry.count' must be an integer
///                                                  from 0 to 10."
///   {checksum: {algorithm: "crc32", ...}}    => 4 "The checksum algorithm must be one of sha256,
///                                                  sha1, md5 and sha512."
///   {segments: 17}                           => 4 "The option 'segments' must be an integer from
///                                                  1 to 16."
///   {resume: true, retry: {count: 2, delay: 10}} => resume, 2 retries waiting 10 ms, 20 ms
///
/// "resume", "checksum" and "segments" belong to downloads; an upload does not read them.
///
/// Thread rules: stateless.
class TransferControlOptions {
 public:
  /// The caller's id of the transfer ("id"), absent when none was given.
  [[nodiscard]] static std::expected<std::optional<std::string>, FileTransferError> readId(
      const PluginCall& call);
  [[nodiscard]] static std::expected<MEVFLTRTransferControl, FileTransferError> read(
      const PluginCall& call, Action action);

  /// A background transfer's place in the queue.
  struct Background {
    int priority = 5;
  };
  /// "background" (a boolean) and "priority" (an integer from 0 to 9, default 5); absent when
  /// the call does not ask for a background transfer. One needs an id:
  ///   {background: true}                  => 4 "The option 'id' is required for a background
  ///                                            transfer."
  ///   {background: true, id: "a", priority: 10}
  ///                                       => 4 "The option 'priority' must be an integer from 0
  ///                                            to 9."
  [[nodiscard]] static std::expected<std::optional<Background>, FileTransferError> readBackground(
      const PluginCall& call, const std::optional<std::string>& id);
};

}  // namespace mev
