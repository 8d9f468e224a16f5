// Ownership of a C library's handle by std::unique_ptr with the library's own free function.
#pragma once

#include <memory>

namespace qerlin::platform {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <typename T, auto Free>
using Handle = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace qerlin::platform
