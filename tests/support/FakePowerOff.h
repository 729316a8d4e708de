#pragma once

#include "platform/PowerOff.h"

#include <functional>

// Counts power-off requests instead of powering anything off.
class FakePowerOff : public PowerOff
{
public:
    void powerOff() override
    {
        ++calls;
        if (onPowerOff)
            onPowerOff();
    }

    int calls = 0;
    std::function<void()> onPowerOff; // runs at the moment of the request
};
