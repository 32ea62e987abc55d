// Arbitrary bytes arriving on the line go through rpack and input, and the
// same bytes as a peer's parameter list through spar. Whatever arrives,
// the results must be the ones the packet layer defines, every data field
// must end inside its slot, and the parameters in force must stay usable.
#include <cstdint>
#include <cstring>
#include <string>

#include "comm/line.h"
#include "core/settings.h"
#include "core/program.h"
#include "protocol/packet.h"

using namespace lv;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

bool inside_slot(const unsigned char* p, int len) {
    for (int k = 0; k < pkt.wslots; ++k) {
        const PktSlot& s = pkt.r_pkt[k];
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
    core.sstate = 0;
    if (inibufs(IBUFL, IBUFL) < 0 || pktinit() < 0) __builtin_trap();
    int check = 1 + int(sel & 3);
    pkt.block_check_in_use = check;
    pkt.bctl = check == 4 ? 2 : check;
    if (sel & 4) settings.parity = PAR_EVEN;
    window(1 + int((sel >> 3) & 7) * 4);

    FakeLine fake;
    if (ttopen_fake(fake) != 0) __builtin_trap();
    neg.timint = 1;
    if (!fake.feed(std::string(reinterpret_cast<const char*>(data), size))) __builtin_trap();
    fake.hungup = true; // once the bytes are read, every read ends at once

    for (int i = 0; i < 2000; ++i) {
        int x = rpack();
        if (x == 'T') break;
        require(x == 'Q' || x == 'e' || (x >= 'A' && x <= 'Z'));
        if (x == 'Q' || x == 'e') continue;
        require(pkt.rsn >= 0 && pkt.rsn < 64);
        require(pkt.rdata_len >= 0 && pkt.rdatap[pkt.rdata_len] == 0);
        require(inside_slot(pkt.rdatap, pkt.rdata_len));
        freerpkt(pkt.rsn);
    }
    require(pkt.rbufnum == pkt.wslots);

    // The packet reader on the same bytes, as sender or receiver.
    ttflui();
    pkt.nakstate = (sel >> 6) & 1;
    for (int i = 0; i < 3; ++i) {
        int e = input();
        require(e == 'E' || (e >= 0 && e < 256));
        if (e == 'E') break;
    }

    // The same bytes as a peer's Send-Init or its acknowledgement.
    parreset();
    pkt.rcvtyp = (sel & 0x80) ? 'Y' : 'S';
    spar(data, int(size > 300 ? 300 : size));
    require(neg.spsiz >= 10 && neg.spsiz <= MAXSP);
    require(neg.wslotn >= 1 && neg.wslotn <= MAXWS);
    require(neg.wslotn * pktroom(neg.spsiz) <= pkt.bigsbsiz);
    require(neg.npad >= 0 && neg.npad <= 94);
    require(neg.seol >= 1 && neg.seol <= 31);
    require(neg.bctu >= 1 && neg.bctu <= 4);
    require(!neg.ebqflg || (neg.ebq != neg.ctlq && neg.ebq != neg.myctlq));
    require(!neg.rptflg || (neg.rptq != neg.ctlq && neg.rptq != neg.myctlq));
    const unsigned char* mine = rpar();
    require(std::strlen(reinterpret_cast<const char*>(mine)) == 18);

    ttclos();
    return 0;
}
