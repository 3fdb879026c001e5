// Bounds on PIN guessing. A PIN has 10,000 likely values and every access
// query, call and message can carry one, so each (requester, target) pair
// gets three wrong guesses for free; after that one guess is let through
// per delay, which starts at 20 s and doubles with every further wrong
// one, up to an hour. A guess that is not let through is never compared
// and is answered exactly as a wrong PIN, so the answer says nothing about
// the PIN it carried. A right guess forgets the pair, and so does a day
// without wrong guesses. The pairs live in a bounded table; quiet pairs
// are dropped when room is needed, and while it is full of live ones a new
// pair's guesses are held back. Guests count as their host's account, so a host's
// guests share its allowance. Times are the server's calendar seconds.
// Main thread.
#include <map>
#include <tuple>

#include "platform/calendar.h"
#include "platform/log.h"
#include "servers/cim/cim_srv.h"

namespace {

constexpr uint32_t kFreeGuesses = 3;
constexpr uint32_t kFirstDelay = 20;      // seconds
constexpr uint32_t kLongestDelay = 3600;  // seconds
constexpr uint32_t kForgetAfter = 86400;  // seconds without a wrong guess
constexpr size_t kMostPairs = 65536;

using PairKey = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

struct Guesses {
    uint32_t wrong = 0;
    uint32_t last = 0;       // time of the last wrong guess
    uint32_t next = 0;       // no guess is compared before this time
    uint32_t delay = 0;      // seconds added after the next wrong guess
};

std::map<PairKey, Guesses> g_cim_pin_guesses;

PairKey key_of(const T_CimCu* sender, const T_CimCu* target)
{
    return {sender->tkd.domain_id, sender->tku.account_id, target->tkd.domain_id, target->tku.account_id};
}

bool quiet(const Guesses& g, uint32_t now) { return static_cast<int32_t>(now - g.last) > int32_t(kForgetAfter); }

// Room for one more pair: drops the quiet ones when the table is full.
bool make_room(uint32_t now)
{
    if (g_cim_pin_guesses.size() < kMostPairs) return true;
    for (auto it = g_cim_pin_guesses.begin(); it != g_cim_pin_guesses.end();)
        it = quiet(it->second, now) ? g_cim_pin_guesses.erase(it) : std::next(it);
    return g_cim_pin_guesses.size() < kMostPairs;
}

}  // namespace

bool cim_pin_guess_allowed(const T_CimCu* sender, const T_CimCu* target)
{
    const auto it = g_cim_pin_guesses.find(key_of(sender, target));
    if (it == g_cim_pin_guesses.end()) return make_room(com_local_time());
    const uint32_t now = com_local_time();
    return it->second.wrong < kFreeGuesses || static_cast<int32_t>(now - it->second.next) >= 0;
}

void cim_pin_guess_result(const T_CimCu* sender, const T_CimCu* target, bool right)
{
    const PairKey k = key_of(sender, target);
    if (right) {
        g_cim_pin_guesses.erase(k);
        return;
    }
    const uint32_t now = com_local_time();
    if (g_cim_pin_guesses.find(k) == g_cim_pin_guesses.end() && !make_room(now)) return;
    Guesses& g = g_cim_pin_guesses[k];
    if (quiet(g, now) && g.wrong > 0) g = Guesses{};
    g.wrong++;
    g.last = now;
    if (g.wrong < kFreeGuesses) return;
    if (g.wrong == kFreeGuesses) {
        g.delay = kFirstDelay;
        ttp_os_log("cim pin guesses from %d %d at %d %d held back after %d wrong\n", sender->tkd.domain_id,
                   sender->tku.account_id, target->tkd.domain_id, target->tku.account_id, g.wrong);
    }
    g.next = now + g.delay;
    g.delay = g.delay >= kLongestDelay / 2 ? kLongestDelay : g.delay * 2;
}

void cim_pin_guard_reset() { g_cim_pin_guesses.clear(); }
