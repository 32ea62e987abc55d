// The command processor in the test's own process, as at start-up without
// an init file: its output collected in `out`, keys fed instead of the
// keyboard. Every state a command writes starts fresh and is put back
// afterwards, so tests do not see each other's settings.
#pragma once

#include <string>
#include <vector>

#include "command/loop.h"
#include "command/set.h"
#include "core/program.h"
#include "core/settings.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "protocol/xfer_display.h"
#include "script/macros.h"
#include "support/lvtest.h"
#include "terminal/term_settings.h"

namespace lvtest {

struct CmdSession {
    std::string out;
    TempDir dir; // where command files are written

    explicit CmdSession(int local = 0) {
        fresh();
        lv::core.local = local;
        lv::command_setup();
        lv::parser_state.sink = &out;
        lv::parser_state.use_feed = true;
    }
    ~CmdSession() {
        lv::script_reset();
        fresh();
    }
    CmdSession(const CmdSession&) = delete;
    CmdSession& operator=(const CmdSession&) = delete;

    // Runs the keys, then SERVER, whose transfer request makes the loop
    // return (a command file ending at the top level returns 0 and the loop
    // is called again, as the program's main loop does).
    void run(const std::string& keys) {
        lv::parser_state.feed = keys + "server\r";
        lv::parser_state.feed_pos = 0;
        while (lv::parse_commands(0) == 0) {
        }
    }
    bool has(const std::string& s) const { return out.find(s) != std::string::npos; }
    // Runs the text as a command file (then typed_after); everything printed.
    std::string take(const std::string& text, const std::string& typed_after = "") {
        write_file(dir.file("s.cmd"), text);
        out.clear();
        run("take " + dir.file("s.cmd") + "\r" + typed_after);
        return out;
    }
    // Runs the lines as a command file; what they printed between markers.
    std::string script(const std::vector<std::string>& lines) {
        std::string text = "echo {<<}\n";
        for (const auto& l : lines)
            text += l + "\n";
        text += "echo {>>}\n";
        take(text);
        size_t a = out.find("<<\n"), b = out.find(">>\n");
        if (a == std::string::npos || b == std::string::npos || b < a)
            return "no markers in: " + out;
        return out.substr(a + 3, b - a - 3);
    }

  private:
    static void fresh() {
        lv::core = lv::CoreState{};
        lv::core.background_mode = 0;
        lv::core.no_init_file = true;
        lv::settings = lv::Settings{};
        lv::neg = lv::NegState{};
        lv::xfer = lv::XferState{};
        lv::enc = lv::EncState{};
        lv::pkt = lv::PacketState{};
        lv::scr = lv::ScreenState{};
        lv::set_state = lv::SetState{};
        lv::terminal_settings = lv::TermSettings{};
        lv::init_buffers(lv::START_BUFFER_SIZE, lv::START_BUFFER_SIZE);
        lv::loop = lv::LoopState{};
        lv::parser_state = lv::ParserState{};
    }
};

} // namespace lvtest
