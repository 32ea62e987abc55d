// Slots, windows and the packet reader: window_position against a plain formula,
// buffer set-up, and input driven by a scripted peer over a socketpair.
#include "pkttest.h"
#include "support/lvtest.h"

#include "core/subsystems.h"

using namespace lv;
using pt::Link;

namespace {

const unsigned char* u(const char* s) {
    return reinterpret_cast<const unsigned char*>(s);
}

TEST(Chkwin, EverySequenceNumberAndWindowSize) {
    for (int slots = 1; slots <= 32; ++slots) {
        for (int lo = 0; lo < 64; ++lo) {
            for (int n = 0; n < 64; ++n) {
                // Plain reference: walk forwards and backwards from lo.
                int expect = -1;
                for (int i = 0; i < slots; ++i)
                    if ((lo + i) % 64 == n) expect = 0;
                if (expect != 0)
                    for (int i = 1; i <= slots; ++i)
                        if ((lo - i + 64) % 64 == n) expect = 1;
                ASSERT_EQ(window_position(n, lo, slots), expect) << n << " " << lo << " " << slots;
            }
        }
    }
    // With 32 slots every number is in the current or the previous window.
    for (int n = 0; n < 64; ++n)
        EXPECT_GE(window_position(n, 40, 32), 0);
    EXPECT_EQ(window_position(64, 0, 4), -2);
    EXPECT_EQ(window_position(0, -1, 4), -2);
}

TEST(Buffers, StartUpSizesAndRefusedChangeLeavesBuffersAlone) {
    Link l;
    EXPECT_EQ(pkt.send_buffer_size, 9065);
    EXPECT_EQ(pkt.receive_buffer_size, 9065);
    unsigned char* before = pkt.big.data();
    EXPECT_EQ(init_buffers(79, 9050), -1);
    EXPECT_EQ(init_buffers(max_buffer_size() + 1, 9050), -1);
    EXPECT_EQ(pkt.big.data(), before);
    EXPECT_EQ(pkt.send_buffer_size, 9065);
    EXPECT_EQ(window(4), 0);
    EXPECT_EQ(pkt.send_slots[3].buf, before + 3 * (9065 / 4));
    // A smaller set of buffers is carved afresh and the receive length refitted.
    neg.window_slots_asked = 8;
    neg.receive_size_asked = 9024;
    pkt.buffers_set = 1; // as SET BUFFERS does
    ASSERT_EQ(init_buffers(2000, 2000), 0);
    EXPECT_EQ(neg.receive_size_asked, fit_packet_length(9024, 8, pkt.receive_buffer_size));
    EXPECT_LE(8 * slot_room(neg.receive_size_asked), pkt.receive_buffer_size);
    EXPECT_EQ(pkt.receive_slots[0].buf, pkt.receive_buffer);
    // The largest buffers hold a whole window of the longest packets.
    ASSERT_EQ(init_buffers(max_buffer_size(), max_buffer_size()), 0);
    EXPECT_GE(pkt.send_buffer_size / MAX_WINDOW_SLOTS, slot_room(MAX_PACKET_LENGTH));
    EXPECT_GE(pkt.receive_buffer_size / MAX_WINDOW_SLOTS, slot_room(MAX_PACKET_LENGTH));
}

TEST(Buffers, SlotBookkeeping) {
    Link l;
    ASSERT_EQ(window(2), 0);
    EXPECT_EQ(window(0), -1);
    EXPECT_EQ(window(33), -1);
    EXPECT_EQ(take_send_slot(64), -4);
    EXPECT_EQ(take_send_slot(5), 5);
    EXPECT_EQ(take_send_slot(6), 6);
    EXPECT_EQ(take_send_slot(7), -1);
    EXPECT_EQ(pkt.data, pkt.send_slots[1].buf + 7);
    EXPECT_EQ(free_send_slot(5), 1);
    EXPECT_EQ(free_send_slot(5), -1);
    EXPECT_EQ(take_send_slot(7), 7);
    EXPECT_EQ(pkt.send_slot_of[7], 0);
    int k = take_receive_slot();
    EXPECT_EQ(k, 0);
    EXPECT_EQ(take_receive_slot(), 1);
    EXPECT_EQ(take_receive_slot(), -1);
    EXPECT_EQ(free_receive_slot(0), 1);
    EXPECT_EQ(pkt.free_receive_slots, 1);
    // Freeing a slot keeps its bytes.
    std::memcpy(pkt.send_slots[1].buf, "keep", 4);
    free_send_slot(6);
    EXPECT_EQ(std::memcmp(pkt.send_slots[1].buf, "keep", 4), 0);
}

TEST(Adjpkl, SlotNeedsAndWindowRefit) {
    EXPECT_EQ(fit_packet_length(90, 1, 9065), 90);
    int l32 = fit_packet_length(9024, 32, 9065);
    EXPECT_LE(32 * slot_room(l32), 9065);
    EXPECT_GT(32 * slot_room(l32 + 1), 9065);
    // Buffers that follow the window hold 32 of the longest packets; the
    // start-up size stays for one slot.
    Link l;
    neg.receive_size_asked = 9024;
    neg.receive_size = 94;
    neg.window_slots_asked = 32;
    neg.windows_wanted = 1;
    EXPECT_EQ(fit_receive_size(), 9024);
    EXPECT_EQ(neg.receive_size, 94);
    ASSERT_EQ(fit_buffers(), 0);
    EXPECT_GE(pkt.receive_buffer_size / 32, slot_room(9024));
    neg.window_slots_asked = 1;
    ASSERT_EQ(fit_buffers(), 0);
    EXPECT_EQ(pkt.receive_buffer_size, 9065);
    // Buffers set by hand stay, and the length is fitted to them.
    pkt.buffers_set = 1;
    neg.window_slots_asked = 32;
    EXPECT_EQ(fit_receive_size(), l32);
    ASSERT_EQ(fit_buffers(), 0);
    EXPECT_EQ(pkt.receive_buffer_size, 9065);
}

// A sender with packets first..last in flight (window of `slots`).
void start_sending(int slots, int first, int last) {
    ASSERT_EQ(window(slots), 0);
    pkt.window_low = first;
    pkt.packet_number = (first + 63) % 64;
    for (int n = first; n != (last + 1) % 64; n = (n + 1) % 64) {
        ASSERT_EQ(next_packet(), 0);
        std::string d = "data" + std::to_string(n);
        ASSERT_GT(send_packet('D', pkt.packet_number, int(d.size()), u(d.c_str())), 0);
    }
}

TEST(Input, EarlyAcknowledgementsAreStashed) {
    Link l;
    start_sending(4, 1, 3);
    l.take();
    l.put(pt::mkpkt('Y', 3, "", 1) + pt::mkpkt('Y', 2, "X", 1) + pt::mkpkt('Y', 1, "", 1));
    EXPECT_EQ(input(), 'Y');
    EXPECT_EQ(pkt.window_low, 2);
    l.hang_up(); // from here a read would only time out
    EXPECT_EQ(input(), 'Y');
    EXPECT_EQ(pkt.window_low, 3);
    // A stashed acknowledgement hands on empty data, not a stale field.
    EXPECT_EQ(pkt.received_data_length, 0);
    EXPECT_EQ(pkt.received_data[0], 0);
    EXPECT_EQ(input(), 'Y');
    EXPECT_EQ(pkt.window_low, 4);
    EXPECT_EQ(pkt.free_send_slots, 4);
    EXPECT_EQ(pkt.timeouts, 0);
}

TEST(Input, AcknowledgementDataSurvivesItsFreedSlot) {
    Link l;
    start_sending(1, 5, 5);
    l.take();
    l.put(pt::mkpkt('Y', 5, "X", 1));
    EXPECT_EQ(input(), 'Y');
    EXPECT_EQ(pt::data_of(), "X");
    EXPECT_EQ(pkt.free_receive_slots, 1);
}

TEST(Input, StopAndWaitNakForNextPacketIsAnAcknowledgement) {
    Link l;
    start_sending(1, 7, 7);
    l.take();
    l.put(pt::mkpkt('N', 8, "", 1));
    EXPECT_EQ(input(), 'Y');
    EXPECT_EQ(pkt.window_low, 8);
    EXPECT_EQ(next_packet(), 0); // the slot was given back
}

TEST(Input, NakAnsweringSendInitResendsIt) {
    for (int nakked : {0, 1}) {
        Link l;
        ASSERT_GT(send_packet('S', 0, 4, u("~* @")), 0);
        std::string sent = l.take();
        l.put(pt::mkpkt('N', nakked, "", 1));
        l.put(pt::mkpkt('Y', 0, "ack", 1));
        EXPECT_EQ(input(), 'Y') << nakked;
        EXPECT_EQ(l.take(), sent) << nakked;
        EXPECT_EQ(pt::data_of(), "ack") << nakked;
    }
}

TEST(Input, NakForNextPacketWithSeveralSlotsResendsTheLowEdge) {
    Link l;
    start_sending(2, 10, 11); // window full: 12 lies outside it
    std::string all = l.take();
    std::string p10 = all.substr(0, all.find('\r') + 1);
    l.put(pt::mkpkt('N', 12, "", 1) + pt::mkpkt('Y', 10, "", 1));
    EXPECT_EQ(input(), 'Y');
    EXPECT_EQ(pkt.window_low, 11);
    EXPECT_EQ(l.take(), p10);
}

TEST(Input, AcknowledgementWithoutSlotDoesNotOverwriteAPacketInFlight) {
    Link l;
    start_sending(1, 5, 5);
    std::string p5 = l.take();
    const PktSlot& s = pkt.send_slots[pkt.send_slot_of[5]];
    // No send slot is free for 7: the acknowledgement is built elsewhere.
    ASSERT_EQ(ack_number(7, u("xyz")), 0);
    auto out = l.packets(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 'Y');
    EXPECT_EQ(out[0].data, "xyz");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.pkt), size_t(s.len)), p5);
    EXPECT_EQ(resend(5), 1);
    EXPECT_EQ(l.take(), p5);
}

TEST(Input, NakInWindowResendsThatPacketExactly) {
    Link l;
    start_sending(4, 10, 12);
    std::string all = l.take();
    std::string p11 = all.substr(all.find('\r') + 1);
    p11 = p11.substr(0, p11.find('\r') + 1);
    l.put(pt::mkpkt('N', 11, "", 1) + pt::mkpkt('Y', 10, "", 1));
    EXPECT_EQ(input(), 'Y');
    EXPECT_EQ(l.take(), p11);
    EXPECT_EQ(pkt.send_slots[pkt.send_slot_of[11]].retries, 1);
}

TEST(Input, NakForAcknowledgedPacketEndsTransaction) {
    Link l;
    start_sending(4, 10, 12);
    l.take();
    l.put(pt::mkpkt('N', 8, "", 1));
    EXPECT_EQ(input(), 'E');
    EXPECT_EQ(pkt.error_text, "NAK out of window.");
    auto out = l.packets(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 'E');
    EXPECT_EQ(out[0].data, "NAK out of window");
    EXPECT_EQ(core.success, 0);
}

// Time-outs take real seconds on the line.
TEST(Input, NakAheadOfAWideWindowIsNoError) {
    // Our acknowledgement of 18 was lost; the receiver is at 45 and NAKs 51,
    // which we have not sent and which with 32 slots also looks like the
    // previous window.
    Link l;
    start_sending(32, 18, 49);
    l.take();
    l.put(pt::mkpkt('N', 51, "", 1) + pt::mkpkt('Y', 18, "", 1));
    EXPECT_EQ(input(), 'Y');
    EXPECT_EQ(pkt.window_low, 19);
    EXPECT_EQ(pkt.error_text, "");
    EXPECT_EQ(l.take(), "");
}

TEST(Input, TimeoutsWhileSendingEndInTooManyRetries) {
    Link l;
    start_sending(1, 3, 3);
    pkt.packets_received = 3; // the peer answered earlier in the transaction
    l.take();
    EXPECT_EQ(input(), 'E');
    EXPECT_EQ(pkt.error_text, "Too many retries.");
    EXPECT_EQ(pkt.timeouts, 12);
    EXPECT_EQ(pkt.retransmissions, 11);
    auto out = l.packets(1);
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out.back().type, 'E');
    EXPECT_EQ(out.back().data, "Too many retries.");
}

TEST(Input, TimeoutsWithNothingToResendStillCount) {
    Link l;
    ASSERT_EQ(window(1), 0);
    pkt.window_low = 4;
    pkt.packet_number = 3; // nothing in flight: a time-out resends nothing
    pkt.retry_limit = 3;
    EXPECT_EQ(input(), 'E');
    // Nothing ever came: the user is told the other side did not answer.
    EXPECT_EQ(pkt.error_text, "Too many retries. The other side did not answer.");
    EXPECT_EQ(pkt.timeouts, pkt.retry_limit + 1);
}

TEST(Input, StartStateComesFirst) {
    Link l;
    core.start_state = 's';
    pkt.error_count = 3;
    EXPECT_EQ(input(), 's');
    EXPECT_EQ(core.start_state, 0);
    EXPECT_EQ(pkt.error_count, 0);
}

void start_receiving(int slots, int lo) {
    ASSERT_EQ(window(slots), 0);
    pkt.receiver_side = 1;
    pkt.window_low = lo;
    pkt.last_sent_type = 'Y';
}

TEST(Input, OutOfOrderArrivalsAreKeptAndTheGapNakked) {
    Link l;
    start_receiving(4, 10);
    l.put(pt::mkpkt('D', 12, "twelve", 1));
    l.put(pt::mkpkt('D', 11, "eleven", 1));
    l.put(pt::mkpkt('D', 10, "ten", 1));
    EXPECT_EQ(input(), 'D');
    EXPECT_EQ(pkt.received_seq, 10);
    EXPECT_EQ(pt::data_of(), "ten");
    // Packet 12 made us NAK 10; packet 11 NAKed nothing more.
    auto out = l.packets(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 'N');
    EXPECT_EQ(out[0].seq, 10);
    ack();
    EXPECT_EQ(input(), 'D');
    EXPECT_EQ(pkt.received_seq, 11);
    EXPECT_EQ(pt::data_of(), "eleven");
    ack();
    EXPECT_EQ(input(), 'D');
    EXPECT_EQ(pkt.received_seq, 12);
    EXPECT_EQ(pt::data_of(), "twelve");
    ack();
    EXPECT_EQ(pkt.window_low, 13);
    EXPECT_EQ(pkt.free_receive_slots, 4);
    auto acks = l.packets(1);
    ASSERT_EQ(acks.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(acks[i].type, 'Y');
        EXPECT_EQ(acks[i].seq, 10 + i);
    }
}

TEST(Input, PreviousWindowDuplicateIsAcknowledgedAgain) {
    Link l;
    start_receiving(4, 20);
    l.put(pt::mkpkt('D', 18, "old", 1));
    l.put(pt::mkpkt('D', 20, "new", 1));
    EXPECT_EQ(input(), 'D');
    EXPECT_EQ(pkt.received_seq, 20);
    auto out = l.packets(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 'Y');
    EXPECT_EQ(out[0].seq, 18);
    EXPECT_EQ(pkt.free_receive_slots, 3);
}

TEST(Input, RepeatedSendInitGetsTheRememberedParameters) {
    Link l;
    start_receiving(1, 1);
    const unsigned char* mine = build_init();
    std::string params(reinterpret_cast<const char*>(mine));
    pt::use_check(3);
    l.put(pt::mkpkt('S', 0, "~* @-#Y3~^", 1));
    l.put(pt::mkpkt('D', 1, "x", 3));
    EXPECT_EQ(input(), 'D');
    auto out = l.packets(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].ok); // one-character check despite type 3
    EXPECT_EQ(out[0].type, 'Y');
    EXPECT_EQ(out[0].data, params);
    EXPECT_EQ(pkt.block_check_in_use, 3);
}

TEST(Input, DamageWhileReceivingNaksTheFirstMissingPacket) {
    Link l;
    start_receiving(4, 30);
    std::string bad = pt::mkpkt('D', 31, "abc", 1);
    bad[5] ^= 1;
    l.put(bad);
    l.put(pt::mkpkt('D', 30, "ok", 1));
    EXPECT_EQ(input(), 'D');
    auto out = l.packets(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 'N');
    EXPECT_EQ(out[0].seq, 30);
    EXPECT_EQ(pkt.damaged_packets, 1);
}

TEST(Input, TimeoutsWhileReceivingEndInSentTooManyNaks) {
    Link l;
    start_receiving(1, 2);
    pkt.retry_limit = 3;
    EXPECT_EQ(input(), 'E');
    EXPECT_EQ(pkt.error_text, "Sent too many NAKs. The other side did not answer.");
    auto out = l.packets(1);
    ASSERT_EQ(out.size(), 5u); // NAKed four times, then the Error packet
    for (size_t i = 0; i + 1 < out.size(); ++i)
        EXPECT_EQ(out[i].type, 'N');
    EXPECT_EQ(out.back().type, 'E');
    EXPECT_EQ(out.back().data, "Too many retries.");
}

TEST(Input, UserCancelFromKeyboardCheck) {
    Link l;
    start_sending(1, 1, 1);
    l.take();
    pkt.keyboard_check = [] { return -1; };
    l.put(pt::mkpkt('Y', 1, "", 1));
    EXPECT_EQ(input(), 'E');
    EXPECT_EQ(pkt.error_text, "User cancelled.");
    auto out = l.packets(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, "User cancelled.");
}

TEST(Input, BufferDumpsInTheDebugLog) {
    lvtest::TempDir dir;
    ASSERT_GT(log_open(LOG_DEBUG, dir.file("debug.log"), false), 0);
    {
        Link l;
        start_sending(2, 1, 2);
        l.put(pt::mkpkt('Y', 1, "", 1));
        EXPECT_EQ(input(), 'Y');
    }
    log_close(LOG_DEBUG);
    std::string log = lvtest::read_file(dir.file("debug.log"));
    EXPECT_NE(log.find("SEND BUFFERS:\nbuffer inuse address length data type seq flag retries\n"),
              std::string::npos);
    EXPECT_NE(log.find("RECEIVE BUFFERS:\n"), std::string::npos);
    EXPECT_NE(log.find("   0     1         0 4532    11   D    1    0     0\n[\x01(!Ddata1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("free: 1, winlo: 1\n"), std::string::npos);
}

} // namespace

// With one slot, input still waiting after a packet is stale and goes,
// except behind the acknowledgement of our end of transaction (there it is
// already the peer's next request) and except an error packet: a receiver
// that is cancelled right after acknowledging must still be heard.
TEST(Input, OnlyStaleInputBehindAPacketIsThrownAway) {
    struct Row {
        char last;     // what we sent
        char follower; // what the peer sent right behind its acknowledgement
        bool kept;
    } rows[] = {{'D', 'I', false}, {'B', 'I', true}, {'D', 'E', true}};
    for (const Row& r : rows) {
        Link l;
        ASSERT_EQ(window(1), 0);
        pkt.window_low = 5;
        pkt.packet_number = 4;
        ASSERT_EQ(next_packet(), 0);
        ASSERT_GT(send_packet(r.last, pkt.packet_number, r.last == 'D' ? 2 : 0,
                              u(r.last == 'D' ? "xy" : "")),
                  0);
        l.take();
        std::string next = r.follower == 'E' ? pt::mkpkt('E', 0, "User cancelled", 1)
                                             : pt::mkpkt('I', 0, "~* @", 1);
        l.put(pt::mkpkt('Y', 5, "", 1) + "noise" + next);
        EXPECT_EQ(input(), 'Y') << r.last << r.follower;
        if (!r.kept) {
            EXPECT_EQ(line_pending(), 0) << r.last << r.follower << ": stale input was kept";
            continue;
        }
        EXPECT_GT(line_pending(), 0) << r.last << r.follower << ": the packet was thrown away";
        if (r.follower == 'E') {
            l.hang_up();
            EXPECT_EQ(input(), 'E');
        }
    }
}

namespace {

// The read time-out from the round trip measured: samples in, wait out.
TEST(RoundTrip, SamplesGiveTheWait) {
    struct Row {
        std::vector<int64_t> samples;
        long speed;       // bits per second of the line; 0 unknown
        int read_timeout; // negotiated time-out, seconds
        int backoff;
        bool fixed; // SET SEND TIMEOUT given as fixed
        int64_t want;
    } rows[] = {
        {{}, 0, 7, 0, false, 0},                     // nothing measured: the negotiated one
        {{200}, 0, 7, 0, false, MIN_PACKET_WAIT_MS}, // 200 + 4 x 100 is below the floor
        {{1500}, 0, 7, 0, false, 1500 + 4 * 750},    // first sample: variation is half
        {{2000}, 0, 5, 0, false, 5000},              // never above the negotiated time-out
        {{800, 800, 800, 800}, 0, 7, 0, false, 800 + 4 * 169},       // steady: variation decays
        {{1000, 3000}, 0, 20, 0, false, 1250 + 4 * 875},             // a late sample raises both
        {{2000}, 9600, 10, 0, false, 6000 + 110 * 10 * 1000 / 9600}, // plus the longest packet
        {{2000}, 0, 10, 1, false, 10000},                 // a time-out doubles it, to the limit
        {{300}, 0, 10, 2, false, 4 * MIN_PACKET_WAIT_MS}, // doubled from the floor
        {{2000}, 0, 10, 0, true, 0},                      // a fixed time-out stands as it is
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        Link l;
        l.fake.speed = r.speed;
        neg.read_timeout = r.read_timeout;
        neg.send_timeout_set = r.fixed;
        for (int64_t s : r.samples)
            round_trip_sample(s);
        pkt.backoff = r.backoff;
        EXPECT_EQ(round_trip_wait(), r.want) << "row " << i;
    }
}

// Only the first writing of a packet measures the round trip: the
// acknowledgement of a resent one cannot tell which writing it answers.
TEST(RoundTrip, ResentPacketGivesNoSample) {
    for (bool resent : {false, true}) {
        Link l;
        start_sending(1, 5, 5);
        if (resent) {
            ASSERT_EQ(resend(5), 1);
        }
        l.take();
        l.put(pt::mkpkt('Y', 5, "", 1));
        EXPECT_EQ(input(), 'Y');
        EXPECT_EQ(pkt.round_trip_samples, resent ? 0 : 1) << resent;
    }
}

} // namespace
