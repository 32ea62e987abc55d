// The screen model against libvterm on the same machine, side by side: a
// 20 MB VT102 stream (mostly text, with attributes and colours, cursor
// moves, erases, scrolling regions, inserts and deletes, line drawing) is
// fed through both in 4 KB reads, as a line would deliver it; bytes per
// second of each and the ratio are printed. Then the memory: heap bytes
// that each holds for a 132 x 60 screen, the model with its default
// roll-back. Every figure is the best of the rounds.
//
//   bench_screen [MB] [ROUNDS]        (defaults 20 and 5)
#include <malloc.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "terminal/screen.h"

// Counting what is allocated while a screen is being built.
static std::atomic<long long> live_bytes{0};
static std::atomic<bool> counting{false};

// Heap bytes are counted as the allocator hands them out.
void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    if (counting) live_bytes += (long long)malloc_usable_size(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (p && counting) live_bytes -= (long long)malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}

namespace {

void* vterm_counting_malloc(size_t n, void*) {
    void* p = std::calloc(1, n ? n : 1);
    live_bytes += (long long)malloc_usable_size(p);
    return p;
}
void vterm_counting_free(void* p, void*) {
    if (p) live_bytes -= (long long)malloc_usable_size(p);
    std::free(p);
}
VTermAllocatorFunctions counting_alloc = {vterm_counting_malloc, vterm_counting_free};

// The stream: lines of words, now and then a sequence of the kinds a
// full-screen program sends.
std::string make_stream(size_t size) {
    std::mt19937 rng(20);
    static const char* words[] = {"the",      "quick",  "brown",  "fox",      "jumps",
                                  "over",     "lazy",   "dog",    "terminal", "screen",
                                  "line",     "kernel", "module", "status",   "0x3fa2",
                                  "/usr/lib", "error:", "ok",     "done."};
    std::string s;
    s.reserve(size + 256);
    auto n = [&](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
    while (s.size() < size) {
        int what = n(0, 99);
        if (what < 55) { // a line of text
            int col = 0, len = n(20, 78);
            while (col < len) {
                std::string w = words[rng() % (sizeof words / sizeof *words)];
                s += w + " ";
                col += int(w.size()) + 1;
            }
            s += "\r\n";
        } else if (what < 70) { // attributes and colours around a word
            s += "\x1B[" + std::to_string(n(0, 1)) + ";" + std::to_string(n(30, 37)) + ";" +
                 std::to_string(n(40, 47)) + "m" + words[rng() % 19] + "\x1B[0m ";
        } else if (what < 78) { // cursor moves and writes
            s += "\x1B[" + std::to_string(n(1, 60)) + ";" + std::to_string(n(1, 120)) + "H" +
                 words[rng() % 19];
        } else if (what < 83) { // erases
            static const char* e[] = {"\x1B[K", "\x1B[1K", "\x1B[2K", "\x1B[J"};
            s += e[rng() % 4];
        } else if (what < 88) { // a scrolling region with text scrolling in it
            int top = n(2, 20), bot = top + n(5, 30);
            s += "\x1B[" + std::to_string(top) + ";" + std::to_string(bot) + "r\x1B[" +
                 std::to_string(bot) + ";1H";
            for (int i = 0; i < 4; ++i)
                s += std::string(words[rng() % 19]) + " in the region\r\n";
            s += "\x1B[r";
        } else if (what < 93) { // insert and delete
            static const char* e[] = {"\x1B[2L", "\x1B[M", "\x1B[3@", "\x1B[4P", "\x1B[L"};
            s += "\x1B[" + std::to_string(n(1, 60)) + ";" + std::to_string(n(1, 100)) + "H" +
                 e[rng() % 5];
        } else { // a box in line-drawing characters
            int w = n(10, 60);
            s += "\x1B(0l" + std::string(size_t(w), 'q') + "k\r\nx" + std::string(size_t(w), ' ') +
                 "x\r\nm" + std::string(size_t(w), 'q') + "j\x1B(B\r\n";
        }
    }
    return s;
}

template <class F> double best_seconds(int rounds, F f) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
    }
    return best;
}

constexpr size_t CHUNK = 4096;

void run_model(const std::string& s, int rows, int cols) {
    lv::Vt vt;
    vt.cfg.type = lv::VT102;
    vt_init(vt, rows, cols);
    for (size_t i = 0; i < s.size(); i += CHUNK) {
        size_t n = std::min(CHUNK, s.size() - i);
        lv::vt_write(vt, reinterpret_cast<const unsigned char*>(s.data() + i), n);
        vt.replies.clear();
    }
}

void run_vterm(const std::string& s, int rows, int cols) {
    VTerm* vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 0);
    VTermScreen* scr = vterm_obtain_screen(vt);
    vterm_screen_reset(scr, 1);
    char sink[4096];
    for (size_t i = 0; i < s.size(); i += CHUNK) {
        size_t n = std::min(CHUNK, s.size() - i);
        vterm_input_write(vt, s.data() + i, n);
        while (vterm_output_read(vt, sink, sizeof sink) > 0) {
        }
    }
    vterm_free(vt);
}

} // namespace

int main(int argc, char** argv) {
    double mb = argc > 1 ? std::atof(argv[1]) : 20;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string s = make_stream(size_t(mb * 1024 * 1024));
    const int rows = 60, cols = 132;
    std::printf("stream: %zu bytes, screen %d x %d, %d rounds (best taken)\n", s.size(), cols, rows,
                rounds);

    double tm = 0, tv = 0;
    // Alternate so that neither gets a warmer machine.
    for (int r = 0; r < rounds; ++r) {
        double a = best_seconds(1, [&] { run_model(s, rows, cols); });
        double b = best_seconds(1, [&] { run_vterm(s, rows, cols); });
        tm = r ? std::min(tm, a) : a;
        tv = r ? std::min(tv, b) : b;
    }
    double bm = double(s.size()) / tm, bv = double(s.size()) / tv;
    std::printf("%-22s %12s %14s\n", "", "seconds", "MB/s");
    std::printf("%-22s %12.3f %14.1f\n", "lorvet16 screen model", tm, bm / 1e6);
    std::printf("%-22s %12.3f %14.1f\n", "libvterm 0.1.4", tv, bv / 1e6);
    std::printf("ratio (model / libvterm bytes per second): %.2f  (target at least 1.5)\n",
                bm / bv);

    // Memory of one screen each, 132 x 60.
    live_bytes = 0;
    counting = true;
    auto* vt = new lv::Vt;
    vt->cfg.type = lv::VT102;
    vt_init(*vt, rows, cols);
    counting = false;
    long long model_bytes = live_bytes;
    size_t reported = lv::vt_memory(*vt);
    int roll_lines = vt->roll.capacity;
    counting = true;
    delete vt;
    counting = false;

    live_bytes = 0;
    VTerm* v = vterm_new_with_allocator(rows, cols, &counting_alloc, nullptr);
    vterm_screen_reset(vterm_obtain_screen(v), 1);
    long long vterm_bytes = live_bytes;
    vterm_free(v);
    std::printf("memory for %d x %d: model %.1f KB (cells and %d roll-back lines; its own count "
                "%.1f KB), libvterm %.1f KB (no scrollback); limit 8192 KB\n",
                cols, rows, double(model_bytes) / 1024, roll_lines, double(reported) / 1024,
                double(vterm_bytes) / 1024);
    return 0;
}
