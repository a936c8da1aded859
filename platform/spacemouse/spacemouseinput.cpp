/*
 * Defines the virtual destructor through which a SpaceMouseBackend pointer destroys its backend.
 */
#include "platform/spacemouse/spacemouseinput.h"

namespace TolvPlatform {

SpaceMouseBackend::~SpaceMouseBackend() = default;

}  // namespace TolvPlatform
