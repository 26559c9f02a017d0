#pragma once
// The base of the engine's components: a name, a tag and an owner.

#include <cstdint>
#include <string>

namespace za {

class TZAComponent {
 public:
  explicit TZAComponent(TZAComponent* owner = nullptr) : m_owner(owner) {}
  virtual ~TZAComponent() = default;
  TZAComponent(const TZAComponent&) = delete;
  TZAComponent& operator=(const TZAComponent&) = delete;

  // A non-empty name prefixes the engine's error messages.
  std::u16string Name;
  std::intptr_t Tag = 0;
  TZAComponent* Owner() const { return m_owner; }

 private:
  TZAComponent* m_owner;
};

}  // namespace za
