// The receiving side's close: what SET FILE INCOMPLETE does to a file that
// was interrupted, and that an appended-to file goes back to what it was.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/settings.h"
#include "files/files.h"
#include "lvtest.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"

using namespace lv;

namespace {

// Opens name as a received file would be, writes data through the
// decoder's store, and closes it as interrupted.
void interrupted_receive(const std::string& name, int append, int keep, const std::string& data) {
    enc = EncState{};
    xfer = XferState{};
    settings = Settings{};
    settings.binary = 1;
    settings.collision_action = append ? COLLISION_APPEND : COLLISION_OVERWRITE;
    xfer.keep_incomplete = keep;
    pkt.activity = 4;
    xfer.file_name = xfer.output_name = name;
    Attr a;
    ASSERT_EQ(open_incoming(name, a), 1);
    for (unsigned char c : data)
        ASSERT_EQ(receive_file_byte(c), 0);
    close_output(1);
    pkt.activity = 0;
}

} // namespace

TEST(IncompleteFiles, KeptDiscardedOrPutBack) {
    lvtest::TempDir d;
    const std::string f = d.file("f.bin");

    interrupted_receive(f, 0, 1, "partial");
    EXPECT_EQ(lvtest::read_file(f), "partial") << "kept by default";

    interrupted_receive(f, 0, 0, "partial");
    EXPECT_FALSE(lvtest::file_exists(f)) << "discarded";

    lvtest::write_file(f, "existing-");
    interrupted_receive(f, 1, 1, "more");
    EXPECT_EQ(lvtest::read_file(f), "existing-more");

    lvtest::write_file(f, "existing-");
    interrupted_receive(f, 1, 0, std::string(10000, 'm'));
    EXPECT_EQ(lvtest::read_file(f), "existing-") << "an appended file is cut back, not deleted";

    // Only a regular file is ever deleted: not a device the user named.
    const std::string dev = d.file("null");
    ASSERT_EQ(symlink("/dev/null", dev.c_str()), 0);
    interrupted_receive(dev, 0, 0, "partial");
    struct stat st {};
    EXPECT_EQ(lstat(dev.c_str(), &st), 0) << "the name of a device stays";
}
