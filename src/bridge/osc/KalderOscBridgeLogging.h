#pragma once

#include <QLoggingCategory>

// The "KalderOscBridge" category of the generic OSC bridge.
Q_DECLARE_LOGGING_CATEGORY(catOscBridge)
