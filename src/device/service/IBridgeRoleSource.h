#pragma once

// What device management reads of the DAW bridge to choose a new unit's host role.
class IBridgeRoleSource
{
public:
    // The bridge's DAW types that carry a master option of their own.
    static constexpr int DAW_QLAB = 1;
    static constexpr int DAW_PROTOOLS = 2;
    static constexpr int DAW_LOGIC = 3;

    virtual ~IBridgeRoleSource() = default;

    // The bridge module is initialised and has its DAW bridge controller.
    virtual bool isAvailable() const = 0;
    virtual int currentDawType() const = 0;
    virtual bool qlabIsMaster() const = 0;
    virtual bool protoolsIsMaster() const = 0;
    virtual bool logicIsMaster() const = 0;
};
