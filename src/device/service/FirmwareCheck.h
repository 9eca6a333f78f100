#pragma once

#include "device/service/ControllerFacts.h"
#include "registry/CompatibilityRegistry.h"

// Whether a verified unit runs older firmware than the newest one offered for this
// application version. Versions compare as version numbers ("1.2.0" < "1.10.0").
namespace FirmwareCheck {

bool isOutdated(const ControllerFacts& facts, const CompatibilityRegistry::DownloadableAssetInfo& newest);

} // namespace FirmwareCheck
