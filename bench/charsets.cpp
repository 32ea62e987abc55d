// Character-set translation benchmarks: what translating costs over the
// same work without it, with glibc's iconv on the same file beside it.
//
//   bench_charsets [--mb N] [--rounds N] [--work DIR] [--case translate|transfer]...
//
// translate: a Latin-1 text file into CP437, through the file layer a
//   buffer at a time (TRANSLATE's loop, cs_translate_files), against the same
//   loop with no translation (a copy), and `iconv -f ISO-8859-1 -t CP437`.
// transfer: the same file sent as text between two lorvet16 processes over
//   an unpaced pseudo-terminal (the line simulator without a rate), the
//   sender in Latin-1 with the Latin-1 transfer set and the receiver in
//   CP437, against the same transfer with no translation.
// Every figure comes from a run whose output was compared byte for byte
// with iconv's (translated) or the original (untranslated). Rounds
// alternate the two sides of a comparison; medians are printed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "charsets/charsets.h"
#include "files/files.h"
#include "lvbench.h"
#include "lvsim.h"
#include "lvtest.h"

using namespace lv;
namespace fs = std::filesystem;

namespace {

// Settings from the command line. mb is the size of the generated text in millions of bytes, since
// main passes mb * 1000 * 1000 to make_text. rounds counts alternating rounds. work is the parent
// of this process's own work directory. cases holds case names in the order given, and an empty
// list means both cases.
struct Options {
    uint64_t mb = 50;
    int rounds = 3;
    std::string work = "/tmp";
    std::vector<std::string> cases;
};

// Seconds on the steady clock. Its epoch is unspecified, so only differences between two calls
// mean anything.
double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Takes the vector by value so sorting leaves the caller's order alone. An even count averages the
// two middle values: {3, 1, 4, 2} sorts to {1, 2, 3, 4} and gives (2 + 3) / 2 = 2.5. An empty
// vector gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Lines of words in Latin-1 with the accented letters and signs CP437 has.
void make_text(const fs::path& p, uint64_t size) {
    // Several entries are split into two adjacent literals because a hex escape would otherwise
    // swallow a following hex-digit letter, turning the escape and the next letter into one
    // escape.
    static const char* const words[] = {"Stra\xDF"
                                        "e",
                                        "K\xF6ln",
                                        "M\xFCnchen",
                                        "\xC4rger",
                                        "caf\xE9",
                                        "na\xEFve",
                                        "gar\xE7on",
                                        "ni\xF1o",
                                        "se\xF1or",
                                        "\xA1Hola!",
                                        "\xBFQu\xE9?",
                                        "\xA3"
                                        "5",
                                        "\xBD",
                                        "\xB1"
                                        "2",
                                        "\xAB"
                                        "x\xBB",
                                        "d\xE9j\xE0",
                                        "file",
                                        "the",
                                        "transfer",
                                        "line",
                                        "\xC9t\xE9",
                                        "\xC5"
                                        "ngstr\xF6m"};
    // A fixed seed makes the same text on every run, so every round and both cases read identical
    // bytes.
    std::mt19937_64 g(20261213);
    std::ofstream f(p, std::ios::binary);
    std::string out;
    uint64_t written = 0;
    // Lines of whole words reach at least 64 characters before the newline. They collect in out,
    // which is written when it reaches 1 MiB or would reach size. Each write is cut to what is
    // left, so the file is exactly size bytes and may end mid-line. With size 100 and a first line
    // of 71 bytes, nothing is written yet; the second line takes out past 100, and min(out.size(),
    // 100 - 0) = 100 bytes are written, ending the loop.
    while (written < size) {
        std::string line;
        while (line.size() < 64) {
            line += words[g() % std::size(words)];
            line += ' ';
        }
        out += line + "\n";
        if (out.size() >= (1u << 20) || written + out.size() >= size) {
            size_t n = size_t(std::min<uint64_t>(out.size(), size - written));
            f.write(out.data(), std::streamsize(n));
            written += n;
            out.clear();
        }
    }
}

// iconv on the file; seconds, or -1 when it failed.
double run_iconv(const fs::path& in, const fs::path& out) {
    // freopen in the child closes the inherited stdout stream, which would write out any text
    // still buffered from the parent a second time. Flushing first leaves nothing to repeat.
    std::fflush(stdout);
    // The time covers fork, exec and wait, so iconv's figure includes starting the process.
    double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
        // The child's stdout becomes the output file, so iconv's output lands there. Exit status
        // 127 on a failed open or exec reaches the parent as a failed run.
        FILE* o = std::freopen(out.c_str(), "w", stdout);
        if (!o) _exit(127);
        execlp("iconv", "iconv", "-f", "ISO-8859-1", "-t", "CP437", in.c_str(), (char*)nullptr);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    double t = now() - t0;
    // Only a normal exit with status 0 counts. A death by signal or any non-zero status gives -1.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? t : -1;
}

// User plus system time of this process alone. RUSAGE_SELF leaves out children, which is why
// iconv's runs get no processor figure.
double self_cpu() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// TRANSLATE's loop over the file; seconds, and the processor time in *cpu.
double run_translate(const CsTable& t, const fs::path& in, const fs::path& out, double* cpu) {
    // Both clocks start before the files are opened, so opening and closing are part of the
    // figures.
    double t0 = now(), c0 = self_cpu();
    // When either open does not return 1, the result is -1 and *cpu is left as the caller set it.
    if (file_open_input(SLOT_SEND, in.string()) != 1 ||
        file_open_output(SLOT_RECEIVE, out.string()) != 1)
        return -1;
    // Copies SLOT_SEND to SLOT_RECEIVE through the table t. The copy comparison passes a
    // default-constructed CsTable here.
    int r = cs_translate_files(t);
    file_close(SLOT_SEND);
    // Both slots are closed first. A failed close of the output then counts as a failed run, as
    // does any translation result other than 1.
    if (file_close(SLOT_RECEIVE) < 0 || r != 1) return -1;
    *cpu = self_cpu() - c0;
    return now() - t0;
}

// iconv's output is made once as the reference. Each round then runs three sides in a rotating
// order. The translated output must equal the reference and the copy must equal the source. The
// second iconv output is only timed, not compared.
void case_translate(const Options& o, const fs::path& work, const fs::path& src) {
    std::printf("\n== TRANSLATE: %llu MB Latin-1 text into CP437 ==\n", (unsigned long long)o.mb);
    std::printf("  lorvet16: cs_xlate_zfiles (TRANSLATE's loop) with the Latin-1 -> CP437 table,"
                " and with none (a copy)\n  iconv:    iconv -f ISO-8859-1 -t CP437 FILE >OUT\n");
    fs::path ref = work / "iconv.out", out = work / "xlate.out", iout = work / "iconv2.out";
    CsTable xl = cs_between(FC_1LATIN, FC_CP437, -1, 0), none;
    std::vector<double> tx, tn, ti, cx, cn;
    bool ok = run_iconv(src, ref) >= 0;
    for (int i = 0; i < o.rounds && ok; ++i) {
        for (int k = 0; k < 3; ++k) {
            // (i + k) % 3 rotates the order. Round 1 runs translate, copy, iconv; round 2 runs
            // copy, iconv, translate; round 3 runs iconv, translate, copy. No side always runs
            // first.
            int which = (i + k) % 3;
            double t, cpu = 0;
            if (which == 0) {
                t = run_translate(xl, src, out, &cpu);
                // ok only ever goes from true to false. Once it is false, the loop condition ends
                // the rounds.
                ok = ok && t >= 0 && sim_same_file(out.string(), ref.string());
                tx.push_back(t);
                cx.push_back(cpu);
            } else if (which == 1) {
                t = run_translate(none, src, out, &cpu);
                ok = ok && t >= 0 && sim_same_file(out.string(), src.string());
                tn.push_back(t);
                cn.push_back(cpu);
            } else {
                t = run_iconv(src, iout);
                ok = ok && t >= 0;
                ti.push_back(t);
            }
        }
        // A failure in the first round stops before its line is printed. A failure in a later
        // round still prints that round's figures before the loop ends.
        if (i == 0 && !ok) break;
        std::printf("  round %d: translated %.3f s (cpu %.3f s), untranslated %.3f s (cpu %.3f s),"
                    " iconv %.3f s\n",
                    i + 1, tx.back(), cx.back(), tn.back(), cn.back(), ti.back());
    }
    if (!ok) {
        std::printf("  FAILED: an output differs from the reference (or a run failed)\n");
        return;
    }
    // The percentages compare medians. A translated run of 1.10 s against a copy of 1.00 s gives
    // 100 * (1.10 / 1.00 - 1) = +10.0%. An iconv median of 2.20 s gives 2.20 / 1.10 = 2.00 times.
    double mx = median(tx), mn = median(tn), mi = median(ti);
    double mcx = median(cx), mcn = median(cn);
    double mbs = double(o.mb);
    std::printf("  median: translated %.3f s (%.0f MB/s, cpu %.3f s), untranslated %.3f s "
                "(cpu %.3f s), iconv %.3f s\n",
                mx, mbs / mx, mcx, mn, mcn, mi);
    std::printf("  translation costs %+.1f%% in time, %+.1f%% in processor time over the copy "
                "(target: at most +10%%); iconv takes %.2f times as long as lorvet16\n",
                100 * (mx / mn - 1), 100 * (mcx / mcn - 1), mi / mx);
}

// Result of one transfer. elapsed and cpu_s come from the sender, index 1 of the pair result, and
// cpu_r from the receiver, index 0. why explains a run whose ok stays false.
struct XferRun {
    bool ok = false;
    double elapsed = 0, cpu_s = 0, cpu_r = 0;
    std::string why;
};

XferRun run_transfer(bool translate, const fs::path& work, const fs::path& src,
                     const fs::path& expect) {
    XferRun x;
    // Each side gets its own directory, wiped first, so a file left by an earlier run cannot be
    // picked up by sim_find_file.
    fs::path dir = work / (translate ? "xl" : "plain");
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "send");
    fs::create_directories(dir / "recv");
    // A hard link avoids copying the large file. When linking reports an error, the file is copied
    // instead. The error_code overloads clear ec on success, so an error left from remove_all does
    // not trigger the copy.
    fs::create_hard_link(src, dir / "send" / "text.txt", ec);
    if (ec) fs::copy_file(src, dir / "send" / "text.txt");
    SimProc sim;
    if (!sim.start({"--quiet"}, dir.string())) {
        x.why = "line simulator: " + sim.error;
        return x;
    }
    // Both sides share these settings. The translated run adds Latin-1 file and transfer sets on
    // the sender and CP437 on the receiver, so the received file must then match iconv's CP437
    // reference.
    std::string common = "set block-check 3, set control-character unprefixed all, "
                         "set buffers 32700 32700, set window 8, set receive packet-length 9024";
    std::string send_server_command = common, rcmd = common;
    if (translate) {
        send_server_command +=
            ", set file character-set latin1-iso, set transfer character-set latin1-iso";
        rcmd += ", set file character-set cp437";
    }
    PairSide r, s;
    r.cwd = (dir / "recv").string();
    s.cwd = (dir / "send").string();
    // The receiver uses the simulator's b end and the sender its a end. Each -C string ends in
    // exit, so each process ends after its one action.
    r.argv = {lvtest::program(), "-Y", "-q", "-l", sim.b, "-C", rcmd + ", receive, exit"};
    s.argv = {lvtest::program(),
              "-Y",
              "-q",
              "-l",
              sim.a,
              "-C",
              send_server_command + ", send text.txt, exit"};
    r.env = {{"LV_LINE", ""}, {"HOME", r.cwd}};
    s.env = {{"LV_LINE", ""}, {"HOME", s.cwd}};
    // Both sides answer the "OK to exit? " prompt with yes.
    r.answers = s.answers = {{"OK to exit? ", "yes\r"}};
    PairResult pr = sim_run_pair(r, s, 300, 600000);
    sim.stop();
    std::string got = sim_find_file(r.cwd, "text.txt");
    // Elapsed time is taken from when the sender ended.
    x.elapsed = pr.ended[1];
    x.cpu_s = pr.cpu[1];
    x.cpu_r = pr.cpu[0];
    // Timeouts and non-zero exit statuses are checked first. The content is compared only when
    // both sides exited with 0.
    if (pr.timed_out || pr.status[0] != 0 || pr.status[1] != 0)
        x.why = "exit status " + std::to_string(pr.status[0]) + "/" + std::to_string(pr.status[1]) +
                ": " + said(pr.output[0] + pr.output[1]);
    else if (got.empty() || !sim_same_file(got, expect.string()))
        x.why = "received file differs from the reference";
    else
        x.ok = true;
    // On this path the directory is removed whether or not the run passed.
    fs::remove_all(dir, ec);
    return x;
}

// The iconv reference is made once. Rounds then alternate the two sides: translated first in
// odd-numbered rounds and untranslated first in even ones. The first failed run ends the case with
// no medians printed.
void case_transfer(const Options& o, const fs::path& work, const fs::path& src) {
    std::printf("\n== transfer: %llu MB Latin-1 text, unpaced pseudo-terminal ==\n",
                (unsigned long long)o.mb);
    std::printf("  translated:   sender SET FILE CHARACTER-SET LATIN1-ISO, SET TRANSFER "
                "CHARACTER-SET LATIN1-ISO; receiver SET FILE CHARACTER-SET CP437\n"
                "  untranslated: both transparent (the defaults)\n"
                "  both: -Y -q, block check 3, control characters unprefixed, 8 slots of 4,081\n");
    fs::path ref = work / "iconv.out";
    if (run_iconv(src, ref) < 0) {
        std::printf("  FAILED: iconv\n");
        return;
    }
    std::vector<double> tx, tn, cx, cn;
    for (int i = 0; i < o.rounds; ++i) {
        for (int k = 0; k < 2; ++k) {
            bool translate = (i + k) % 2 == 0;
            // A translated run must reproduce iconv's CP437 output, and an untranslated run must
            // reproduce the source unchanged.
            XferRun x = run_transfer(translate, work, src, translate ? ref : src);
            if (!x.ok) {
                std::printf("  FAILED (%s): %s\n", translate ? "translated" : "untranslated",
                            x.why.c_str());
                return;
            }
            std::printf("  round %d %-12s %6.2f s  cpu sender %.2f s, receiver %.2f s\n", i + 1,
                        translate ? "translated" : "untranslated", x.elapsed, x.cpu_s, x.cpu_r);
            (translate ? tx : tn).push_back(x.elapsed);
            (translate ? cx : cn).push_back(x.cpu_s + x.cpu_r);
        }
    }
    double mx = median(tx), mn = median(tn);
    std::printf("  median: translated %.2f s (cpu %.2f s), untranslated %.2f s (cpu %.2f s)\n", mx,
                median(cx), mn, median(cn));
    std::printf("  translation costs %+.1f%% in time, %+.1f%% in processor time "
                "(target: at most +10%%)\n",
                100 * (mx / mn - 1), 100 * (median(cx) / median(cn) - 1));
}

} // namespace

// Options take one value each. An unknown option, or one with no value after it, prints the usage
// line and exits with 2. --rounds is raised to at least 1. A non-numeric --mb gives 0.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--mb" && i + 1 < argc)
            o.mb = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--rounds" && i + 1 < argc)
            o.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--work" && i + 1 < argc)
            o.work = argv[++i];
        else if (a == "--case" && i + 1 < argc)
            o.cases.push_back(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bench_charsets [--mb N] [--rounds N] [--work DIR] "
                                 "[--case translate|transfer]...\n");
            return 2;
        }
    }
    // With no --case, both cases run in this order. A repeated --case runs that case again. A name
    // that is neither case matches no test below and does nothing.
    if (o.cases.empty()) o.cases = {"translate", "transfer"};
    // The directory name includes the process ID, so parallel runs under the same --work do not
    // share files. It is removed at the end, ignoring errors.
    fs::path work = fs::path(o.work) / ("lv-csbench-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::path src = work / "latin1.txt";
    make_text(src, o.mb * 1000 * 1000);
    for (const auto& c : o.cases) {
        if (c == "translate") case_translate(o, work, src);
        if (c == "transfer") case_transfer(o, work, src);
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
