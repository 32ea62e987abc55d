// Handlers of the top-level commands that the command loop owns: file
// system, external programs, transfer requests, server permissions, help
// and information texts. Each takes the command's table value and returns
// the codes dispatch_command documents.
#pragma once

#include <vector>

#include "command/loop.h"

namespace lv {

int cmd_bye(int cx);
int cmd_clear(int cx);
int cmd_cd(int cx);
int cmd_delete(int cx);
int cmd_directory(int cx);
int cmd_enable(int cx);
int cmd_echo(int cx);
int cmd_exit(int cx);
int cmd_get(int cx);
int cmd_help(int cx);
int cmd_send(int cx);
int cmd_msend(int cx);
int cmd_print(int cx);
int cmd_receive(int cx);
int cmd_rename(int cx);
int cmd_server(int cx);
int cmd_run(int cx);
int cmd_space(int cx);
int cmd_type(int cx);
int cmd_who(int cx);
int cmd_comment(int cx);
int cmd_hangup(int cx);
int cmd_pwd(int cx);
int cmd_version(int cx);
int cmd_suspend(int cx);
int cmd_epacket(int cx);
int cmd_bug(int cx);
int cmd_ping(int cx);
int cmd_texts(int cx);
int cmd_check(int cx);
int cmd_redirect(int cx);
int cmd_not_yet(int cx);
// A command an APC asked for and may not have: its fields are read (by
// apc_parse_and_refuse) and the user is told "Host command refused: ...",
// which CONNECT also shows on its status line (loop.apc_refusals).
// Success 0, result 0. what is the command as shown; empty: as typed.
int apc_parse_and_refuse(int cx);
int apc_refuse(const std::string& what = "");

// The keyword tables of these commands (for the table checks).
std::vector<NamedTable> top_keyword_tables();
// True when the help text table has a text for the command value, or the
// command is one of those HELP declines.
bool help_has_text(int cx);
// True when HELP SET has a text for the SET parameter value.
bool set_help_has_text(int x);

} // namespace lv
