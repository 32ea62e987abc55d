// Arbitrary bytes as a received data field (decoded under every prefixing
// mode into a bounded string, into a file as text and as binary, and onto
// the screen), as an attribute list (parsed and decided),
// and as data to send (encoded in fields of a random length, which must
// decode back to the same bytes without any field passing its limit unless
// it is a single group).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/program.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "charsets/charsets.h"
#include "protocol/xfer.h"

using namespace lv;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 20000) return 0;
    unsigned mode = data[0], lensel = data[1];
    data += 2;
    size -= 2;
    enc = EncState{};
    neg = NegState{};
    pkt = PacketState{};
    xfer = XferState{};
    settings = Settings{};
    neg.ebqflg = mode & 1;
    neg.rptflg = (mode >> 1) & 1;
    neg.lscapu = (mode >> 2) & 1;
    neg.lpcapu = 1;
    pkt.bctl = 1 + int((mode >> 3) % 3);

    // Decoding: never more than the cap, never past the field.
    std::vector<unsigned char> field(data, data + size);
    std::string out;
    decodestr(field.data(), int(field.size()), out, 300);
    require(out.size() <= 300);

    // The same field into the file being received; the file can never get
    // more than the largest repeat count per field byte.
    static const std::string path = [] {
        char dir[] = "/tmp/lvfuzzXXXXXX";
        return std::string(mkdtemp(dir) ? dir : "/tmp") + "/out";
    }();
    settings.binary = (mode >> 5) & 1;
    xfer.fmask = 0xFF;
    // Text is translated from a transfer set into a file set (a byte may
    // become two) or through the Japanese converter (at most five bytes
    // for one: ESC ( J SO and a Katakana).
    xfer.tcharset = (lensel >> 3) % NTCSETS;
    xfer.fcharset = int(lensel * 5 + mode) % NFCSETS;
    enc.rxlate = xfer.tcharset == TC_TRANSP || xfer.tcharset == TC_JEUC
                     ? nullptr
                     : cs_recv_table(xfer.tcharset, xfer.fcharset);
    if (zopeno(ZOUTFN, path) == 1) {
        euc_out_reset();
        enc.shifted = 0;
        enc.filechars = 0;
        decodefield(field.data(), int(field.size()), PUTFIL, 1);
        decflush();
        zclose(ZOUTFN);
        require(enc.filechars <= int64_t(field.size()) * 94 * 5);
        struct stat st {};
        require(stat(path.c_str(), &st) == 0 && st.st_size <= int64_t(field.size()) * 94 * 5);
    }
    xfer = XferState{};
    enc.rxlate = nullptr;
    settings = Settings{};

    // And onto the screen, which here is /dev/null.
    static std::FILE* screen = std::fopen("/dev/null", "w");
    core.msgout = screen;
    enc.shifted = 0;
    if (screen) decodefield(field.data(), int(field.size()), PUTSCREEN, 1);
    core.msgout = nullptr;

    // Attributes.
    Attr a;
    initattr(a);
    xfer.filnam = "/nonexistent/x";
    gattr(field.data(), int(field.size()), a);

    // Round trip.
    static const int lens[] = {10, 20, 90, 94, 95, 277, 9024};
    int len = lens[lensel % 7];
    enc = EncState{};
    enc.fromstring = 1;
    enc.strsrc.assign(reinterpret_cast<const char*>(data), size);
    enc.first = 1;
    std::vector<unsigned char> buf(size_t(len) + MAXGROUP + 8);
    std::vector<std::string> fields;
    int limit = datalimit(len);
    for (;;) {
        int n = getpkt_into(buf.data(), len, 0);
        if (n == 0) break;
        require(n <= limit || enc.osize == 0);
        fields.emplace_back(reinterpret_cast<char*>(buf.data()), size_t(n));
    }
    enc.shifted = 0;
    std::string back;
    enc.dstr = &back;
    enc.dcap = std::string::npos;
    for (auto& f : fields)
        decodefield(reinterpret_cast<const unsigned char*>(f.data()), int(f.size()), PUTSTRING, 0);
    require(back == enc.strsrc);
    return 0;
}
