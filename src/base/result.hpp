// A value or one error text: how every fallible function in ulmaro reports.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ulmaro {

struct Error {
  std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Anything T can be made from, so a Result<ordered_json> takes a json answer directly.
  template <class U>
  requires(!std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, Error> &&
           !std::is_same_v<std::decay_t<U>, Result> && std::is_constructible_v<T, U&&>) Result(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  // Likewise a whole result of a convertible kind (Result<json> as an answer).
  template <class U>
  requires(!std::is_same_v<U, T> && !std::is_void_v<U> && std::is_constructible_v<T, U&&>)
      Result(Result<U> other)
      : v_(other.ok() ? std::variant<T, std::string>(std::in_place_index<0>, T(std::move(other.value())))
                      : std::variant<T, std::string>(std::in_place_index<1>, other.error())) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e.text)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_; }

 private:
  std::string err_;
  bool failed_ = false;
};

}  // namespace ulmaro
