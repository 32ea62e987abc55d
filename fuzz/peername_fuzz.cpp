// Arbitrary bytes as a file name from the other side: whatever the name
// check accepts, after every conversion, is a plain relative name that
// stays inside the directory it is written in (no absolute path, no "."
// or ".." step, no hidden file, no control character, never the
// initialisation file). The first byte chooses the conversions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"

using namespace lv;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 400) return 0;
    bool convert = data[0] & 1;
    file_layer.fat_override = (data[0] & 2) ? 1 : 0;
    std::string remote(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string local = "unchanged";
    if (!peer_name_local(remote, convert, local)) {
        require(local == "unchanged");
        return 0;
    }
    require(!local.empty() && local[0] != '/');
    for (unsigned char c : local)
        require(c >= 32 && c != 127);
    // Walk it step by step: it never climbs above where it starts.
    int depth = 0;
    std::vector<std::string> parts;
    for (size_t b = 0; b <= local.size();) {
        size_t e = local.find('/', b);
        if (e == std::string::npos) e = local.size();
        std::string part = local.substr(b, e - b);
        require(!part.empty() && part[0] != '.');
        depth += part == ".." ? -1 : 1;
        require(depth > 0);
        parts.push_back(part);
        b = e + 1;
    }
    require(lower(parts.back()) != "lorvet.ini");
    // The check is the last step: the name passes it again unchanged.
    require(peer_name_ok(local));
    return 0;
}
