#include "mainprocess.h"

namespace installer {
std::atomic<std::int32_t> ArchiveErrorCode{0};
}  // namespace installer
