#include "serial/telnet_codec.h"

#include <algorithm>

namespace telnet {

namespace {

constexpr std::uint32_t kBaud = 9600;
constexpr std::uint8_t kDataBits = 8;
constexpr std::uint8_t kParityNone = 1;
constexpr std::uint8_t kStopBitsOne = 1;

// The options this client takes on, on its own side (WILL) and on the server's (DO).
bool weDo(std::uint8_t code)
{
    return code == BINARY || code == COM_PORT_OPTION || code == SGA;
}
bool theyMayDo(std::uint8_t code)
{
    return code == BINARY || code == SGA || code == COM_PORT_OPTION;
}

void putCommand(std::string &out, std::uint8_t verb, std::uint8_t code)
{
    out += char(IAC);
    out += char(verb);
    out += char(code);
}

// One COM-PORT-OPTION subnegotiation, its value's IAC bytes doubled.
void putSub(std::string &out, std::uint8_t command, std::string_view value)
{
    // Without the doubling, a 0xFF in the value would be read as the start of a command and could
    // end the subnegotiation early. The command byte is not doubled, so it must not be 255.
    out += char(IAC);
    out += char(SB);
    out += char(COM_PORT_OPTION);
    out += char(command);
    for (const char c : value) {
        out += c;
        if (std::uint8_t(c) == IAC)
            out += c;
    }
    out += char(IAC);
    out += char(SE);
}

std::string oneByte(std::uint8_t value)
{
    return std::string(1, char(value));
}

}  // namespace

Rfc2217Client::Rfc2217Client()
{
    // The COM-PORT option both ways, as RFC 2217 allows: WILL, which the RFC's servers answer
    // with DO, and DO, which servers written against other clients wait for.
    putCommand(m_out, WILL, COM_PORT_OPTION);
    m_localAsked[COM_PORT_OPTION] = true;
    putCommand(m_out, DO, COM_PORT_OPTION);
    m_remoteAsked[COM_PORT_OPTION] = true;
    putCommand(m_out, WILL, BINARY);
    m_localAsked[BINARY] = true;
    putCommand(m_out, DO, BINARY);
    m_remoteAsked[BINARY] = true;
}

void Rfc2217Client::receive(std::string_view bytes, std::string &data)
{
    for (const char c : bytes) {
        const auto byte = std::uint8_t(c);
        switch (m_state) {
        case State::Data:
            if (byte == IAC) {
                m_state = State::Iac;
                break;
            }
            // RFC 854: outside binary mode a bare CR travels as CR NUL.
            if (byte == 0 && m_afterCr && !m_remoteOn[BINARY]) {
                // Clearing the flag drops one NUL only: CR NUL NUL yields CR NUL. The flag
                // outlives the call, so a CR that ends one read still swallows a NUL that begins
                // the next.
                m_afterCr = false;
                break;
            }
            m_afterCr = byte == '\r';
            data += c;
            break;
        case State::Iac:
            if (byte == IAC) {  // a doubled IAC is one 0xFF of the board's
                m_afterCr = false;
                data += c;
                m_state = State::Data;
            } else if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
                m_verb = byte;
                m_state = State::Option;
            } else if (byte == SB) {
                m_sub.clear();
                m_subTooLong = false;
                m_state = State::Sub;
            } else {
                // Two-byte commands (NOP, GA, AYT, BRK, a stray SE...) carry nothing for the
                // board; they are passed over.
                m_state = State::Data;
            }
            break;
        case State::Option:
            option(m_verb, byte);
            m_state = State::Data;
            break;
        case State::Sub:
            if (byte == IAC) {
                m_state = State::SubIac;
                break;
            }
            // The limit counts the option and command bytes and takes a doubled IAC as one, which
            // leaves 62 bytes for a value. Past it the bytes are still consumed up to IAC SE;
            // otherwise the rest would pass for board data.
            if (m_sub.size() < kMaxSubnegotiation)
                m_sub += c;
            else
                m_subTooLong = true;
            break;
        case State::SubIac:
            if (byte == IAC) {
                if (m_sub.size() < kMaxSubnegotiation)
                    m_sub += c;
                else
                    m_subTooLong = true;
                m_state = State::Sub;
            } else if (byte == SE) {
                if (!m_subTooLong)
                    subnegotiation();
                m_state = State::Data;
            } else {
                // RFC 855 leaves a command inside a subnegotiation undefined: the
                // subnegotiation is dropped and the command taken as such.
                m_state = State::Iac;
                // This goes one level deep at most: the byte is neither IAC nor SE here, so the
                // inner call leaves the Iac state for Option, Sub or Data, and the loop goes on
                // from there.
                receive(std::string_view(&c, 1), data);
            }
            break;
        }
    }
}

// The count also covers signature replies, but not the constructor's requests or the line
// settings. Once it is used up, option() still updates its flags and only the reply is left out.
void Rfc2217Client::answer(std::uint8_t verb, std::uint8_t code)
{
    // A server that keeps asking is answered only so often: nothing it sends makes the client
    // write without end.
    if (m_answers >= kMaxAnswers)
        return;
    ++m_answers;
    putCommand(m_out, verb, code);
}

void Rfc2217Client::option(std::uint8_t verb, std::uint8_t code)
{
    // Each side answers a request only when it changes what is in force, so that no two
    // parties can loop (RFC 854).
    switch (verb) {
    case DO:
        if (!weDo(code)) {
            answer(WONT, code);
        } else if (!m_localOn[code]) {
            m_localOn[code] = true;
            if (!m_localAsked[code])
                answer(WILL, code);
            m_localAsked[code] = false;
            if (code == COM_PORT_OPTION)
                sendSettings();
        }
        break;
    case DONT:
        if (m_localOn[code]) {
            m_localOn[code] = false;
            answer(WONT, code);
        } else if (m_localAsked[code]) {
            m_localAsked[code] = false;
        }
        // Refused only if the server has not taken it up from its own side either.
        if (code == COM_PORT_OPTION && !m_comPortRefused && !m_remoteOn[code]) {
            m_comPortRefused = true;
            note("o servidor recusou a opção COM-PORT (RFC 2217): a linha fica como o servidor "
                 "a configurou");
        }
        break;
    case WILL:
        if (!theyMayDo(code)) {
            answer(DONT, code);
        } else if (!m_remoteOn[code]) {
            m_remoteOn[code] = true;
            if (!m_remoteAsked[code])
                answer(DO, code);
            m_remoteAsked[code] = false;
            if (code == COM_PORT_OPTION) {
                m_comPortRefused = false;
                sendSettings();
            }
        }
        break;
    case WONT:
        if (m_remoteOn[code]) {
            m_remoteOn[code] = false;
            answer(DONT, code);
        } else {
            m_remoteAsked[code] = false;
        }
        break;
    default:
        break;
    }
}

bool Rfc2217Client::setDtr(bool on)
{
    if (!optionAccepted())
        return false;
    putSub(m_out, SET_CONTROL, oneByte(on ? CONTROL_DTR_ON : CONTROL_DTR_OFF));
    return true;
}

void Rfc2217Client::sendSettings()
{
    if (m_settingsSent)
        return;
    m_settingsSent = true;
    const std::string baud{char(kBaud >> 24), char((kBaud >> 16) & 0xFF), char((kBaud >> 8) & 0xFF),
                           char(kBaud & 0xFF)};
    putSub(m_out, SET_BAUDRATE, baud);
    putSub(m_out, SET_DATASIZE, oneByte(kDataBits));
    putSub(m_out, SET_PARITY, oneByte(kParityNone));
    putSub(m_out, SET_STOPSIZE, oneByte(kStopBitsOne));
    putSub(m_out, SET_CONTROL, oneByte(CONTROL_NO_FLOW));
    putSub(m_out, SET_CONTROL, oneByte(m_dtrHigh ? CONTROL_DTR_ON : CONTROL_DTR_OFF));
    putSub(m_out, SET_CONTROL, oneByte(m_rtsHigh ? CONTROL_RTS_ON : CONTROL_RTS_OFF));
}

void Rfc2217Client::subnegotiation()
{
    if (m_sub.size() < 2 || std::uint8_t(m_sub[0]) != COM_PORT_OPTION)
        return;  // another option's subnegotiation: none is in force here
    const auto command = std::uint8_t(m_sub[1]);
    const std::string_view value = std::string_view(m_sub).substr(2);
    const auto first = value.empty() ? 0 : std::uint8_t(value[0]);
    switch (command) {
    case kServerOffset + SIGNATURE:  // empty: the server asks who we are
        if (value.empty() && m_answers < kMaxAnswers) {
            ++m_answers;
            putSub(m_out, SIGNATURE, "TARVEK Programmer");
        }
        return;
    case kServerOffset + SET_BAUDRATE:
        if (value.size() == 4) {
            const std::uint32_t baud = std::uint32_t(std::uint8_t(value[0])) << 24
                | std::uint32_t(std::uint8_t(value[1])) << 16
                | std::uint32_t(std::uint8_t(value[2])) << 8 | std::uint8_t(value[3]);
            m_confirmed[Baud] = baud == kBaud;
            if (baud != kBaud)
                note("o servidor pôs a velocidade em " + std::to_string(baud) + " baud, não 9600");
        }
        return;
    case kServerOffset + SET_DATASIZE:
        m_confirmed[DataSize] = first == kDataBits;
        return;
    case kServerOffset + SET_PARITY:
        m_confirmed[Parity] = first == kParityNone;
        return;
    case kServerOffset + SET_STOPSIZE:
        m_confirmed[StopSize] = first == kStopBitsOne;
        return;
    case kServerOffset + SET_CONTROL:
        if (first == CONTROL_NO_FLOW)
            m_confirmed[FlowControl] = true;
        else if (first == (m_dtrHigh ? CONTROL_DTR_ON : CONTROL_DTR_OFF))
            m_confirmed[Dtr] = true;
        else if (first == (m_rtsHigh ? CONTROL_RTS_ON : CONTROL_RTS_OFF))
            m_confirmed[Rts] = true;
        return;
    default:
        // Line and modem state, flow suspend and resume, purges, signatures: news about the
        // server's side that changes nothing here.
        return;
    }
}

std::string Rfc2217Client::takeOutgoing()
{
    std::string out;
    out.swap(m_out);
    return out;
}

// Outside binary mode CR LF stays as it is, while any other CR gets a NUL. No state is kept
// between calls, so a CR that ends `data` gets its NUL even if the next call begins with LF.
std::string Rfc2217Client::encode(std::string_view data) const
{
    std::string out;
    out.reserve(data.size() + 8);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        out += c;
        if (std::uint8_t(c) == IAC)
            out += c;
        else if (c == '\r' && !m_localOn[BINARY] && (i + 1 == data.size() || data[i + 1] != '\n'))
            out += '\0';
    }
    return out;
}

// The result is empty both before the settings were sent and once all are confirmed, so an empty
// list alone does not show that the server agreed.
std::vector<Rfc2217Client::Setting> Rfc2217Client::unconfirmed() const
{
    std::vector<Setting> missing;
    if (!m_settingsSent)
        return missing;
    // Relies on the Setting values running from 0 without gaps, with kSettingCount last.
    for (int s = 0; s < kSettingCount; ++s) {
        if (!m_confirmed[std::size_t(s)])
            missing.push_back(Setting(s));
    }
    return missing;
}

const char *Rfc2217Client::askedName(Setting setting) const
{
    if (setting == Dtr && !m_dtrHigh)
        return "DTR desligado";
    if (setting == Rts && !m_rtsHigh)
        return "RTS desligado";
    return settingName(setting);
}

const char *Rfc2217Client::settingName(Setting setting)
{
    switch (setting) {
    case Baud:
        return "velocidade 9600";
    case DataSize:
        return "8 bits de dados";
    case Parity:
        return "sem paridade";
    case StopSize:
        return "1 bit de parada";
    case FlowControl:
        return "sem controle de fluxo";
    case Dtr:
        return "DTR ligado";
    case Rts:
        return "RTS ligado";
    case kSettingCount:
        break;
    }
    return "";
}

// The limit holds for the client's whole life: takeNotes() empties the list but leaves
// m_notesGiven as it is, so fetching notes makes no room for more.
void Rfc2217Client::note(std::string text)
{
    if (m_notesGiven >= kMaxNotes)
        return;
    ++m_notesGiven;
    m_notes.push_back(std::move(text));
}

std::vector<std::string> Rfc2217Client::takeNotes()
{
    std::vector<std::string> notes;
    notes.swap(m_notes);
    return notes;
}

}  // namespace telnet
