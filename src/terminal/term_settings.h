// SET TERMINAL and SHOW TERMINAL, and the Application Program Command
// rules of the command processor.
//
// `terminal_settings` holds the SET TERMINAL values; CONNECT hands them to the screen
// model (vt_configure) when a session starts and reads its own (bytesize,
// cursor, hide-cursor, locking-shift, output-pacing, roll,
// transmit-timeout, the character sets). Only code page 437 is drawn.
//
// APC: with SET TERMINAL APC ON, an APC from the host may run only SEND,
// RECEIVE, GET, the REMOTE commands, ECHO, comments, and SET except SET
// TERMINAL APC and SET PRINTER; everything else (OPEN, WRITE, TRANSLATE,
// TAKE, RUN, PUSH, REDIRECT, DEFINE, ASSIGN, ...) parses its fields and
// fails. UNCHECKED runs everything; OFF never gets that far. The command
// loop asks apc_allows_command before it runs a command, SET asks
// apc_allows_set; CONNECT hands a complete APC to apc_run.
#pragma once

#include <string>
#include <vector>

#include "command/loop.h"
#include "terminal/keymap.h"
#include "terminal/screen.h"

namespace lv {

extern TermSettings terminal_settings;

// The rest of SET TERMINAL after its keyword; the result as every SET
// parameter's (1 done, 0 or -9 refused, parser codes).
int set_terminal();
void show_terminal();
std::vector<NamedTable> terminal_keyword_tables();

// An APC from the host is running and its commands are restricted.
bool apc_restricted();
// The allow-list: command values of the top-level table.
bool apc_allows_command(int cx);
// SET parameters (values of the SET table) an APC may change.
bool apc_allows_set(int xy);
// Runs the text of a complete APC as the macro "apc_commands" with the
// restriction of SET TERMINAL APC, transfers included; returns success
// (1 or 0), or -1 when it did not run: APC is off, or another APC is still
// running (it is left alone).
int apc_run(const std::string& text);

} // namespace lv
