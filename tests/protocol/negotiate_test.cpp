// Parameter negotiation: this side's list, a table of peer lists and the
// parameters they leave in force, SET ranges, and two ends with random
// settings that must always agree.
#include <random>

#include "pkttest.h"

using namespace lv;
using pt::Link;

namespace {

std::string mine() {
    return reinterpret_cast<const char*>(rpar());
}

void take(const std::string& s, bool as_ack) {
    pkt.rcvtyp = as_ack ? 'Y' : 'S';
    spar(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
}

TEST(Rpar, DefaultList) {
    Link l;
    std::string d = mine();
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
    EXPECT_EQ(neg.init_ack, d);
}

TEST(Rpar, ClampsAndLongLengthsAndParity) {
    Link l;
    neg.rtimo = 0;
    settings.network = 1; // no adjustment for the line speed
    neg.mypadn = 200;
    neg.urpsiz = 2000;
    neg.bctr = 4;
    neg.bctu = 4;
    neg.wslotr = 4;
    settings.parity = PAR_EVEN;
    std::string d = mine();
    EXPECT_EQ(d[1], '!'); // at least one second
    EXPECT_EQ(d[2], '~'); // at most 94
    EXPECT_EQ(d[0], '~');
    EXPECT_EQ((d[11] - 32) * 95 + d[12] - 32, 1999);
    EXPECT_EQ(d[6], '&');
    EXPECT_EQ(d[7], 'B');
    EXPECT_EQ(d[10], char(32 + 4));
    neg.lscapu = 2;
    EXPECT_EQ(mine()[6], 'N');
}

TEST(Rpar, AnnouncedLengthFitsTheReceiveSlots) {
    Link l;
    neg.urpsiz = 9024;
    neg.wslotr = 32;
    ASSERT_EQ(fitbufs(), 0); // as a transfer's start does
    std::string d = mine();
    int announced = (d[11] - 32) * 95 + d[12] - 32;
    EXPECT_LE(32 * pktroom(announced), pkt.bigrbsiz);
}

struct PeerRow {
    const char* name;
    std::string list;
    bool as_ack;
    int spsiz, timint, npad, seol, ctlq, ebqflg, bctu, rptflg, wslotn;
};

TEST(Spar, PeerListsAndTheParametersInForce) {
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
    for (const auto& r : rows) {
        Link l;
        take(r.list, r.as_ack);
        EXPECT_EQ(neg.spsiz, r.spsiz) << r.name;
        EXPECT_EQ(neg.spmax, neg.spsiz) << r.name;
        EXPECT_EQ(neg.timint, r.timint) << r.name;
        EXPECT_EQ(neg.npad, r.npad) << r.name;
        EXPECT_EQ(neg.seol, r.seol) << r.name;
        EXPECT_EQ(neg.ctlq, r.ctlq) << r.name;
        EXPECT_EQ(neg.ebqflg, r.ebqflg) << r.name;
        EXPECT_EQ(neg.bctu, r.bctu) << r.name;
        EXPECT_EQ(neg.rptflg, r.rptflg) << r.name;
        EXPECT_EQ(neg.wslotn, r.wslotn) << r.name;
    }
}

TEST(Spar, ForcedSendLengthAndTimeout) {
    Link l;
    ASSERT_EQ(setsend(PP_PACKET_LENGTH, 500), 0);
    ASSERT_EQ(setsend(PP_TIMEOUT, 20), 0);
    take("~* @-#Y1~\"!5%", false);
    EXPECT_EQ(neg.spsiz, 500);
    EXPECT_EQ(neg.timint, 20);
}

TEST(Spar, Windows) {
    struct Row {
        int wslotr;
        char windo;
        int retry;
        int wslotn, retry_after;
    } rows[] = {
        {4, char(32 + 31), 10, 4, 10},   {4, ' ', 10, 1, 10},          {4, char(32 + 4), 3, 4, 5},
        {32, char(32 + 32), 10, 32, 33}, {1, char(32 + 8), 10, 1, 10},
    };
    for (const auto& r : rows) {
        Link l;
        neg.wslotr = r.wslotr;
        pkt.retry_limit = r.retry;
        take(std::string("~* @-#Y1~^") + r.windo, false);
        EXPECT_EQ(neg.wslotn, r.wslotn) << r.wslotr << " " << int(r.windo);
        EXPECT_EQ(pkt.retry_limit, r.retry_after) << r.wslotr;
        if (r.wslotn > 1) {
            EXPECT_EQ(neg.swcapu, 1);
        }
    }
    // Without the window capability bit the peer expects stop-and-wait.
    Link l;
    neg.wslotr = 8;
    take(std::string("~* @-#Y1~\"") + char(32 + 8), false);
    EXPECT_EQ(neg.wslotn, 1);
}

TEST(Spar, SendLengthAlwaysFitsOneSendSlot) {
    for (int w : {1, 2, 8, 32}) {
        Link l;
        neg.wslotr = w;
        take(std::string("~* @-#Y1~^") + char(32 + w) + "~~", false);
        EXPECT_LE(w * pktroom(neg.spsiz), pkt.bigsbsiz) << w;
        ASSERT_EQ(window(neg.wslotn), 0);
        // The largest packet now built in a slot stays inside it.
        std::string d(size_t(neg.spsiz - 3 + ENCROOM), 'x');
        ASSERT_EQ(getsbuf(1), 1);
        if (w > 1) pkt.s_pkt[1].buf[0] = 0xA5;
        pt::use_check(3);
        EXPECT_GT(spack('D', 1, neg.spsiz - 3, reinterpret_cast<const unsigned char*>(d.data())),
                  0);
        if (w > 1) {
            EXPECT_EQ(pkt.s_pkt[1].buf[0], 0xA5); // the next slot untouched
        }
    }
}

TEST(Spar, PaddingIsSentWithParity) {
    Link l;
    settings.parity = PAR_MARK;
    take("z*\"A", false); // two pads of ctl('A') = 1
    EXPECT_EQ(neg.npad, 2);
    EXPECT_EQ(neg.padch, 1);
    ASSERT_GT(spack('Y', 0, 0, reinterpret_cast<const unsigned char*>("")), 0);
    std::string out = l.take();
    EXPECT_EQ(out.substr(0, 2), "\x81\x81");
}

TEST(Spar, EvenParityAndPeerYesGivesAmpersand) {
    Link l;
    settings.parity = PAR_EVEN;
    take("z* @-#Y1", false);
    EXPECT_EQ(neg.ebqflg, 1);
    EXPECT_EQ(neg.ebq, '&');
    EXPECT_EQ(mine()[6], '&');
    Link m;
    take("z* @-#Y1", false);
    EXPECT_EQ(neg.ebqflg, 0);
}

TEST(Parreset, NextClientStartsFromTheUserSettings) {
    Link l;
    neg.bctr = 2;
    take("z* @.$&3%^(", false);
    EXPECT_EQ(neg.bctu, 3);
    parreset();
    EXPECT_EQ(neg.bctr, 2);
    EXPECT_EQ(neg.bctu, 2);
    EXPECT_EQ(neg.ctlq, '#');
    EXPECT_EQ(neg.rptflg, 0);
    EXPECT_EQ(neg.ebqflg, 0);
    EXPECT_EQ(neg.seol, 13);
    EXPECT_EQ(neg.wslotn, 1);
    EXPECT_EQ(neg.atcapu + neg.swcapu + neg.lpcapu + neg.rscapu + neg.lscapu, 0);
    EXPECT_EQ(pkt.retry_limit, neg.retry_set);
}

TEST(SetRanges, SendAndReceiveParameters) {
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
    for (const auto& r : rows) {
        Link l;
        EXPECT_EQ(setsend(r.which, r.v), r.send) << r.which << " " << r.v;
        EXPECT_EQ(setrecv(r.which, r.v), r.recv) << r.which << " " << r.v;
    }
    // The receive length is fitted to the buffers of the next transaction:
    // they follow the window, unless set by hand.
    Link l;
    neg.wslotr = 32;
    ASSERT_EQ(setrecv(PP_PACKET_LENGTH, 9024), 0);
    EXPECT_EQ(neg.urpsiz, 9024);
    EXPECT_EQ(neg.rpsiz, 94);
    pkt.buffers_set = 1;
    ASSERT_EQ(setrecv(PP_PACKET_LENGTH, 9024), 0);
    EXPECT_EQ(neg.urpsiz, adjpkl(9024, 32, pkt.bigrbsiz));
}

// What one side holds after the exchange.
struct Side {
    PacketState pkt;
    NegState neg;
    Settings settings;
};

void enter(Side& s) {
    std::swap(lv::pkt, s.pkt);
    std::swap(lv::neg, s.neg);
    std::swap(lv::settings, s.settings);
}

TEST(Symmetry, RandomSettingsAlwaysAgree) {
    std::mt19937 rng(2026);
    const int prefixes[] = {'#', '&', '~', '%', '$', '`', '!', '>'};
    for (int round = 0; round < 1000; ++round) {
        Side a, b;
        Link link;
        for (Side* s : {&a, &b}) {
            Link::reset();
            settings.parity = (rng() % 3 == 0) ? PAR_EVEN : PAR_NONE;
            neg.myctlq = prefixes[rng() % 8];
            neg.myrptq = prefixes[rng() % 8];
            neg.rpt_enabled = rng() % 4 != 0;
            neg.bctr = 1 + int(rng() % 4);
            neg.wslotr = 1 + int(rng() % 32);
            neg.swcapr = rng() % 5 != 0;
            neg.lpcapr = rng() % 5 != 0;
            neg.lscapr = rng() % 2;
            neg.urpsiz = 10 + int(rng() % 9015);
            neg.rpsiz = std::min(neg.urpsiz, 94);
            fitrpsiz();
            parreset();
            enter(*s);
        }
        // a sends S, b answers with its list, a reads the answer.
        enter(a);
        std::string s_list = mine();
        enter(a);
        enter(b);
        take(s_list, false);
        std::string ack_list = mine();
        enter(b);
        enter(a);
        take(ack_list, true);
        enter(a);

        SCOPED_TRACE(s_list + " / " + ack_list);
        ASSERT_EQ(a.neg.bctu, b.neg.bctu);
        ASSERT_EQ(a.neg.wslotn, b.neg.wslotn);
        ASSERT_EQ(a.neg.ebqflg, b.neg.ebqflg);
        if (a.neg.ebqflg) {
            ASSERT_EQ(a.neg.ebq, b.neg.ebq);
        }
        ASSERT_EQ(a.neg.rptflg, b.neg.rptflg);
        if (a.neg.rptflg) {
            ASSERT_EQ(a.neg.rptq, b.neg.rptq);
        }
        ASSERT_EQ(a.neg.lscapu, b.neg.lscapu);
        // Each decodes with the prefix the other encodes with.
        ASSERT_EQ(a.neg.ctlq, b.neg.myctlq);
        ASSERT_EQ(b.neg.ctlq, a.neg.myctlq);
        for (const Side* s : {&a, &b}) {
            std::vector<int> active = {s->neg.ctlq, s->neg.myctlq};
            if (s->neg.ebqflg) {
                ASSERT_NE(s->neg.ebq, s->neg.ctlq);
                ASSERT_NE(s->neg.ebq, s->neg.myctlq);
            }
            if (s->neg.rptflg) {
                for (int p : active)
                    ASSERT_NE(s->neg.rptq, p);
            }
            if (s->neg.rptflg && s->neg.ebqflg) {
                ASSERT_NE(s->neg.rptq, s->neg.ebq);
            }
        }
        // Lengths: what each sends fits what the other announced and holds.
        auto announced = [](const std::string& l, const NegState& n) {
            int x = l[0] - 32;
            if (n.lpcapu) x = (l[11] - 32) * 95 + l[12] - 32;
            return x;
        };
        ASSERT_LE(a.neg.spsiz, std::max(80, announced(ack_list, a.neg)));
        ASSERT_LE(b.neg.spsiz, std::max(80, announced(s_list, b.neg)));
        ASSERT_LE(a.neg.wslotn * pktroom(a.neg.spsiz), a.pkt.bigsbsiz);
        ASSERT_LE(b.neg.wslotn * pktroom(b.neg.spsiz), b.pkt.bigsbsiz);
        ASSERT_LE(b.neg.wslotn * pktroom(a.neg.spsiz), b.pkt.bigrbsiz);
        ASSERT_LE(a.neg.wslotn * pktroom(b.neg.spsiz), a.pkt.bigrbsiz);
    }
}

} // namespace
