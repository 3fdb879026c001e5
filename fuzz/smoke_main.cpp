// A fuzz target's quick run inside the test build: the target's own
// LLVMFuzzerTestOneInput linked with this main instead of libFuzzer, so the
// sanitizer build the suite already makes also shows that every target
// still runs. It feeds the target each seed file, then a fixed number of
// inputs mutated from them (bits flipped, bytes set, spans cut, copied and
// inserted, seeds spliced) by a seeded generator, so a run is the same
// every time. The long, coverage-guided campaigns stay with libFuzzer
// (make fuzz, tools/fuzz-campaign).
//
//   <target> [-runs=N] [-seed=S] [seed file or folder...]
//
// An input that ends the process (a sanitizer report, a crash, an abort) is
// written first to smoke-crash-<target>, in the working folder, to run
// again.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// The sanitizers' runtime, when the build has one.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

using Input = std::vector<uint8_t>;

constexpr size_t kMaxLen = 4096;   // mutated inputs grow no longer (libFuzzer's default)

const Input* g_running = nullptr;   // the input being run, for the death callback
std::string g_crash_path;

// Also called from a signal handler: system calls only.
void save_running()
{
    if (g_running == nullptr)
        return;
    const int fd = open(g_crash_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    if (write(fd, g_running->data(), g_running->size()) == static_cast<ssize_t>(g_running->size())) {
        static const char kSaved[] = "fuzz smoke: the input that failed is in ";
        (void)!write(2, kSaved, sizeof kSaved - 1);
        (void)!write(2, g_crash_path.c_str(), g_crash_path.size());
        (void)!write(2, "\n", 1);
    }
    close(fd);
}

// Without a sanitizer runtime: the crash's signal saves the input, then
// ends the process as the signal would have.
void on_fatal_signal(int sig)
{
    save_running();
    signal(sig, SIG_DFL);
    raise(sig);
}

void run(const Input& in)
{
    g_running = &in;
    // A copy of exactly the input's length, so a read past its end is
    // caught as it would be under libFuzzer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[in.size() + (in.empty() ? 1 : 0)]);
    if (!in.empty())
        memcpy(copy.get(), in.data(), in.size());
    LLVMFuzzerTestOneInput(copy.get(), in.size());
    g_running = nullptr;
}

bool read_file(const std::filesystem::path& p, Input* out)
{
    std::ifstream f(p, std::ios::binary);
    if (!f)
        return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

void add_seeds(const std::filesystem::path& p, std::vector<Input>* seeds)
{
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
            if (e.is_regular_file())
                files.push_back(e.path());
        std::sort(files.begin(), files.end());   // the same order on every machine
        for (const auto& f : files)
            add_seeds(f, seeds);
        return;
    }
    Input in;
    if (read_file(p, &in))
        seeds->push_back(std::move(in));
}

// One of the mutations libFuzzer's own set starts with, chosen by rng.
void mutate(Input* in, const std::vector<Input>& seeds, std::mt19937_64& rng)
{
    auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
    static const uint8_t kInteresting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe, 0x40, 0x10};
    switch (rng() % 8) {
    case 0:   // flip one bit
        if (!in->empty())
            (*in)[pick(in->size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
    case 1:   // set a byte to a boundary value
        if (!in->empty())
            (*in)[pick(in->size())] = kInteresting[rng() % sizeof kInteresting];
        break;
    case 2:   // a random byte
        if (!in->empty())
            (*in)[pick(in->size())] = static_cast<uint8_t>(rng());
        break;
    case 3:   // cut the tail
        in->resize(pick(in->size() + 1));
        break;
    case 4: {   // erase a span
        const size_t at = pick(in->size() + 1), n = pick(in->size() - at + 1);
        in->erase(in->begin() + static_cast<ptrdiff_t>(at), in->begin() + static_cast<ptrdiff_t>(at + n));
        break;
    }
    case 5: {   // insert random bytes
        const size_t at = pick(in->size() + 1), n = 1 + pick(16);
        Input bytes(n);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        in->insert(in->begin() + static_cast<ptrdiff_t>(at), bytes.begin(), bytes.end());
        break;
    }
    case 6: {   // copy a span of itself elsewhere
        if (in->empty())
            break;
        const size_t from = pick(in->size()), n = 1 + pick(in->size() - from), to = pick(in->size() + 1);
        const Input span(in->begin() + static_cast<ptrdiff_t>(from), in->begin() + static_cast<ptrdiff_t>(from + n));
        in->insert(in->begin() + static_cast<ptrdiff_t>(to), span.begin(), span.end());
        break;
    }
    default: {   // splice: this input's head, another seed's tail
        if (seeds.empty())
            break;
        const Input& other = seeds[pick(seeds.size())];
        const size_t head = pick(in->size() + 1), tail = pick(other.size() + 1);
        in->resize(head);
        in->insert(in->end(), other.begin() + static_cast<ptrdiff_t>(tail), other.end());
        break;
    }
    }
    if (in->size() > kMaxLen)
        in->resize(kMaxLen);
}

}  // namespace

int main(int argc, char** argv)
{
    long runs = 300;
    uint64_t seed = 1;
    std::vector<Input> seeds;
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    g_crash_path = "smoke-crash-" + name;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "-runs=", 6) == 0)
            runs = strtol(argv[i] + 6, nullptr, 10);
        else if (strncmp(argv[i], "-seed=", 6) == 0)
            seed = strtoull(argv[i] + 6, nullptr, 10);
        else
            add_seeds(argv[i], &seeds);
    }
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(save_running);
    } else {
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            signal(sig, on_fatal_signal);
    }
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);

    run(Input());
    for (const Input& s : seeds)
        run(s);
    std::mt19937_64 rng(seed);
    for (long i = 0; i < runs; i++) {
        Input in = seeds.empty() ? Input() : seeds[rng() % seeds.size()];
        for (int m = 1 + static_cast<int>(rng() % 4); m > 0; m--)
            mutate(&in, seeds, rng);
        run(in);
    }
    printf("fuzz smoke %s: %zu seeds and %ld mutated inputs run (seed %llu)\n", name.c_str(), seeds.size(), runs,
           static_cast<unsigned long long>(seed));
    return 0;
}
