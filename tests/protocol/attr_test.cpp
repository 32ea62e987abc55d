// Attribute packets: what the sender puts in them, what the receiver
// decides on them, and hostile attribute data.
#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "files/files.h"
#include "lvtest.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"

using namespace lv;

namespace {

// The code under test keeps its state in these globals, so every case starts again from their
// defaults.
void reset() {
    enc = EncState{};
    neg = NegState{};
    pkt = PacketState{};
    xfer = XferState{};
    settings = Settings{};
}

// An attribute is its tag, a length character of 32 plus the value's length, then the value; e.g.
// attr('1', "2500") is "1$2500", since 32 + 4 = 36 is '$'.
std::string attr(int tag, const std::string& v) {
    return std::string(1, char(tag)) + char(32 + v.size()) + v;
}

// Returns what take_attributes returns, after a has been cleared.
int parse(const std::string& data, Attr& a) {
    clear_attributes(a);
    return take_attributes(reinterpret_cast<const unsigned char*>(data.data()), int(data.size()),
                           a);
}

} // namespace

TEST(Attributes, SenderListsWhatItKnows) {
    reset();
    lvtest::TempDir d;
    lvtest::write_file(d.file("b.bin"), std::string(2500, 'x'));
    ASSERT_EQ(file_check_input(d.file("b.bin")), 2500);
    Attr a;
    read_file_attributes(a);
    ASSERT_EQ(a.date.size(), 17u);
    std::string out;

    settings.binary = 1;
    ASSERT_EQ(build_attributes(0, a, out, 90), 0);
    // For 2500 bytes, '!' carries 3 and '1' carries the exact size.
    EXPECT_EQ(out, attr('.', "UO") + attr('"', "B8") + attr('#', a.date) + attr('!', "3") +
                       attr('1', "2500") + "@ ");

    settings.binary = 0;
    ASSERT_EQ(build_attributes(1, a, out, 90), 0) << "a text reply has no date or sizes";
    EXPECT_EQ(out, attr('.', "UO") + attr('"', "AMJ") + attr('*', "A") + "@ ");
    // A transfer set names itself by its designator; ASCII has none.
    xfer.transfer_charset = TC_CYRILL;
    ASSERT_EQ(build_attributes(1, a, out, 90), 0);
    EXPECT_EQ(out, attr('.', "UO") + attr('"', "AMJ") + attr('*', "CI6/144") + "@ ");
    xfer.transfer_charset = TC_USASCII;
    ASSERT_EQ(build_attributes(1, a, out, 90), 0);
    EXPECT_EQ(out, attr('.', "UO") + attr('"', "AMJ") + "@ ");
    xfer.transfer_charset = TC_TRANSP;

    // A small packet drops the optional attributes first; a disposition
    // that cannot fit fails the file.
    settings.binary = 1;
    ASSERT_EQ(build_attributes(0, a, out, 20), 0);
    EXPECT_EQ(out, attr('"', "B8") + attr('!', "3") + attr('1', "2500") + "@ ");
    ASSERT_EQ(build_attributes(0, a, out, 10), 0);
    EXPECT_EQ(out, attr('"', "B8") + "@ ");
    xfer.send_disposition = 'M';
    xfer.mail_address = "someone@example.org";
    ASSERT_EQ(build_attributes(0, a, out, 30), 0);
    // The mail disposition takes 2 + 20 bytes, so the list is 4 + 22 + 2 = 28 bytes: it fits in
    // 30, and in 20 the file fails.
    EXPECT_EQ(out, attr('"', "B8") + attr('+', "Msomeone@example.org") + "@ ");
    EXPECT_EQ(build_attributes(0, a, out, 20), -1);

    // Unknown size: no date, sizes or block size.
    xfer.send_disposition = 0;
    // A length of -1 marks an unknown size.
    a.length = -1;
    ASSERT_EQ(build_attributes(0, a, out, 90), 0);
    EXPECT_EQ(out, attr('.', "UO") + attr('"', "B8") + "@ ");
}

TEST(Attributes, ReceiverDecides) {
    lvtest::TempDir d;
    lvtest::write_file(d.file("have.bin"), std::string(1000, 'h'));
    ASSERT_EQ(file_stamp(d.file("have.bin"), "20200101 12:00:00", 0), 0);
    struct Row {
        const char* what;
        int collision_action;
        int binary;
        std::string data;
        int result;
        std::string reply;
        int keep_unknown_charset = 1; // SET UNKNOWN-CHAR-SET
    };
    const Row rows[] = {
        {"plain binary", COLLISION_BACKUP, 0, attr('"', "B8") + attr('1', "10") + "@ ", 0, ""},
        {"bad type", COLLISION_BACKUP, 0, attr('"', "C") + "@ ", -1, "N\""},
        {"unknown encoding", COLLISION_BACKUP, 0, attr('*', "Q") + "@ ", -1, "N*", 0},
        {"unknown encoding, kept", COLLISION_BACKUP, 0, attr('*', "Q") + "@ ", 0, "", 1},
        {"unknown set", COLLISION_BACKUP, 0, attr('*', "CI6/999") + "@ ", -1, "N*", 0},
        {"unknown set, kept", COLLISION_BACKUP, 0, attr('*', "CI6/999") + "@ ", 0, "", 1},
        {"known set", COLLISION_BACKUP, 0, attr('*', "Ci6/101") + "@ ", 0, "", 0},
        {"update, older", COLLISION_UPDATE, 0, attr('#', "20190101 00:00:00"), -1, "N#"},
        {"update, same", COLLISION_UPDATE, 0, attr('#', "20200101 12:00:00"), -1, "N#"},
        {"update, newer", COLLISION_UPDATE, 0, attr('#', "20210101 00:00:00"), 0, ""},
        {"mail refused", COLLISION_BACKUP, 0, attr('+', "Mme@x"), -1, "N+"},
        {"print accepted", COLLISION_BACKUP, 0, attr('+', "P-#2"), 0, ""},
        {"no room", COLLISION_BACKUP, 0, attr('1', "999999999999999999"), -1, "N1"},
        {"no room in K", COLLISION_BACKUP, 0, attr('!', "999999999999999"), -1, "N!"},
        {"resend text", COLLISION_BACKUP, 0, attr('+', "R"), -1, "N+"},
        {"resend binary", COLLISION_BACKUP, 1, attr('+', "R"), 0, "1$1000"},
        // Hostile lists: a length character below 32 ends the list; a value
        // longer than the data is cut to what is there.
        {"short length char", COLLISION_BACKUP, 0,
         attr('"', "C").substr(0, 1) + "\x10"
                                       "C",
         0, ""},
        {"value past the end", COLLISION_BACKUP, 0, std::string("\"~B"), 0, ""},
        {"overflowing number", COLLISION_BACKUP, 0, attr('1', "99999999999999999999999"), 0, ""},
    };
    // Each row starts from defaults with both names on the existing have.bin (1000 bytes, stamped
    // 2020-01-01 12:00:00), so update rows compare against that stamp and "resend binary" replies
    // with its length: "1$1000" is tag '1', length '$' = 4, then "1000".
    for (const auto& r : rows) {
        reset();
        settings.collision_action = r.collision_action;
        settings.binary = r.binary;
        xfer.keep_unknown_charset = r.keep_unknown_charset;
        xfer.file_name = xfer.output_name = d.file("have.bin");
        xfer.output_exists = 1;
        Attr a;
        EXPECT_EQ(parse(r.data, a), r.result) << r.what;
        EXPECT_EQ(a.reply, r.reply) << r.what;
        // The file is marked for discard exactly when the attributes were refused.
        EXPECT_EQ(xfer.discard, r.result < 0) << r.what;
    }
    // Resend appends to what is there.
    reset();
    settings.binary = 1;
    xfer.file_name = xfer.output_name = d.file("have.bin");
    Attr a;
    parse(attr('+', "R"), a);
    // RESEND in binary mode turns the collision action into append.
    EXPECT_EQ(settings.collision_action, COLLISION_APPEND);
    // Type 'B' switches the mode for this file only; sizes set current_file_size.
    reset();
    xfer.file_name = d.file("new.bin");
    parse(attr('"', "B8") + attr('1', "4096"), a);
    EXPECT_EQ(settings.binary, 1);
    // saved_binary keeps the mode that was in effect before type 'B' switched it for this file.
    EXPECT_EQ(xfer.saved_binary, 0);
    EXPECT_EQ(xfer.current_file_size, 4096);
    EXPECT_EQ(a.length, 4096);
    // Encoding 'A' turns receive translation off.
    reset();
    // An empty table serves only to make the receive translation non-null before the parse.
    static const CsTable any;
    enc.receive_translation = &any;
    xfer.transfer_charset = 3;
    parse(attr('*', "A"), a);
    EXPECT_EQ(xfer.transfer_charset, 0);
    EXPECT_EQ(enc.receive_translation, nullptr);
    // A designator (any case) selects the set and its receive table for
    // the file set; with the same set on both sides there is none.
    reset();
    xfer.file_charset = FC_CP852;
    parse(attr('*', "Ci6/101"), a);
    EXPECT_EQ(xfer.transfer_charset, TC_2LATIN);
    ASSERT_NE(enc.receive_translation, nullptr);
    EXPECT_EQ(enc.receive_translation->one[0xE4], 0x84); // Latin-2 a-umlaut in CP852
    xfer.file_charset = FC_2LATIN;
    parse(attr('*', "CI6/101"), a);
    // The second parse has Latin-2 on both sides, so no receive table is left.
    EXPECT_EQ(enc.receive_translation, nullptr);
}

TEST(Attributes, SenderReadsTheReply) {
    struct Row {
        std::string reply;
        int result;
        std::string reason;
    };
    // An empty reply or a bare 'N' gives no reason; a tag after 'N' names the refused attribute,
    // and unknown tags map to "unknown".
    const Row rows[] = {
        {"", 0, ""},
        {"N", -1, ""},
        {"N\"", -1, "type"},
        {"N1", -1, "size"},
        {"N2", -1, "unknown"},
        {"N\x1F", -1, "unknown"},
        {"N+", -1, "disposition"},
    };
    for (const auto& r : rows) {
        reset();
        EXPECT_EQ(read_attributes_reply(reinterpret_cast<const unsigned char*>(r.reply.c_str())),
                  r.result)
            << r.reply;
        EXPECT_EQ(xfer.refused_reason, r.reason) << r.reply;
    }

    // RESEND: the receiver's length says where to start; anything but a
    // plain length within the file fails the file.
    lvtest::TempDir d;
    lvtest::write_file(d.file("f"), std::string(5000, 'f'));
    // The length character gives the value's width: '$' is 4, so "1000" is within 5000 and
    // accepted. "9000" is past the end, "1a00" is not a number, '3' is 19 with 20 nines following,
    // and "1!0" is a 1-character "0".
    const Row resend[] = {
        {"1$1000", 0, ""},      {"1$9000", -1, "size"},
        {"1$1a00", -1, "size"}, {"13" + std::string(20, '9'), -1, "size"},
        {"1!0", 0, ""},
    };
    for (const auto& r : resend) {
        reset();
        xfer.send_kind = 2;
        ASSERT_EQ(file_open_input(SLOT_SEND, d.file("f")), 1);
        xfer.out_attr.length = 5000;
        EXPECT_EQ(read_attributes_reply(reinterpret_cast<const unsigned char*>(r.reply.c_str())),
                  r.result)
            << r.reply;
        if (r.result == 0) {
            // Only the 1000 row moves the send offset; "1!0" leaves it at 0.
            EXPECT_EQ(xfer.send_offset, r.reply == "1$1000" ? 1000 : 0);
        }
        // The slot is closed so the next row can open the file again.
        file_close(SLOT_SEND);
    }
}
