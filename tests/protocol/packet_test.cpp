// Packets on the wire: the block checks against plain computations, the
// framing boundaries, parity, and read_packet on good, damaged and hostile input.
#include <random>

#include "pkttest.h"
#include "support/lvtest.h"

using namespace lv;
using pt::Link;

namespace {

const unsigned char* u(const char* s) {
    return reinterpret_cast<const unsigned char*>(s);
}

TEST(BlockCheck, CrcCheckValueAndTablesAgreeWithBitwiseCrc) {
    EXPECT_EQ(block_check_crc16(u("123456789")), 0x2189u);
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::string s;
        int n = int(rng() % 300) + 1;
        for (int i = 0; i < n; ++i)
            s += char(1 + rng() % 255);
        EXPECT_EQ(check_crc16(u(s.c_str()), n, 0xFF), pt::ref_crc(s));
        EXPECT_EQ(check_12bit(u(s.c_str()), n, 0xFF), int(pt::ref_sum(s)));
        unsigned v = pt::ref_sum(s);
        // The 6-bit check folds bits 6 and 7 of the sum back into the low six. For example, v =
        // 0xC5 gives (0xC5 + 3) & 0x3F = 0x08.
        EXPECT_EQ(check_6bit(u(s.c_str()), n, 0xFF), int((v + ((v & 0xC0) >> 6)) & 0x3F));
    }
}

TEST(BlockCheck, SevenBitMaskAndStopAtNul) {
    // With parity in use every byte counts with its top bit cleared.
    EXPECT_EQ(check_12bit(u("\xC1\xC2"), 2, 0x7F), 0x41 + 0x42);
    // Under the full mask the high bits count: 0xC1 + 0xC2 = 0x183.
    EXPECT_EQ(check_12bit(u("\xC1\xC2"), 2, 0xFF), 0xC1 + 0xC2);
    // The length says 5, but summing stops at the NUL, so only 'A' + 'B' = 131 counts.
    EXPECT_EQ(check_12bit(u("AB\0CD"), 5, 0xFF), 'A' + 'B');
}

TEST(Spack, AcknowledgementGoldenPacket) {
    Link l;
    // Six bytes: the mark 0x01, the length '#' (32 + 3 for sequence, type and one check
    // character), sequence ' ' (32 + 0), 'Y', the check, and the carriage return. Over "# Y" the
    // sum is 156 (0x9C), which folds to (156 + 2) & 0x3F = 30, giving '>' (32 + 30).
    ASSERT_EQ(send_packet('Y', 0, 0, u("")), 6);
    EXPECT_EQ(l.take(), std::string("\x01# Y>\r"));
}

// One framing case: the check type, the data length, and whether that length must take the
// extended header.
struct FrameRow {
    int check;
    int len;
    bool extended;
};

TEST(Spack, FramingBoundariesForEveryCheckType) {
    // The plain length field holds at most 94, counting sequence, type, data and check. Type 1
    // fits 2 + 91 + 1 = 94 and goes extended at 92. Type 2 and type 4 (both two check characters)
    // fit 90. Type 3 fits 89. The row of 9021 is the largest extended packet.
    const FrameRow rows[] = {
        {1, 91, false}, {1, 92, true},  {2, 90, false}, {2, 91, true},   {3, 89, false},
        {3, 90, true},  {4, 90, false}, {4, 91, true},  {3, 9021, true}, {1, 0, false},
    };
    for (const auto& r : rows) {
        Link l;
        pt::use_check(r.check);
        std::string d(size_t(r.len), 'a');
        // The data cycles through 90 printable characters from '!', so no byte is a control
        // character or the mark.
        for (int i = 0; i < r.len; ++i)
            d[i] = char('!' + i % 90);
        int n = send_packet('D', 5, r.len, u(d.c_str()));
        std::string got = l.take();
        // The bytes written must equal the reference packet exactly, and the return value is their
        // count.
        EXPECT_EQ(got, pt::mkpkt('D', 5, d, r.check)) << "check " << r.check << " len " << r.len;
        EXPECT_EQ(n, int(got.size()));
        // Byte 1 is the length field; an extended packet puts a space there (length 0).
        EXPECT_EQ(got[1] == ' ', r.extended) << "check " << r.check << " len " << r.len;
    }
}

TEST(Spack, LargestExtendedLengthIsTildeTilde) {
    Link l;
    pt::use_check(3);
    // 9021 data characters plus 3 check characters give 9024 = 94 * 95 + 94, so both extended
    // length characters are 32 + 94, that is '~'.
    std::string d(9021, 'x');
    ASSERT_GT(send_packet('D', 1, 9021, u(d.c_str())), 0);
    std::string got = l.take();
    ASSERT_GT(got.size(), 7u);
    // Bytes 4 and 5 come after mark, space, sequence and type: LENX1 and LENX2.
    EXPECT_EQ(got.substr(4, 2), "~~");
    // Nothing longer fits the program's largest packet.
    std::string more(9022, 'x');
    // One byte more and the send is refused with -1.
    EXPECT_EQ(send_packet('D', 2, 9022, u(more.c_str())), -1);
}

TEST(Spack, EvenParityPaddingAndTelnetByte) {
    Link l;
    settings.parity = PAR_EVEN;
    neg.pad_count = 3;
    neg.pad_char = 0;
    // The pad buffer is filled here next to the count and character, since the send writes
    // pad_count bytes from pad_buffer.
    for (int i = 0; i < 3; ++i)
        pkt.pad_buffer[i] = 0;
    ASSERT_GT(send_packet('D', 9, 5, u("hello")), 0);
    std::string got = l.take();
    ASSERT_EQ(got.substr(0, 3), std::string(3, '\0'));
    // Every byte after the three pads must have an even number of one bits.
    for (unsigned char c : got.substr(3))
        EXPECT_EQ(__builtin_popcount(c) % 2, 0) << int(c);

    // A second Link resets all state, so parity and padding are gone again. With network type 1
    // the carriage return gains a NUL after it; with telnet_newline_mode set, it gains a line feed
    // instead.
    Link t;
    settings.network = 1;
    settings.net_type = 1;
    ASSERT_GT(send_packet('Y', 0, 0, u("")), 0);
    EXPECT_EQ(t.take(), std::string("\x01# Y>\r\0", 7));
    settings.telnet_newline_mode = 1;
    ASSERT_GT(send_packet('Y', 0, 0, u("")), 0);
    EXPECT_EQ(t.take(), std::string("\x01# Y>\r\n"));
}

TEST(Spack, DataInPlaceIsNotCopiedAndSlotRecordsPacket) {
    Link l;
    // Sequence 0 holds a send slot before the packet goes out, so send_slot_of[0] can be read back
    // below.
    ASSERT_EQ(free_send_slot(0), 1);
    ASSERT_EQ(take_send_slot(0), 0);
    std::memcpy(pkt.data, "abc", 3);
    ASSERT_GT(send_packet('D', 0, 3, pkt.data), 0);
    const PktSlot& s = pkt.send_slots[pkt.send_slot_of[0]];
    EXPECT_EQ(s.type, 'D');
    // The slot keeps the whole framed packet, terminator included, and its type.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.pkt), size_t(s.len)),
              pt::mkpkt('D', 0, "abc", 1));
    EXPECT_EQ(l.take(), pt::mkpkt('D', 0, "abc", 1));
}

TEST(Rpack, RoundTripEveryCheckTypeAndLength) {
    for (int t : {1, 2, 3, 4}) {
        // The lengths straddle the plain/extended border, which lies between 88 and 91 depending
        // on the check type, and go on to long extended packets.
        for (int len : {0, 1, 88, 89, 90, 91, 200, 4000}) {
            Link l;
            pt::use_check(t);
            std::string d;
            for (int i = 0; i < len; ++i)
                d += char('!' + (i * 7) % 94);
            l.put(pt::mkpkt('D', 17, d, t));
            ASSERT_EQ(read_packet(), 'D') << t << " " << len;
            EXPECT_EQ(pkt.received_seq, 17);
            EXPECT_EQ(pt::data_of(), d);
            // The received data ends with a NUL just past its length.
            EXPECT_EQ(pkt.received_data[pkt.received_data_length], 0);
            // An accepted packet holds a receive slot under its own sequence number.
            EXPECT_EQ(pkt.receive_slot_of[17] >= 0, true);
        }
    }
}

TEST(Rpack, SendInitUsesOneCharacterCheckWhateverIsNegotiated) {
    Link l;
    pt::use_check(3);
    l.put(pt::mkpkt('S', 0, "~* @-#Y3~^", 1));
    EXPECT_EQ(read_packet(), 'S');
    EXPECT_EQ(pt::data_of(), "~* @-#Y3~^");
    // This gives the slot back so the next read has one to fill.
    free_received_packet(0);
    // An acknowledgement whose type was damaged into 'I' does not pass on
    // the one-character check.
    std::string ack = pt::mkpkt('Y', 15, "", 3);
    // Index 3 is the type byte. The packet is 8 bytes: mark, '%', sequence, type, three CRC
    // characters and CR.
    ack[3] = 'I';
    std::string body = ack.substr(1, ack.size() - 3);
    // Bytes 1..5 (the header and the first two CRC characters) become the body. Byte 6 is replaced
    // by a one-character check over them, so the packet is well formed under type 1. The expected
    // 'Q' shows that the reader keeps the negotiated check for type 'I'.
    ack[ack.size() - 2] = pt::ref_check(body, 1)[0];
    l.put(ack);
    EXPECT_EQ(read_packet(), 'Q');
}

TEST(Rpack, ErrorPacketFallsBackToOneCharacterCheck) {
    Link l;
    pt::use_check(2);
    // Sent before the check type was agreed: a one-character check.
    l.put(pt::mkpkt('E', 0, "Oops", 1));
    EXPECT_EQ(read_packet(), 'E');
    EXPECT_EQ(pt::data_of(), "Oops");
    free_received_packet(0);
    // Neither check fits: damaged.
    std::string bad = pt::mkpkt('E', 0, "Oops", 1);
    // Flipping the low bit of the one check character leaves the packet valid under neither the
    // two-character check nor the one-character check.
    bad[bad.size() - 2] ^= 1;
    l.put(bad);
    EXPECT_EQ(read_packet(), 'Q');
}

TEST(Rpack, EchoOfOwnPacketAndNakWhileReceiving) {
    Link l;
    pkt.last_sent_type = 'D';
    l.put(pt::mkpkt('D', 3, "x", 1));
    // A packet of the type last sent is taken as our own echo and reported as 'e'.
    EXPECT_EQ(read_packet(), 'e');
    pkt.last_sent_type = 'Y';
    pkt.receiver_side = 1;
    l.put(pt::mkpkt('N', 3, "", 1));
    EXPECT_EQ(read_packet(), 'e');
    // Neither echo keeps a receive slot.
    EXPECT_EQ(pkt.free_receive_slots, pkt.window_slots);
}

TEST(Rpack, DuplicateReplacesOlderSlot) {
    Link l;
    // Four receive slots.
    ASSERT_EQ(window(4), 0);
    l.put(pt::mkpkt('D', 2, "one", 1));
    ASSERT_EQ(read_packet(), 'D');
    int first = pkt.receive_slot_of[2];
    l.put(pt::mkpkt('D', 2, "one", 1));
    ASSERT_EQ(read_packet(), 'D');
    // The second copy of sequence 2 takes a new slot and counts one retry and one duplicate.
    EXPECT_NE(pkt.receive_slot_of[2], first);
    EXPECT_EQ(pkt.receive_slots[pkt.receive_slot_of[2]].retries, 1);
    // Four slots, one held by the copy: the older slot was given back.
    EXPECT_EQ(pkt.free_receive_slots, 3);
    EXPECT_EQ(pkt.duplicates, 1);
}

TEST(Rpack, TimeoutSendsXonWithXonXoffFlow) {
    Link l;
    settings.flow = FLOW_XON_XOFF;
    EXPECT_EQ(read_packet(), 'T'); // one real second
    // 0x11 (XON) is written when the read times out under XON/XOFF flow.
    EXPECT_EQ(l.take(), "\x11");
    EXPECT_EQ(pkt.free_receive_slots, 1);
}

struct BadRow {
    const char* name;
    std::string bytes;
    int expect;
};

TEST(Rpack, DamagedAndHostileInputIsRejected) {
    std::string good = pt::mkpkt('D', 5, "hello", 1);
    std::string bad_check = good;
    // Flipping the low bit of the check character leaves the data as it was.
    bad_check[good.size() - 2] ^= 1;
    std::string bad_data = good;
    // Byte 5 is a data byte, changed without changing the check.
    bad_data[5] = 'X';
    std::string bad_hdr = pt::mkpkt('D', 5, std::string(200, 'z'), 1);
    // 200 data bytes force the extended header. Byte 6, after mark, space, sequence, type, LENX1
    // and LENX2, is the header's own check character.
    bad_hdr[6] ^= 1;
    // LENX1 outside 32..126: the line layer still reads 9,030 characters.
    std::string h = std::string(" %D") + char(127) + " ";
    // The header check is computed over the out-of-range header, so only the range test can reject
    // it.
    std::string lenx_bad = "\x01" + h + pt::ref_check(h, 1) + std::string(9030, 'z');
    // Sequence character 0x7F gives 95, one past the highest sequence of 94.
    std::string bad_seq = "\x01#\x7FY" + pt::ref_check("#\x7FY", 1) + "\r";
    const BadRow rows[] = {
        {"check", bad_check, 'Q'},
        {"data", bad_data, 'Q'},
        {"extended header check", bad_hdr, 'Q'},
        {"LENX outside range", lenx_bad, 'Q'},
        {"LEN 2", std::string("\x01\" Y\r"), 'Q'},
        {"LEN 127", std::string("\x01\x7F Yabc\r"), 'T'},
        {"sequence 95", bad_seq, 'Q'},
        {"NAK with odd length", std::string("\x01& Nabcd\r"), 'Q'},
        {"negative data length", "\x01# D" + std::string("") + "\r", 'Q'},
        {"internal letter Q", pt::mkpkt('Q', 1, "", 1), 'Q'},
        {"internal letter T", pt::mkpkt('T', 1, "", 1), 'Q'},
        {"type outside the letters", pt::mkpkt('\xC4', 1, "", 1), 'Q'},
        {"type space", pt::mkpkt(' ', 1, "", 1), 'Q'},
        {"garbage", std::string("\x01\xff\xfe\xfd\xfc\xfb\r"), 'T'},
        {"truncated", good.substr(0, 5), 'T'},
    };
    for (const auto& r : rows) {
        Link l;
        // Only the "negative data length" row uses check type 3: its length '#' (3) covers
        // sequence, type and one byte, and 3 - 2 - 3 = -2.
        pt::use_check(r.name == std::string("negative data length") ? 3 : 1);
        l.put(r.bytes);
        // After hang-up, reads end once the fed bytes run out. Incomplete rows such as "LEN 127"
        // and "truncated" then end in 'T' instead of waiting.
        l.hang_up();
        EXPECT_EQ(read_packet(), r.expect) << r.name;
        // A rejected packet must give its receive slot back.
        EXPECT_EQ(pkt.free_receive_slots, pkt.window_slots) << r.name << ": slot not given back";
    }
}

TEST(Rpack, RandomBytesNeverCrashAndGiveOnlyKnownResults) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; ++round) {
        Link l;
        pt::use_check(1 + int(rng() % 4));
        std::string s;
        int n = int(rng() % 300);
        for (int i = 0; i < n; ++i) {
            unsigned r = rng() % 10;
            // About 20% of bytes are marks and 10% are spaces, so packet starts and extended
            // headers turn up often in random input.
            s += r < 2 ? '\x01' : r < 3 ? ' ' : char(rng() % 256);
        }
        l.put(s);
        l.hang_up();
        // Up to 50 reads per input; 'T' means the input is used up.
        for (int device_reads = 0; device_reads < 50; ++device_reads) {
            int x = read_packet();
            if (x == 'T') break;
            ASSERT_TRUE(x == 'Q' || x == 'e' || (x >= 'A' && x <= 'Z' && x != 'T' && x != 'Q'))
                << x;
            // Each accepted packet is freed, so the check after the loop finds every slot back.
            if (x != 'Q' && x != 'e') {
                ASSERT_GE(pkt.received_data_length, 0);
                ASSERT_EQ(pkt.received_data[pkt.received_data_length], 0);
                free_received_packet(pkt.received_seq);
            }
        }
        EXPECT_EQ(pkt.free_receive_slots, pkt.window_slots);
    }
}

TEST(Rpack, DetectedParityIsAdoptedOnlyWhenNoneWasSet) {
    Link l;
    // Even parity is reported by the line while settings.parity is still 0 after the reset, so it
    // is adopted and marked as automatic.
    line.data_parity = PAR_EVEN;
    l.put(pt::mkpkt('D', 1, "x", 1));
    read_packet();
    EXPECT_EQ(settings.parity, PAR_EVEN);
    EXPECT_EQ(pkt.parity_auto, 1);

    Link m;
    // Parity already set by the user is kept, even when the line detects something else.
    settings.parity = PAR_MARK;
    line.data_parity = PAR_EVEN;
    m.put(pt::mkpkt('D', 1, "x", 1));
    read_packet();
    EXPECT_EQ(settings.parity, PAR_MARK);
    EXPECT_EQ(pkt.parity_auto, 0);
}

TEST(Parchk, ParityOfTheFirstFourCharacters) {
    // The lambda applies the given parity to every byte of a small 'D' packet.
    auto with = [](int parity) {
        std::string p = pt::mkpkt('D', 1, "x", 1);
        std::string r;
        for (unsigned char c : p)
            r += char(apply_parity(c, parity));
        return r;
    };
    struct Row {
        std::string s;
        int start;
        int expect;
    } rows[] = {
        {with(0), 1, 0},
        {with(PAR_MARK), 1, PAR_MARK},
        {with(PAR_EVEN), 1, PAR_EVEN},
        {with(PAR_ODD), 1, PAR_ODD},
        {with(PAR_SPACE), 1, 0},
        {with(0), 2, -1},
        {with(0).substr(0, 4), 1, -1},
        {std::string("\x81\x23\x20\x59x"), 1, -1},
    };
    // The start is the index of the first character looked at. A packet cut to 4 bytes, or a start
    // one byte later, gives -1. Space parity gives 0, like none, since every top bit is clear
    // either way.
    for (const auto& r : rows)
        EXPECT_EQ(sense_parity(u(r.s.c_str()), r.start, int(r.s.size())), r.expect) << r.s;
}

TEST(Chktimo, LongPacketsOnSlowLinesGetMoreTime) {
    Link l;
    EXPECT_EQ(fit_timeout(5, 0), 5); // 9,600 bps carries 90 characters in time
    l.fake.speed = 1200;
    // At 1200 bps the line carries 120 characters a second.
    EXPECT_EQ(fit_timeout(5, 0), 5);
    neg.receive_size_asked = 9024;
    // 9,024 characters at 120 a second: 75 seconds, plus a tenth.
    EXPECT_EQ(fit_timeout(5, 0), 82);
    // A timeout already longer than the computed one stays as given.
    EXPECT_EQ(fit_timeout(90, 0), 90);
    EXPECT_EQ(fit_timeout(5, 1), 5);
    settings.network = 1;
    // With a network line the timeout stays 5 at any speed.
    EXPECT_EQ(fit_timeout(5, 0), 5);
}

TEST(Rcalcpsiz, GrowsWithoutErrorsAndHalvesOnErrors) {
    Link l;
    neg.send_size = 100;
    neg.send_size_limit = 200;
    pkt.packets_sent = 2;
    adapt_send_size();
    // With two packets sent the size does not change; it first grows at three.
    EXPECT_EQ(neg.send_size, 100);
    pkt.packets_sent = 3;
    adapt_send_size();
    // It grows by a quarter, 100 to 125, and after five more calls it is held at send_size_limit.
    EXPECT_EQ(neg.send_size, 125);
    for (int i = 0; i < 5; ++i)
        adapt_send_size();
    EXPECT_EQ(neg.send_size, 200);
    pkt.error_count = 1;
    adapt_send_size();
    // One error halves 200 to 100 and clears the error count.
    EXPECT_EQ(neg.send_size, 100);
    EXPECT_EQ(pkt.error_count, 0);
    neg.send_size = 30;
    pkt.error_count = 1;
    adapt_send_size();
    // Halving 30 would give 15, but the size does not go below 20.
    EXPECT_EQ(neg.send_size, 20);
}

TEST(PacketLog, LinesAndMarkers) {
    lvtest::TempDir dir;
    ASSERT_GT(log_open(LOG_PACKET, dir.file("p.log"), false), 0);
    {
        Link l;
        send_packet('Y', 0, 0, u(""));
        l.hang_up();
        // Nothing was fed before the hang-up, so this read times out and logs the timeout line.
        read_packet();
    }
    log_close(LOG_PACKET);
    std::string log = lvtest::read_file(dir.file("p.log"));
    // "s-00-SS-<packet>" then "r-xx-SS-<timeout>"
    ASSERT_GE(log.size(), 30u);
    EXPECT_EQ(log.substr(0, 5), "s-00-");
    // Bytes 5 and 6 are the two-character field; then comes the packet as written, with its
    // carriage return replaced by a newline.
    EXPECT_EQ(log.substr(7, 7), "-\x01# Y>\n");
    EXPECT_EQ(log.substr(14, 5), "r-xx-");
    // The receive line has the same 8-character prefix ("r-xx-", two characters, '-') as the send
    // line, so its text starts at 14 + 8 = 22.
    EXPECT_EQ(log.substr(22), "<timeout>\n");
}

} // namespace
