/*
 * Gives the activation call an empty body: no state, no effect.
 */
#include "platform/desktop/DesktopActivation.h"

namespace DesktopActivation {

void activateIgnoringOtherApps()
{
}

} // namespace DesktopActivation
