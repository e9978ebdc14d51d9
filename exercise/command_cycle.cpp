/*
 * Runs the send cycle on shared namespace state that has no lock. Each CycleTick() ages the
 * countdowns, and once all are zero while running it draws a row, starts that row's pause and
 * sends its text.
 */
#include "exercise/command_cycle.h"

#include "serial/comm_port.h"

#include <algorithm>
#include <cstring>

namespace vemra {

std::uint8_t Running = 0;
std::array<std::uint16_t, kCommandCount> Countdown{};
std::uint32_t DrawSeed = 0;
std::array<std::uint8_t, 512> TxBuffer{};

std::uint16_t DrawIndex(std::uint16_t n) noexcept {
    DrawSeed = DrawSeed * 134775813u + 1u;
    // Scales the 32-bit seed to the range by taking the high half of a 64-bit product: a new seed
    // of 3000000000 with n = 4 gives 2.
    return static_cast<std::uint16_t>((static_cast<std::uint64_t>(DrawSeed) * n) >> 32);
}

void SendCommand(TApdComPort& port, std::string_view text) {
    // The caller's text is copied first, as a short string of at most 255 characters.
    std::array<char, 255> copy{};
    const std::size_t length = std::min(text.size(), copy.size());
    std::memcpy(copy.data(), text.data(), length);

    port.FlushOutBuffer();
    std::memcpy(TxBuffer.data(), copy.data(), length);
    TxBuffer[length] = kCommandEnd;
    port.PutBlock(TxBuffer.data(), static_cast<std::uint16_t>(length + 1));
}

void CycleTick(CycleControls& controls, TApdComPort& port, CycleObserver* observer) {
    if (observer)
        observer->ticked();
    for (const Command command : allCommands())
        controls.setPauseEnabled(command, controls.ticked(command));
    // Countdowns run down even while stopped, so a pause can elapse before sending resumes.
    for (std::uint16_t& count : Countdown) {
        if (count != 0)
            --count;
    }
    controls.showRunning(Running != 0);
    if (Running == 0)
        return;
    if (std::any_of(Countdown.begin(), Countdown.end(), [](std::uint16_t c) { return c != 0; }))
        return;

    const std::uint16_t r = DrawIndex(kCommandCount);
    const Command drawn = commandAt(r);
    // An unticked row sets no countdown, so the next tick draws again.
    if (!controls.ticked(drawn))
        return;
    const std::int32_t pause = controls.pause(drawn);
    // Set before the send, so a failed send still waits out its pause. A pause of 4 gives 40
    // ticks; 6554 gives 65540, which wraps to 4.
    Countdown[r] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(pause) * 10u);
    try {
        SendCommand(port, CommandTable[r].text);
    } catch (...) {
        if (observer)
            observer->commandFailed(drawn);
        throw;
    }
    if (observer)
        observer->commandSent(drawn);
}

void ToggleRunning() noexcept {
    Running = Running == 0 ? 1 : 0;
}

// DrawSeed is kept, so the draws continue their sequence.
void ResetCycle() noexcept {
    Running = 0;
    Countdown.fill(0);
}

} // namespace vemra
