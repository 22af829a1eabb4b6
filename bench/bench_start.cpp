// Start-up to a mapped window: starts each program, waits for the X server to map its first
// top-level window, then ends it; the programs take turns, run after run, so that they share
// whatever the machine does meanwhile. A bare Qt main window (bare_main_window) is the floor a Qt
// window cannot go below; other serial terminals, where installed, are points of comparison
// (scripts/bench-start installs GTKTerm and CuteCom and runs this under Xvfb).
//
//   bench_start [--runs N] [--settle-ms N] [NAME=COMMAND ...]
//
// Without NAME=COMMAND it times this build's tarvek-programmer, the bare Qt main window and,
// when found in PATH, gtkterm and cutecom. It needs DISPLAY.

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double nowMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count())
        / 1000.0;
}

struct Program {
    std::string name;
    std::vector<std::string> command;
    std::vector<double> ms;
    int failures = 0;
};

bool inPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string all = path ? path : "";
    std::size_t from = 0;
    while (from <= all.size()) {
        const std::size_t to = std::min(all.find(':', from), all.size());
        const std::string file = all.substr(from, to - from) + "/" + name;
        if (access(file.c_str(), X_OK) == 0)
            return true;
        from = to + 1;
    }
    return false;
}

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at)
            out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Waits for a top-level window to be mapped; false after the time-out.
bool waitForMap(xcb_connection_t *x, xcb_window_t root, double deadline)
{
    const int fd = xcb_get_file_descriptor(x);
    while (nowMs() < deadline) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
            const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY
                && reinterpret_cast<xcb_map_notify_event_t *>(event)->event == root
                && !reinterpret_cast<xcb_map_notify_event_t *>(event)->override_redirect;
            std::free(event);
            if (mapped)
                return true;
        }
        if (xcb_connection_has_error(x))
            return false;
        fd_set in;
        FD_ZERO(&in);
        FD_SET(fd, &in);
        timeval wait{0, 2000};
        select(fd + 1, &in, nullptr, nullptr, &wait);
    }
    return false;
}

void drain(xcb_connection_t *x)
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(x))
        std::free(event);
}

void stop(pid_t pid)
{
    kill(-pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The instructions that callgrind counted in the process until now: it dumps them on demand
// into NAME.PID.1, whose "summary:" line holds the total. 0 when nothing came.
double instructionsAtMap(const std::string &dir, const std::string &name, pid_t pid)
{
    const std::string ask = "callgrind_control -d " + std::to_string(pid) + " >/dev/null 2>&1";
    if (std::system(ask.c_str()) != 0)
        return 0;
    const std::string dump = dir + "/" + name + "." + std::to_string(pid) + ".1";
    for (int i = 0; i < 500; ++i) {
        if (FILE *f = std::fopen(dump.c_str(), "r")) {
            char line[512];
            double total = 0;
            while (std::fgets(line, sizeof line, f)) {
                if (std::strncmp(line, "summary:", 8) == 0)
                    total = std::atof(line + 8);
            }
            std::fclose(f);
            if (total > 0)
                return total;
        }
        usleep(10000);
    }
    return 0;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t k = std::size_t(p * double(v.size() - 1) + 0.5);
    return v[k];
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = 15;
    int settleMs = 300;
    std::string callgrindDir;  // set: instructions instead of milliseconds
    std::vector<Program> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--callgrind" && i + 1 < argc) {
            callgrindDir = argv[++i];
        } else if (arg == "--settle-ms" && i + 1 < argc) {
            settleMs = std::max(0, std::atoi(argv[++i]));
        } else if (arg.find('=') != std::string::npos) {
            const std::size_t eq = arg.find('=');
            programs.push_back({arg.substr(0, eq), words(arg.substr(eq + 1)), {}, 0});
        } else {
            std::fprintf(stderr,
                         "usage: bench_start [--runs N] [--settle-ms N] [--callgrind DIR] "
                         "[NAME=COMMAND ...]\n");
            return 1;
        }
    }
    if (programs.empty()) {
        programs.push_back({"tarvek-programmer", {TARVEK_PROGRAM}, {}, 0});
        programs.push_back({"bare-qt", {BARE_QT_PROGRAM}, {}, 0});
        programs.push_back({"bare-qt-text", {BARE_QT_PROGRAM, "--text"}, {}, 0});
        // GTKTerm opens its default port at start; a pseudo-terminal's other end stands in
        // for a board, so that it shows its window without an error box.
        if (inPath("gtkterm"))
            programs.push_back({"gtkterm", {"gtkterm", "--port", "/dev/ptmx"}, {}, 0});
        if (inPath("cutecom"))
            programs.push_back({"cutecom", {"cutecom"}, {}, 0});
    }

    int screenNumber = 0;
    xcb_connection_t *x = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "bench_start: no X display (run under xvfb-run -a)\n");
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    // Under callgrind each program runs on Valgrind's simulated processor; once its window is
    // mapped, callgrind_control dumps the instructions counted so far.
    if (!callgrindDir.empty()) {
        for (Program &p : programs) {
            std::vector<std::string> wrapped = {"valgrind", "--tool=callgrind", "--dump-instr=no",
                                                "--callgrind-out-file=" + callgrindDir + "/"
                                                    + p.name + ".%p"};
            wrapped.insert(wrapped.end(), p.command.begin(), p.command.end());
            p.command = wrapped;
        }
    }
    const double waitMs = callgrindDir.empty() ? 20000 : 300000;

    std::printf("bench_start: %d interleaved runs of", runs);
    for (const Program &p : programs)
        std::printf(" %s", p.name.c_str());
    std::printf(" (start to the first top-level window mapped%s)\n",
                callgrindDir.empty() ? "" : "; millions of instructions, not ms");
    for (int run = 0; run < runs; ++run) {
        // Each run starts with the next program, so that none always follows the same one.
        for (std::size_t k = 0; k < programs.size(); ++k) {
            Program &p = programs[(std::size_t(run) + k) % programs.size()];
            usleep(useconds_t(settleMs) * 1000);
            drain(x);
            const double start = nowMs();
            const pid_t pid = fork();
            if (pid == 0) {
                setpgid(0, 0);
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
                std::vector<char *> args;
                for (std::string &a : p.command)
                    args.push_back(a.data());
                args.push_back(nullptr);
                execvp(args[0], args.data());
                _exit(127);
            }
            setpgid(pid, pid);
            if (!waitForMap(x, root, start + waitMs))
                ++p.failures;
            else if (callgrindDir.empty())
                p.ms.push_back(nowMs() - start);
            else if (const double counted = instructionsAtMap(callgrindDir, p.name, pid))
                p.ms.push_back(counted / 1e6);
            else
                ++p.failures;
            stop(pid);
        }
    }
    xcb_disconnect(x);

    double ours = 0;
    for (const Program &p : programs) {
        const double median = percentile(p.ms, 0.5);
        if (&p == &programs.front())
            ours = median;
        std::printf("%-20s median %7.1f %s  p25 %7.1f  p75 %7.1f  min %7.1f  max %7.1f  (%zu runs",
                    p.name.c_str(), median, callgrindDir.empty() ? "ms" : "M instructions",
                    percentile(p.ms, 0.25), percentile(p.ms, 0.75), percentile(p.ms, 0),
                    percentile(p.ms, 1), p.ms.size());
        if (p.failures)
            std::printf(", %d never mapped", p.failures);
        std::printf(")\n");
    }
    for (std::size_t k = 1; k < programs.size(); ++k) {
        const double median = percentile(programs[k].ms, 0.5);
        if (median > 0)
            std::printf("ratio %s / %s: %.2f\n", programs.front().name.c_str(),
                        programs[k].name.c_str(), ours / median);
    }
    return 0;
}
