#pragma once

#include <memory>

#include "mev/MEVFileTransferLib/MEVFLTRManager.h"

namespace mev {

/// The plug-in's transfer manager: the library's `MEVFLTRManager` with its default helpers, whose
/// transfers publish on a `HeldBackPublisher`, so that nothing a transfer publishes before the
/// plug-in has subscribed is lost.
///
/// Thread rules: as `MEVFLTRManager`.
class FileTransferManager : public MEVFLTRManager {
 public:
  explicit FileTransferManager(std::shared_ptr<const platform::FileManager> fileManager,
                               std::shared_ptr<platform::net::TransferEngine> engine = nullptr)
      : MEVFLTRManager(std::move(fileManager), std::move(engine)) {}

 protected:
  std::shared_ptr<MEVFLTRPublisher> makePublisher() const override;
};

}  // namespace mev
