// The features of this build. One line per feature, in the order of the
// Feature enumeration; switch an entry to true when its feature lands.
#include "core/features.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace lv {

namespace {

// Indexed directly by Feature value. Each available field is only the build default; set_feature
// overrides it at run time, and feature_table hands out these defaults unchanged, so an override
// shows only through have_feature.
constexpr FeatureEntry features[] = {
    {FT_CHARSETS, "Character-set translation of text files", true},
    {FT_CONNECT, "Terminal emulation (CONNECT, -c, -n)", true},
    {FT_CYRILLIC, "Cyrillic character sets", true},
    {FT_DEBUG, "Debug log (LOG DEBUG, -d)", true},
    {FT_DIAL, "Modem dialer (DIAL, REDIAL, SET DIAL)", true},
    {FT_DYNMEM, "Buffer sizes set at run time (SET BUFFERS)", true},
    {FT_FORWARD, "FORWARD command", true},
    {FT_FULLSCREEN, "Full-screen file transfer display", true},
    {FT_HEBREW, "Hebrew character sets", true},
    {FT_HELP, "HELP command", true},
    {FT_IF, "IF, XIF, WHILE, FOR and the other control commands", true},
    {FT_INPUT, "INPUT, MINPUT, REINPUT and OUTPUT", true},
    {FT_JOBCONTROL, "Suspending the program (Z)", false},
    {FT_KANJI, "Japanese character sets", true},
    {FT_LATIN1, "Latin-1 character sets", true},
    {FT_LATIN2, "Latin-2 character sets", true},
    // On when a socket module has been loaded and started.
    {FT_NETWORK, "TCP/IP network connections (SET HOST, TELNET, -j)", false},
    {FT_PUSH, "System commands and a shell (RUN, PUSH, !)", true},
    {FT_REDIRECT, "REDIRECT command", true},
    {FT_RTSCTS, "RTS/CTS flow control", true},
    {FT_SCRIPT, "SCRIPT command", true},
    {FT_SERVER, "Server mode", true},
    {FT_SHOW, "SHOW command", true},
    {FT_TRANSMIT, "TRANSMIT command", true},
};

// An enumerator added without a matching entry, or an entry added without an enumerator, fails the
// build here.
static_assert(std::size(features) == FT_COUNT, "one entry per feature");

// Evaluated at compile time: entry i must carry id i, which is what lets have_feature read
// features[f] without searching.
constexpr bool in_order() {
    for (int i = 0; i < FT_COUNT; i++)
        if (features[i].id != i) return false;
    return true;
}
static_assert(in_order(), "entries in the order of the Feature enumeration");

} // namespace

std::span<const FeatureEntry> feature_table() {
    return features;
}

namespace {
// A run-time override per feature: -1 means none (the table default applies), 0 means off, 1 means
// on. Every slot starts at -1 during static initialization.
std::array<signed char, FT_COUNT> found = [] {
    std::array<signed char, FT_COUNT> a{};
    a.fill(-1);
    return a;
}();
} // namespace

bool have_feature(Feature f) {
    // An out-of-range value, including FT_COUNT itself, reads as absent rather than indexing past
    // either array.
    if (f < 0 || f >= FT_COUNT) return false;
    // For example, FT_NETWORK (16) defaults to false; after set_feature(FT_NETWORK, true),
    // found[16] is 1 and this returns true. Nothing sets a slot back to -1, so once set, the
    // override wins for the rest of the run.
    return found[size_t(f)] >= 0 ? found[size_t(f)] != 0 : features[f].available;
}

void set_feature(Feature f, bool available) {
    // Out-of-range values are ignored silently.
    if (f >= 0 && f < FT_COUNT) found[size_t(f)] = available ? 1 : 0;
}

} // namespace lv
