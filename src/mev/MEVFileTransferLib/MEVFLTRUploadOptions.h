#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mev/MEVFileTransferLib/MEVFLTRUploadPart.h"

namespace mev {

/// How an upload is framed. Every field but `files` is set by the constructor; each may be
/// changed afterwards.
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
  /// The files of a multipart body of several, one part each in this order, after the form
  /// fields; the file URL given to the upload is then not read. Empty: the one file as ever.
  /// With files the body is always multipart (`chunkedMode`, `mimeType` and `fileKey` are not
  /// read), whatever the method or the caller's Content-Type.
  std::vector<MEVFLTRUploadPart> files;
};

}  // namespace mev
