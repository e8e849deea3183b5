#pragma once

#include "mev/platform/net/UploadBody.h"
#include "mev/platform/net/UploadSource.h"

namespace mev::platform::net {

/// An upload body of three pieces (`UploadBody`): head, the file's bytes read at offsets from its
/// descriptor, tail. The file must hold its announced length: it is checked where its part ends,
/// before any byte of the tail goes out.
class PartsUploadSource final : public UploadSource {
 public:
  explicit PartsUploadSource(UploadBody body) : body_(std::move(body)) {}

  Result<void> rewind() override;
  std::int64_t length() const override { return body_.length(); }
  Result<std::size_t> read(std::uint8_t* bytes, std::size_t size) override;

 private:
  // The file's part; `fileEnd` is where it ends in the body.
  Result<std::size_t> readFile(std::uint8_t* bytes, std::size_t room, std::int64_t fileEnd);
  Result<void> checkNothingFollows() const;

  UploadBody body_;
  std::int64_t offset_ = 0;
};

}  // namespace mev::platform::net
