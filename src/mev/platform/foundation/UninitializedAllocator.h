#pragma once

#include <memory>
#include <utility>

namespace mev::platform {

/// The standard allocator, except that a value constructed without arguments is left
/// uninitialised (default-initialised): sizing a vector of bytes that a read fills at once then
/// costs no pass of zeros over it.
///   std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> bytes(n);  // n unset bytes
///   bytes.resize(m, 0);                                                        // set ones: zeros
/// Thread rules: stateless.
template <class T>
class UninitializedAllocator : public std::allocator<T> {
 public:
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };

  UninitializedAllocator() noexcept = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* place) noexcept(noexcept(::new (static_cast<void*>(place)) U)) {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    std::allocator_traits<std::allocator<T>>::construct(static_cast<std::allocator<T>&>(*this),
                                                        place, std::forward<Args>(args)...);
  }
};

template <class T, class U>
bool operator==(const UninitializedAllocator<T>&, const UninitializedAllocator<U>&) noexcept {
  return true;
}

}  // namespace mev::platform
