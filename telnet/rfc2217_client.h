#pragma once
// The client side of Telnet Com Port Control (RFC 2217), without any I/O: bytes from the
// server go in, data bytes and the port's state come out, and what the client says back waits
// in outgoing() for the driver to send. Plain C++, so the fuzz build exercises it whole.
//
// The protocol as spoken here
// - At creation the client offers WILL COM-PORT-OPTION, and BINARY and SUPPRESS-GO-AHEAD both
//   ways. It agrees to the server's BINARY and SUPPRESS-GO-AHEAD and refuses every other
//   option, each refusal sent once, so a server repeating a request gets no echo of it. A
//   server's DO COM-PORT-OPTION accepts the offer, DONT refuses it.
// - requestLine(): SET-BAUDRATE, SET-DATASIZE 8, SET-PARITY none, SET-STOPSIZE 1, SET-CONTROL
//   no flow control, SET-CONTROL DTR on and RTS on, SET-LINESTATE-MASK and SET-MODEMSTATE-MASK,
//   and last a speed query. A server answers in order, so once the query is answered every
//   earlier request that will be answered has been: the query marks where to stop waiting
//   for the modem lines, which many servers never confirm.
// - An answer that differs from the request (a speed the server set otherwise, a data size it
//   kept, a speed query that gives another speed than the one confirmed) is a refusal, told by
//   refusal(); no answer at all is for the driver's clock.
// - NOTIFY-LINESTATE counts the line's errors (overrun, parity, framing, break), and
//   NOTIFY-MODEMSTATE gives the modem inputs and counts their changes.
// - Data: 0xFF is doubled on sending (appendData) and undoubled on receiving.
// - Faults end the conversation: a subnegotiation without end, or more than kMaxNegotiations
//   option negotiations (a storm no server needs).

#include "base/line_state.h"
#include "telnet/telnet_decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vemra::telnet {

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// The client's commands; the server answers with the same command plus kServerAnswer.
enum class ComPortCommand : std::uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr std::uint8_t kServerAnswer = 100;

// Values of SET-PARITY, SET-CONTROL and PURGE-DATA used here.
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kStopBitsOne = 1;
inline constexpr std::uint8_t kControlNoFlow = 1;
inline constexpr std::uint8_t kControlDtrOn = 8;
inline constexpr std::uint8_t kControlRtsOn = 11;
inline constexpr std::uint8_t kPurgeTransmit = 2;

// Bits of NOTIFY-LINESTATE and NOTIFY-MODEMSTATE.
inline constexpr std::uint8_t kLineOverrun = 0x02;
inline constexpr std::uint8_t kLineParity = 0x04;
inline constexpr std::uint8_t kLineFraming = 0x08;
inline constexpr std::uint8_t kLineBreak = 0x10;
inline constexpr std::uint8_t kModemCtsDelta = 0x01;
inline constexpr std::uint8_t kModemDsrDelta = 0x02;
inline constexpr std::uint8_t kModemRiTrailingEdge = 0x04;
inline constexpr std::uint8_t kModemDcdDelta = 0x08;
inline constexpr std::uint8_t kModemCts = 0x10;
inline constexpr std::uint8_t kModemDsr = 0x20;
inline constexpr std::uint8_t kModemRi = 0x40;
inline constexpr std::uint8_t kModemDcd = 0x80;

class Rfc2217Client {
public:
    static constexpr unsigned kMaxNegotiations = 1000;

    Rfc2217Client();

    // Decodes `bytes` from the server in place: the data bytes among them are moved to the
    // front, and their count returned. Answers wait in outgoing(). After a fault, nothing.
    std::size_t received(std::span<std::uint8_t> bytes);

    // What the client has to send; the driver takes it (and clears it) as it sends.
    std::vector<std::uint8_t>& outgoing() noexcept { return outgoing_; }
    // `data` as it goes on the wire: each 0xFF doubled.
    static void appendData(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& wire);

    enum class Offer { Pending, Accepted, Refused };
    Offer comPortOption() const noexcept { return comPort_; }
    // What went wrong in the server's stream, for people; empty while nothing did.
    const std::string& fault() const noexcept { return fault_; }

    // The whole line at `baud` 8N1 without flow control, the modem lines, the notifications.
    void requestLine(std::uint32_t baud);
    // Only another speed, on a port whose line is set.
    void requestSpeed(std::uint32_t baud);
    // Every answer the last request waits for has come (the modem lines' excepted).
    bool answered() const noexcept { return std::ranges::none_of(requests_, &Request::required); }
    // How an answer differed from the request, for people ("the speed 300 was set as 9600");
    // empty when none did.
    const std::string& refusal() const noexcept { return refusal_; }
    // Whether the server confirmed DTR on and RTS on, once answered().
    bool modemLinesConfirmed() const noexcept { return modemLineAnswers_ == 2; }
    // The speed the server last said it runs at; 0 before it said any.
    std::uint32_t speed() const noexcept { return speed_; }

    void purgeTransmit();

    // What the server's notifications said, counted since creation.
    const LineCounts& lineCounts() const noexcept { return counts_; }
    // The modem inputs as last notified; nothing before the first notification.
    std::optional<ModemInputs> modemInputs() const noexcept;

private:
    struct Request {
        ComPortCommand command;
        std::uint32_t value;
        bool required; // false: the modem lines, confirmed or not
        bool isQuery;  // the speed query that closes a request
    };

    void negotiated(Verb verb, std::uint8_t option);
    void subnegotiated(std::span<const std::uint8_t> bytes);
    void answer(ComPortCommand command, std::uint32_t value);
    void notified(ComPortCommand command, std::uint8_t value);
    void send(std::uint8_t verb, std::uint8_t option);
    void sendCommand(ComPortCommand command, std::uint32_t value, std::size_t width);
    void await(ComPortCommand command, std::uint32_t value, std::size_t width, bool required,
               bool isQuery = false);
    void failWith(std::string text);

    Decoder decoder_;
    std::vector<std::uint8_t> outgoing_;
    Offer comPort_ = Offer::Pending;
    std::string fault_;
    unsigned negotiations_ = 0;
    // Options each side has been asked about or answered, so each is answered at most once.
    std::array<bool, 256> ourAnswered_{};
    std::array<bool, 256> theirAnswered_{};

    std::vector<Request> requests_; // in the order sent, each until answered
    std::string refusal_;
    unsigned modemLineAnswers_ = 0; // DTR on and RTS on, each answered as asked
    std::uint32_t speed_ = 0;
    std::uint32_t requestedSpeed_ = 0; // by requestLine(), which the speed query must give

    LineCounts counts_;
    std::optional<std::uint8_t> modemState_;
};

} // namespace vemra::telnet
