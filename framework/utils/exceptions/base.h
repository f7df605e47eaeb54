// The common base of the module's two exception types: a formatted narrow
// message and a signed 32-bit code (a Windows error code, an HRESULT, a
// fixed code, or -1 when the thrower has none).
//
// Exceptions are thrown by value and caught by reference; copies own their
// own message. Safe to use from any thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>

namespace zel::exceptions {

// Passed to fatal's marker-only constructor.
struct marker_t {};
inline constexpr marker_t marker{};

namespace detail {

class base : public std::exception {
 public:
  const char* what() const noexcept override { return message_.c_str(); }
  int32_t code() const noexcept { return code_; }

 protected:
  explicit base(int32_t code) noexcept : code_(code) {}
  void set_message(std::string message) noexcept { message_ = std::move(message); }

  static std::string format(const char* format, va_list args);
  static std::string format(const wchar_t* format, va_list args);  // formatted wide, then UTF-8

 private:
  std::string message_;
  int32_t code_;
};

}  // namespace detail
}  // namespace zel::exceptions
