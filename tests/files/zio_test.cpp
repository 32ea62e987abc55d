// File numbers, the send and receive buffers, line reading and pipes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "zfix.h"

using namespace lv;
using lvtest::read_file;
using lvtest::write_file;

namespace {

// Uses a fixed seed, so each size gets the same bytes on every run and a failure repeats exactly.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng() & 0xff);
    return s;
}

// Sends a file through send_file_byte and receives it through receive_file_byte.
std::string round_trip(const std::string& in, const std::string& out) {
    // Every byte send_file_byte yields goes straight into receive_file_byte. The loop ends at the
    // first negative value, which must be -1 for end of file. Both the bytes seen and the written
    // file are returned for checking.
    EXPECT_EQ(file_open_input(SLOT_SEND, in), 1);
    EXPECT_EQ(file_open_output(SLOT_RECEIVE, out), 1);
    std::string seen;
    int c;
    while ((c = send_file_byte()) >= 0) {
        seen += char(c);
        EXPECT_EQ(receive_file_byte(static_cast<unsigned char>(c)), 0);
    }
    EXPECT_EQ(c, -1);
    EXPECT_EQ(file_close(SLOT_SEND), 1);
    EXPECT_EQ(file_close(SLOT_RECEIVE), 1);
    return seen;
}

// Points a standard descriptor at a file for the life of the object.
struct Redirect {
    // fd is the standard descriptor being replaced. saved is a duplicate of its original target,
    // which the destructor puts back and then closes.
    int fd, saved;
    Redirect(int which, const std::string& path, int flags) : fd(which), saved(dup(which)) {
        // The 0644 mode only matters when flags include O_CREAT, as the stdout redirect does.
        int f = open(path.c_str(), flags, 0644);
        dup2(f, which);
        close(f);
    }
    ~Redirect() {
        dup2(saved, fd);
        close(saved);
    }
};

} // namespace

TEST_F(ZTest, BuffersAreByteExact) {
    // The sizes sit around 4096 (one short, exact, one over) to cross buffer refills. 0 tests an
    // empty file, and 3 MiB + 17 tests many refills with an odd remainder. The seed n + 7 differs
    // per size.
    for (size_t n : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(4097),
                     size_t(3 * 1024 * 1024 + 17)}) {
        std::string data = random_bytes(n, unsigned(n) + 7);
        write_file(dir.file("in"), data);
        std::string seen = round_trip("in", "out");
        EXPECT_EQ(seen.size(), n);
        EXPECT_TRUE(seen == data) << n;
        EXPECT_TRUE(read_file(dir.file("out")) == data) << n;
    }
}

TEST_F(ZTest, SentFileIsNotCutAtCtrlZ) {
    // The literal is split so that "cd" is not read as more hex digits of \x1a. The explicit
    // length 5 keeps all bytes.
    write_file("in", std::string("ab\x1a"
                                 "cd",
                                 5));
    std::string seen = round_trip("in", "out");
    EXPECT_EQ(seen, std::string("ab\x1a"
                                "cd",
                                5));
}

TEST_F(ZTest, FileNumbersOpenAndReport) {
    // An out-of-range number answers -1, while a valid number that is not open answers 0.
    EXPECT_EQ(file_is_open(-1), -1);
    EXPECT_EQ(file_is_open(SLOT_COUNT), -1);
    EXPECT_EQ(file_is_open(SLOT_SPARE), 0);
    EXPECT_EQ(file_open_input(SLOT_COUNT, "x"), 0);
    // Input cannot be opened on SLOT_SYSTEM or on SLOT_COUNT, which is one past the last number.
    EXPECT_EQ(file_open_input(SLOT_SYSTEM, "x"), 0);
    EXPECT_EQ(file_close(SLOT_READ), 0);
    EXPECT_EQ(file_open_input(SLOT_READ, "missing"), 0);
    EXPECT_EQ(file_open_input(SLOT_READ, "."), 0); // a directory is not readable as a file
    write_file("a", "x");
    EXPECT_EQ(file_open_input(SLOT_READ, "a"), 1);
    EXPECT_EQ(file_is_open(SLOT_READ), 1);
    EXPECT_EQ(file_open_input(SLOT_READ, "a"), 0); // already open
    EXPECT_EQ(file_close(SLOT_READ), 1);
    EXPECT_EQ(file_is_open(SLOT_READ), 0);
    // Writing to a number that is not open returns -1 rather than 0.
    EXPECT_EQ(file_write_string(SLOT_WRITE, "x"), -1);
    EXPECT_EQ(file_write_char(SLOT_WRITE, 'x'), -1);
}

TEST_F(ZTest, OutputDispositions) {
    // The three dispositions: append keeps "one\n" and adds to it, exclusive refuses an existing
    // file (0), and the default truncates, as the empty read after reopening shows.
    OutputRequest app;
    app.disp = OUTPUT_APPEND;
    OutputRequest excl;
    excl.disp = OUTPUT_EXCLUSIVE;
    ASSERT_EQ(file_open_output(SLOT_WRITE, "w"), 1);
    EXPECT_EQ(file_write_line(SLOT_WRITE, "one"), 0);
    EXPECT_EQ(file_close(SLOT_WRITE), 1);
    ASSERT_EQ(file_open_output(SLOT_WRITE, "w", &app), 1);
    EXPECT_EQ(file_write_string(SLOT_WRITE, "two"), 0);
    EXPECT_EQ(file_write_char(SLOT_WRITE, '!'), 0);
    EXPECT_EQ(file_close(SLOT_WRITE), 1);
    EXPECT_EQ(read_file("w"), "one\ntwo!");
    EXPECT_EQ(file_open_output(SLOT_WRITE, "w", &excl), 0);
    ASSERT_EQ(file_open_output(SLOT_WRITE, "w"), 1);
    EXPECT_EQ(file_close(SLOT_WRITE), 1);
    EXPECT_EQ(read_file("w"), "");
    EXPECT_EQ(file_open_output(SLOT_WRITE, "nodir/w"), 0);
}

TEST_F(ZTest, PutnKeepsOrderWithBufferedOutput) {
    // file_write returns the count written, while the string and char writes return 0. All three
    // must reach the file in call order, even when one bypasses the buffer.
    ASSERT_EQ(file_open_output(SLOT_SESSION_LOG, "s"), 1);
    EXPECT_EQ(file_write_string(SLOT_SESSION_LOG, "first "), 0);
    EXPECT_EQ(file_write(SLOT_SESSION_LOG, "second ", 7), 7);
    EXPECT_EQ(file_write_char(SLOT_SESSION_LOG, 'x'), 0);
    EXPECT_EQ(file_close(SLOT_SESSION_LOG), 1);
    EXPECT_EQ(read_file("s"), "first second x");
}

TEST_F(ZTest, WriteErrorsAreReported) {
    // /dev/full opens fine but every write fails. Here 100 bytes stay buffered, so the failure
    // only surfaces when close flushes them, as -1.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(file_open_output(SLOT_RECEIVE, "/dev/full"), 1);
    for (int i = 0; i < 100; i++)
        receive_file_byte('a');
    EXPECT_EQ(file_close(SLOT_RECEIVE), -1);
    ASSERT_EQ(file_open_output(SLOT_RECEIVE, "/dev/full"), 1);
    // Writing up to FILE_BUFFER_SIZE bytes forces a flush inside receive_file_byte, so the error
    // must come back from that call (-1) before any close.
    int r = 0;
    for (int i = 0; i < FILE_BUFFER_SIZE && r == 0; i++)
        r = receive_file_byte('a');
    EXPECT_EQ(r, -1);
    file_close(SLOT_RECEIVE);
}

TEST_F(ZTest, ReadSplitsLines) {
    // text is the file contents, binary the setting used, max the longest piece per read, and
    // lines the expected results in order.
    struct Case {
        std::string text;
        int binary;
        int max;
        std::vector<std::string> lines;
    } cases[] = {
        {"ab\r\ncd\rx\n", 0, 100, {"ab", "cd", "x"}},
        {"a\nb\r\n\nc", 0, 100, {"a", "b", "", "c"}}, // last line without an end
        {"one\r", 0, 100, {"one"}},
        {"x\ry\x1a"
         "after\n",
         0,
         100,
         {"x", "y"}}, // Ctrl-Z ends a text file
        {"x\ry\x1a"
         "after\n",
         1,
         100,
         {"x", "y\x1a"
               "after"}},                         // but not in binary mode
        {"abcdefg\n", 0, 3, {"abc", "def", "g"}}, // pieces of max characters
        {"", 0, 100, {}},
    };
    for (const auto& c : cases) {
        write_file("r", c.text);
        // settings.binary is global state; the fixture's reset puts it back after the test.
        settings.binary = c.binary;
        ASSERT_EQ(file_open_input(SLOT_READ, "r"), 1);
        std::vector<std::string> got;
        std::string line;
        int r;
        // Reads until a non-zero result. The end must be -1 and must stay -1 on a further read.
        while ((r = file_read_line(SLOT_READ, line, c.max)) == 0)
            got.push_back(line);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(file_read_line(SLOT_READ, line, c.max), -1);
        EXPECT_EQ(got, c.lines) << c.text;
        file_close(SLOT_READ);
    }
    std::string line;
    EXPECT_EQ(file_read_line(SLOT_READ, line, 10), -1); // not open
}

TEST_F(ZTest, ReadLinesOfTheInputFileAcrossBufferEdges) {
    // A CR LF split over the refill of send_file_buffer is still one line end.
    std::string text = std::string(4095, 'a') + "\r\nb\rc";
    write_file("t", text);
    ASSERT_EQ(file_open_input(SLOT_SEND, "t"), 1);
    std::string line;
    ASSERT_EQ(file_read_line(SLOT_SEND, line, 5000), 0);
    EXPECT_EQ(line, std::string(4095, 'a'));
    ASSERT_EQ(file_read_line(SLOT_SEND, line, 5000), 0);
    EXPECT_EQ(line, "b");
    ASSERT_EQ(file_read_line(SLOT_SEND, line, 5000), 0);
    EXPECT_EQ(line, "c");
    EXPECT_EQ(file_read_line(SLOT_SEND, line, 5000), -1);
}

TEST_F(ZTest, SeekPositionsTheSentFile) {
    // A seek to 10 equals the file size, so the next byte is the end (-1). 11 is past the end and
    // -1 is negative, so both are refused. After close, no seek is allowed.
    write_file("f", "0123456789");
    ASSERT_EQ(file_open_input(SLOT_SEND, "f"), 1);
    EXPECT_EQ(send_file_byte(), '0');
    EXPECT_EQ(file_seek_send(7), 0);
    EXPECT_EQ(send_file_byte(), '7');
    EXPECT_EQ(file_seek_send(10), 0);
    EXPECT_EQ(send_file_byte(), -1);
    EXPECT_EQ(file_seek_send(11), -1); // beyond the end
    EXPECT_EQ(file_seek_send(-1), -1);
    file_close(SLOT_SEND);
    EXPECT_EQ(file_seek_send(0), -1);
}

TEST_F(ZTest, SendingStandardInputTwice) {
    // Standard input comes from a file holding "hello". The empty name on SLOT_STDIO reads
    // descriptor 0. The second round finds it already consumed, and closing the slot must leave
    // descriptor 0 open.
    write_file("stdin", "hello");
    Redirect in(0, "stdin", O_RDONLY);
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(file_open_input(SLOT_STDIO, ""), 1) << round;
        std::string got;
        int c;
        while ((c = send_file_byte()) >= 0)
            got += char(c);
        EXPECT_EQ(got, round == 0 ? "hello" : "");
        EXPECT_EQ(file_close(SLOT_STDIO), 1);
        EXPECT_NE(fcntl(0, F_GETFD), -1) << "standard input was closed";
    }
}

TEST_F(ZTest, ReceivingToStandardOutput) {
    {
        // The inner scope restores standard output before the file is read. Each round writes
        // "file" plus its round digit, so the file shows all four in order.
        Redirect out(1, "stdout", O_WRONLY | O_CREAT | O_TRUNC);
        // -k twice, then two text replies shown on the screen.
        int numbers[] = {SLOT_STDIO, SLOT_STDIO, SLOT_SCREEN, SLOT_SCREEN};
        for (int round = 0; round < 4; round++) {
            int n = numbers[round];
            ASSERT_EQ(file_open_output(n, ""), 1) << round;
            for (char c : std::string("file") + char('0' + round))
                receive_file_byte(c);
            // The transfer closes "the output file", whichever number it went to.
            EXPECT_EQ(file_close(SLOT_RECEIVE), 1);
            EXPECT_EQ(file_is_open(n), 0);
            EXPECT_NE(fcntl(1, F_GETFD), -1) << "standard output was closed";
        }
    }
    EXPECT_EQ(read_file("stdout"), "file0file1file2file3");
}

TEST_F(ZTest, CommandOutputThroughAPipe) {
    // Standard error joins the output; standard input is empty.
    ASSERT_EQ(file_run_command(SLOT_READ, "echo out; echo err >&2; cat; echo end"), 1);
    std::vector<std::string> lines;
    std::string line;
    while (file_read_line(SLOT_READ, line, 100) == 0)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"out", "err", "end"}));
    EXPECT_EQ(file_close_command(SLOT_READ), 1);
    // command_status holds the exit status of the shell command, which is 0 here because the last
    // step, echo, succeeds.
    EXPECT_EQ(file_layer.command_status, 0);

    // SLOT_STDIO cannot hold a command (0), and an out-of-range number gives -1. A program that
    // cannot be run gives 0 and leaves the slot closed.
    EXPECT_EQ(file_run_command(SLOT_STDIO, "true"), 0);
    EXPECT_EQ(file_run_command(SLOT_COUNT, "true"), -1);
    EXPECT_EQ(file_run_program(SLOT_READ, {"/nonexistent/program"}), 0);
    EXPECT_EQ(file_is_open(SLOT_READ), 0);
}

TEST_F(ZTest, ArgumentVectorReachesNoShell) {
    // The string is full of shell metacharacters. printf "%s" echoes it unchanged, and any of the
    // touch commands running would leave a file behind.
    std::string hostile = "x; touch pwned $(touch pwned2) `touch pwned3`";
    ASSERT_EQ(file_run_program(SLOT_SEND, {"printf", "%s", hostile}), 1);
    std::string got;
    int c;
    while ((c = send_file_byte()) >= 0)
        got += char(c);
    EXPECT_EQ(got, hostile);
    EXPECT_EQ(file_close(SLOT_SEND), 1);
    EXPECT_FALSE(lvtest::file_exists("pwned"));
    EXPECT_FALSE(lvtest::file_exists("pwned2"));
    EXPECT_FALSE(lvtest::file_exists("pwned3"));
}

TEST_F(ZTest, ClosingAPipeEarlyStopsTheCommand) {
    // The command would run for a long time; its child too (same group).
    ASSERT_EQ(file_run_command(SLOT_READ, "echo $$ > pid; (sleep 300; touch late) & yes"), 1);
    std::string line;
    ASSERT_EQ(file_read_line(SLOT_READ, line, 100), 0);
    EXPECT_EQ(line, "y");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(file_close_command(SLOT_READ), 1);
    // Closing must finish far sooner than the 300 s sleep, so it cannot simply wait for the
    // command to end.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    // Nothing of the command's process group is left.
    pid_t pid = std::stoi(read_file("pid"));
    bool gone = false;
    for (int i = 0; i < 250 && !gone; i++) {
        gone = kill(-pid, 0) != 0;
        if (!gone) usleep(20000);
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(file_is_open(SLOT_READ), 0);
}

TEST_F(ZTest, CommandInputThroughAPipe) {
    // The close must flush buffered text and let cat finish, so "got" is complete when read right
    // after.
    ASSERT_EQ(file_run_command(SLOT_WRITE, "cat > got"), 1);
    EXPECT_EQ(file_write_line(SLOT_WRITE, "line one"), 0);
    EXPECT_EQ(file_write_string(SLOT_WRITE, "two"), 0);
    EXPECT_EQ(file_close(SLOT_WRITE), 1);
    EXPECT_EQ(read_file("got"), "line one\ntwo");
}
