#pragma once

// The display options a QLab bridge takes from the bridge views. Each is stored
// in the bridge and used from its next event on.
class IQlabBridgeOptions
{
public:
    // Which display of the unit a source feeds.
    enum DisplayField { CURRENT_DISPLAY = 0, SELECTED_DISPLAY = 1, DURATION_DISPLAY = 2 };
    // What feeds it.
    enum DisplaySource {
        SOURCE_NONE = 0,
        SOURCE_RUNNING_CUE = 1,
        SOURCE_SELECTED_CUE = 2,
        SOURCE_LAST_FIRED_CUE = 3,
        SOURCE_LONGEST_RUNNING_DURATION = 4,
        SOURCE_PLAYHEAD_DURATION = 5,
        SOURCE_LAST_FIRED_DURATION = 6,
    };

    virtual ~IQlabBridgeOptions() = default;
    virtual void setDisplaySource(DisplayField field, DisplaySource source) = 0;
    virtual void setUseHighestHierarchyForCurrent(bool use) = 0;
    virtual void setUseHighestHierarchyForNext(bool use) = 0;
    virtual void setHandleCueLists(bool handle) = 0;
    virtual void setKnobJumpsCueLists(bool jumps) = 0;
    virtual void setSendCueColor(bool send) = 0;
    virtual void setPrevCueListLanding(int landing) = 0;
    virtual void setTopLevelHierarchyMode(int mode) = 0;
};
