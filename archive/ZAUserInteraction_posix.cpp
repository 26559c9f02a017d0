/*
 * Supplies the default user interaction: one shared TZANoInteraction, created on first use.
 */
#include "ZAUserInteraction.h"

namespace za {

TZAUserInteraction& PlatformUserInteraction() {
  static TZANoInteraction none;
  return none;
}

}  // namespace za
