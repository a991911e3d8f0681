// The search: an M-algorithm over bit sequences. Each period every kept path branches on its bit
// (or takes the one bit a neutral or twice-played byte allows); the children are ranked by the
// squared weighted error so far, at most `paths_per_level` kept on one level and `paths` in all.
// A path's state is its level and the weighting low-pass's four state values for its levels; the
// target goes through the same low-pass once. The last 64 bits of each path ride along with it;
// a bit is written out 63 periods after it was played, from the best path, and the paths that
// played it otherwise are dropped, so every path left agrees with what has been written.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

#include "encode/encode.h"
#include "fidelity/fidelity.h"
#include "nes/nes.h"

namespace tonerom {

namespace {

constexpr int commit_delay = 63;  // periods between a bit's playing and its writing out

struct weighting {
    float a0, a1, a2, ap1, ap2;  // first section: zeros, then poles
    float b0, b1, b2, bp1, bp2;  // second section
    float plain;                 // the share of the plain error added to the low-passed one
    float through;  // a0 * b0 + plain: how much of this period's level reaches the output
};

weighting weighting_for(const search_knobs& knobs) {
    const auto s =
        butterworth(held_weighting_hz(knobs.weighting_hz, knobs.rate_hz), knobs.rate_hz, false);
    const auto f = [](double v) { return static_cast<float>(v); };
    return {f(s[0].b0), f(s[0].b1), f(s[0].b2),           f(s[0].a1),
            f(s[0].a2), f(s[1].b0), f(s[1].b1),           f(s[1].b2),
            f(s[1].a1), f(s[1].a2), f(knobs.plain_share), f(s[0].b0 * s[1].b0 + knobs.plain_share)};
}

// The target less level 64 through the weighting.
std::vector<float> weighted_target(std::span<const float> target, const weighting& w) {
    std::vector<float> out(target.size());
    float z1a = 0, z2a = 0, z1b = 0, z2b = 0;
    for (std::size_t n = 0; n < target.size(); ++n) {
        const float x = target[n] - static_cast<float>(player_start_level);
        const float ya = w.a0 * x + z1a;
        z1a = w.a1 * x - w.ap1 * ya + z2a;
        z2a = w.a2 * x - w.ap2 * ya;
        const float yb = w.b0 * ya + z1b;
        z1b = w.b1 * ya - w.bp1 * yb + z2b;
        z2b = w.b2 * ya - w.bp2 * yb;
        out[n] = yb + w.plain * x;
    }
    return out;
}

// The kept paths, as one array per field.
struct paths {
    explicit paths(std::size_t capacity)
        : level(capacity),
          cost(capacity),
          z1a(capacity),
          z2a(capacity),
          z1b(capacity),
          z2b(capacity),
          history(capacity) {}
    std::vector<int> level;
    std::vector<float> cost;  // the least is 0
    std::vector<float> z1a, z2a, z1b, z2b;
    std::vector<std::uint64_t> history;
    std::size_t count = 0;
    std::size_t best = 0;  // the path whose cost is 0
};

// Candidates are ranked by their cost above the least in bins 1/16 of an octave wide (the bits
// of a float order as integers), in candidate order within a bin: ranks closer than 4% may
// swap, which costs nothing measurable and saves a sort. The bins reach from 1/128 of the cost
// of the worst path kept last time (all below in the first) to twice it; candidates past them
// share the last bin, ranked exactly when they are reached.
constexpr int bins = 128;
constexpr int bin_shift = 19;  // 23 mantissa bits less 4

class path_search {
  public:
    path_search(const search_knobs& knobs, const weighting& w, const end_table& end, int level)
        : keep_(static_cast<std::size_t>(std::max(1, knobs.paths))),
          per_level_(static_cast<std::uint32_t>(std::max(1, knobs.paths_per_level))),
          w_(w),
          end_(end),
          now_(keep_),
          next_(keep_),
          cost_(2 * keep_),
          bin_(2 * keep_),
          child_level_(2 * keep_),
          order_(2 * keep_),
          chosen_(keep_) {
        now_.count = 1;
        now_.level[0] = level;
    }

    // Plays period `period` against the weighted target value `target`; `forced` is the neutral
    // byte's bit where the rule is neutral.
    void step(std::int64_t period, float target, played_rule r, bool forced) {
        branch(target, r, forced);
        if (period >= end_.first_checked_period()) drop_unreachable(period);
        select();
    }

    // The bit played `commit_delay` periods ago, by the best path; drops the paths that played
    // otherwise.
    bool commit() {
        const bool bit = (now_.history[now_.best] >> commit_delay) & 1;
        std::uint64_t differ = 0;
        for (std::size_t i = 0; i < now_.count; ++i)
            differ |= now_.history[i] ^ now_.history[now_.best];
        if ((differ >> commit_delay) & 1) purge(bit);
        return bit;
    }

    std::uint64_t best_history() const { return now_.history[now_.best]; }
    int best_level() const { return now_.level[now_.best]; }

  private:
    // Candidate 2i + b is path i followed by bit b; a bit the rule forbids costs infinity.
    void branch(float target, played_rule r, bool forced) {
        const std::size_t n = now_.count;
        const float through = w_.through, b0 = w_.b0;
        for (std::size_t i = 0; i < n; ++i) {
            // The weighted error without this period's level, which adds `through` times it.
            const float base = b0 * now_.z1a[i] + now_.z1b[i] - target;
            const int level = now_.level[i];
            const int down = next_level(level, false);
            const int up = next_level(level, true);
            const float e0 = base + through * static_cast<float>(down - player_start_level);
            const float e1 = base + through * static_cast<float>(up - player_start_level);
            cost_[2 * i] = now_.cost[i] + e0 * e0;
            cost_[2 * i + 1] = now_.cost[i] + e1 * e1;
            child_level_[2 * i] = static_cast<std::uint8_t>(down);
            child_level_[2 * i + 1] = static_cast<std::uint8_t>(up);
        }
        if (r == played_rule::free) return;
        for (std::size_t i = 0; i < n; ++i) {
            const bool bit = r == played_rule::neutral ? forced : (now_.history[i] >> 7) & 1;
            cost_[2 * i + !bit] = INFINITY;
        }
    }

    void drop_unreachable(std::int64_t period) {
        for (std::size_t c = 0; c < 2 * now_.count; ++c) {
            const std::size_t i = c / 2;
            const bool bit = c & 1;
            if (!end_.reachable(period, next_level(now_.level[i], bit), now_.history[i] << 1 | bit))
                cost_[c] = INFINITY;
        }
    }

    void select() {
        const std::size_t candidates = 2 * now_.count;
        float least = INFINITY;
        for (std::size_t c = 0; c < candidates; ++c) least = std::min(least, cost_[c]);
        assert(least < INFINITY);
        std::array<std::uint32_t, bins + 1> start{};
        const auto floor = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(floor_));
        for (std::size_t c = 0; c < candidates; ++c) {
            // Infinity, for a forbidden bit, past every bin.
            const float d = cost_[c] - least;
            const std::int64_t above = std::bit_cast<std::uint32_t>(d) - floor;
            const int b =
                d == INFINITY ? bins
                : above <= 0
                    ? 0
                    : static_cast<int>(std::min<std::int64_t>(above >> bin_shift, bins - 1));
            bin_[c] = static_cast<std::uint8_t>(b);
            ++start[static_cast<std::size_t>(b)];
        }
        std::uint32_t total = 0;
        for (auto& s : start) total += std::exchange(s, total);
        for (std::size_t c = 0; c < candidates; ++c)
            order_[start[bin_[c]]++] = static_cast<std::uint32_t>(c);
        const std::uint32_t ranked = start[bins - 1];  // all but the forbidden
        const std::uint32_t beyond = start[bins - 2];  // the last bin takes all beyond the others
        std::array<std::uint32_t, 64> on_level{};
        std::size_t kept = 0;
        for (std::uint32_t k = 0; k < ranked && kept < keep_; ++k) {
            if (k == beyond) sort_by_cost(k, ranked);
            const std::uint32_t c = order_[k];
            chosen_[kept] = c;
            kept += on_level[child_level_[c] / 2u]++ < per_level_;
        }
        keep_chosen(kept, least);
        std::swap(now_, next_);
        floor_ = std::max(now_.cost[chosen_worst_], 1e-6f) / 128;
    }

    // A jump in the error leaves the bins too narrow for once: the paths past them are ranked
    // exactly.
    void sort_by_cost(std::uint32_t from, std::uint32_t to) {
        std::sort(order_.begin() + from, order_.begin() + to,
                  [&](std::uint32_t a, std::uint32_t b) {
                      return cost_[a] < cost_[b] || (cost_[a] == cost_[b] && a < b);
                  });
    }

    // The chosen candidates become the next paths, in rank order: the first is the best but for
    // ranks within a bin, so the best is looked for; the last kept sets the next bins.
    void keep_chosen(std::size_t kept, float least) {
        const weighting w = w_;
        const float* __restrict z1a = now_.z1a.data();
        const float* __restrict z2a = now_.z2a.data();
        const float* __restrict z1b = now_.z1b.data();
        const float* __restrict z2b = now_.z2b.data();
        const std::uint64_t* __restrict history = now_.history.data();
        float* __restrict n1a = next_.z1a.data();
        float* __restrict n2a = next_.z2a.data();
        float* __restrict n1b = next_.z1b.data();
        float* __restrict n2b = next_.z2b.data();
        for (std::size_t k = 0; k < kept; ++k) {
            const std::uint32_t c = chosen_[k];
            const std::size_t p = c / 2;
            const int level = child_level_[c];
            const float x = static_cast<float>(level - player_start_level);
            const float ya = w.a0 * x + z1a[p];
            n1a[k] = w.a1 * x - w.ap1 * ya + z2a[p];
            n2a[k] = w.a2 * x - w.ap2 * ya;
            const float yb = w.b0 * ya + z1b[p];
            n1b[k] = w.b1 * ya - w.bp1 * yb + z2b[p];
            n2b[k] = w.b2 * ya - w.bp2 * yb;
            next_.level[k] = level;
            next_.cost[k] = cost_[c] - least;
            next_.history[k] = history[p] << 1 | (c & 1);
        }
        std::size_t best = 0;
        for (std::size_t k = 1; k < kept; ++k)
            if (next_.cost[k] < next_.cost[best]) best = k;
        next_.best = best;
        next_.count = kept;
        chosen_worst_ = kept - 1;
    }

    void purge(bool bit) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < now_.count; ++i) {
            if (((now_.history[i] >> commit_delay) & 1) != bit) continue;
            if (i == now_.best) now_.best = kept;
            now_.level[kept] = now_.level[i];
            now_.cost[kept] = now_.cost[i];
            now_.z1a[kept] = now_.z1a[i];
            now_.z2a[kept] = now_.z2a[i];
            now_.z1b[kept] = now_.z1b[i];
            now_.z2b[kept] = now_.z2b[i];
            now_.history[kept] = now_.history[i];
            ++kept;
        }
        now_.count = kept;
    }

    std::size_t keep_;
    std::uint32_t per_level_;
    weighting w_;
    const end_table& end_;
    paths now_, next_;
    std::vector<float> cost_;
    std::vector<std::uint8_t> bin_;
    std::vector<std::uint8_t> child_level_;
    std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> chosen_;
    std::size_t chosen_worst_ = 0;
    float floor_ = 1e-3f;
};

}  // namespace

void search_stream(std::span<const std::int32_t> sequence, std::span<const float> target,
                   const search_knobs& knobs, std::span<std::uint8_t> stream, int level,
                   int end_level) {
    assert(target.size() == 8 * sequence.size());
    const weighting w = weighting_for(knobs);
    const std::vector<float> weighted = weighted_target(target, w);
    const end_table end(sequence, end_level);
    path_search search(knobs, w, end, level);
    std::vector<std::uint8_t> played(sequence.size(), 0);
    const auto periods = static_cast<std::int64_t>(target.size());
    for (std::int64_t p = 0; p < periods; ++p) {
        const auto b = static_cast<std::size_t>(p / 8);
        const int bit = static_cast<int>(p % 8);
        search.step(p, weighted[static_cast<std::size_t>(p)], played_rule_of(sequence, b),
                    (neutral_byte >> bit) & 1);
        if (p >= commit_delay) {
            const std::int64_t at = p - commit_delay;
            played[static_cast<std::size_t>(at / 8)] |=
                static_cast<std::uint8_t>(search.commit() << (at % 8));
        }
    }
    assert(search.best_level() == end_level);
    const std::uint64_t last = search.best_history();
    for (std::int64_t at = std::max<std::int64_t>(0, periods - commit_delay); at < periods; ++at)
        played[static_cast<std::size_t>(at / 8)] |=
            static_cast<std::uint8_t>(((last >> (periods - 1 - at)) & 1) << (at % 8));
    store_played(sequence, played, stream);
}

}  // namespace tonerom
