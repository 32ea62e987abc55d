// What start-up and exit call in the other subsystems. Each of these is
// owned by its subsystem.
#pragma once

#include <cstdint>
#include <string>

#include "files/files.h"

namespace lv {

// Command processor.
void command_setup();
int parse_commands(int m);
void herald();
void command_interrupted();
int macro_define(const std::string& name, const std::string& value);
int do_macro(int macro_index, const std::string& args);
int macro_index_of(const std::string& name); // index of a macro, or -1
int take_file(const std::string& filename);
int current_take_level();
int current_macro_level();
int current_command_level();
// After a line or host connection opened (line.device_name, core.local set):
// the network flag, the title, the speed, TELNET's prefixing.
void connection_opened();

// Protocol.
int init_buffers(int sbufsiz, int rbufsiz);
void run_protocol();
char build_generic(char type, const std::string& a1, const std::string& a2, const std::string& a3);
// Fits the receive packet length to the window (as SET WINDOW does).
void refit_packet_length();
void set_receive_length(int n); // -e: receive_size_asked and receive_size
int set_window(int n); // -v: window_slots_asked, windows_wanted; -1 the buffers cannot hold it

// Files (the rest in files/files.h).
bool directory_exists(const char* name);
bool wildcard_given(const char* name);
void close_transfer_files(bool interrupted); // SLOT_SEND and SLOT_RECEIVE
void close_script_files();                   // SLOT_READ and SLOT_WRITE
int allocate_file_buffers();

// Terminal.
int connect_action();

// Dialer.
int modem_type_lookup(const std::string& name); // value, or -1 unknown/ambiguous
void dial_close_directory();

} // namespace lv
