#pragma once

#include <QLoggingCategory>

// The "OSC" category shared by the transport and its value conversions.
Q_DECLARE_LOGGING_CATEGORY(catOsc)
