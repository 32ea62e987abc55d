// Parameter negotiation: this side's list, a table of peer lists and the
// parameters they leave in force, SET ranges, and two ends with random
// settings that must always agree.
#include <random>

#include "pkttest.h"

using namespace lv;
using pt::Link;

namespace {

// Tests parameter negotiation through the globals pkt, neg and settings. build_init turns this
// side's settings into a printable list, which mine returns up to its first NUL byte.
// take_peer_init reads a peer's list and sets the values in force, and take first marks whether
// that list came as an S or as its acknowledgement. Each test first builds a Link, and the tests
// rely on that Link starting from default state. Most fields are one byte offset by 32; the long
// length is two such base-95 digits. The symmetry test keeps two full copies of state and swaps
// them into the globals so one process plays both ends.
std::string mine() {
    return reinterpret_cast<const char*>(build_init());
}

void take(const std::string& s, bool as_ack) {
    // take_peer_init needs pkt.last_event set before the call; the table's ack rows keep repeating
    // on only when the peer echoes this side's '~'.
    pkt.last_event = as_ack ? 'Y' : 'S';
    // The length comes from the string, so an empty list reaches the parser as zero bytes.
    take_peer_init(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
}

TEST(Rpar, DefaultList) {
    Link l;
    std::string d = mine();
    // The default list has 18 bytes: fields 0 to 12, the four bytes checked at 13 and a flag byte
    // at 17.
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[0], 'z'); // 90
    EXPECT_EQ(d[1], '*'); // 10 seconds
    EXPECT_EQ(d[2], ' ');
    EXPECT_EQ(d[3], '@'); // ctl(NUL)
    EXPECT_EQ(d[4], '-'); // CR
    EXPECT_EQ(d[5], '#');
    EXPECT_EQ(d[6], 'Y');
    EXPECT_EQ(d[7], '1');
    EXPECT_EQ(d[8], '~');
    EXPECT_EQ(d[9], '^');  // 2 + 4 + 8 + 16 + 32
    EXPECT_EQ(d[10], '!'); // one slot
    EXPECT_EQ(d.substr(13, 4), "0___");
    EXPECT_EQ(d[17], char(32 + 32 + 4)); // names converted, text mode, no server
    // Building the list is also expected to leave a copy of it in neg.init_ack.
    EXPECT_EQ(neg.init_ack, d);
}

TEST(Rpar, ClampsAndLongLengthsAndParity) {
    Link l;
    // Each input is chosen to hit a clamp: a timeout of 0 rises to 1, padding of 200 falls to 94,
    // and a 2000-byte ask puts 94 in MAXL and the length in the long-length bytes.
    neg.receive_timeout = 0;
    settings.network = 1; // no adjustment for the line speed
    neg.receive_padding = 200;
    neg.receive_size_asked = 2000;
    neg.block_check_asked = 4;
    neg.block_check_agreed = 4;
    neg.window_slots_asked = 4;
    settings.parity = PAR_EVEN;
    std::string d = mine();
    EXPECT_EQ(d[1], '!'); // at least one second
    EXPECT_EQ(d[2], '~'); // at most 94
    EXPECT_EQ(d[0], '~');
    // The expected 1999 is 21*95 + 4, sent as '5' and '$', one less than the 2000 asked.
    EXPECT_EQ((d[11] - 32) * 95 + d[12] - 32, 1999);
    // Even parity makes the eighth-bit field carry '&' in place of the default 'Y'.
    EXPECT_EQ(d[6], '&');
    // 'B' stands for block check 4, as the "check B" peer row also shows.
    EXPECT_EQ(d[7], 'B');
    EXPECT_EQ(d[10], char(32 + 4));
    // Once locking_shifts_on is 2 the eighth-bit field becomes 'N', even under even parity.
    neg.locking_shifts_on = 2;
    EXPECT_EQ(mine()[6], 'N');
}

TEST(Rpar, AnnouncedLengthFitsTheReceiveSlots) {
    Link l;
    neg.receive_size_asked = 9024;
    neg.window_slots_asked = 32;
    // The receive buffers are sized for 32 slots before the list is built, so the announced length
    // must respect them.
    ASSERT_EQ(fit_buffers(), 0); // as a transfer's start does
    std::string d = mine();
    int announced = (d[11] - 32) * 95 + d[12] - 32;
    // All 32 slots of slot_room(announced) bytes must fit the receive buffer, so the announced
    // length can be below the 9024 asked.
    EXPECT_LE(32 * slot_room(announced), pkt.receive_buffer_size);
}

// One peer-list case: the raw list, whether it arrives as an acknowledgement, and the nine values
// expected in force afterwards.
struct PeerRow {
    const char* name;
    std::string list;
    bool as_ack;
    int send_size, read_timeout, pad_count, send_end, control_prefix, eighth_bit_on,
        block_check_agreed, repeat_on, window_slots_agreed;
};

TEST(Spar, PeerListsAndTheParametersInForce) {
    // A MAXL below 10 or an empty list gives 80, and one above 94 is cut to 94; a missing or zero
    // TIME gives 7. In "~* @-#Y1~\"!5%", '"' = 2 enables the long length, '!' is one window slot,
    // and "5%" is 21*95 + 5 = 2000. The same bytes after a capability of ' ' leave 94.
    const PeerRow rows[] = {
        {"only MAXL and TIME", "~*", false, 94, 10, 0, 13, '#', 0, 1, 0, 1},
        {"MAXL below 10", "#*", false, 80, 10, 0, 13, '#', 0, 1, 0, 1},
        {"empty list", "", false, 80, 7, 0, 13, '#', 0, 1, 0, 1},
        {"TIME 0 counts as absent", "z ", false, 90, 7, 0, 13, '#', 0, 1, 0, 1},
        {"MAXL above 94", std::string("\x7F*"), false, 94, 10, 0, 13, '#', 0, 1, 0, 1},
        {"NPAD above 94 and EOL 0", std::string("z*\x7F@ "), false, 90, 10, 0, 13, '#', 0, 1, 0, 1},
        {"padding, EOL and prefixes", "z*\"@.$N3", false, 90, 10, 2, 14, '$', 0, 3, 0, 1},
        {"bad control prefix", "z* @-AN2", false, 90, 10, 0, 13, '#', 0, 2, 0, 1},
        {"check 5", "z* @-#N5", false, 90, 10, 0, 13, '#', 0, 1, 0, 1},
        {"check B", "z* @-#NB", false, 90, 10, 0, 13, '#', 0, 4, 0, 1},
        {"repeat ~", "z* @-#Y1~", false, 90, 10, 0, 13, '#', 0, 1, 1, 1},
        {"repeat space", "z* @-#Y1 ", false, 90, 10, 0, 13, '#', 0, 1, 0, 1},
        {"repeat equals control prefix", "z* @-#Y1#", false, 90, 10, 0, 13, '#', 0, 1, 0, 1},
        {"eighth-bit prefix equals control prefix", "z* @-##1", false, 90, 10, 0, 13, '#', 0, 1, 0,
         1},
        {"eighth-bit prefix requested", "z* @-#&1", false, 90, 10, 0, 13, '#', 1, 1, 0, 1},
        {"repeat equals eighth-bit prefix", "z* @-#&1&", false, 90, 10, 0, 13, '#', 1, 1, 0, 1},
        {"ack with our repeat prefix", "z* @-#Y1~", true, 90, 10, 0, 13, '#', 0, 1, 1, 1},
        {"ack with another repeat prefix", "z* @-#Y1%", true, 90, 10, 0, 13, '#', 0, 1, 0, 1},
        {"long packets 2000", "~* @-#Y1~\"!5%", false, 2000, 10, 0, 13, '#', 0, 1, 1, 1},
        // The longest packet at 9,600 bps needs 11 seconds.
        {"long packets 9500 capped",
         std::string("~* @-#Y1~\"!") + char(32 + 9500 / 95) + char(32 + 9500 % 95), false, 9024, 11,
         0, 13, '#', 0, 1, 1, 1},
        {"long packets without capability", "~* @-#Y1~ !5%", false, 94, 10, 0, 13, '#', 0, 1, 1, 1},
        {"extra capability bytes skipped", "~* @-#Y1~#! !5%", false, 2000, 10, 0, 13, '#', 0, 1, 1,
         1},
    };
    // In the row with extra capability bytes, the expected 2000 shows '#' = 3 and '!' = 1 are
    // skipped and reading stops after ' ' = 0.
    for (const auto& r : rows) {
        Link l;
        take(r.list, r.as_ack);
        EXPECT_EQ(neg.send_size, r.send_size) << r.name;
        // In every row send_size_limit ends equal to send_size.
        EXPECT_EQ(neg.send_size_limit, neg.send_size) << r.name;
        EXPECT_EQ(neg.read_timeout, r.read_timeout) << r.name;
        EXPECT_EQ(neg.pad_count, r.pad_count) << r.name;
        EXPECT_EQ(neg.send_end, r.send_end) << r.name;
        EXPECT_EQ(neg.control_prefix, r.control_prefix) << r.name;
        EXPECT_EQ(neg.eighth_bit_on, r.eighth_bit_on) << r.name;
        EXPECT_EQ(neg.block_check_agreed, r.block_check_agreed) << r.name;
        EXPECT_EQ(neg.repeat_on, r.repeat_on) << r.name;
        EXPECT_EQ(neg.window_slots_agreed, r.window_slots_agreed) << r.name;
    }
}

TEST(Spar, ForcedSendLengthAndTimeout) {
    Link l;
    // Values forced with set_send_param win over the peer's asks for 2000-byte packets and a
    // 10-second timeout.
    ASSERT_EQ(set_send_param(PP_PACKET_LENGTH, 500), 0);
    ASSERT_EQ(set_send_param(PP_TIMEOUT, 20), 0);
    take("~* @-#Y1~\"!5%", false);
    EXPECT_EQ(neg.send_size, 500);
    EXPECT_EQ(neg.read_timeout, 20);
}

TEST(Spar, Windows) {
    // A window case: the slots this side asks for, the peer's window byte, the retry limit before,
    // and the agreed slots and retry limit expected after.
    struct Row {
        int window_slots_asked;
        char windo;
        int retry;
        int window_slots_agreed, retry_after;
    } rows[] = {
        {4, char(32 + 31), 10, 4, 10},   {4, ' ', 10, 1, 10},          {4, char(32 + 4), 3, 4, 5},
        {32, char(32 + 32), 10, 32, 33}, {1, char(32 + 8), 10, 1, 10},
    };
    // The agreed window is the smaller ask, and a peer byte of ' ' gives one slot. A retry limit
    // below slots + 1 is raised to that: 3 becomes 5 for four slots, 10 becomes 33 for 32, and 10
    // stays for four.
    for (const auto& r : rows) {
        Link l;
        neg.window_slots_asked = r.window_slots_asked;
        pkt.retry_limit = r.retry;
        take(std::string("~* @-#Y1~^") + r.windo, false);
        EXPECT_EQ(neg.window_slots_agreed, r.window_slots_agreed)
            << r.window_slots_asked << " " << int(r.windo);
        EXPECT_EQ(pkt.retry_limit, r.retry_after) << r.window_slots_asked;
        if (r.window_slots_agreed > 1) {
            EXPECT_EQ(neg.windows_on, 1);
        }
    }
    // Without the window capability bit the peer expects stop-and-wait.
    Link l;
    neg.window_slots_asked = 8;
    // '"' = 2 is the long-packet capability only, so the following 32 + 8 is not taken as a
    // window.
    take(std::string("~* @-#Y1~\"") + char(32 + 8), false);
    EXPECT_EQ(neg.window_slots_agreed, 1);
}

TEST(Spar, SendLengthAlwaysFitsOneSendSlot) {
    for (int w : {1, 2, 8, 32}) {
        Link l;
        neg.window_slots_asked = w;
        // "~~" asks for 94*95 + 94 = 9024, the largest long length, so the send length must shrink
        // until w slots fit the send buffer.
        take(std::string("~* @-#Y1~^") + char(32 + w) + "~~", false);
        EXPECT_LE(w * slot_room(neg.send_size), pkt.send_buffer_size) << w;
        ASSERT_EQ(window(neg.window_slots_agreed), 0);
        // The largest packet now built in a slot stays inside it.
        std::string d(size_t(neg.send_size - 3 + ENCODER_OVERRUN), 'x');
        ASSERT_EQ(take_send_slot(1), 1);
        // With more than one slot a sentinel goes into send_slots[1] first; a packet running past
        // its slot would overwrite it.
        if (w > 1) pkt.send_slots[1].buf[0] = 0xA5;
        pt::use_check(3);
        EXPECT_GT(send_packet('D', 1, neg.send_size - 3,
                              reinterpret_cast<const unsigned char*>(d.data())),
                  0);
        if (w > 1) {
            EXPECT_EQ(pkt.send_slots[1].buf[0], 0xA5); // the next slot untouched
        }
    }
}

TEST(Spar, PaddingIsSentWithParity) {
    Link l;
    settings.parity = PAR_MARK;
    take("z*\"A", false); // two pads of ctl('A') = 1
    EXPECT_EQ(neg.pad_count, 2);
    EXPECT_EQ(neg.pad_char, 1);
    // An empty 'Y' packet is enough, since only its leading pads are checked.
    ASSERT_GT(send_packet('Y', 0, 0, reinterpret_cast<const unsigned char*>("")), 0);
    std::string out = l.take();
    // Mark parity sets the high bit of every byte, pads included, so ctl('A') = 1 goes out as
    // 0x81.
    EXPECT_EQ(out.substr(0, 2), "\x81\x81");
}

TEST(Spar, EvenParityAndPeerYesGivesAmpersand) {
    Link l;
    settings.parity = PAR_EVEN;
    // Under even parity the peer's 'Y' yields an agreement with '&' as the prefix, which this
    // side's next list then carries.
    take("z* @-#Y1", false);
    EXPECT_EQ(neg.eighth_bit_on, 1);
    EXPECT_EQ(neg.eighth_bit_prefix, '&');
    EXPECT_EQ(mine()[6], '&');
    // The new Link drops even parity, so the same 'Y' list leaves eighth-bit prefixing off.
    Link m;
    take("z* @-#Y1", false);
    EXPECT_EQ(neg.eighth_bit_on, 0);
}

TEST(Parreset, NextClientStartsFromTheUserSettings) {
    Link l;
    neg.block_check_asked = 2;
    // The peer's list brings block check 3 into force, giving reset_negotiation agreed state to
    // undo.
    take("z* @.$&3%^(", false);
    EXPECT_EQ(neg.block_check_agreed, 3);
    reset_negotiation();
    EXPECT_EQ(neg.block_check_asked, 2);
    EXPECT_EQ(neg.block_check_agreed, 2);
    EXPECT_EQ(neg.control_prefix, '#');
    EXPECT_EQ(neg.repeat_on, 0);
    EXPECT_EQ(neg.eighth_bit_on, 0);
    EXPECT_EQ(neg.send_end, 13);
    EXPECT_EQ(neg.window_slots_agreed, 1);
    EXPECT_EQ(neg.attributes_on + neg.windows_on + neg.long_packets_on + neg.resend_on +
                  neg.locking_shifts_on,
              0);
    // The retry limit goes back to neg.retry_set as well.
    EXPECT_EQ(pkt.retry_limit, neg.retry_set);
}

TEST(SetRanges, SendAndReceiveParameters) {
    // A SET case: which parameter, the value, and what set_send_param and set_receive_param each
    // return, 0 on acceptance and -1 on rejection.
    struct Row {
        int which;
        long v;
        int send, recv;
    } rows[] = {
        {PP_PACKET_LENGTH, 9, -1, -1},    {PP_PACKET_LENGTH, 10, 0, 0},
        {PP_PACKET_LENGTH, 9024, 0, 0},   {PP_PACKET_LENGTH, 9025, -1, -1},
        {PP_TIMEOUT, -1, -1, -1},         {PP_TIMEOUT, 94, 0, 0},
        {PP_TIMEOUT, 95, -1, -1},         {PP_PADDING, 95, -1, -1},
        {PP_PAD_CHARACTER, 127, 0, 0},    {PP_PAD_CHARACTER, 32, -1, -1},
        {PP_END_OF_PACKET, 1, -1, -1},    {PP_END_OF_PACKET, 10, 0, 0},
        {PP_END_OF_PACKET, 32, -1, -1},   {PP_START_OF_PACKET, 13, -1, -1},
        {PP_START_OF_PACKET, 2, 0, 0},    {PP_CONTROL_PREFIX, '#', 0, 0},
        {PP_CONTROL_PREFIX, '?', -1, -1}, {PP_CONTROL_PREFIX, '`', 0, 0},
        {PP_CONTROL_PREFIX, 127, -1, -1}, {PP_CONTROL_PREFIX, ' ', -1, -1},
    };
    // The rows test edges: length 9 and 9025 fail while 10 and 9024 pass; timeout -1 and 95 fail
    // while 94 passes. A pad character of 32 fails, and '?', 127 and space fail as control prefix
    // while '#' and '`' pass.
    for (const auto& r : rows) {
        Link l;
        EXPECT_EQ(set_send_param(r.which, r.v), r.send) << r.which << " " << r.v;
        EXPECT_EQ(set_receive_param(r.which, r.v), r.recv) << r.which << " " << r.v;
    }
    // The receive length is fitted to the buffers of the next transaction:
    // they follow the window, unless set by hand.
    Link l;
    neg.window_slots_asked = 32;
    // Before buffers are fixed by hand the asked length is kept whole, while receive_size stays at
    // 94.
    ASSERT_EQ(set_receive_param(PP_PACKET_LENGTH, 9024), 0);
    EXPECT_EQ(neg.receive_size_asked, 9024);
    EXPECT_EQ(neg.receive_size, 94);
    // With buffers_set the current receive buffer counts as fixed, so the asked length is cut to
    // what 32 slots of it hold.
    pkt.buffers_set = 1;
    ASSERT_EQ(set_receive_param(PP_PACKET_LENGTH, 9024), 0);
    EXPECT_EQ(neg.receive_size_asked, fit_packet_length(9024, 32, pkt.receive_buffer_size));
}

// What one side holds after the exchange.
struct Side {
    PacketState pkt;
    NegState neg;
    Settings settings;
};

// Swapping means a second call puts everything back, so each exchange step below sits between two
// calls for the same side.
void enter(Side& s) {
    std::swap(lv::pkt, s.pkt);
    std::swap(lv::neg, s.neg);
    std::swap(lv::settings, s.settings);
}

TEST(Symmetry, RandomSettingsAlwaysAgree) {
    // A fixed seed makes all 1000 rounds repeat exactly, so a failing pair of lists can be rerun.
    std::mt19937 rng(2026);
    const int prefixes[] = {'#', '&', '~', '%', '$', '`', '!', '>'};
    for (int round = 0; round < 1000; ++round) {
        Side a, b;
        Link link;
        for (Side* s : {&a, &b}) {
            // The globals are cleared before each side is randomized, and enter then parks them in
            // that side.
            Link::reset();
            settings.parity = (rng() % 3 == 0) ? PAR_EVEN : PAR_NONE;
            neg.my_control_prefix = prefixes[rng() % 8];
            // A side may draw the same character for its control and repeat prefix, which
            // negotiation has to resolve.
            neg.my_repeat_prefix = prefixes[rng() % 8];
            neg.rpt_enabled = rng() % 4 != 0;
            neg.block_check_asked = 1 + int(rng() % 4);
            neg.window_slots_asked = 1 + int(rng() % 32);
            neg.windows_wanted = rng() % 5 != 0;
            neg.long_packets_wanted = rng() % 5 != 0;
            neg.locking_shifts_wanted = rng() % 2;
            // Asked lengths span 10 to 9024; receive_size is the same value capped at 94 before
            // fit_receive_size runs.
            neg.receive_size_asked = 10 + int(rng() % 9015);
            neg.receive_size = std::min(neg.receive_size_asked, 94);
            fit_receive_size();
            reset_negotiation();
            enter(*s);
        }
        // a sends S, b answers with its list, a reads the answer.
        enter(a);
        // a's list is built with a's state in the globals, and the second enter(a) parks that
        // state again.
        std::string s_list = mine();
        enter(a);
        enter(b);
        // b reads a's list as an S and builds its answer after that reading.
        take(s_list, false);
        std::string ack_list = mine();
        enter(b);
        enter(a);
        // a reads b's answer as an acknowledgement, finishing the agreement on a's side.
        take(ack_list, true);
        enter(a);

        SCOPED_TRACE(s_list + " / " + ack_list);
        ASSERT_EQ(a.neg.block_check_agreed, b.neg.block_check_agreed);
        ASSERT_EQ(a.neg.window_slots_agreed, b.neg.window_slots_agreed);
        ASSERT_EQ(a.neg.eighth_bit_on, b.neg.eighth_bit_on);
        if (a.neg.eighth_bit_on) {
            ASSERT_EQ(a.neg.eighth_bit_prefix, b.neg.eighth_bit_prefix);
        }
        ASSERT_EQ(a.neg.repeat_on, b.neg.repeat_on);
        if (a.neg.repeat_on) {
            ASSERT_EQ(a.neg.repeat_prefix, b.neg.repeat_prefix);
        }
        ASSERT_EQ(a.neg.locking_shifts_on, b.neg.locking_shifts_on);
        // Each decodes with the prefix the other encodes with.
        ASSERT_EQ(a.neg.control_prefix, b.neg.my_control_prefix);
        ASSERT_EQ(b.neg.control_prefix, a.neg.my_control_prefix);
        for (const Side* s : {&a, &b}) {
            // The control prefixes a side decodes and encodes with; no other active prefix may
            // equal either.
            std::vector<int> active = {s->neg.control_prefix, s->neg.my_control_prefix};
            if (s->neg.eighth_bit_on) {
                ASSERT_NE(s->neg.eighth_bit_prefix, s->neg.control_prefix);
                ASSERT_NE(s->neg.eighth_bit_prefix, s->neg.my_control_prefix);
            }
            if (s->neg.repeat_on) {
                for (int p : active)
                    ASSERT_NE(s->neg.repeat_prefix, p);
            }
            if (s->neg.repeat_on && s->neg.eighth_bit_on) {
                ASSERT_NE(s->neg.repeat_prefix, s->neg.eighth_bit_prefix);
            }
        }
        // Lengths: what each sends fits what the other announced and holds.
        auto announced = [](const std::string& l, const NegState& n) {
            int x = l[0] - 32;
            // Without long packets the announced length is the MAXL byte; with them it is the two
            // base-95 digits at 11 and 12.
            if (n.long_packets_on) x = (l[11] - 32) * 95 + l[12] - 32;
            return x;
        };
        // 80 is the floor because a missing or tiny MAXL leaves a send length of 80, as the
        // peer-list table shows.
        ASSERT_LE(a.neg.send_size, std::max(80, announced(ack_list, a.neg)));
        ASSERT_LE(b.neg.send_size, std::max(80, announced(s_list, b.neg)));
        // The agreed slots of the sender's packets must fit the sender's send buffer and the
        // receiver's receive buffer.
        ASSERT_LE(a.neg.window_slots_agreed * slot_room(a.neg.send_size), a.pkt.send_buffer_size);
        ASSERT_LE(b.neg.window_slots_agreed * slot_room(b.neg.send_size), b.pkt.send_buffer_size);
        ASSERT_LE(b.neg.window_slots_agreed * slot_room(a.neg.send_size),
                  b.pkt.receive_buffer_size);
        ASSERT_LE(a.neg.window_slots_agreed * slot_room(b.neg.send_size),
                  a.pkt.receive_buffer_size);
    }
}

} // namespace
