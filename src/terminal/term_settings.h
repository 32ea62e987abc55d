// SET TERMINAL and SHOW TERMINAL, and the Application Program Command
// rules of the command processor.
//
// `terminal_settings` holds the SET TERMINAL values; CONNECT hands them to the screen
// model (vt_configure) when a session starts and reads its own (bytesize,
// cursor, hide-cursor, locking-shift, output-pacing, roll,
// transmit-timeout, the character sets). Only code page 437 is drawn.
//
// APC: with SET TERMINAL APC ON, an APC from the host may run only what
// serves a transfer it asks for: SEND, RECEIVE, GET, the REMOTE commands,
// ECHO, comments, and SET of transfer parameters (apc_allows_set), with
// no escapes expanded. The local names it gives (RECEIVE's and GET's
// name, the files of SEND and REMOTE PRINT) must be names a peer could
// give: inside the current folder, through no link, no hidden file, never
// the initialisation file; its FILE COLLISION never costs more than the
// user's. Everything else (OPEN, TAKE, RUN, DEFINE, SET KEY, ...) parses
// its fields and is refused with "Host command refused: ..." (loop's
// apc_refusals, which CONNECT shows on its status line). UNCHECKED runs
// everything; OFF never gets that far. The command loop asks
// apc_allows_command before it runs a command, SET asks apc_allows_set;
// CONNECT hands a complete APC to apc_run.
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
// Whether an APC may make the collision action this one: never one that
// costs an existing file more than the user's own setting does.
bool apc_allows_collision(int action);
// Runs the text of a complete APC as the macro "apc_commands" with the
// restriction of SET TERMINAL APC, transfers included; returns success
// (1 or 0), or -1 when it did not run: APC is off, or another APC is still
// running (it is left alone).
int apc_run(const std::string& text);

} // namespace lv
