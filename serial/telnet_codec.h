#pragma once

// The client's side of a Telnet connection (RFC 854, 855) that carries a serial line with
// RFC 2217's COM-PORT-OPTION, as serial servers at a board's site offer it (ser2net, serial
// bridges). Plain C++ over bytes, no Qt, so that it can be fuzzed on its own.
//
// Bytes from the server go through receive(), which returns what the board sent: Telnet
// commands, option negotiation and the server's notifications (line state, modem state) never
// reach it. What the codec must answer or ask collects in takeOutgoing(). Bytes for the board
// go through encode(), which doubles 0xFF (IAC).
//
// The line the board needs is asked for as soon as the server accepts the option: 9600 baud,
// 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS raised. A server may refuse
// the option or leave a setting unconfirmed; the data flows all the same, and notes() says so.
//
// Everything kept is bounded: a subnegotiation longer than kMaxSubnegotiation is dropped whole,
// answers stop after kMaxAnswers, notes after kMaxNotes. A sequence cut anywhere is taken up
// where it stopped by the next receive(), and no byte sequence makes it fail.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telnet {

inline constexpr std::uint8_t SE = 240, NOP = 241, SB = 250, WILL = 251, WONT = 252, DO = 253,
                              DONT = 254, IAC = 255;
inline constexpr std::uint8_t BINARY = 0, SGA = 3, COM_PORT_OPTION = 44;

// The COM-PORT-OPTION commands the client sends, client to server; the server answers with the
// same plus 100. Its other commands (notifications, masks, purges) are taken and dropped.
enum ComPortCommand : std::uint8_t {
    SIGNATURE = 0,
    SET_BAUDRATE = 1,
    SET_DATASIZE = 2,
    SET_PARITY = 3,
    SET_STOPSIZE = 4,
    SET_CONTROL = 5,
};
inline constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values used here.
inline constexpr std::uint8_t CONTROL_NO_FLOW = 1, CONTROL_DTR_ON = 8, CONTROL_DTR_OFF = 9,
                              CONTROL_RTS_ON = 11, CONTROL_RTS_OFF = 12;

class Rfc2217Client {
public:
    // The line settings the client asks for, each confirmed or not by the server.
    enum Setting { Baud, DataSize, Parity, StopSize, FlowControl, Dtr, Rts, kSettingCount };

    static constexpr std::size_t kMaxSubnegotiation = 64;
    static constexpr std::size_t kMaxAnswers = 256;
    static constexpr std::size_t kMaxNotes = 16;

    // The option requests a client sends on connecting: WILL and DO COM-PORT-OPTION, and binary
    // transmission both ways (without it a lone CR would have to travel as CR NUL).
    Rfc2217Client();

    // The board's bytes among what the server sent, appended to `data`.
    void receive(std::string_view bytes, std::string &data);
    // Negotiation answers and line settings to send, in order; taken once.
    std::string takeOutgoing();
    // The board's bytes as they go on the connection.
    std::string encode(std::string_view data) const;
    // Asks the server to raise or lower DTR, once it has accepted the option (false before:
    // nothing is asked). Goes out with takeOutgoing().
    bool setDtr(bool on);
    // Which modem lines the line settings raise (both, unless the operator's bridge wires one
    // to the board's reset or programming pin); before the option is accepted.
    void setModemLines(bool dtrHigh, bool rtsHigh)
    {
        m_dtrHigh = dtrHigh;
        m_rtsHigh = rtsHigh;
    }
    bool dtrHigh() const { return m_dtrHigh; }
    // A setting as asked for, for the user: "DTR ligado" or "DTR desligado", say.
    const char *askedName(Setting setting) const;

    // The server took the option on either side (DO to our WILL, or WILL to our DO).
    bool optionAccepted() const
    {
        return m_localOn[COM_PORT_OPTION] || m_remoteOn[COM_PORT_OPTION];
    }
    bool optionRefused() const { return m_comPortRefused; }
    bool confirmed(Setting setting) const { return m_confirmed[setting]; }
    // Settings asked for and not (yet) confirmed; empty before the option was accepted.
    std::vector<Setting> unconfirmed() const;
    static const char *settingName(Setting setting);
    // What the server did that the user may want to know (--verbose), in Portuguese, in order.
    std::vector<std::string> takeNotes();

private:
    enum class State { Data, Iac, Option, Sub, SubIac };

    void option(std::uint8_t verb, std::uint8_t code);
    void subnegotiation();
    void answer(std::uint8_t verb, std::uint8_t code);
    void sendSettings();
    void note(std::string text);

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    bool m_afterCr = false;  // a CR NUL pair of a non-binary server is one CR
    std::string m_sub;
    bool m_subTooLong = false;
    std::string m_out;
    std::size_t m_answers = 0;
    std::vector<std::string> m_notes;
    std::size_t m_notesGiven = 0;

    std::array<bool, 256> m_localOn{};      // we do the option
    std::array<bool, 256> m_localAsked{};   // we offered it (WILL) and wait for the answer
    std::array<bool, 256> m_remoteOn{};     // the server does it
    std::array<bool, 256> m_remoteAsked{};  // we asked for it (DO) and wait for the answer
    bool m_comPortRefused = false;
    bool m_settingsSent = false;
    bool m_dtrHigh = true;
    bool m_rtsHigh = true;
    std::array<bool, kSettingCount> m_confirmed{};
};

}  // namespace telnet
