#include "platform/desktop/DesktopActivation.h"

#include <atomic>

namespace {
std::atomic_int s_activations { 0 };
} // namespace

namespace DesktopActivation {

void activateIgnoringOtherApps()
{
    ++s_activations;
}

int activationCount()
{
    return s_activations.load();
}

void resetActivationCount()
{
    s_activations = 0;
}

} // namespace DesktopActivation
