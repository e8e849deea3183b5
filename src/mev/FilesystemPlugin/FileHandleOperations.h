#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/FilesystemPlugin/BackgroundWorkers.h"
#include "mev/FilesystemPlugin/FileHandleTable.h"
#include "mev/FilesystemPlugin/FilesystemError.h"
#include "mev/FilesystemPlugin/FilesystemService.h"
#include "mev/FilesystemPlugin/QueuedBytesLimit.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev {

/// The file handle methods of one window: "open", "read", "write", "truncate", "seek", "close".
///
/// Each method reads and checks its options on the bridge's calling thread and rejects at once
/// when they are wrong (code 5), when the handle is unknown (14) or when the window holds
/// `FileHandleTable::limit` handles (15); everything that touches the disk then runs on the
/// handle's strand, which settles the call. Failures of the disk work reject with the codes and
/// messages that "readFile" and "writeFile" give for the same case, naming the method.
///
///   open {path "a.txt", directory "DOCUMENTS", mode "w"}  => {"handle": "3F2504E0-…"} (= H)
///   write {handle H, data "aGk="}                          => {"bytesWritten": 2}
///   read {handle H, length 10, position 0}                 => {"data": "aGk=", "bytesRead": 2}
///   seek {handle H, position 1} => {"position": 1};  truncate {handle H, size 0};  close
///   read {handle "nope", length 1}                         => 14, "Unknown file handle."
///   read {handle H, length 10, bytes true}   => {"data": JsBytes of 2 bytes, "bytesRead": 2}
///   write {handle H, data: JsBytes of 2 bytes}             => {"bytesWritten": 2}
/// With "bytes" true (and no encoding) a "read" gives its data as bytes, which travel as bytes
/// where the channel carries them and as base64 elsewhere; a "write" of bytes writes them as they
/// are, whatever its encoding says.
///
/// Positions are bytes of the file. A "position" reads or writes there and leaves the handle's
/// position as it was; without one the call works at the handle's position and moves it on. A
/// handle in mode "a" writes at the end whatever the position says (as O_APPEND does).
///
/// A "write" that would take the window's queued writes past `maxQueuedWriteBytes` waits, queued,
/// until earlier writes have run, and the window's handle calls made after it wait behind it (so
/// that each handle's calls keep their order): the flow control of a client that writes faster
/// than the disk. The calling thread never waits: the window's other calls are answered meanwhile.
///
/// Once the background workers stop (the window has ended) queued "read", "write", "truncate" and
/// "seek" calls are rejected without touching the file, and a long write stops between pieces;
/// "close" still runs. Destruction is the end of the window: every handle still open is closed on
/// its strand after the calls queued before (a written one synchronised to the disk first), and
/// handles whose opening is still under way are closed as they open. The background workers,
/// which must outlive this object, finish that work before they are gone.
///
/// Thread rules: the methods on the bridge's calling thread; destroy on any thread that is not
/// one of the workers.
class FileHandleOperations {
 public:
  /// The largest "length" of one read.
  static constexpr std::int64_t maxReadLength = std::int64_t{64} << 20;
  /// The most that queued writes of the window hold (their text and their bytes) before later
  /// handle calls wait for room: a writer faster than the disk is held back.
  static constexpr std::uint64_t maxQueuedWriteBytes = std::uint64_t{24} << 20;

  FileHandleOperations(std::shared_ptr<const platform::FileManager> fileManager,
                       BackgroundWorkers& workers);
  ~FileHandleOperations();
  FileHandleOperations(const FileHandleOperations&) = delete;
  FileHandleOperations& operator=(const FileHandleOperations&) = delete;

  void open(const FilesystemService& service, const std::shared_ptr<PluginCall>& call);
  void read(const std::shared_ptr<PluginCall>& call);
  void write(const std::shared_ptr<PluginCall>& call);
  void truncate(const std::shared_ptr<PluginCall>& call);
  void seek(const std::shared_ptr<PluginCall>& call);
  void close(const std::shared_ptr<PluginCall>& call);

  /// The mode of an "open": absent => read;  "r", "w", "a", "r+" => their modes; other => absent.
  static std::optional<platform::FileAccessMode> modeNamed(const std::string& text);

 private:
  /// A "write" whose data came as bytes.
  void writeBytes(const std::shared_ptr<PluginCall>& call, const JsBytes& bytes);
  /// Posts `job` to the handle's strand once `heldBytes` fit in the window's budget, in the order
  /// of the calls; the bytes are counted until the job has run.
  void enqueue(const OpenFileHandle& handle, std::uint64_t heldBytes, std::function<void()> job);
  /// The handle named by the call's "handle" option, or the rejection to give.
  std::expected<std::shared_ptr<OpenFileHandle>, FilesystemError> handleOf(
      const PluginCall& call, MEVFileMethod method) const;

  std::shared_ptr<const platform::FileManager> fileManager_;
  BackgroundWorkers& workers_;
  std::shared_ptr<FileHandleTable> table_;
  std::shared_ptr<QueuedBytesLimit> queuedWrites_;
};

}  // namespace mev
