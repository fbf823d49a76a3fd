// The one way native code reports failure: a function that can fail returns a Result<T>, which holds either
// its value or the error text of the first step that failed. The text is what a caller shows or passes on
// (the page's promise rejects with it, the service writes it into its error reply), so it is written for the
// reader of that message. Exceptions never carry ordinary failures; they are caught only at the command
// dispatcher's boundary and at the top of each thread.
//
//   vesko::Result<int> parse(std::string_view s) {
//     if (s.empty()) return vesko::fail("empty");
//     return 42;
//   }
//   auto r = parse(text);
//   if (!r) return vesko::fail("parse: " + r.error());
//   use(*r);
#pragma once
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vesko {

// An error text on its way into a Result of any value type.
struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, Error>, "a Result holds a value, not an Error");

 public:
  using value_type = T;

  template <typename U = T,
            typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                        !std::is_same_v<std::decay_t<U>, Error> &&
                                        !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error text; empty when the result holds a value.
  const std::string& error() const {
    static const std::string none;
    return ok() ? none : std::get<1>(v_).text;
  }
  // Passes this result's error on into a Result of another value type.
  Error error_value() const { return Error{error()}; }

 private:
  std::variant<T, Error> v_;
};

// A step that has no value: success, or an error text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_; }
  Error error_value() const { return Error{err_}; }

 private:
  std::string err_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok() { return Status{}; }

}  // namespace vesko
