/*
 * Builds a throwaway directory tree for a test and deletes it on destruction. The file helpers
 * join their relative path to the container's resolved root, which the file manager also receives.
 */
#include "TempContainer.h"

#include "mev/platform/foundation/PosixFileManager.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <stdlib.h>

namespace mev::testing {

namespace fs = std::filesystem;

TempContainer::TempContainer() {
  std::string pattern = (fs::temp_directory_path() / "mev-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Resolve symbolic links once so that paths compare equal to what realpath(3) gives.
  path_ = fs::canonical(pattern).string();
  fileManager_ = std::make_shared<platform::PosixFileManager>(path_);
  for (const char* dir : {"Documents", "Library", "Library/Caches", "tmp"}) {
    fs::create_directories(fs::path(path_) / dir);
  }
}

TempContainer::~TempContainer() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void TempContainer::writeFile(const std::string& relative, const std::string& content) const {
  fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string TempContainer::readFile(const std::string& relative) const {
  std::ifstream in(fs::path(path_) / relative, std::ios::binary);
  std::ostringstream out;
  // A missing file reads as empty text; use exists() to tell it from an empty one.
  out << in.rdbuf();
  return out.str();
}

void TempContainer::makeDirectory(const std::string& relative) const {
  fs::create_directories(fs::path(path_) / relative);
}

bool TempContainer::exists(const std::string& relative) const {
  std::error_code ec;
  // Looks at the link itself, so a dangling symbolic link still counts as existing.
  return fs::symlink_status(fs::path(path_) / relative, ec).type() != fs::file_type::not_found;
}

}  // namespace mev::testing
