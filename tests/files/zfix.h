// Fixture for the file-layer tests: a fresh folder as the current
// directory and the layer's state put back to its start.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/settings.h"
#include "files/files.h"
#include "support/lvtest.h"

struct ZTest : ::testing::Test {
    lvtest::TempDir dir;
    std::string oldcwd;
    void SetUp() override {
        char buf[4096];
        oldcwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        reset();
    }
    void TearDown() override {
        reset();
        (void)!chdir(oldcwd.c_str());
    }
    static void reset() {
        for (int n = 0; n < lv::SLOT_COUNT; n++)
            lv::file_close_command(n);
        lv::file_layer = lv::FileState{};
        lv::settings = lv::Settings{};
    }
};
