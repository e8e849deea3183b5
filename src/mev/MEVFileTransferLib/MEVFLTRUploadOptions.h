#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mev {

/// How an upload is framed. Every field is set by the constructor and may be changed afterwards.
struct MEVFLTRUploadOptions {
  /// Extra form fields of a multipart body: name => values. A name with several values gives one
  /// field per value, in list order; names come in key order. This is the shape of
  /// `MEVFLTRHttpOptions::Params`, so request parameters can be passed on as they are.
  ///   {"note": {"7"}}           => one field note=7
  ///   {"tag": {"a", "b"}}       => two fields tag=a, tag=b
  using FormParams = std::map<std::string, std::vector<std::string>>;

  MEVFLTRUploadOptions(bool chunkedMode, std::optional<std::string> mimeType, std::string fileKey,
                       std::optional<FormParams> formParams = std::nullopt)
      : chunkedMode(chunkedMode),
        mimeType(std::move(mimeType)),
        fileKey(std::move(fileKey)),
        formParams(std::move(formParams)) {}
  MEVFLTRUploadOptions(bool chunkedMode, std::string fileKey)
      : MEVFLTRUploadOptions(chunkedMode, std::nullopt, std::move(fileKey)) {}

  /// Stream the file as the body instead of sending a prepared body.
  bool chunkedMode;
  /// MIME type of the file; when absent it is derived from the file name's extension.
  std::optional<std::string> mimeType;
  /// Form field name of the file part of a multipart body.
  std::string fileKey;
  /// Form fields placed before the file part of a multipart body.
  std::optional<FormParams> formParams;
};

}  // namespace mev
