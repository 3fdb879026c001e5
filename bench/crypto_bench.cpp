// Cryptography hot paths against their peers, measured in the same run:
// sealing a 1400-byte packet (sec_encrypt, key set-up included through the
// per-thread cache) against OpenSSL's AES-128-CBC on the same bytes (a key
// schedule made once, the IV reset per packet; its padding block makes the
// same 88 block operations), and UMAC-32 of a 1400-byte packet against
// Nettle's umac32, each with a nonce that counts up per packet. Every
// benchmark runs five times, the sides interleaved; after the runs the
// ratios of the medians (peer time / our time, so above 1 means faster) are
// printed with their targets.
#include <benchmark/benchmark.h>
#include <nettle/umac.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/sec_cbc_cts.h"
#include "crypto/umac.h"
#include "platform/bytes.h"

namespace {

constexpr int PACKET = 1400;
const uint8_t k_key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                           0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

std::vector<uint8_t> packet()
{
    std::vector<uint8_t> p(PACKET + 32);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 13);
    return p;
}

void BM_sec_encrypt(benchmark::State& state)
{
    const int prev = aes_hw_select(static_cast<int>(state.range(0)));
    auto buf = packet();
    for (auto _ : state) {
        sec_encrypt(buf.data(), PACKET, k_key);
        benchmark::DoNotOptimize(buf.data());
    }
    aes_hw_select(prev);
    state.SetBytesProcessed(state.iterations() * PACKET);
}

// Two keys in turn: every call misses the schedule cache and sets its key up.
void BM_sec_encrypt_key_each_packet(benchmark::State& state)
{
    uint8_t other[16];
    memcpy(other, k_key, 16);
    other[15] ^= 1;
    auto buf = packet();
    bool flip = false;
    for (auto _ : state) {
        sec_encrypt(buf.data(), PACKET, flip ? other : k_key);
        flip = !flip;
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(state.iterations() * PACKET);
}

void BM_sec_decrypt(benchmark::State& state)
{
    auto buf = packet();
    for (auto _ : state) {
        sec_decrypt(buf.data(), PACKET, k_key);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(state.iterations() * PACKET);
}

void openssl_cbc(benchmark::State& state, bool encrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const uint8_t iv[16] = {};
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k_key, iv, encrypt ? 1 : 0);
    auto in = packet();
    std::vector<uint8_t> out(PACKET + 32);
    // Encryption pads 1400 bytes to 88 blocks itself; decryption takes the
    // 88 whole blocks without checking a padding.
    int len = PACKET;
    if (!encrypt) {
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        len = 1408;
    }
    for (auto _ : state) {
        int n = 0, m = 0;
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1);
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), len);
        EVP_CipherFinal_ex(ctx, out.data() + n, &m);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * PACKET);
}

void BM_openssl_cbc_encrypt(benchmark::State& state) { openssl_cbc(state, true); }
void BM_openssl_cbc_decrypt(benchmark::State& state) { openssl_cbc(state, false); }

void BM_umac(benchmark::State& state)
{
    T_UmacCtx* ctx = umac_new(k_key);
    auto msg = packet();
    uint8_t nonce[8] = {};
    uint8_t tag[4];
    uint64_t counter = 0;
    for (auto _ : state) {
        be_put64(nonce, ++counter);
        umac(ctx, msg.data(), PACKET, tag, nonce);
        benchmark::DoNotOptimize(tag);
    }
    umac_delete(ctx);
    state.SetBytesProcessed(state.iterations() * PACKET);
}

void BM_nettle_umac32(benchmark::State& state)
{
    umac32_ctx ctx;
    umac32_set_key(&ctx, k_key);
    const uint8_t nonce[8] = {};
    umac32_set_nonce(&ctx, 8, nonce);  // the digest counts it up per packet
    auto msg = packet();
    uint8_t tag[4];
    for (auto _ : state) {
        umac32_update(&ctx, PACKET, msg.data());
        umac32_digest(&ctx, 4, tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(state.iterations() * PACKET);
}

BENCHMARK(BM_sec_encrypt)->Arg(1)->ArgName("instructions");
BENCHMARK(BM_sec_encrypt)->Arg(0)->ArgName("instructions");
BENCHMARK(BM_sec_encrypt_key_each_packet);
BENCHMARK(BM_openssl_cbc_encrypt);
BENCHMARK(BM_sec_decrypt);
BENCHMARK(BM_openssl_cbc_decrypt);
BENCHMARK(BM_umac);
BENCHMARK(BM_nettle_umac32);

// Keeps every repetition's time per iteration for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> times;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print_ratio(const RatioReporter& rep, const char* what, const std::string& ours,
                 const std::string& peer, double target)
{
    const auto o = rep.times.find(ours), p = rep.times.find(peer);
    if (o == rep.times.end() || p == rep.times.end()) return;
    const double ours_time = median(o->second);
    if (ours_time <= 0) return;
    const double ratio = median(p->second) / ours_time;
    if (target > 0)
        printf("ratio %-48s %.2f (target >= %.1f) %s\n", what, ratio, target,
               ratio >= target ? "met" : "NOT met");
    else
        printf("ratio %-48s %.2f\n", what, ratio);
}

}  // namespace

int main(int argc, char** argv)
{
    // Five repetitions of every benchmark, run round by round in shuffled
    // order (ours and the peer's alternate), so machine noise falls on both
    // sides; the ratios compare medians. Flags given on the command line
    // come later and win.
    std::vector<char*> args{argv[0]};
    char reps[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(reps);
    args.push_back(interleave);
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\nspeed of ours relative to the peer (peer time / our time, medians of the same run)\n");
    print_ratio(rep, "sec_encrypt 1400 B vs OpenSSL AES-128-CBC", "BM_sec_encrypt/instructions:1",
                "BM_openssl_cbc_encrypt", 0.9);
    print_ratio(rep, "umac 1400 B vs Nettle umac32", "BM_umac", "BM_nettle_umac32", 1.0);
    printf("for information:\n");
    print_ratio(rep, "sec_encrypt, new key every packet, vs OpenSSL", "BM_sec_encrypt_key_each_packet",
                "BM_openssl_cbc_encrypt", 0);
    print_ratio(rep, "sec_encrypt, table path only, vs OpenSSL", "BM_sec_encrypt/instructions:0",
                "BM_openssl_cbc_encrypt", 0);
    print_ratio(rep, "sec_decrypt 1400 B vs OpenSSL AES-128-CBC", "BM_sec_decrypt",
                "BM_openssl_cbc_decrypt", 0);
    benchmark::Shutdown();
    return 0;
}
