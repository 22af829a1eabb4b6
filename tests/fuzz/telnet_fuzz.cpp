// The RFC 2217 client's Telnet framing on any bytes from a server: no byte sequence makes it
// fail or keep more than its bounds; the server's bytes in one piece, byte by byte or cut at
// points taken from the input give the same board data and the same answers; without an IAC
// the board's bytes pass unchanged (a CR NUL pair as CR); and what the client encodes for the
// board comes back whole through a server's decoding.
//
// Input: one byte N (the low 3 bits), N cut points of two bytes each, then the server's bytes.

#include "tests/fuzz/fuzz_check.h"
#include "serial/telnet_codec.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Seen {
    std::string data;
    std::string out;
    bool accepted = false;
    bool refused = false;
};

Seen feed(const std::vector<std::string_view> &pieces)
{
    telnet::Rfc2217Client client;
    Seen seen;
    seen.out = client.takeOutgoing();
    for (const std::string_view piece : pieces) {
        const std::size_t before = seen.data.size();
        client.receive(piece, seen.data);
        require(seen.data.size() - before <= piece.size(), "no more board bytes than came in");
        seen.out += client.takeOutgoing();
    }
    seen.accepted = client.optionAccepted();
    seen.refused = client.optionRefused();
    return seen;
}

void requireSame(const Seen &whole, const Seen &cut, const char *how, std::string_view bytes)
{
    requireSameWhenCut(cut.data == whole.data && cut.out == whole.out
                           && cut.accepted == whole.accepted && cut.refused == whole.refused,
                       how, bytes, "pieces give the same data and answers as one piece");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const CutInput input = readCutInput(data, size);
    const std::string_view bytes = input.bytes;

    const Seen whole = feed({bytes});
    requireSame(whole, feed(cutAt(bytes, input.points)), "at the cut points", bytes);
    requireSame(whole, feed(byteByByte(bytes)), "byte by byte", bytes);

    // Answers are bounded whatever the server sends: the requests at the start, the line
    // settings once, and so many answers of at most a signature's length.
    require(whole.out.size() <= 12 + 52 + telnet::Rfc2217Client::kMaxAnswers * 23,
            "the client's answers are bounded");

    if (bytes.find('\xFF') == std::string_view::npos) {
        // RFC 854's one rule for a server outside binary mode: CR NUL is a bare CR.
        std::string expected;
        bool afterCr = false;
        for (const char c : bytes) {
            if (c == '\0' && afterCr) {
                afterCr = false;
                continue;
            }
            afterCr = c == '\r';
            expected += c;
        }
        require(whole.data == expected, "without IAC the board's bytes pass");
        require(whole.out.size() == 12, "without IAC nothing is answered");
    }

    // What the client sends for the board, decoded by a peer in binary mode, is those bytes.
    telnet::Rfc2217Client sender;
    telnet::Rfc2217Client reader;
    std::string ignored;
    const char willBinary[] = {char(telnet::IAC), char(telnet::WILL), char(telnet::BINARY),
                               char(telnet::IAC), char(telnet::DO),   char(telnet::BINARY)};
    sender.receive(std::string_view(willBinary, sizeof willBinary), ignored);
    reader.receive(std::string_view(willBinary, sizeof willBinary), ignored);
    std::string back;
    reader.receive(sender.encode(bytes), back);
    require(back == bytes, "encoded board bytes come back whole");
    return 0;
}
