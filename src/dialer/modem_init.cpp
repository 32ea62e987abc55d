// Initialising the modem by family before the dial command: the
// Hayes-compatible families (the wake-up string until the modem answers
// OK, then the carrier wait), the telebit family (the model found from its
// product code, then its configuration commands for the flow, the error
// correction, the modulation and the spoofing asked for), microcom, and
// the general wake-up string and prompt of the others. Each step that gets
// no answer ends the dial with the initialisation failure.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "comm/line.h"
#include "core/settings.h"
#include "dialer/dial_parts.h"
#include "dialer/dialer.h"
#include "protocol/packet.h"

namespace lv {

namespace {

// The wake-up string: SET DIAL INIT's, else the family's.
std::string wake_up_text(const ModemInfo& m) {
    return dial.init.empty() ? std::string(or_empty(m.wake_string)) : dial.init;
}

// One telebit configuration command, tried up to four times while the
// modem does not answer at all.
void telebit_command(const std::string& text, const ModemInfo& m) {
    int r = 0;
    for (int i = 0; i < 4; ++i) {
        line_write_slowly(text, m.wake_rate);
        r = read_ok(5, 1);
        if (r != 0) break;
        retry_message(i);
        sleep_ms(500);
        line_flush_input();
    }
    if (r < 1) throw DialStop{4};
}

// The model behind a product code that names more than one, from the
// modem's answer to ATI3.
void telebit_ask_model(int code) {
    line_flush_input();
    line_write_slowly("ATI3\r", 100);
    if (read_ok(5, 0) < 1) {
        dial.telebit_model = 0;
    } else if (code == 965) {
        const std::string& r = dial.rbuf;
        dial.telebit_model = contains_text(r, "T1600")   ? 5
                             : contains_text(r, "T3000") ? 8
                             : contains_text(r, "World") ? 10
                             : (contains_text(r, "Version B") || contains_text(r, "TBSA") ||
                                contains_text(r, "TBRM") || contains_text(r, "DC"))
                                 ? 2
                                 : 0;
    } else {
        dial.telebit_model = contains_text(dial.rbuf, "T1500") ? 4 : 7;
    }
    line_flush_input();
}

bool model_in(int model, std::initializer_list<int> set) {
    for (int m : set)
        if (m == model) return true;
    return false;
}

} // namespace

void init_hayes(const ModemInfo& m, int cwait) {
    std::string s = wake_up_text(m);
    dial.modem_state = 0;
    for (int i = 0; i < 4; ++i) {
        line_write_slowly(s, m.wake_rate);
        dial.modem_state = read_ok(4, 1);
        if (dial.modem_state > 0) break;
        retry_message(i);
    }
    if (dial.modem_state < 1) throw DialStop{4};
    char s7[32];
    std::snprintf(s7, sizeof s7, "ATS7=%d%c", cwait, 13);
    line_write_slowly(s7, m.wake_rate);
    read_ok(4, 1);
}

void init_telebit(const ModemInfo& m, int cwait) {
    std::string s = wake_up_text(m);
    dial.modem_state = 0;
    for (int i = 0; i < 4; ++i) {
        line_send_break();
        line_write_slowly(s, m.wake_rate);
        dial.modem_state = read_ok(5, 0);
        if (dial.modem_state != 0 || i == 3) break;
        retry_message(i);
        sleep_ms(300);
        dial_hangup();
        line_flush_input();
    }
    if (dial.modem_state < 1) throw DialStop{4};
    if (dial.init.empty()) {
        // The model, from the product code the wake-up string asked for.
        static constexpr struct {
            const char* code;
            int model; // -1: ask ATI3
        } codes[] = {{"962", 1},  {"961", 1}, {"963", 1}, {"972", 7}, {"968", 3},
                     {"966", 2},  {"967", 2}, {"964", 2}, {"969", 9}, {"965", -1},
                     {"971", -1}, {"123", 0}, {"960", 0}};
        for (const auto& c : codes) {
            if (!contains_text(dial.rbuf, c.code)) continue;
            if (c.model >= 0)
                dial.telebit_model = c.model;
            else
                telebit_ask_model(std::atoi(c.code));
            break;
        }
        if (dial.display) dial_say("Telebit model: %s\n", telebit_model_name(dial.telebit_model));
        line_flush_input();
        int tb = dial.telebit_model;
        int aug = dial.dialing_type;
        int par = settings.parity;

        char buf[128];
        std::snprintf(buf, sizeof buf,
                      settings.flow == FLOW_RTS_CTS ? "ATS7=%d S48=%d S50=0 S58=2 S68=255\r"
                                                    : "ATS7=%d S48=%d S50=0 S68=255\r",
                      cwait, par == PAR_NONE ? 1 : 0);
        telebit_command(buf, m);

        if (model_in(tb, {1, 2, 3, 6, 7}))
            telebit_command("ATS54=3\r", m);
        else if (model_in(tb, {5, 8, 9, 10}))
            telebit_command("ATX2 S61=0 S63=0\r", m);

        std::string a, b;
        if (aug & TELEBIT_V42) {
            if (model_in(tb, {2, 6, 7}))
                a = "S50=0 S95=2 S97=1 S98=3 S106=1";
            else if (model_in(tb, {5, 8, 9, 10}))
                a = "S180=2";
            else if (dial.display)
                dial_say("V.42 not supported by this Telebit model\n");
        } else if (model_in(tb, {1, 2, 3, 6, 7})) {
            a = dial.mnp ? "S95=2" : "S95=0";
        } else if (model_in(tb, {5, 8, 9, 10})) {
            a = dial.mnp ? "S180=3" : "S180=0";
        }
        switch (aug & ~MDM_NUMERIC) {
        case 0x015:
            b = model_in(tb, {1, 2, 3, 6, 7}) ? "S50=0 S110=1"
                : tb == 10                    ? "S50=0 S190=1 S191=7"
                                              : "S50=0";
            break;
        case 0x1015: b = "S50=3"; break;
        case 0x415:
            if (model_in(tb, {5, 7, 8, 10}))
                b = "S50=6";
            else if (dial.display)
                dial_say("V.32 not supported by this Telebit model.\n");
            break;
        case 0x215:
            if (model_in(tb, {5, 8, 9})) {
                if (dial.display) dial_say("PEP not supported by this Telebit model.\n");
            } else {
                b = tb == 10 ? "S50=255 S190=1 S191=7" : tb == 3 ? "S50=255" : "S50=255 S110=1";
            }
            break;
        default: break;
        }
        int pcode = par == PAR_EVEN    ? 12
                    : par == PAR_MARK  ? 13
                    : par == PAR_ODD   ? 11
                    : par == PAR_SPACE ? 14
                                       : 10;
        if (dial.spoof && tb != 9) {
            std::snprintf(buf, sizeof buf, "AT%s %s S111=%d S112=%d\r", a.c_str(), b.c_str(), pcode,
                          pkt.recv_start);
        } else if (dial.spoof) {
            std::snprintf(buf, sizeof buf, "AT%s %s\r", a.c_str(), b.c_str());
            if (dial.display) dial_say("Lorvet Spoof not supported by Qblazer\n");
        } else {
            std::snprintf(buf, sizeof buf, "AT%s %s %s\r", a.c_str(), b.c_str(),
                          tb == 9 ? "" : "S111=0");
        }
        telebit_command(buf, m);
    }
    dial.dialing_type &= ~TELEBIT_VARIANTS;
}

void init_microcom(const ModemInfo& m) {
    line_write_slowly(wake_up_text(m), m.wake_rate);
    set_alarm(3);
    require_seen(wait_for_text(or_empty(m.wake_prompt)));
    set_alarm(0);
    std::string apm = dial.spoof ? "APM1\r" : "APM0\r";
    line_write_slowly(apm, m.wake_rate);
    set_alarm(3);
    require_seen(wait_for_text(apm));
    set_alarm(0);
}

void init_general(const ModemInfo& m) {
    std::string s = wake_up_text(m);
    if (!s.empty()) line_write_slowly(s, m.wake_rate);
    if (!*or_empty(m.wake_prompt)) return;
    // A modem that answers in numeric codes never sends the verbal prompt:
    // its answer is read as a command answer.
    if (m.has_ok && (dial.dialing_type & MDM_NUMERIC)) {
        if (read_ok(10, 1) < 1) throw DialStop{4};
        return;
    }
    set_alarm(10);
    require_seen(wait_for_text(or_empty(m.wake_prompt)));
}

} // namespace lv
