// Derives AES item keys on worker threads ahead of the items' extraction.

#include "ZipArchiverAesAhead.h"

#include <algorithm>
#include <string>

namespace za {

namespace {

// More workers than this derive keys for items so far ahead that a run
// seldom gains from them, and a run may be one of several at once.
constexpr unsigned kMaxWorkers = 3;

}  // namespace

bool TAesKeysAhead::TJob::Matches(std::span<const std::uint8_t> password, std::uint8_t strength,
                                  std::span<const std::uint8_t> salt) const {
  return Strength == strength && std::ranges::equal(Salt, salt) && std::ranges::equal(Password, password);
}

TAesKeysAhead::TAesKeysAhead(unsigned workers) {
  m_workers.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this](std::stop_token stop) { Work(stop); });
}

TAesKeysAhead::~TAesKeysAhead() {
  for (auto& worker : m_workers) worker.request_stop();
  m_changed.notify_all();
  m_workers.clear();  // joins
}

unsigned TAesKeysAhead::WorkersForThisMachine() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors <= 1 ? 0 : std::min(processors - 1, kMaxWorkers);
}

std::unique_ptr<TAesKeys> TAesKeysAhead::Derive(const TJob& job) {
  auto keys = std::make_unique<TAesKeys>();
  std::string reason;
  if (!DeriveAesKeys(job.Password, job.Strength, job.Salt, *keys, reason)) return nullptr;
  return keys;
}

void TAesKeysAhead::DeriveUnlocked(std::unique_lock<std::mutex>& lock, TJob& job) {
  job.State = TState::Deriving;
  lock.unlock();
  auto keys = Derive(job);
  lock.lock();
  job.Keys = std::move(keys);
  job.State = TState::Done;
  m_changed.notify_all();
}

std::deque<std::unique_ptr<TAesKeysAhead::TJob>>::iterator TAesKeysAhead::Find(std::span<const std::uint8_t> password,
                                                                               std::uint8_t strength,
                                                                               std::span<const std::uint8_t> salt) {
  return std::ranges::find_if(m_jobs, [&](const auto& job) { return job->Matches(password, strength, salt); });
}

TAesKeysAhead::TJob* TAesKeysAhead::FirstQueued() {
  const auto queued = std::ranges::find_if(m_jobs, [](const auto& job) { return job->State == TState::Queued; });
  return queued == m_jobs.end() ? nullptr : queued->get();
}

void TAesKeysAhead::Request(std::span<const std::uint8_t> password, std::uint8_t strength,
                            std::span<const std::uint8_t> salt) {
  if (m_workers.empty()) return;
  {
    const std::scoped_lock lock(m_mutex);
    if (Find(password, strength, salt) != m_jobs.end()) return;
    // Jobs nobody took (skipped items, a password that changed) go, oldest
    // first, so that a long run keeps only a few.
    for (auto it = m_jobs.begin(); m_jobs.size() >= 2 * Depth() && it != m_jobs.end();) {
      if ((*it)->State == TState::Deriving)
        ++it;
      else
        it = m_jobs.erase(it);
    }
    auto job = std::make_unique<TJob>();
    job->Password.assign(password.begin(), password.end());
    job->Strength = strength;
    job->Salt.assign(salt.begin(), salt.end());
    m_jobs.push_back(std::move(job));
  }
  m_changed.notify_one();
}

std::unique_ptr<TAesKeys> TAesKeysAhead::Take(std::span<const std::uint8_t> password, std::uint8_t strength,
                                              std::span<const std::uint8_t> salt) {
  std::unique_lock lock(m_mutex);
  auto found = Find(password, strength, salt);
  if (found == m_jobs.end()) return nullptr;
  TJob* const job = found->get();
  // While a worker derives the wanted keys, this thread derives the next
  // queued ones instead of waiting: the wanted job itself when no worker
  // got to it.
  while (job->State != TState::Done) {
    TJob* const next = job->State == TState::Queued ? job : FirstQueued();
    if (next == nullptr) {
      m_changed.wait(lock);
      continue;
    }
    DeriveUnlocked(lock, *next);
  }
  std::unique_ptr<TAesKeys> keys = std::move(job->Keys);
  // Jobs never move while they exist (the deque holds pointers), but the
  // iterator may be stale after the waits.
  m_jobs.erase(std::ranges::find_if(m_jobs, [job](const auto& held) { return held.get() == job; }));
  return keys;
}

void TAesKeysAhead::Work(std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (!m_changed.wait(lock, stop, [this] { return FirstQueued() != nullptr; })) return;
    DeriveUnlocked(lock, *FirstQueued());
  }
}

}  // namespace za
