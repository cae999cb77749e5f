#include "kelm-cli/internal/update/update.hpp"

namespace kelm::update {

// The registry look-up comes with the update notifier; until then nothing is newer.
std::shared_ptr<Slot> CheckAsync() { return std::make_shared<Slot>(); }

}  // namespace kelm::update
