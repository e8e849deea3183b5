#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace mev::platform {

/// A point in time, seconds since 1970-01-01 00:00 UTC with fraction.
struct Date {
  double secondsSince1970 = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

/// Keys of an item's attribute map.
enum class FileAttributeKey { creationDate, modificationDate, size, type };

/// An attribute value: a date, a number or a text.
using FileAttributeValue = std::variant<Date, std::int64_t, std::string>;

/// The attributes of an item, as the file manager reports them: a map from key to value, held
/// in place in key order (at most one value per key, no node per value, as a listing makes one
/// per entry). The creation date is present only where the file system keeps a birth time
/// (statx).
///   attributes[FileAttributeKey::size] = std::int64_t{5};
///   attributes.find(FileAttributeKey::size)->second => 5;  attributes.contains(type) => false
class FileAttributes {
 public:
  using key_type = FileAttributeKey;
  using mapped_type = FileAttributeValue;
  using value_type = std::pair<FileAttributeKey, FileAttributeValue>;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using size_type = std::size_t;

  FileAttributes() = default;
  /// As a map is made from a list: of values under the same key, the first is kept.
  FileAttributes(std::initializer_list<value_type> values) {
    for (const value_type& value : values) {
      if (!contains(value.first)) (*this)[value.first] = value.second;
    }
  }

  iterator begin() { return slots_.data(); }
  iterator end() { return slots_.data() + size_; }
  const_iterator begin() const { return slots_.data(); }
  const_iterator end() const { return slots_.data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator find(FileAttributeKey key) { return found(begin(), end(), key); }
  const_iterator find(FileAttributeKey key) const { return found(begin(), end(), key); }
  bool contains(FileAttributeKey key) const { return find(key) != end(); }
  std::size_t count(FileAttributeKey key) const { return contains(key) ? 1 : 0; }
  /// The value under `key`; throws std::out_of_range when there is none, as a map does.
  const FileAttributeValue& at(FileAttributeKey key) const {
    const_iterator found = find(key);
    if (found == end()) throw std::out_of_range("FileAttributes::at");
    return found->second;
  }
  /// The value under `key`, inserted (a default value) when there is none.
  FileAttributeValue& operator[](FileAttributeKey key) {
    iterator at = lowerBound(begin(), end(), key);
    if (at != end() && at->first == key) return at->second;
    std::move_backward(at, end(), end() + 1);
    ++size_;
    *at = value_type(key, FileAttributeValue());
    return at->second;
  }
  /// Removes the value under `key`; the number removed (0 or 1).
  std::size_t erase(FileAttributeKey key) {
    iterator found = find(key);
    if (found == end()) return 0;
    std::move(found + 1, end(), found);
    --size_;
    slots_[size_] = value_type();
    return 1;
  }

  friend bool operator==(const FileAttributes& a, const FileAttributes& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // One slot per case of FileAttributeKey, `type` being the last.
  static constexpr std::size_t keyCount = static_cast<std::size_t>(FileAttributeKey::type) + 1;

  template <class Iterator>
  static Iterator lowerBound(Iterator first, Iterator last, FileAttributeKey key) {
    return std::lower_bound(first, last, key, [](const value_type& value, FileAttributeKey k) {
      return value.first < k;
    });
  }
  template <class Iterator>
  static Iterator found(Iterator first, Iterator last, FileAttributeKey key) {
    Iterator at = lowerBound(first, last, key);
    return at != last && at->first == key ? at : last;
  }

  std::array<value_type, keyCount> slots_{};
  std::size_t size_ = 0;
};

/// Values under `FileAttributeKey::type`.
inline constexpr std::string_view fileTypeDirectory = "NSFileTypeDirectory";
inline constexpr std::string_view fileTypeRegular = "NSFileTypeRegular";
inline constexpr std::string_view fileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr std::string_view fileTypeUnknown = "NSFileTypeUnknown";

}  // namespace mev::platform
