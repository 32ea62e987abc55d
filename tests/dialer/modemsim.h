// The modem simulator as the dialer's tests run it: started on its own
// pseudo-terminal with a log, and its log read back as what the modem
// received (byte by byte, with times), what it sent and what it did.
#pragma once

#include <string>
#include <vector>

#include "support/lvtest.h"

namespace dialtest {

struct LogEntry {
    long ms;
    std::string kind; // "rx", "tx" or "ev"
    std::string text; // bytes for rx and tx, the event for ev
};

struct Modem {
    std::string log_path;
    lvtest::Proc proc;
    std::string dev; // the device to SET LINE to

    Modem(const lvtest::TempDir& d, const std::vector<std::string>& options,
          const lvtest::RunOptions& run = {});
    std::vector<LogEntry> log() const;
    // Everything received, in order; with times, each byte's arrival.
    std::string rx(std::vector<long>* times = nullptr) const;
    std::vector<std::string> events() const;
    // Waits until an event containing text is logged.
    bool wait_event(const std::string& text, int ms = 30000) const;
    // The line speed the modem saw last before the n-th received byte.
    long speed_before(size_t n) const;
};

// The speed `stty -F` reports for the device, 0 when it cannot be read.
long stty_speed(const std::string& dev, const lvtest::TempDir& d);

} // namespace dialtest
