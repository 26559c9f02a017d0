#pragma once
// The file one item is extracted to. A new file is written where it belongs;
// a file that is already there is replaced only by a complete item: the item
// goes to a temporary file beside it, and Commit moves that over the old
// file in one step. Until Commit succeeds, the destructor removes what was
// written and any old file stays exactly as it was (content, times,
// attributes). Private to the engine.

#include <cstdint>
#include <memory>
#include <string>

#include "WideClasses.h"
#include "ZAComponent.h"

namespace za {

class TItemOutputFile {
 public:
  // Creates the file for `path`; replace: a file exists there and is to be
  // replaced. Raises the engine's "Cannot create file" error naming path,
  // with the system's reason, when no file can be created.
  TItemOutputFile(const std::u16string& path, bool replace, const TZAComponent* archiver);
  // Creates the file `path` where no file is there yet; where one is,
  // creates nothing and Created() says so. Any other failure raises as
  // above.
  struct TIfNew {};
  static constexpr TIfNew kIfNew{};
  TItemOutputFile(const std::u16string& path, TIfNew, const TZAComponent* archiver);
  ~TItemOutputFile();
  TItemOutputFile(const TItemOutputFile&) = delete;
  TItemOutputFile& operator=(const TItemOutputFile&) = delete;

  bool Created() const { return m_file != nullptr; }
  TWideFileStream& Stream() { return *m_file; }
  // The name the item is written under until Commit.
  const std::u16string& WrittenPath() const { return m_writtenPath; }

  // Closes the file and puts it in place. An old file loses its attributes
  // first (a read-only one would not be replaced) and gets them back when
  // the move fails, which raises the "Cannot create file" error naming the
  // path, with the system's reason (a file in use, a protected one).
  void Commit();
  // Closes the file and leaves it under WrittenPath for the caller, who
  // moves or deletes it.
  void Keep();

 private:
  // systemError: the Windows error number of the call that failed.
  [[noreturn]] void RaiseCannotCreate(std::uint32_t systemError) const;

  std::u16string m_path;
  std::u16string m_writtenPath;
  bool m_replace;
  const TZAComponent* m_archiver;
  std::unique_ptr<TWideFileStream> m_file;
  bool m_committed = false;
};

}  // namespace za
