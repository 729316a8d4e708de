#pragma once

// Powers the computer off at once, forcing running programs to close without
// asking them. Failures are ignored; the call returns at once.
class PowerOff
{
public:
    virtual ~PowerOff() = default;
    virtual void powerOff() = 0;
};

// systemd-logind's PowerOff over the system bus.
class LogindPowerOff : public PowerOff
{
public:
    void powerOff() override;
};
