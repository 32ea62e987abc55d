// Attribute packets: the description of each file that travels between its
// File header and its data, the receiver's decision on it and the sender's
// handling of that decision. Values from the peer are read by their length
// character, never past the data, and numbers are checked for overflow.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/program.h"
#include "core/settings.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"

namespace lv {

namespace {

// Indexed by tag minus 33, so it covers the 17 tags from '!' (33) through '1' (49); '!' and '1'
// both name a size, the first in K and the second in bytes.
constexpr const char* tag_names[] = {
    "size",       "type",      "date",   "creator",       "account",     "area",
    "password",   "blocksize", "access", "encoding",      "disposition", "protection",
    "protection", "origin",    "format", "sys-dependent", "size"};

// Writes one attribute as tag, length character, then value. take_attributes reads the length back
// as that character minus 32, so a value must be short enough for its length to be encoded.
void put_attr(std::string& out, int tag, const std::string& value) {
    out += char(tag);
    out += char(char_of(int(value.size())));
    out += value;
}

// Where a received file's attributes are compared: the name it will be
// stored under, or the existing file when it is being renamed around.
std::string compare_name() {
    if (settings.collision_action == COLLISION_RENAME && xfer.output_exists)
        return xfer.output_name;
    return xfer.file_name;
}

// The reply starts as "N", and each refused tag is appended to it. Two refusals, for example, give
// "N#1".
void refuse(std::string& reply, int& result, int tag, const char* what) {
    reply += char(tag);
    result = -1;
    // The first reason is the one the display gives.
    if (xfer.refused_reason.empty()) xfer.refused_reason = attribute_tag_name(tag);
    // No second log line is written when the file's name was already refused.
    if (!xfer.name_was_refused) transaction_log(LOG_LABEL, what, "", 0);
}

} // namespace

const char* attribute_tag_name(int tag) {
    // Example: '(' is 40, which gives index 7, "blocksize". Anything outside 33..49 would index
    // past the table.
    if (tag < 33 || tag > 49) return "unknown";
    return tag_names[tag - 33];
}

// Accepts plain decimal digits only. An empty string, any other character or a value above
// INT64_MAX gives -1, so -1 also stands for "not given".
int64_t attribute_number(const std::string& s) {
    if (s.empty()) return -1;
    int64_t v = 0;
    for (unsigned char c : s) {
        if (c < '0' || c > '9') return -1;
        // v*10+d stays within INT64_MAX exactly when v <= (INT64_MAX-d)/10. "9223372036854775807"
        // passes, and "9223372036854775808" fails on its last digit.
        if (v > (INT64_MAX - (c - '0')) / 10) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

void clear_attributes(Attr& a) {
    a = Attr{};
}

int read_file_attributes(Attr& a) {
    clear_attributes(a);
    int64_t len = file_layer.checked_size;
    // Rounds up to whole K: 1024 bytes give 1, 1025 give 2 and 0 give 0. An unknown size
    // (negative) stays -1.
    a.length_k = len < 0 ? -1 : len / 1024 + (len % 1024 ? 1 : 0);
    // With no checked file name there is no date, and the date attribute is then left out at 120.
    a.date = file_layer.checked_name.empty() ? "" : file_date(file_layer.checked_name);
    a.system_id = "UO";
    a.length = len;
    return 0;
}

int build_attributes(int xp, Attr& a, std::string& out, size_t max) {
    std::string disp;
    if (xfer.send_kind == 2)
        disp = "R";
    else if (xfer.send_disposition == 'M' && xfer.attributes_out[ATTR_DISPOSITION])
        disp = "M" + xfer.mail_address;
    else if (xfer.send_disposition == 'P' && xfer.attributes_out[ATTR_DISPOSITION])
        disp = "P" + xfer.print_options;
    // The disposition is never dropped by the loop below, so one too long to describe fails the
    // whole packet.
    if (disp.size() > 94) return -1;

    // Leave out the optional attributes, least needed first, until the
    // list fits the packet.
    for (int drop = 0; drop <= 5; ++drop) {
        out.clear();
        if (drop < 2 && xfer.attributes_out[ATTR_SYSTEM_ID]) put_attr(out, '.', a.system_id);
        if (drop < 5 && xfer.attributes_out[ATTR_TYPE]) {
            if (settings.binary) {
                put_attr(out, '"', "B8");
            } else {
                put_attr(out, '"', "AMJ");
                // A transparent transfer set is announced as encoding "A". Otherwise the set's
                // designator follows "C", but only for an index inside the table with a non-empty
                // designator.
                if (xfer.transfer_charset == TC_TRANSP) {
                    put_attr(out, '*', "A");
                } else if (xfer.transfer_charset > 0 &&
                           xfer.transfer_charset < TRANSFER_SET_COUNT &&
                           *transfer_sets[size_t(xfer.transfer_charset)].designator) {
                    put_attr(out, '*',
                             std::string("C") +
                                 transfer_sets[size_t(xfer.transfer_charset)].designator);
                }
            }
        }
        // When xp is set, or the size is unknown, no date, length or block size is sent.
        if (!xp && a.length >= 0) {
            if (drop < 3 && xfer.attributes_out[ATTR_DATE] && !a.date.empty())
                put_attr(out, '#', a.date);
            if (drop < 4 && xfer.attributes_out[ATTR_LENGTH]) {
                put_attr(out, '!', std::to_string(a.length_k));
                put_attr(out, '1', std::to_string(a.length));
            }
            if (drop < 1 && xfer.attributes_out[ATTR_BLOCKSIZE] && xfer.file_block_size > 0)
                put_attr(out, '(', std::to_string(xfer.file_block_size));
        }
        if (!disp.empty()) put_attr(out, '+', disp);
        // The terminating tag with an empty value is part of the size that is checked against max.
        out += '@';
        out += ' ';
        if (out.size() <= max) return 0;
    }
    // Even the disposition alone does not fit. Without a disposition, an empty attribute packet is
    // sent instead.
    if (!disp.empty()) return -1;
    out.clear();
    return 0;
}

int send_attributes(int xp) {
    Attr& a = xfer.out_attr;
    if (read_file_attributes(a) < 0) return -1;
    if (next_packet() < 0) return -1;
    std::string out;
    // A negative data limit is clamped to 0, and then only an empty list can fit.
    if (build_attributes(xp, a, out, size_t(std::max(data_limit(neg.send_size), 0))) < 0) return -1;
    std::memcpy(pkt.data, out.data(), out.size());
    // The NUL after the data relies on pkt.data having room for max+1 bytes.
    pkt.data[out.size()] = 0;
    return send_packet('A', pkt.packet_number, int(out.size()), pkt.data) < 0 ? -1 : 0;
}

int read_attributes_reply(const unsigned char* data) {
    // A refusal carries the first refused tag right after the 'N' (see refuse). A bare "N" leaves
    // the reason empty.
    if (data && data[0] == 'N') {
        xfer.refused_reason = data[1] ? attribute_tag_name(data[1]) : "";
        transaction_log(LOG_LABEL_TEXT, " refused:", xfer.refused_reason.c_str(), 0);
        return -1;
    }
    // This applies only when resending: the receiver answers "1", a length character, then the
    // length in bytes it already holds.
    if (xfer.send_kind == 2 && data && data[0] == '1' && data[1]) {
        int n = value_of(data[1]);
        std::string digits;
        for (int i = 0; i < n && data[2 + i]; ++i)
            digits += char(data[2 + i]);
        // At most 19 digits are taken, the most an int64_t value can have. Copying also stops at a
        // NUL, so a short field gives fewer digits than n.
        int64_t have = n >= 1 && n <= 19 ? attribute_number(digits) : -1;
        // The receiver's length must be a plain number no larger than this
        // file; sending from anywhere else would corrupt its copy.
        if (have < 0 || (xfer.out_attr.length >= 0 && have > xfer.out_attr.length)) {
            xfer.refused_reason = "size";
            transaction_log(LOG_LABEL_TEXT, " refused:", "resend length", 0);
            return -1;
        }
        // Example: a reply of 2048 makes sending resume at byte 2048. An offset of 0 needs no
        // seek.
        xfer.send_offset = have;
        if (xfer.send_offset > 0 && file_seek_send(xfer.send_offset) < 0) {
            xfer.refused_reason = "size";
            transaction_log(LOG_LABEL_TEXT, " refused:", "resend position", 0);
            return -1;
        }
    }
    xfer.refused_reason.clear();
    return 0;
}

int take_attributes(const unsigned char* data, int len, Attr& a) {
    std::string file = compare_name();
    std::string reply = "N";
    int result = 0;
    const unsigned char* p = data;
    const unsigned char* end = data + (len < 0 ? 0 : len);
    // Each attribute needs at least a tag byte and a length byte. A trailing single byte is
    // ignored.
    while (p + 1 < end) {
        int tag = *p++;
        int lc = *p++;
        // A length character below 32 has no valid length, and parsing stops there.
        if (lc < 32) break;
        size_t vlen = size_t(lc - 32);
        // A length that runs past the data is cut to what is left.
        if (vlen > size_t(end - p)) vlen = size_t(end - p);
        std::string v(reinterpret_cast<const char*>(p), vlen);
        p += vlen;
        // Each kind of value is truncated to its own cap before it is stored.
        auto kept = [&](size_t room) { return v.substr(0, room); };
        switch (tag) {
        // The sizes are always parsed; whether they are acted on is decided at 265.
        case '!': a.length_k = attribute_number(kept(40)); break;
        case '"':
            if (!xfer.attributes_in[ATTR_TYPE]) break;
            a.type = kept(10);
            if (a.type.empty() || (a.type[0] != 'A' && a.type[0] != 'B')) {
                refuse(reply, result, tag, " refused: type");
                break;
            }
            // The setting in force before the first type attribute is what stays saved, even when
            // several arrive; transaction_init restores it.
            if (xfer.saved_binary >= 0) settings.binary = xfer.saved_binary;
            xfer.saved_binary = settings.binary;
            settings.binary = a.type[0] == 'B';
            break;
        case '#':
            if (!xfer.attributes_in[ATTR_DATE]) break;
            a.date = kept(40);
            // For COLLISION_UPDATE, the date is refused when file_stamp returns 1 for the compare
            // name.
            if (settings.collision_action == COLLISION_UPDATE && file_stamp(file, a.date, 1) == 1)
                refuse(reply, result, tag, " refused: date");
            break;
        case '(':
            if (xfer.attributes_in[ATTR_BLOCKSIZE]) a.block_size = attribute_number(kept(40));
            break;
        case '*':
            if (!xfer.attributes_in[ATTR_ENCODING]) break;
            a.encoding = kept(10);
            if (!a.encoding.empty() && a.encoding[0] == 'A') {
                // Text that says it has no transfer character set is not translated.
                xfer.transfer_charset = 0;
                enc.receive_translation = nullptr;
            } else if (!a.encoding.empty() && a.encoding[0] == 'C') {
                int cs = transfer_set_by_designator(a.encoding.substr(1));
                debug(LOG_LABEL_TEXT_NUMBER, "gattr xfer charset lookup", a.encoding.c_str(), cs);
                if (cs >= 0) {
                    // The file arrives in that set: translate from it into ours.
                    xfer.transfer_charset = cs;
                    // TC_TRANSP needs no table, and TC_JEUC goes through the Japanese converter
                    // instead of a byte table.
                    enc.receive_translation = cs == TC_TRANSP || cs == TC_JEUC
                                                  ? nullptr
                                                  : cs_receive_table(cs, xfer.file_charset);
                } else if (!xfer.keep_unknown_charset) {
                    refuse(reply, result, tag, " refused: character set");
                }
            } else if (!xfer.keep_unknown_charset) {
                refuse(reply, result, tag, " refused: encoding");
            }
            break;
        case '+':
            if (!xfer.attributes_in[ATTR_DISPOSITION]) break;
            a.disposition = kept(100);
            // Only resend ('R') and print ('P') are accepted on receipt; any other disposition is
            // refused.
            if (a.disposition.empty() || (a.disposition[0] != 'R' && a.disposition[0] != 'P')) {
                refuse(reply, result, tag, " refused: disposition");
                break;
            }
            if (a.disposition[0] == 'R') {
                int64_t have = file_check_input(xfer.output_name.empty() ? file : xfer.output_name);
                // An output file that already has bytes is appended to. The previous collision
                // action is saved only once.
                if (have > 0 && xfer.saved_collision < 0) {
                    xfer.saved_collision = settings.collision_action;
                    settings.collision_action = COLLISION_APPEND;
                }
            }
            break;
        case '.':
            if (xfer.attributes_in[ATTR_SYSTEM_ID]) a.system_id = kept(10);
            break;
        case '0':
            if (xfer.attributes_in[ATTR_SYSTEM_PARAMS]) a.system_params = kept(512);
            break;
        case '1': a.length = attribute_number(kept(40)); break;
        default: break;
        }
    }
    if (xfer.attributes_in[ATTR_LENGTH]) {
        if (a.length >= 0) {
            // The exact byte length is preferred to the K length when both are given.
            if (file_has_room(file, a.length) != 1) refuse(reply, result, '1', " refused: length");
        } else if (a.length_k >= 0) {
            // K is multiplied by 1024 only when that cannot overflow. Example: 4 K checks room for
            // 4096 bytes.
            if (a.length_k > INT64_MAX / 1024 || file_has_room(file, a.length_k * 1024) != 1)
                refuse(reply, result, '!', " refused: length");
        }
    }
    // This is the expected size in bytes: the exact length, else K times 1024, else -1.
    xfer.current_file_size =
        a.length >= 0
            ? a.length
            : (a.length_k >= 0 && a.length_k <= INT64_MAX / 1024 ? a.length_k * 1024 : -1);
    // An empty reply means accepted. A refusal keeps "N" followed by its tags.
    if (result == 0) reply.clear();
    // A resend answer replaces whatever reply was built above.
    if (!a.disposition.empty() && a.disposition[0] == 'R') {
        if (settings.binary != 1) {
            reply = "N+";
            result = -1;
            if (xfer.refused_reason.empty()) xfer.refused_reason = "resend of a text file";
        } else {
            int64_t have = file_check_input(xfer.output_name.empty() ? file : xfer.output_name);
            // A missing input file counts as 0, so the sender starts from the beginning.
            if (have < 0) have = 0;
            std::string digits = std::to_string(have);
            reply = "1";
            reply += char(char_of(int(digits.size())));
            reply += digits;
            result = 0;
        }
    }
    // When this file is already being discarded, the answer is a bare refusal.
    if (result == 0 && xfer.discard) {
        reply = "N";
        result = -1;
    }
    a.reply = reply;
    // With discard set, decode_field writes none of the file's data.
    if (result < 0) xfer.discard = 1;
    return result;
}

void log_attributes(const char* name, const Attr& a) {
    // Nothing is formatted unless the debug log is on.
    if (!logs.debug_log_on) return;
    debug(LOG_LABEL_TEXT, "Attributes for incoming file ", name, 0);
    debug(LOG_LABEL_NUMBER, " length in K", "", long(a.length_k));
    debug(LOG_LABEL_TEXT, " file type", a.type.c_str(), 0);
    debug(LOG_LABEL_TEXT, " creation date", a.date.c_str(), 0);
    debug(LOG_LABEL_TEXT, " creator", a.creator.c_str(), 0);
    debug(LOG_LABEL_TEXT, " account", a.account.c_str(), 0);
    debug(LOG_LABEL_TEXT, " area", a.area.c_str(), 0);
    debug(LOG_LABEL_TEXT, " password", a.password.c_str(), 0);
    debug(LOG_LABEL_NUMBER, " blksize", "", long(a.block_size));
    debug(LOG_LABEL_TEXT, " access", a.access.c_str(), 0);
    debug(LOG_LABEL_TEXT, " encoding", a.encoding.c_str(), 0);
    debug(LOG_LABEL_TEXT, " disposition", a.disposition.c_str(), 0);
    debug(LOG_LABEL_TEXT, " lprotection", a.local_protection.c_str(), 0);
    debug(LOG_LABEL_TEXT, " gprotection", a.generic_protection.c_str(), 0);
    debug(LOG_LABEL_TEXT, " systemid", a.system_id.c_str(), 0);
    debug(LOG_LABEL_TEXT, " recfm", a.record_format.c_str(), 0);
    debug(LOG_LABEL_TEXT, " sysparam", a.system_params.c_str(), 0);
    debug(LOG_LABEL_NUMBER, " length", "", long(a.length));
    debug(LOG_LABEL_TEXT, " reply", a.reply.c_str(), 0);
}

} // namespace lv
