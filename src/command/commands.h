// Handlers of the top-level commands that the command loop owns: file
// system, external programs, transfer requests, server permissions, help
// and information texts. Each takes the command's table value and returns
// the codes docmd documents.
#pragma once

#include <vector>

#include "command/loop.h"

namespace lv {

int dobye(int cx);
int doclear(int cx);
int docd(int cx);
int dodelete(int cx);
int dodirectory(int cx);
int doenable(int cx);
int doecho(int cx);
int doexitcmd(int cx);
int doget(int cx);
int dohelpcmd(int cx);
int dosend(int cx);
int domsend(int cx);
int doprint(int cx);
int doreceive(int cx);
int dorename(int cx);
int doserver(int cx);
int dorun(int cx);
int dospace(int cx);
int dotype(int cx);
int dowho(int cx);
int docomment(int cx);
int dohangup(int cx);
int dopwd(int cx);
int doversion(int cx);
int dosuspend(int cx);
int doepacket(int cx);
int dobug(int cx);
int doping(int cx);
int dotexts(int cx);
int docheck(int cx);
int doredirect(int cx);
int donotyet(int cx);
int apc_parse_and_refuse(int cx);

// The keyword tables of these commands (for the table checks).
std::vector<NamedTable> top_keyword_tables();
// True when the help text table has a text for the command value, or the
// command is one of those HELP declines.
bool help_has_text(int cx);
// True when HELP SET has a text for the SET parameter value.
bool set_help_has_text(int x);

} // namespace lv
