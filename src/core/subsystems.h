// What start-up and exit call in the other subsystems. Each of these is
// owned by its subsystem.
#pragma once

#include <cstdint>
#include <string>

#include "files/files.h"

namespace lv {

// Command processor.
void cmdini();
int parser(int m);
void herald();
void cmdinterrupted();
int addmac(const std::string& name, const std::string& value);
int dodo(int macro_index, const std::string& args);
int mlook_exact(const std::string& name); // index of a macro, or -1
int dotake(const std::string& filename);
int cmd_tlevel();
int cmd_maclvl();
int cmd_cmdlvl();
// After a line or host connection opened (line.ttname, core.local set):
// the network flag, the title, the speed, TELNET's prefixing.
void connection_opened();

// Protocol.
int inibufs(int sbufsiz, int rbufsiz);
void proto();
char setgen(char type, const std::string& a1, const std::string& a2, const std::string& a3);
// Fits the receive packet length to the window (as SET WINDOW does).
void refit_packet_length();
void set_receive_length(int n); // -e: urpsiz and rpsiz
int set_window(int n);          // -v: wslotr, swcapr; -1 the buffers cannot hold it

// Files (the rest in files/files.h).
bool zisdir(const char* name);
bool iswild(const char* name);
void zclose_transfer_files(bool interrupted); // ZINFN and ZOUTFN
void zclose_script_files();                   // ZREADFN and ZWRITEFN
int zalloc_buffers();

// Terminal.
int conect();

// Dialer.
int modem_type_lookup(const std::string& name); // value, or -1 unknown/ambiguous
void dial_close_directory();

} // namespace lv
