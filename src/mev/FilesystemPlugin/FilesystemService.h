#pragma once

#include <concepts>
#include <memory>

#include "mev/MEVFilesystemLib/MEVFILEDirectoryManager.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManager.h"

namespace mev {

/// The filesystem service as the plug-in holds it: one object seen through both service
/// protocols, so that any implementation of the two can take the place of `MEVFILEManager`.
///   FilesystemService(std::make_shared<MEVFILEManager>(fileManager))
/// Thread rules: a value; the service behind it takes no locks and is used on one thread.
struct FilesystemService {
  template <class Service>
  requires std::derived_from<Service, MEVFILEDirectoryManager> &&
      std::derived_from<Service, MEVFILEFileManager>
  explicit FilesystemService(const std::shared_ptr<Service>& service)
      : directoryManager(service), fileManager(service) {}

  /// Both alias the same object.
  std::shared_ptr<const MEVFILEDirectoryManager> directoryManager;
  std::shared_ptr<const MEVFILEFileManager> fileManager;
};

}  // namespace mev
