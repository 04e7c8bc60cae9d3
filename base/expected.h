// SPDX-License-Identifier: GPL-2.0-or-later
// A value or the reason there is none: the one shape of a refusal with a
// reason across the tree (std::expected's subset, while the tree is C++20).
//
//   Expected<Port> Open(const std::string& name);   // a port, or why not
//   Status Check(...);                              // nothing, or why not
//
//   if (auto port = Open(name)) Use(*port); else Show(port.error());
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zz {

// The reason of a refusal, on its way into an Expected.
struct Unexpected {
  std::string reason;
  explicit Unexpected(std::string why) : reason(std::move(why)) {}
};

template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  // From what converts to a T, as a T would be: a unique_ptr to a derived
  // class, a string literal.
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, Unexpected> && std::is_convertible_v<U &&, T>)
  Expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit by design
  Expected(Unexpected refusal) : v_(std::in_place_index<1>, std::move(refusal.reason)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& other) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(other));
  }

  // Why there is no value ("" when there is one).
  const std::string& error() const {
    static const std::string none;
    return has_value() ? none : std::get<1>(v_);
  }

 private:
  std::variant<T, std::string> v_;
};

// Nothing to give back but success, or the reason of a refusal.
template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Unexpected refusal) : ok_(false), reason_(std::move(refusal.reason)) {}  // NOLINT

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return reason_; }

 private:
  bool ok_ = true;
  std::string reason_;
};

using Status = Expected<void>;

}  // namespace zz
