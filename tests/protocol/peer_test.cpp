// The program against a scripted peer: the test owns the other end of a
// pseudo-terminal, sends hand-built packets and checks the exact packets
// that come back, including for hostile packet types and requests.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "lvtest.h"
#include "scriptpeer.h"

using namespace lvtest;

using namespace sp;

TEST(ScriptedPeer, ReceiverRefusesByAttributeAndDropsTheData) {
    Peer p;
    TempDir d;
    RunOptions o;
    o.cwd = d.path;
    // The program runs as a receiver on the slave end of the test's pseudo-terminal, in a fresh
    // folder.
    Proc prog = run_lorvet({"-l", p.pty.slave_name, "-r"}, o);
    Pkt y = p.first('S', 0, peer_params);
    ASSERT_EQ(y.type, 'Y');
    EXPECT_EQ(y.seq, 0);
    // 'z' is 32 + 90.
    EXPECT_EQ(y.data.substr(0, 1), "z") << "90-character packets asked for";
    y = p.ask('F', 1, "A.TXT");
    EXPECT_EQ(y.type, 'Y');
    // The name comes back in lower case, as the file would be stored.
    EXPECT_EQ(y.data, "a.txt");
    y = p.ask('A', 2, attr('"', "C") + "@ ");
    EXPECT_EQ(y.type, 'Y');
    // The reply names the attribute it refuses, '"' with value "C".
    EXPECT_EQ(y.data, "N\"");
    y = p.ask('D', 3, "hello");
    // The data is acknowledged, but with "X" in its data field.
    EXPECT_EQ(y.data, "X") << "the sender is asked to cancel the file";
    y = p.ask('Z', 4, "D");
    EXPECT_EQ(y.type, 'Y');
    y = p.ask('B', 5);
    EXPECT_EQ(y.type, 'Y');
    EXPECT_EQ(y.seq, 5);
    EXPECT_EQ(prog.wait(), 0) << prog.output;
    // Nothing is left on disk.
    EXPECT_FALSE(file_exists(d.file("a.txt")));
}

TEST(ScriptedPeer, ReceiverAnswersUnexpectedTypesWithAnError) {
    for (int t : {'R', 'S', 'G'}) {
        Peer p;
        TempDir d;
        RunOptions o;
        o.cwd = d.path;
        Proc prog = run_lorvet({"-l", p.pty.slave_name, "-r"}, o);
        ASSERT_EQ(p.first('S', 0, peer_params).type, 'Y');
        Pkt e = p.ask(t, 1);
        EXPECT_EQ(e.type, 'E') << char(t);
        EXPECT_EQ(e.data, "Unexpected packet type");
        // Exit status 4 follows each unexpected type.
        EXPECT_EQ(prog.wait(), 4) << char(t) << prog.output;
    }
    // A type that is not a capital letter is no packet type: it is taken
    // as damage and asked for again, and never starts anything.
    Peer p;
    TempDir d;
    RunOptions o;
    o.cwd = d.path;
    Proc prog = run_lorvet({"-l", p.pty.slave_name, "-r"}, o);
    ASSERT_EQ(p.first('S', 0, peer_params).type, 'Y');
    // Lower-case letters and 'F' with its top bit set are all answered with 'N' for sequence 1.
    for (int t : {int('s'), int('x'), int('a'), 'F' | 0x80}) {
        p.send(t, 1, "X");
        Pkt n = p.recv(15000);
        EXPECT_EQ(n.type, 'N') << t;
        EXPECT_EQ(n.seq, 1) << t;
    }
    // Sequence 1 was never accepted, so BYE still uses 1.
    Pkt y = p.ask('B', 1);
    EXPECT_EQ(y.type, 'Y');
    EXPECT_EQ(prog.wait(), 0) << prog.output;
}

TEST(ScriptedPeer, ServerRefusesWhatItDoesNotServeAndEndsOnBye) {
    Peer p;
    TempDir d;
    RunOptions o;
    o.cwd = d.path;
    // -x starts the server directly from the command line.
    Proc prog = run_lorvet({"-l", p.pty.slave_name, "-x"}, o);
    ASSERT_TRUE(prog.expect("Entering server mode"));
    Pkt y = p.first('I', 0, peer_params);
    ASSERT_EQ(y.type, 'Y');
    EXPECT_EQ(y.data.substr(0, 1), "z");
    struct Row {
        int type;
        std::string data, reply;
    };
    const Row rows[] = {
        {'G', "I", "Unimplemented REMOTE command"},
        {'G', "s", "Unimplemented REMOTE command"}, // a generic letter never starts a send
        {'G', "x", "Unimplemented REMOTE command"},
        {'G', "", "Badly formed server command"},
        {'K', "dir", "Unimplemented server function"},
        {'X', "", "Unimplemented server function"},
        {'R', "nothing-here", "File not found"},
        {'R', "*.none", "No files match"},
    };
    for (const auto& r : rows) {
        Pkt e = p.ask(r.type, 0, r.data);
        EXPECT_EQ(e.type, 'E') << char(r.type) << r.data;
        EXPECT_EQ(e.data, r.reply) << char(r.type) << r.data;
    }
    // An acknowledgement or an error at an idle server gets no answer.
    p.send('Y', 0);
    // The half-second pauses give the server time to read each stray packet on its own.
    lv::plat_sleep_ms(500);
    p.send('E', 0, "stray");
    lv::plat_sleep_ms(500);
    // The generic 'L' request is acknowledged, and the server then ends with status 3.
    y = p.ask('G', 0, "L");
    EXPECT_EQ(y.type, 'Y');
    EXPECT_EQ(prog.wait(), 3) << prog.output;
}

TEST(ScriptedPeer, SenderSkipsARefusedFileAndSaysSo) {
    Peer p;
    TempDir d;
    write_file(d.file("f.bin"), std::string(3000, 'q'));
    RunOptions o;
    o.cwd = d.path;
    // The sender sends the 3000-byte f.bin to the peer's slave end.
    Proc prog = run_lorvet({"-i", "-l", p.pty.slave_name, "-s", "f.bin"}, o);
    Pkt s = p.recv();
    ASSERT_EQ(s.type, 'S');
    // The peer's parameters go back in the acknowledgement of the 'S' packet.
    Pkt f = p.ask('Y', 0, peer_params);
    ASSERT_EQ(f.type, 'F');
    EXPECT_EQ(f.seq, 1);
    EXPECT_EQ(f.data, "F.BIN");
    Pkt a = p.ask('Y', 1);
    ASSERT_EQ(a.type, 'A');
    // The length attribute '1' must carry 3000.
    EXPECT_NE(a.data.find(attr('1', "3000")), std::string::npos) << a.data;
    // "N1" refuses on attribute '1'. The sender then skips the data and ends the file with 'Z' and
    // "D".
    Pkt z = p.ask('Y', 2, "N1");
    EXPECT_EQ(z.type, 'Z');
    EXPECT_EQ(z.data, "D");
    Pkt b = p.ask('Y', 3);
    EXPECT_EQ(b.type, 'B');
    p.send('Y', 4);
    // Skipped, not failed; the reason is shown once.
    EXPECT_EQ(prog.wait(), 0) << prog.output;
    size_t at = prog.output.find("Refused: size");
    ASSERT_NE(at, std::string::npos) << prog.output;
    // The refusal text appears exactly once in the output.
    EXPECT_EQ(prog.output.find("Refused", at + 1), std::string::npos) << prog.output;
}

TEST(ScriptedPeer, CancelledBeforeDataLeavesNoFile) {
    Peer p;
    TempDir d;
    RunOptions o;
    o.cwd = d.path;
    Proc prog = run_lorvet({"-l", p.pty.slave_name, "-r"}, o);
    ASSERT_EQ(p.first('S', 0, peer_params).type, 'Y');
    ASSERT_EQ(p.ask('F', 1, "GONE.TXT").type, 'Y');
    // An acknowledgement with empty data accepts the attributes. Exit status 4 and the missing
    // file follow from the 'Z' with "D" that closes a file before any data.
    ASSERT_EQ(p.ask('A', 2, attr('1', "10") + "@ ").data, "");
    EXPECT_EQ(p.ask('Z', 3, "D").type, 'Y');
    EXPECT_EQ(p.ask('B', 4).type, 'Y');
    EXPECT_EQ(prog.wait(), 4) << prog.output;
    EXPECT_FALSE(file_exists(d.file("gone.txt")));
}

TEST(ScriptedPeer, UnsafeNamesFromThePeerStayInside) {
    for (const char* name : {"../escape.txt", "/tmp/abs.txt", "A/../../B.TXT"}) {
        Peer p;
        TempDir d;
        RunOptions o;
        o.cwd = d.path;
        Proc prog = run_lorvet({"-l", p.pty.slave_name, "-r"}, o);
        ASSERT_EQ(p.first('S', 0, peer_params).type, 'Y');
        Pkt y = p.ask('F', 1, name);
        // Two outcomes pass: the file is accepted under a name with no ".." and no leading '/', or
        // it is refused with 'E' and a non-zero exit.
        if (y.type == 'Y') {
            // Accepted only under a name inside the folder.
            EXPECT_EQ(y.data.find(".."), std::string::npos) << name;
            EXPECT_NE(y.data[0], '/') << name;
            p.ask('Z', 2);
            p.ask('B', 3);
            EXPECT_EQ(prog.wait(), 0) << prog.output;
        } else {
            EXPECT_EQ(y.type, 'E') << name;
            EXPECT_NE(prog.wait(), 0);
        }
        // Nothing may appear in the folder above the test folder.
        EXPECT_FALSE(file_exists(d.path + "/../escape.txt"));
    }
}

TEST(ScriptedPeer, RemoteModeReceivesOnItsOwnTerminal) {
    TempDir d;
    RunOptions o;
    o.cwd = d.path;
    // Without -l the program's own terminal is the line, so the peer talks through the master side
    // of that terminal.
    Proc prog = run_lorvet({"-r"}, o);
    ASSERT_TRUE(prog.expect("LORVET READY TO RECEIVE..."));
    EXPECT_NE(prog.output.find("Return to your local Lorvet and give a SEND command."),
              std::string::npos);
    Peer p;
    p.fd = prog.master;
    ASSERT_EQ(p.first('S', 0, peer_params).type, 'Y');
    ASSERT_EQ(p.ask('F', 1, "R.TXT").type, 'Y');
    ASSERT_EQ(p.ask('D', 2, "hello#M#Jworld#M#J").type, 'Y');
    ASSERT_EQ(p.ask('Z', 3).type, 'Y');
    ASSERT_EQ(p.ask('B', 4).type, 'Y');
    EXPECT_EQ(prog.wait(), 0);
    // The quoted carriage return and line feed pairs arrive as single newlines.
    EXPECT_EQ(read_file(d.file("r.txt")), "hello\nworld\n");
}

TEST(ScriptedPeer, ResendCompletesAPartlyReceivedBinaryFile) {
    Peer p;
    TempDir d;
    write_file(d.file("part.bin"), "0123456789");
    RunOptions o;
    o.cwd = d.path;
    Proc prog = run_lorvet({"-l", p.pty.slave_name, "-r"}, o);
    // Attributes and RESEND offered.
    ASSERT_EQ(p.first('S', 0, "~* @-#N1 8!").type, 'Y');
    ASSERT_EQ(p.ask('F', 1, "PART.BIN").type, 'Y');
    Pkt y = p.ask('A', 2, attr('"', "B8") + attr('1', "15") + attr('+', "R") + "@ ");
    // Attribute '1' with length character '"' (2) and value "10": the receiver has 10 bytes of the
    // file already.
    EXPECT_EQ(y.data, "1\"10") << "the receiver has 10 bytes";
    ASSERT_EQ(p.ask('D', 3, "abcde").type, 'Y');
    ASSERT_EQ(p.ask('Z', 4).type, 'Y');
    ASSERT_EQ(p.ask('B', 5).type, 'Y');
    EXPECT_EQ(prog.wait(), 0) << prog.output;
    // Only the missing 5 bytes were sent, and they are appended.
    EXPECT_EQ(read_file(d.file("part.bin")), "0123456789abcde");
}

TEST(ScriptedPeer, PrintJobGoesThroughATemporaryFile) {
    Peer p;
    TempDir d, bin, tmp;
    write_file(d.file("x.txt"), "my own file\n");
    write_file(bin.file("lpr"), "#!/bin/sh\nfor a; do last=\"$a\"; done\ncp \"$last\" '" +
                                    bin.file("printed") + "'\necho \"$@\" > '" + bin.file("args") +
                                    "'\n");
    chmod(bin.file("lpr").c_str(), 0755);
    RunOptions o;
    o.cwd = d.path;
    // bin comes first on PATH, so this lpr is the one run.
    o.env["PATH"] = bin.path + ":/usr/bin:/bin";
    o.env["TMPDIR"] = tmp.path;
    Proc prog = run_lorvet({"-l", p.pty.slave_name, "-r"}, o);
    ASSERT_EQ(p.first('S', 0, peer_params).type, 'Y');
    ASSERT_EQ(p.ask('F', 1, "X.TXT").type, 'Y');
    // Disposition 'P' carries the print options "-o landscape".
    EXPECT_EQ(p.ask('A', 2, attr('+', "P-o landscape") + "@ ").data, "");
    ASSERT_EQ(p.ask('D', 3, "to print#M#J").type, 'Y');
    ASSERT_EQ(p.ask('Z', 4).type, 'Y');
    ASSERT_EQ(p.ask('B', 5).type, 'Y');
    EXPECT_EQ(prog.wait(), 0) << prog.output;
    EXPECT_EQ(read_file(d.file("x.txt")), "my own file\n");
    EXPECT_FALSE(file_exists(d.file("x.txt.~1~")));
    EXPECT_EQ(read_file(bin.file("printed")), "to print\n");
    // The options are passed first, then "--", then the file name.
    EXPECT_EQ(read_file(bin.file("args")).substr(0, 16), "-o landscape -- ");
    // The temporary folder must be empty once printing is done.
    EXPECT_EQ(system(("test -z \"$(ls -A '" + tmp.path + "')\"").c_str()), 0)
        << "the temporary copy is deleted";
}
