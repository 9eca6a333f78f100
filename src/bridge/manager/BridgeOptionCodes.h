#pragma once

#include "bridge/IProtoolsBridgeOptions.h"
#include "bridge/IQlabBridgeOptions.h"

#include <QString>

// The texts the bridge views store for the QLab displays and the Pro Tools
// marker order, and the codes the bridges take. Exact, case-sensitive; a text
// not listed gives the option's default code.
namespace BridgeOptionCodes {

IQlabBridgeOptions::DisplaySource currentFieldSource(const QString& text);
IQlabBridgeOptions::DisplaySource selectedFieldSource(const QString& text);
IQlabBridgeOptions::DisplaySource durationFieldSource(const QString& text);
IProtoolsBridgeOptions::MarkerSortMode markerSortMode(const QString& text);

} // namespace BridgeOptionCodes
