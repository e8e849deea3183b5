#pragma once

#include <cstddef>

#include "mev/platform/net/UploadBody.h"
#include "mev/platform/net/UploadSource.h"

namespace mev::platform::net {

/// An upload body of pieces (`UploadBody`): each part's head and its file's bytes read at offsets
/// from its descriptor, then the tail. Each file must hold its announced length: it is checked
/// where its part ends, before any byte that follows it goes out.
class PartsUploadSource final : public UploadSource {
 public:
  explicit PartsUploadSource(UploadBody body) : body_(std::move(body)) {}

  Result<void> rewind() override;
  std::int64_t length() const override { return body_.length(); }
  Result<std::size_t> read(std::uint8_t* bytes, std::size_t size) override;

 private:
  // Copies the next bytes of `text` from `within_` on.
  std::size_t readText(const std::string& text, std::uint8_t* bytes, std::size_t room);
  Result<std::size_t> readFile(const UploadBody::Part& part, std::uint8_t* bytes, std::size_t room);
  Result<void> checkNothingFollows(const UploadBody::Part& part) const;

  UploadBody body_;
  // The part being sent (the tail once past the last) and the offset in it, head included.
  std::size_t part_ = 0;
  std::int64_t within_ = 0;
};

}  // namespace mev::platform::net
