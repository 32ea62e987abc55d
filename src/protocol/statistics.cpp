// Statistics of the most recent transaction: the summary written to the
// transaction log when a group ends, the size line of each completed file,
// and the STATISTICS report. All counts and rates are 64-bit: a transfer
// of a few hundred megabytes must not wrap the rate arithmetic.
#include <cstdio>
#include <ctime>

#include "comm/line.h"
#include "core/settings.h"
#include "core/log.h"
#include "core/program.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer_display.h"
#include "protocol/xfer.h"

namespace lv {

StatState stats;

namespace {

void say(const char* f, long long v) {
    conmsg(f, v);
}

// The line speed, asked of the line once when it is not known yet.
int64_t known_speed() {
    if (core.speed > 0) return core.speed;
    if (!stats.speed_asked) {
        stats.speed_asked = 1;
        long s = ttgetspeed();
        if (s > 0) core.speed = s;
    }
    return core.speed;
}

std::string date_text() {
    std::time_t t = std::time(nullptr);
    char buf[64];
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
    return buf;
}

} // namespace

void pktlog_hide_password(std::string& line, size_t at) {
    // Framing: mark, length, sequence, type, and three more header bytes
    // in the extended form; the block check at the end.
    if (line.size() < at + 5 || line[at + 3] != 'G') return;
    size_t i = at + (line[at + 1] == ' ' ? 7 : 4);
    int ck = pkt.block_check_in_use == 4 ? 2 : pkt.block_check_in_use;
    size_t end = line.size() > size_t(ck) ? line.size() - size_t(ck) : 0;
    // Walks one encoded character (with its prefixes) from i: returns its
    // value, sets i past it.
    auto unit = [&](size_t& k) {
        if (neg.rptflg && (unsigned char)line[k] == neg.rptq && k + 2 < end) k += 2;
        int hi = 0;
        if (neg.ebqflg && k < end && (unsigned char)line[k] == neg.ebq) {
            hi = 128;
            ++k;
        }
        int c = k < end ? (unsigned char)line[k] : 0;
        if (c == neg.ctlq && k + 1 < end) {
            c = (unsigned char)line[++k];
            int low = c & 0x7F;
            if ((low >= 64 && low <= 95) || low == 63) c = ctl(c);
        }
        ++k;
        return c | hi;
    };
    if (i >= end || unit(i) != 'I' || i >= end) return;
    int ul = unit(i) - 32;
    bool whole = ul <= 0 || ul > 94; // a blank length: a long field whose end cannot be told
    if (!whole) {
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
            for (size_t k = from; k < i; ++k)
                line[k] = '*';
            return;
        }
    }
    for (size_t k = i; k < end; ++k)
        line[k] = '*';
}

int64_t files_transferred() {
    int64_t n = xfer.filesok - xfer.filesfailed;
    return n < 0 ? 0 : n;
}

int64_t efficiency(int64_t rate, int64_t speed) {
    if (speed < 100) return 0;
    return ((rate * 100) / (speed / 100) + 5) / 10;
}

void complete_size() {
    stats.tfc += enc.filechars;
    if (!xfer.discard && !xfer.cxseen && !xfer.czseen)
        tlog(F101, " complete, size", "", long(enc.filechars));
}

void transaction_stats() {
    tlog(F100, "", "", 0);
    tlog(F110, "Transaction complete", date_text().c_str(), 0);
    if (xfer.filesok <= 0) return;
    if (xfer.filesok > 1) {
        tlog(F101, " files transferred       ", "", long(files_transferred()));
        tlog(F101, " total file characters   ", "", long(stats.tfc));
        tlog(F101, " communication line in   ", "", long(pkt.chars_received));
        tlog(F101, " communication line out  ", "", long(pkt.chars_sent));
    }
    int64_t secs = xfer.transaction_seconds;
    tlog(F101, " elapsed time (seconds)  ", "", long(secs));
    if (secs > 0) tlog(F101, " effective data rate     ", "", long((stats.tfc * 10 / secs) / 10));
    tlog(F100, "", "", 0);
    known_speed();
    stats.speed_note = ttspeednote();
}

int stats_report() {
    conmsg("\nMost recent transaction --\n\n");
    say(" files transferred      : %lld\n", files_transferred());
    say(" files not transferred  : %lld\n", xfer.filesfailed);
    say(" characters last file   : %lld\n", enc.filechars);
    say(" total file characters  : %lld\n", stats.tfc);
    say(" communication line in  : %lld\n", pkt.chars_received);
    say(" communication line out : %lld\n", pkt.chars_sent);
    say(" packets sent           : %lld\n", pkt.packets_sent);
    say(" packets received       : %lld\n", pkt.packets_received);
    say(" damaged packets rec'd  : %lld\n", pkt.damaged_packets);
    say(" timeouts               : %lld\n", pkt.timeouts);
    say(" retransmissions        : %lld\n", pkt.retransmissions);
    if (files_transferred() <= 0) return 1;
    const char* par = "none";
    switch (settings.parity) {
    case PAR_EVEN: par = "even"; break;
    case PAR_MARK: par = "mark"; break;
    case PAR_ODD: par = "odd"; break;
    case PAR_SPACE: par = "space"; break;
    }
    conmsg(" parity                 : %s%s", par,
           pkt.parity_auto ? " (detected automatically)" : "");
    conmsg("\n 8th bit prefixing      : ");
    if (neg.ebqflg)
        conmsg("yes [%c]\n", neg.ebq);
    else
        conmsg("no\n");
    conmsg(" locking shifts         : %s\n", neg.lscapu ? "yes" : "no");
    conmsg(" window slots used      : %d of %d\n", pkt.window_peak, neg.wslotr);
    conmsg(" packet length          : %d (send), %d (receive)\n", neg.spmax, neg.urpsiz);
    conmsg(" compression            : ");
    if (neg.rptflg)
        conmsg("yes [%c] (%lld)\n", neg.rptq, (long long)enc.rptchars);
    else
        conmsg("no\n");
    if (neg.bctu == 4)
        conmsg(" block check type used  : blank-free-2\n");
    else
        conmsg(" block check type used  : %d\n", neg.bctu);
    int64_t secs = xfer.transaction_seconds;
    conmsg(" elapsed time           : %lld sec\n", (long long)secs);
    int64_t speed = known_speed();
    // A speed that is no line rate gives no efficiency, only the rate.
    bool real = stats.speed_note.empty();
    if (!real)
        conmsg(" transmission rate      : unknown (%s)\n", stats.speed_note.c_str());
    else if (speed == 8880)
        conmsg(" transmission rate      : 75/1200 bps\n");
    else if (speed > 0)
        conmsg(" transmission rate      : %lld bps\n", (long long)speed);
    else
        conmsg(" transmission rate      : unknown\n");
    if (secs > 0) {
        int64_t rate = stats.tfc / secs;
        conmsg(" effective data rate    : %lld cps\n", (long long)rate);
        if (real && speed >= 100 && speed != 8880 && !settings.network)
            conmsg(" efficiency (percent)   : %lld\n", (long long)efficiency(rate, speed));
    }
    return 1;
}

} // namespace lv
