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

#include "charsets/charsets.h"
#include "core/program.h"
#include "core/settings.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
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
    neg.eighth_bit_on = mode & 1;
    neg.repeat_on = (mode >> 1) & 1;
    neg.locking_shifts_on = (mode >> 2) & 1;
    neg.long_packets_on = 1;
    pkt.block_check_length = 1 + int((mode >> 3) % 3);

    // Decoding: never more than the cap, never past the field.
    std::vector<unsigned char> field(data, data + size);
    std::string out;
    decode_string(field.data(), int(field.size()), out, 300);
    require(out.size() <= 300);

    // The same field into the file being received; the file can never get
    // more than the largest repeat count per field byte.
    static const std::string path = [] {
        char dir[] = "/tmp/lvfuzzXXXXXX";
        return std::string(mkdtemp(dir) ? dir : "/tmp") + "/out";
    }();
    settings.binary = (mode >> 5) & 1;
    xfer.file_byte_mask = 0xFF;
    // Text is translated from a transfer set into a file set (a byte may
    // become two) or through the Japanese converter (at most five bytes
    // for one: ESC ( J SO and a Katakana).
    xfer.transfer_charset = (lensel >> 3) % TRANSFER_SET_COUNT;
    xfer.file_charset = int(lensel * 5 + mode) % FILE_SET_COUNT;
    enc.receive_translation = xfer.transfer_charset == TC_TRANSP || xfer.transfer_charset == TC_JEUC
                                  ? nullptr
                                  : cs_receive_table(xfer.transfer_charset, xfer.file_charset);
    if (file_open_output(SLOT_RECEIVE, path) == 1) {
        euc_out_reset();
        enc.shifted = 0;
        enc.file_chars = 0;
        decode_field(field.data(), int(field.size()), TO_FILE, 1);
        decode_flush();
        file_close(SLOT_RECEIVE);
        require(enc.file_chars <= int64_t(field.size()) * 94 * 5);
        struct stat st {};
        require(stat(path.c_str(), &st) == 0 && st.st_size <= int64_t(field.size()) * 94 * 5);
    }
    xfer = XferState{};
    enc.receive_translation = nullptr;
    settings = Settings{};

    // And onto the screen, which here is /dev/null.
    static std::FILE* screen = std::fopen("/dev/null", "w");
    core.message_out = screen;
    enc.shifted = 0;
    if (screen) decode_field(field.data(), int(field.size()), TO_SCREEN, 1);
    core.message_out = nullptr;

    // Attributes.
    Attr a;
    clear_attributes(a);
    xfer.file_name = "/nonexistent/x";
    take_attributes(field.data(), int(field.size()), a);

    // Round trip.
    static const int lens[] = {10, 20, 90, 94, 95, 277, 9024};
    int len = lens[lensel % 7];
    enc = EncState{};
    enc.string_source = 1;
    enc.source_string.assign(reinterpret_cast<const char*>(data), size);
    enc.first = 1;
    std::vector<unsigned char> buf(size_t(len) + MAX_GROUP_LENGTH + 8);
    std::vector<std::string> fields;
    int limit = data_limit(len);
    for (;;) {
        int n = encode_field_into(buf.data(), len, 0);
        if (n == 0) break;
        require(n <= limit || enc.last_group_start == 0);
        fields.emplace_back(reinterpret_cast<char*>(buf.data()), size_t(n));
    }
    enc.shifted = 0;
    std::string back;
    enc.string_target = &back;
    enc.string_capacity = std::string::npos;
    for (auto& f : fields)
        decode_field(reinterpret_cast<const unsigned char*>(f.data()), int(f.size()), TO_STRING, 0);
    require(back == enc.source_string);
    return 0;
}
