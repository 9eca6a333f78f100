/*
 * Hands the request for the foreground to the platform's DesktopActivation.
 */
#include "app/shell/BringAppToForeground.h"

#include "platform/desktop/DesktopActivation.h"

void BringAppToForeground()
{
    DesktopActivation::activateIgnoringOtherApps();
}
