#include "tools/repeater/outbox.h"

#include <algorithm>
#include <iostream>

namespace vemra::repeater {

namespace {

constexpr std::size_t kOutputCap = 1 << 20; // per line; beyond it replies are dropped

} // namespace

bool Outbox::fits(std::string_view who, std::size_t bytes) {
    if (queued() + laterBytes + bytes <= kOutputCap)
        return true;
    if (!toldDropping) // once only: stderr may be a pipe that nobody reads either
        std::cerr << who << ": nobody is reading; replies that do not fit are dropped\n";
    toldDropping = true;
    return false;
}

void Outbox::enqueue(std::string_view who, std::string_view bytes) {
    if (fits(who, bytes.size()))
        out.append(bytes);
}

void Outbox::enqueueLater(std::string_view who, Clock::time_point due, std::string bytes) {
    if (!fits(who, bytes.size()))
        return;
    if (!later.empty()) // a reply never overtakes the one before it, whatever their jitter
        due = std::max(due, later.back().due);
    laterBytes += bytes.size();
    later.push_back({due, std::move(bytes)});
}

bool Outbox::releaseDue(Clock::time_point now, const Repeater& device) {
    bool any = false;
    while (!later.empty() && later.front().due <= now) {
        laterBytes -= later.front().bytes.size();
        if (!device.silent(later.front().due)) // a device gone silent sends nothing more
            out.append(later.front().bytes);   // counted against the cap already
        later.pop_front();
        any = true;
    }
    return any;
}

void Outbox::clear() {
    out.clear();
    later.clear();
    laterBytes = 0;
}

void Player::play(const std::string& name, Repeater& device, Outbox& box, std::string_view bytes,
                  Clock::time_point now, ComPortServer* telnet) const {
    auto encoded = [&](std::string plain, bool reply) {
        return telnet ? telnet->toClient(plain, reply) : std::move(plain);
    };
    Received got = device.receive(bytes, now);
    if (!got.echo.empty())
        box.enqueue(name, encoded(std::move(got.echo), false));
    for (Completed& line : got.lines) {
        if (line.command)
            log_.note(name, logText(line));
        if (line.reply.empty())
            continue; // muted or silent
        std::string reply = encoded(std::move(line.reply), line.command);
        const auto delay = delay_ + line.jitter.value_or(std::chrono::milliseconds(0));
        if (delay.count() == 0 && box.later.empty())
            box.enqueue(name, reply);
        else
            box.enqueueLater(name, now + delay, std::move(reply));
    }
}

} // namespace vemra::repeater
