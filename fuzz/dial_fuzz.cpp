// Arbitrary bytes as a modem's answers: the first byte picks the family
// and the reader (verbal lines, V.25bis, numeric codes, single characters),
// the rest arrives on a line that ends when it is read up. Every reader
// must end on the failed read, keep its buffers bounded and show the
// dialogue with control characters made visible. The same bytes are also
// a dialing directory and a dial command setting.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "comm/line.h"
#include "command/fields.h"
#include "core/program.h"
#include "core/settings.h"
#include "dialer/dialer.h"

using namespace lv;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::string shown;
    parser_state.sink = &shown;
    core.background_mode = 0;
    core.speed = 9600;
    settings.carrier = 0; // no one-second look at the carrier after a digitel connect
    dial = DialState{};
    int base = 1 + data[0] % MDM_BASES;
    if (base == 13) base = 10; // the carrier wait reads no text
    dial.dialing_type = base | (data[1] & 1 ? MDM_NUMERIC : 0);
    dial.modem_echoes = data[1] & 2 ? 1 : 0;
    dial.display = data[1] & 4 ? 1 : 0;
    std::string answers(reinterpret_cast<const char*>(data + 2), size - 2);
    {
        FakeLine line;
        line_open_fake(line);
        line.feed(answers);
        line.hungup = true;
        int r = dial_read_answers(base);
        require(r == 1 || r == 2 || r < 0);
        require(dial.answer_line.size() <= 256);
        for (char c : shown)
            require(c == '\r' || c == '\n' || c == '\t' || c == 7 ||
                    ((unsigned char)c >= 32 && c != 127));
        line_close();
    }
    {
        FakeLine line;
        line_open_fake(line);
        line.feed(answers);
        line.hungup = true;
        int r = read_ok(1, data[1] & 8 ? 1 : 0);
        require(r >= -1 && r <= 1);
        require(dial.rbuf.size() == 256 || dial.rbuf.empty());
        line_close();
    }
    for (int b = 1; b <= MDM_BASES; ++b) {
        std::string text;
        verbal_answer(b, answers);
        v25_answer(b, answers, text);
    }
    verbal_speed(answers);
    std::string cmd = dial_format(answers, "5551234");
    require(cmd.size() <= answers.size() + 7);
    if (std::FILE* f = fmemopen(const_cast<char*>(answers.data()), answers.size(), "r")) {
        directory_lookup(answers.substr(0, data[1] % 8), f);
        std::fclose(f);
    }
    parser_state.sink = nullptr;
    return 0;
}
