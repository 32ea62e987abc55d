// Arbitrary bytes arriving on the line go through rpack and input, and the
// same bytes as a peer's parameter list through spar. Whatever arrives,
// the results must be the ones the packet layer defines, every data field
// must end inside its slot, and the parameters in force must stay usable.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "comm/lvotio.h"
#include "core/lvoglob.h"
#include "core/lvomain.h"
#include "protocol/lvopkt.h"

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
    line = LineState{};
    if (inibufs(IBUFL, IBUFL) < 0 || pktinit() < 0) __builtin_trap();
    int check = 1 + int(sel & 3);
    pkt.block_check_in_use = check;
    pkt.bctl = check == 4 ? 2 : check;
    if (sel & 4) settings.parity = PAR_EVEN;
    window(1 + int((sel >> 3) & 7) * 4);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    line.ttyfd = sv[0];
    line.ttinherit = true;
    neg.timint = 1;
    if (write(sv[1], data, size) != ssize_t(size)) __builtin_trap();
    shutdown(sv[1], SHUT_WR);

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

    line.ttyfd = -1;
    close(sv[0]);
    close(sv[1]);
    return 0;
}
