// The module's two exception types, which a host catches (by reference) to
// read the message and code of a failed call:
//
//   zel::exceptions::error  a failure that the caller may expect and handle
//                           (a file that cannot be read, a response that
//                           cannot be parsed)
//   zel::exceptions::fatal  a broken precondition (a null argument, use of the
//                           module before initialisation or after its
//                           destruction)
//
// Both derive from std::exception: what() is a UTF-8 message, code() a
// signed 32-bit code (a Windows error code, an HRESULT, a fixed code, or -1
// when the thrower has none). Copies own their message. Safe from any
// thread. Only the library throws them: the constructors are its own.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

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

// A finished message that contains outside text (a path) is passed as the
// argument of "%s", never as the format.
class error : public detail::base {
 public:
  explicit error(int32_t code);                           // empty message
  explicit error(const char* format, ...);                // code -1
  error(int32_t code, const char* format, ...);
  explicit error(const wchar_t* format, ...);             // code -1, UTF-8 message
  error(int32_t code, const wchar_t* format, ...);
};

class fatal : public detail::base {
 public:
  // Access after destruction: code 0xC0000005, empty message.
  explicit fatal(marker_t);
  explicit fatal(const char* format, ...);                // code -1
  fatal(int32_t code, const char* format, ...);

  static constexpr int32_t kAccessViolation = static_cast<int32_t>(0xC0000005u);
};

}  // namespace zel::exceptions
