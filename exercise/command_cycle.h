#pragma once
// The command cycle, without any widget: the tick rule, the draw and the transmission, shared
// by the window program and the headless runner.
//
// How it works
// - The cycle's state lives here at namespace level: Running, a Countdown per command, DrawSeed
//   and TxBuffer, all zero when the program starts.
// - CycleTick() is one 100 ms tick, in this order: the pause boxes follow their check boxes;
//   every countdown that is not zero runs down by one; while stopped the controls show so and
//   the tick ends; while sending, a tick with any countdown running ends there; otherwise it
//   draws a row of the command table (command_table.h) with DrawIndex(kCommandCount), and for a
//   ticked row reads its pause (the integer text rule; an invalid text throws EConvertError and
//   nothing is sent), sets the row's countdown to the low 16 bits of pause x 10 ticks and sends
//   the row's command.
// - SendCommand() empties the port's transmit queue and then writes the command and a carriage
//   return from TxBuffer in one block; the port opens on demand for either. Its failures pass
//   out unchanged (after the observer has been told).
// - What the cycle reads and shows goes through CycleControls: the window's check boxes, pause
//   boxes and start button, or a fixed schedule for a run without a window.

#include "exercise/command_table.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vemra {

class TApdComPort;

// The cycle's state (see above); a countdown per row of the command table.
extern std::uint8_t Running;
extern std::array<std::uint16_t, kCommandCount> Countdown;
extern std::uint32_t DrawSeed;
extern std::array<std::uint8_t, 512> TxBuffer;

// An index from 0 to n - 1 from the linear congruential generator; advances DrawSeed.
std::uint16_t DrawIndex(std::uint16_t n) noexcept;

// Empties the port's transmit queue and writes `text` and a carriage return in one block.
void SendCommand(TApdComPort& port, std::string_view text);

// What a tick reads from and shows on the cycle's controls.
class CycleControls {
public:
    // Whether the command is ticked (fully: a greyed box does not count).
    virtual bool ticked(Command command) const = 0;
    virtual void setPauseEnabled(Command command, bool enabled) = 0;
    // The command's pause in seconds by the integer text rule; throws EConvertError.
    virtual std::int32_t pause(Command command) const = 0;
    // Whether sending is on, shown after every tick.
    virtual void showRunning(bool running) = 0;

protected:
    ~CycleControls() = default;
};

// Told of every command the cycle hands to the port: sent when its block went out whole,
// failed when the send raised an error.
class CycleObserver {
public:
    // Every tick, before anything else of it.
    virtual void ticked() {}
    virtual void commandSent(Command command) = 0;
    virtual void commandFailed(Command command) = 0;

protected:
    ~CycleObserver() = default;
};

// One tick, as above. Throws what the pause conversion or the send throws.
void CycleTick(CycleControls& controls, TApdComPort& port, CycleObserver* observer = nullptr);

// Sending on when off, off when on; nothing else changes.
void ToggleRunning() noexcept;

// Sending off and every countdown at zero.
void ResetCycle() noexcept;

} // namespace vemra
