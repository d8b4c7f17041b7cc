#pragma once
// `vrell_index::AnyRef`: a type-erased reference to an object, what the `as_any` slots of the
// index interfaces answer so that a caller can test for a concrete type and cast to it. Only the
// exact type the reference was made with matches (as with typeid), not its bases.
//
// Lifetime: borrows the object; it must outlive the reference.
// Thread-safety: a plain value.

#include <typeinfo>

namespace vrell_index {

class AnyRef {
 public:
  template <typename T>
  explicit AnyRef(const T& object) : object_(&object), type_(&typeid(T)) {}

  const std::type_info& type() const { return *type_; }

  template <typename T>
  bool is() const {
    return *type_ == typeid(T);
  }

  /// The object as a T, or null when it was not made as one.
  template <typename T>
  const T* downcast() const {
    return is<T>() ? static_cast<const T*>(object_) : nullptr;
  }

 private:
  const void* object_;
  const std::type_info* type_;
};

}  // namespace vrell_index
