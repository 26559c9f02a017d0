#pragma once
// Key derivation ahead of extraction for AES items. Every AES item derives
// its keys from the password and a salt of its own (PBKDF2, 1,000 rounds),
// which costs far more than unpacking a small item. While the run unpacks
// one item, threads of this class derive the keys of the next ones, so that
// an archive of many small encrypted files takes about the time of its key
// derivations spread over the processors, not their sum.
// Private to the engine; an extraction run keeps one in its workspace.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "ZAUserInteractionSecret.h"
#include "ZipArchiverAes.h"

namespace za {

class TAesKeysAhead {
 public:
  // workers threads derive what Request queues; 0 makes an object that
  // queues and derives nothing.
  explicit TAesKeysAhead(unsigned workers);
  // Stops the threads (a derivation under way ends first) and wipes every
  // password and key it holds.
  ~TAesKeysAhead();
  TAesKeysAhead(const TAesKeysAhead&) = delete;
  TAesKeysAhead& operator=(const TAesKeysAhead&) = delete;

  // The number of worker threads for this machine: one processor is the
  // extraction's own; none on a single processor.
  static unsigned WorkersForThisMachine();

  // How many items ahead of the current one a run should request: enough
  // for every worker and the extraction's thread, and one more each.
  std::size_t Depth() const { return 2 * (m_workers.size() + 1); }

  // Queues the derivation for password, strength and salt, unless the same
  // one is queued, under way or done already. Nothing when there are no
  // workers.
  void Request(std::span<const std::uint8_t> password, std::uint8_t strength, std::span<const std::uint8_t> salt);

  // The keys for password, strength and salt when they were requested:
  // taken from a finished derivation, derived on the calling thread while
  // still queued, waited for while a worker derives them (the calling
  // thread derives other queued keys meanwhile). Null when they
  // were never requested or the derivation failed (the caller derives them
  // itself and learns why). The request is gone afterwards.
  std::unique_ptr<TAesKeys> Take(std::span<const std::uint8_t> password, std::uint8_t strength,
                                 std::span<const std::uint8_t> salt);

  // The first entry index a run has not looked at yet; the run keeps it.
  std::int32_t NextIndex() const { return m_nextIndex; }
  void SetNextIndex(std::int32_t index) { m_nextIndex = index; }

 private:
  enum class TState { Queued, Deriving, Done };
  struct TJob {
    TZASecretBuffer<std::uint8_t> Password;
    std::uint8_t Strength = 0;
    std::vector<std::uint8_t> Salt;
    TState State = TState::Queued;
    std::unique_ptr<TAesKeys> Keys;  // null after a failed derivation

    bool Matches(std::span<const std::uint8_t> password, std::uint8_t strength,
                 std::span<const std::uint8_t> salt) const;
  };

  static std::unique_ptr<TAesKeys> Derive(const TJob& job);
  // Derives a queued job's keys with m_mutex released, then marks it done
  // and wakes the waiting threads; lock holds m_mutex before and after.
  void DeriveUnlocked(std::unique_lock<std::mutex>& lock, TJob& job);
  void Work(std::stop_token stop);
  // The oldest job no thread derives yet; null when there is none. Called
  // with m_mutex held.
  TJob* FirstQueued();
  std::deque<std::unique_ptr<TJob>>::iterator Find(std::span<const std::uint8_t> password, std::uint8_t strength,
                                                   std::span<const std::uint8_t> salt);

  std::mutex m_mutex;
  std::condition_variable_any m_changed;
  // Oldest first; workers take the oldest queued job.
  std::deque<std::unique_ptr<TJob>> m_jobs;
  std::int32_t m_nextIndex = 0;
  std::vector<std::jthread> m_workers;  // last: they stop before the rest goes
};

}  // namespace za
