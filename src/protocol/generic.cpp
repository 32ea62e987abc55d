// Generic command building. Each field is written as a length character
// (length + 32, or a blank when the length is 95 or more) and the text; an
// empty field ends the list.
#include "protocol/generic.h"

#include "core/log.h"
#include "core/program.h"

namespace lv {

char build_generic(char type, const std::string& a1, const std::string& a2, const std::string& a3) {
    std::string& b = core.transfer_arg;
    b.assign(1, type);
    for (const std::string* f : {&a1, &a2, &a3}) {
        if (f->empty()) break;
        b += f->size() < 95 ? char(f->size() + 32) : ' ';
        b += *f;
    }
    debug(LOG_LABEL_TEXT, "setgen", log_mask_login(b).c_str(), 0);
    return 'g';
}

} // namespace lv
