#pragma once

#include "bridge/logic_cubase/MarkerStore.h"

// Logic Pro's marker store, under "daw/logic/markers". Its timecode parameters
// stay at 48000 Hz, 30 fps and no offset.
class LogicManager : public MarkerStore
{
    Q_OBJECT
public:
    static constexpr const char* kSettingsKey = "daw/logic/markers";
    explicit LogicManager(QObject* parent = nullptr);
};
