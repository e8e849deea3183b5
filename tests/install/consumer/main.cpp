// Uses the installed plug-ins and platform headers: mev-consumer CONTAINER_DIR.

#include <iostream>
#include <memory>

#include <mev/FileTransferPlugin/FileTransferPlugin.h>
#include <mev/FilesystemPlugin/FilesystemPlugin.h>
#include <mev/platform/foundation/PosixFileManager.h>
#include <mev/platform/foundation/URL.h>

// Exits with 2 on a wrong argument count, 1 when the directories or a check fail, and 0 otherwise,
// so a calling script can tell them apart.
int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  // Both plug-ins share this one file manager, and with it the container.
  auto files = std::make_shared<mev::platform::PosixFileManager>(argv[1]);
  if (!files->createStandardDirectories()) return 1;

  mev::FilesystemPlugin filesystem(files);
  filesystem.onLoad();
  mev::FileTransferPlugin transfer(files);
  bool ok = filesystem.scriptName() == "Filesystem" && transfer.scriptName() == "FileTransfer" &&
            filesystem.getService().has_value() && !filesystem.methodTable().empty();
  // Printed before the result is returned, so a failed check still shows what was found.
  std::cout << filesystem.scriptName() << " " << filesystem.methodTable().size() << " methods, "
            << transfer.scriptName() << " " << transfer.methodTable().size() << " methods, "
            << files->urls(mev::platform::SearchPathDirectory::documents).front().absoluteString()
            << "\n";
  return ok ? 0 : 1;
}
