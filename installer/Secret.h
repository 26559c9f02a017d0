#pragma once
// Text that must not outlive its use, such as a password: one buffer that is
// never copied or grown, and that is overwritten with zeros when the text is
// wiped, replaced or destroyed. Moving hands the buffer over. The buffer is
// the engine's TZASecretBuffer and every wipe is the engine's WipeSecret, so
// the installer and the engine clear secrets the same way.

#include <cstddef>
#include <string_view>
#include <utility>

#include "ZAUserInteractionSecret.h"

namespace installer {

template <typename Char>
class BasicSecretText {
 public:
  BasicSecretText() = default;
  // Room for `capacity` characters and the terminating zero; empty.
  explicit BasicSecretText(std::size_t capacity) : m_buffer(capacity + 1, Char()) {}
  static BasicSecretText From(std::basic_string_view<Char> text) {
    BasicSecretText secret(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) secret.m_buffer[i] = text[i];
    secret.m_length = text.size();
    return secret;
  }

  ~BasicSecretText() { Wipe(); }
  BasicSecretText(const BasicSecretText&) = delete;
  BasicSecretText& operator=(const BasicSecretText&) = delete;
  BasicSecretText(BasicSecretText&& other) noexcept
      : m_buffer(std::exchange(other.m_buffer, {})), m_length(std::exchange(other.m_length, 0)) {}
  BasicSecretText& operator=(BasicSecretText&& other) noexcept {
    if (this != &other) {
      Wipe();
      m_buffer = std::exchange(other.m_buffer, {});
      m_length = std::exchange(other.m_length, 0);
    }
    return *this;
  }

  // Overwrites every character of the buffer with zero; the text becomes
  // empty and the buffer stays allocated.
  void Wipe() noexcept {
    za::WipeString(m_buffer);
    m_length = 0;
  }

  // The buffer to write into (Capacity() characters and a terminating zero),
  // null when nothing was allocated. SetLength records how many were written.
  Char* Buffer() { return m_buffer.empty() ? nullptr : m_buffer.data(); }
  std::size_t Capacity() const { return m_buffer.empty() ? 0 : m_buffer.size() - 1; }
  void SetLength(std::size_t length) {
    m_length = length <= Capacity() ? length : Capacity();
    if (!m_buffer.empty()) m_buffer[m_length] = Char();
  }

  std::size_t Length() const { return m_length; }
  bool Empty() const { return m_length == 0; }
  // The text, zero-terminated; never null.
  const Char* CStr() const {
    static constexpr Char kEmpty[1] = {};
    return m_buffer.empty() ? kEmpty : m_buffer.data();
  }
  std::basic_string_view<Char> View() const { return {CStr(), m_length}; }

 private:
  // Its allocator wipes the block again when it is freed.
  za::TZASecretBuffer<Char> m_buffer;
  std::size_t m_length = 0;
};

using SecretText = BasicSecretText<char>;
using SecretWideText = BasicSecretText<char16_t>;

}  // namespace installer
