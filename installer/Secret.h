#pragma once
// Text that must not outlive its use, such as a password: one buffer that is
// never copied or grown, and that is overwritten with zeros when the text is
// wiped, replaced or destroyed. Moving hands the buffer over.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace installer {

template <typename Char>
class BasicSecretText {
 public:
  BasicSecretText() = default;
  // Room for `capacity` characters and the terminating zero; empty.
  explicit BasicSecretText(std::size_t capacity)
      : m_buffer(std::make_unique<Char[]>(capacity + 1)), m_capacity(capacity) {}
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
      : m_buffer(std::move(other.m_buffer)),
        m_capacity(std::exchange(other.m_capacity, 0)),
        m_length(std::exchange(other.m_length, 0)) {}
  BasicSecretText& operator=(BasicSecretText&& other) noexcept {
    if (this != &other) {
      Wipe();
      m_buffer = std::move(other.m_buffer);
      m_capacity = std::exchange(other.m_capacity, 0);
      m_length = std::exchange(other.m_length, 0);
    }
    return *this;
  }

  // Overwrites every character of the buffer with zero; the text becomes
  // empty and the buffer stays allocated.
  void Wipe() noexcept {
    volatile Char* p = m_buffer.get();
    for (std::size_t i = 0; p != nullptr && i <= m_capacity; ++i) p[i] = Char();
    m_length = 0;
  }

  // The buffer to write into (Capacity() characters and a terminating zero),
  // null when the capacity is 0. SetLength records how many were written.
  Char* Buffer() { return m_buffer.get(); }
  std::size_t Capacity() const { return m_capacity; }
  void SetLength(std::size_t length) {
    m_length = length <= m_capacity ? length : m_capacity;
    if (m_buffer) m_buffer[m_length] = Char();
  }

  std::size_t Length() const { return m_length; }
  bool Empty() const { return m_length == 0; }
  // The text, zero-terminated; never null.
  const Char* CStr() const {
    static constexpr Char kEmpty[1] = {};
    return m_buffer ? m_buffer.get() : kEmpty;
  }
  std::basic_string_view<Char> View() const { return {CStr(), m_length}; }

 private:
  std::unique_ptr<Char[]> m_buffer;
  std::size_t m_capacity = 0;
  std::size_t m_length = 0;
};

using SecretText = BasicSecretText<char>;
using SecretWideText = BasicSecretText<char16_t>;

}  // namespace installer
