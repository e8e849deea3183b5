#include "mev/MEVFileTransferLib/Helpers/MEVFLTRFileHelper.h"

#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/platform/foundation/MimeTypes.h"

namespace mev {

namespace {

/// The replacement of "(?<!:)/{2,}(?!/)" by "/". std::regex has no look-behind, so the runs are
/// found by hand: a run of slashes is taken whole (the look-ahead); when a colon comes right before
/// it, a match can only start at its second slash (the look-behind), which keeps the first one.
std::string collapseSlashRuns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '/') {
      out += text[i++];
      continue;
    }
    std::size_t end = text.find_first_not_of('/', i);
    if (end == std::string::npos) end = text.size();
    std::size_t run = end - i;
    bool afterColon = i > 0 && text[i - 1] == ':';
    if (afterColon && run >= 3) {
      out += "//";
    } else if (!afterColon && run >= 2) {
      out += '/';
    } else {
      out.append(run, '/');
    }
    i = end;
  }
  return out;
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

platform::Result<void> MEVFLTRFileHelper::createParentDirectories(
    const platform::URL& fileURL) const {
  platform::URL parent = fileURL.deletingLastPathComponent();
  bool isDirectory = false;
  if (fileManager->fileExists(parent.path(), isDirectory) && isDirectory) return {};
  if (auto created = fileManager->createDirectory(parent, true); !created) {
    return platform::fail(MEVFLTRException::cannotCreateDirectory(parent.path(), created.error()));
  }
  return {};
}

std::optional<std::string> MEVFLTRFileHelper::mimeType(const platform::URL& fileURL) const {
  return platform::mimeTypeForExtension(fileURL.pathExtension());
}

platform::URL MEVFLTRFileHelper::removeDuplicateSlashes(const platform::URL& url) const {
  const std::string& original = url.absoluteString();
  std::string cleaned = collapseSlashRuns(original);
  if (original.find(":///") != std::string::npos) cleaned = replacingAll(cleaned, "://", ":///");
  return platform::URL::parse(cleaned).value_or(url);
}

}  // namespace mev
