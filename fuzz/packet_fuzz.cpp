// Arbitrary bytes arriving on the line go through read_packet and input, and the
// same bytes as a peer's parameter list through take_peer_init. Whatever arrives,
// the results must be the ones the packet layer defines, every data field
// must end inside its slot, and the parameters in force must stay usable.
#include <cstdint>
#include <cstring>
#include <string>

#include "comm/line.h"
#include "core/program.h"
#include "core/settings.h"
#include "protocol/packet.h"

using namespace lv;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

bool inside_slot(const unsigned char* p, int len) {
    for (int k = 0; k < pkt.window_slots; ++k) {
        const PktSlot& s = pkt.receive_slots[k];
        if (p >= s.buf && p + len < s.buf + s.size) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 60000) return 0;
    unsigned sel = data[0];
    data++;
    size--;

    pkt = PacketState{};
    neg = NegState{};
    settings = Settings{};
    core.start_state = 0;
    if (init_buffers(START_BUFFER_SIZE, START_BUFFER_SIZE) < 0 || packet_init() < 0)
        __builtin_trap();
    int check = 1 + int(sel & 3);
    pkt.block_check_in_use = check;
    pkt.block_check_length = check == 4 ? 2 : check;
    if (sel & 4) settings.parity = PAR_EVEN;
    window(1 + int((sel >> 3) & 7) * 4);

    FakeLine fake;
    if (line_open_fake(fake) != 0) __builtin_trap();
    neg.read_timeout = 1;
    if (!fake.feed(std::string(reinterpret_cast<const char*>(data), size))) __builtin_trap();
    fake.hungup = true; // once the bytes are read, every read ends at once

    for (int i = 0; i < 2000; ++i) {
        int x = read_packet();
        if (x == 'T') break;
        require(x == 'Q' || x == 'e' || (x >= 'A' && x <= 'Z'));
        if (x == 'Q' || x == 'e') continue;
        require(pkt.received_seq >= 0 && pkt.received_seq < 64);
        require(pkt.received_data_length >= 0 && pkt.received_data[pkt.received_data_length] == 0);
        require(inside_slot(pkt.received_data, pkt.received_data_length));
        free_received_packet(pkt.received_seq);
    }
    require(pkt.free_receive_slots == pkt.window_slots);

    // The packet reader on the same bytes, as sender or receiver.
    line_flush_input();
    pkt.receiver_side = (sel >> 6) & 1;
    for (int i = 0; i < 3; ++i) {
        int e = input();
        require(e == 'E' || (e >= 0 && e < 256));
        if (e == 'E') break;
    }

    // The same bytes as a peer's Send-Init or its acknowledgement.
    reset_negotiation();
    pkt.last_event = (sel & 0x80) ? 'Y' : 'S';
    take_peer_init(data, int(size > 300 ? 300 : size));
    require(neg.send_size >= 10 && neg.send_size <= MAX_PACKET_LENGTH);
    require(neg.window_slots_agreed >= 1 && neg.window_slots_agreed <= MAX_WINDOW_SLOTS);
    require(neg.window_slots_agreed * slot_room(neg.send_size) <= pkt.send_buffer_size);
    require(neg.pad_count >= 0 && neg.pad_count <= 94);
    require(neg.send_end >= 1 && neg.send_end <= 31);
    require(neg.block_check_agreed >= 1 && neg.block_check_agreed <= 4);
    require(!neg.eighth_bit_on || (neg.eighth_bit_prefix != neg.control_prefix &&
                                   neg.eighth_bit_prefix != neg.my_control_prefix));
    require(!neg.repeat_on || (neg.repeat_prefix != neg.control_prefix &&
                               neg.repeat_prefix != neg.my_control_prefix));
    const unsigned char* mine = build_init();
    require(std::strlen(reinterpret_cast<const char*>(mine)) == 18);

    line_close();
    return 0;
}
