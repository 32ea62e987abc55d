// Statistics of the most recent transaction: the summary written to the
// transaction log when a group ends, the size line of each completed file,
// and the STATISTICS report. All counts and rates are 64-bit: a transfer
// of a few hundred megabytes must not wrap the rate arithmetic.
#include <cstdio>
#include <ctime>

#include "comm/line.h"
#include "core/log.h"
#include "core/program.h"
#include "core/settings.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "protocol/xfer_display.h"

namespace lv {

// Shared by the functions below: total_file_chars grows with each completed file, speed_asked
// limits the line query to one, and speed_note, when not empty, marks the known speed as no line
// rate.
StatState stats;

namespace {

void say(const char* f, long long v) {
    console_message(f, v);
}

// The line speed, asked of the line once when it is not known yet.
int64_t known_speed() {
    if (core.speed > 0) return core.speed;
    // The flag is set before the query, so a line that reports no speed is not asked again, and
    // core.speed keeps its value of zero or less.
    if (!stats.speed_asked) {
        stats.speed_asked = 1;
        long s = line_get_speed();
        if (s > 0) core.speed = s;
    }
    return core.speed;
}

// Local time as weekday, month name, space-padded day, hours:minutes:seconds and four-digit year.
std::string date_text() {
    std::time_t t = std::time(nullptr);
    char buf[64];
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
    return buf;
}

} // namespace

void hide_login_password(std::string& line, size_t at) {
    // Framing: mark, length, sequence, type, and three more header bytes
    // in the extended form; the block check at the end.
    if (line.size() < at + 5 || line[at + 3] != 'G') return;
    // Start of the data field: with a blank length byte (the extended header) it begins seven
    // bytes past the mark, otherwise four.
    size_t i = at + (line[at + 1] == ' ' ? 7 : 4);
    // The type number is taken as the count of block check characters to leave off the end, except
    // type 4, which counts as two.
    int ck = pkt.block_check_in_use == 4 ? 2 : pkt.block_check_in_use;
    size_t end = line.size() > size_t(ck) ? line.size() - size_t(ck) : 0;
    // Walks one encoded character (with its prefixes) from i: returns its
    // value, sets i past it.
    auto unit = [&](size_t& k) {
        if (neg.repeat_on && (unsigned char)line[k] == neg.repeat_prefix && k + 2 < end) k += 2;
        int hi = 0;
        if (neg.eighth_bit_on && k < end && (unsigned char)line[k] == neg.eighth_bit_prefix) {
            hi = 128;
            ++k;
        }
        int c = k < end ? (unsigned char)line[k] : 0;
        if (c == neg.control_prefix && k + 1 < end) {
            c = (unsigned char)line[++k];
            int low = c & 0x7F;
            if ((low >= 64 && low <= 95) || low == 63) c = ctl(c);
        }
        ++k;
        return c | hi;
    };
    // Only a data field whose first unit is 'I' and that goes on after it is masked; any other
    // line is left as it is.
    if (i >= end || unit(i) != 'I' || i >= end) return;
    // Field lengths are sent as the count plus 32: a '%' (37) says the first field has five units.
    int ul = unit(i) - 32;
    bool whole = ul <= 0 || ul > 94; // a blank length: a long field whose end cannot be told
    if (!whole) {
        // The first field is stepped over and left readable; only the field after it is hidden.
        for (int k = 0; k < ul && i < end; ++k)
            unit(i);
        if (i >= end) return;
        int pl = unit(i) - 32;
        if (pl <= 0 || pl > 94) {
            whole = true;
        } else {
            size_t from = i;
            for (int k = 0; k < pl && i < end; ++k)
                unit(i);
            // Raw bytes are masked, prefixes included, so the mask covers the encoded field
            // exactly.
            for (size_t k = from; k < i; ++k)
                line[k] = '*';
            return;
        }
    }
    for (size_t k = i; k < end; ++k)
        line[k] = '*';
}

int64_t files_transferred() {
    int64_t n = xfer.files_started - xfer.files_failed;
    return n < 0 ? 0 : n;
}

// rate is in characters per second and speed in bits per second. rate*100/(speed/100) is ten times
// the percentage at ten bits per character, and +5 then /10 rounds it. With rate 900 and speed
// 9600: 90000/96 = 937, +5 = 942, /10 = 94. Speeds under 100 return 0, which also keeps speed/100
// from being zero.
int64_t efficiency(int64_t rate, int64_t speed) {
    if (speed < 100) return 0;
    return ((rate * 100) / (speed / 100) + 5) / 10;
}

void complete_size() {
    // Every file counts towards the total, even one discarded or cancelled; only kept files get
    // their size logged.
    stats.total_file_chars += enc.file_chars;
    if (!xfer.discard && !xfer.file_cancelled && !xfer.group_cancelled)
        transaction_log(LOG_LABEL_NUMBER, " complete, size", "", long(enc.file_chars));
}

void transaction_stats() {
    transaction_log(LOG_LABEL, "", "", 0);
    transaction_log(LOG_LABEL_TEXT, "Transaction complete", date_text().c_str(), 0);
    // With no file started only the header lines are written, and the speed note is left as it
    // was.
    if (xfer.files_started <= 0) return;
    // The totals are written only for groups of two or more files.
    if (xfer.files_started > 1) {
        transaction_log(LOG_LABEL_NUMBER, " files transferred       ", "",
                        long(files_transferred()));
        transaction_log(LOG_LABEL_NUMBER, " total file characters   ", "",
                        long(stats.total_file_chars));
        transaction_log(LOG_LABEL_NUMBER, " communication line in   ", "",
                        long(pkt.chars_received));
        transaction_log(LOG_LABEL_NUMBER, " communication line out  ", "", long(pkt.chars_sent));
    }
    int64_t secs = xfer.transaction_seconds;
    transaction_log(LOG_LABEL_NUMBER, " elapsed time (seconds)  ", "", long(secs));
    if (secs > 0)
        transaction_log(LOG_LABEL_NUMBER, " effective data rate     ", "",
                        long((stats.total_file_chars * 10 / secs) / 10));
    transaction_log(LOG_LABEL, "", "", 0);
    // Speed and note are taken at the end of the transaction, so the STATISTICS report later reads
    // the cached speed without asking the line again.
    known_speed();
    stats.speed_note = line_speed_note();
}

int stats_report() {
    console_message("\nMost recent transaction --\n\n");
    say(" files transferred      : %lld\n", files_transferred());
    say(" files not transferred  : %lld\n", xfer.files_failed);
    say(" characters last file   : %lld\n", enc.file_chars);
    say(" total file characters  : %lld\n", stats.total_file_chars);
    say(" communication line in  : %lld\n", pkt.chars_received);
    say(" communication line out : %lld\n", pkt.chars_sent);
    say(" packets sent           : %lld\n", pkt.packets_sent);
    say(" packets received       : %lld\n", pkt.packets_received);
    say(" damaged packets rec'd  : %lld\n", pkt.damaged_packets);
    say(" timeouts               : %lld\n", pkt.timeouts);
    say(" retransmissions        : %lld\n", pkt.retransmissions);
    // The settings section is printed only when at least one file went through; the result is 1
    // either way.
    if (files_transferred() <= 0) return 1;
    const char* par = "none";
    switch (settings.parity) {
    case PAR_EVEN: par = "even"; break;
    case PAR_MARK: par = "mark"; break;
    case PAR_ODD: par = "odd"; break;
    case PAR_SPACE: par = "space"; break;
    }
    console_message(" parity                 : %s%s", par,
                    pkt.parity_auto ? " (detected automatically)" : "");
    console_message("\n 8th bit prefixing      : ");
    if (neg.eighth_bit_on)
        console_message("yes [%c]\n", neg.eighth_bit_prefix);
    else
        console_message("no\n");
    console_message(" locking shifts         : %s\n", neg.locking_shifts_on ? "yes" : "no");
    console_message(" window slots used      : %d of %d\n", pkt.window_peak,
                    neg.window_slots_asked);
    console_message(" packet length          : %d (send), %d (receive)\n", neg.send_size_limit,
                    neg.receive_size_asked);
    console_message(" compression            : ");
    if (neg.repeat_on)
        console_message("yes [%c] (%lld)\n", neg.repeat_prefix, (long long)enc.repeat_chars);
    else
        console_message("no\n");
    if (neg.block_check_agreed == 4)
        console_message(" block check type used  : blank-free-2\n");
    else
        console_message(" block check type used  : %d\n", neg.block_check_agreed);
    int64_t secs = xfer.transaction_seconds;
    console_message(" elapsed time           : %lld sec\n", (long long)secs);
    int64_t speed = known_speed();
    // A speed that is no line rate gives no efficiency, only the rate.
    bool real = stats.speed_note.empty();
    if (!real)
        console_message(" transmission rate      : unknown (%s)\n", stats.speed_note.c_str());
    else if (speed == 8880)
        console_message(" transmission rate      : 75/1200 bps\n");
    else if (speed > 0)
        console_message(" transmission rate      : %lld bps\n", (long long)speed);
    else
        console_message(" transmission rate      : unknown\n");
    if (secs > 0) {
        // An elapsed time of 0 seconds shows no rate at all.
        int64_t rate = stats.total_file_chars / secs;
        console_message(" effective data rate    : %lld cps\n", (long long)rate);
        // Efficiency is shown only for a real line rate of at least 100 bps, not the split rate,
        // and not on a network connection.
        if (real && speed >= 100 && speed != 8880 && !settings.network)
            console_message(" efficiency (percent)   : %lld\n", (long long)efficiency(rate, speed));
    }
    return 1;
}

} // namespace lv
