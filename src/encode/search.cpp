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

#include "encode/encode.h"
#include "fidelity/fidelity.h"
#include "nes/nes.h"

namespace tonerom {

namespace {

constexpr int commit_delay = 63;  // periods between a bit's playing and its writing out

struct weighting {
    float a0, a1, a2, ap1, ap2;  // first section: zeros, then poles
    float b0, b1, b2, bp1, bp2;  // second section
    float through;               // a0 * b0: how much of this period's level reaches the output
};

weighting weighting_for(double hz) {
    const auto s = butterworth(hz, dmc_top_rate_hz, false);
    const auto f = [](double v) { return static_cast<float>(v); };
    return {f(s[0].b0), f(s[0].b1), f(s[0].b2), f(s[0].a1), f(s[0].a2),          f(s[1].b0),
            f(s[1].b1), f(s[1].b2), f(s[1].a1), f(s[1].a2), f(s[0].b0 * s[1].b0)};
}

// The target less level 64 through the weighting low-pass.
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
        out[n] = yb;
    }
    return out;
}

int next_level(int level, bool bit) {
    return bit ? (level <= 125 ? level + 2 : level) : (level >= 2 ? level - 2 : level);
}

enum class rule : std::uint8_t { free, neutral, repeat };

// The rules of the played bytes in order: a byte whose index repeats the one before it plays the
// same bits again.
rule rule_of(std::span<const std::int32_t> sequence, std::size_t b) {
    if (sequence[b] < 0) return rule::neutral;
    return b > 0 && sequence[b - 1] == sequence[b] ? rule::repeat : rule::free;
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
    std::vector<float> cost;
    std::vector<float> z1a, z2a, z1b, z2b;
    std::vector<std::uint64_t> history;
    std::size_t count = 0;
};

class path_search {
  public:
    path_search(const search_knobs& knobs, const weighting& w, const ending& end)
        : keep_(static_cast<std::size_t>(std::max(1, knobs.paths))),
          per_level_(static_cast<std::size_t>(std::max(1, knobs.paths_per_level))),
          w_(w),
          end_(end),
          now_(keep_),
          next_(keep_),
          cost_(2 * keep_),
          parent_(2 * keep_),
          child_level_(2 * keep_),
          bit_(2 * keep_),
          keys_(2 * keep_) {
        now_.count = 1;
        now_.level[0] = player_start_level;
    }

    // Plays period `period` against the weighted target value `target`; `forced` is the neutral
    // byte's bit where the rule is neutral.
    void step(std::int64_t period, float target, rule r, bool forced) {
        branch(period, target, r, forced);
        select();
        advance();
        if (period % 8 == 7) renormalise();
    }

    // The bit that period `period` (at least `commit_delay` back) played, for the record; drops
    // the paths that played otherwise.
    bool commit() {
        const std::size_t best = best_path();
        const bool bit = (now_.history[best] >> commit_delay) & 1;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < now_.count; ++i)
            if (((now_.history[i] >> commit_delay) & 1) == bit) move_path(i, kept++);
        now_.count = kept;
        return bit;
    }

    // The history of the best path, for the bits still to be written at the end.
    std::uint64_t best_history() const { return now_.history[best_path()]; }
    int best_level() const { return now_.level[best_path()]; }

  private:
    void branch(std::int64_t period, float target, rule r, bool forced) {
        const bool checked = period >= end_.first_checked_period();
        candidates_ = 0;
        for (std::size_t i = 0; i < now_.count; ++i) {
            // The weighted error without this period's level, which adds `through` times it.
            const float base = w_.b0 * now_.z1a[i] + now_.z1b[i] - target;
            const bool repeated = (now_.history[i] >> 7) & 1;
            for (int bit = 0; bit < 2; ++bit) {
                if (r == rule::neutral && bit != forced) continue;
                if (r == rule::repeat && bit != repeated) continue;
                const int level = next_level(now_.level[i], bit);
                if (checked && !end_.reachable(period, level, now_.history[i] << 1 | bit)) continue;
                const float e = base + w_.through * static_cast<float>(level - player_start_level);
                cost_[candidates_] = now_.cost[i] + e * e;
                parent_[candidates_] = static_cast<std::uint32_t>(i);
                child_level_[candidates_] = level;
                bit_[candidates_] = static_cast<std::uint8_t>(bit);
                ++candidates_;
            }
        }
        assert(candidates_ > 0);
    }

    // Keys that order candidates by cost (never negative, so its bits order as integers), then
    // by position: the same choice on every machine and thread.
    std::uint64_t key(std::size_t c) const {
        return std::uint64_t{std::bit_cast<std::uint32_t>(cost_[c])} << 32 | c;
    }

    void select() {
        std::array<std::uint32_t, 128> on_level{};
        for (std::size_t c = 0; c < candidates_; ++c) ++on_level[child_level_[c]];
        kept_ = 0;
        for (std::size_t c = 0; c < candidates_; ++c) {
            if (on_level[child_level_[c]] <= per_level_) keys_[kept_++] = key(c);
        }
        for (int level = 0; level < 128; ++level)
            if (on_level[level] > per_level_) keep_best_on_level(level);
        if (kept_ > keep_) {
            std::nth_element(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(keep_),
                             keys_.begin() + static_cast<std::ptrdiff_t>(kept_));
            kept_ = keep_;
        }
    }

    void keep_best_on_level(int level) {
        crowd_.clear();
        for (std::size_t c = 0; c < candidates_; ++c)
            if (child_level_[c] == level) crowd_.push_back(key(c));
        std::nth_element(crowd_.begin(), crowd_.begin() + static_cast<std::ptrdiff_t>(per_level_),
                         crowd_.end());
        for (std::size_t k = 0; k < per_level_; ++k) keys_[kept_++] = crowd_[k];
    }

    void advance() {
        const weighting& w = w_;
        for (std::size_t k = 0; k < kept_; ++k) {
            const auto c = static_cast<std::size_t>(keys_[k] & 0xFFFFFFFF);
            const std::size_t p = parent_[c];
            const float x = static_cast<float>(child_level_[c] - player_start_level);
            const float ya = w.a0 * x + now_.z1a[p];
            next_.z1a[k] = w.a1 * x - w.ap1 * ya + now_.z2a[p];
            next_.z2a[k] = w.a2 * x - w.ap2 * ya;
            const float yb = w.b0 * ya + now_.z1b[p];
            next_.z1b[k] = w.b1 * ya - w.bp1 * yb + now_.z2b[p];
            next_.z2b[k] = w.b2 * ya - w.bp2 * yb;
            next_.level[k] = child_level_[c];
            next_.cost[k] = cost_[c];
            next_.history[k] = now_.history[p] << 1 | bit_[c];
        }
        next_.count = kept_;
        std::swap(now_, next_);
    }

    // Costs only ever compare with each other: keeping them near zero keeps float precision.
    void renormalise() {
        const float least = now_.cost[best_path()];
        for (std::size_t i = 0; i < now_.count; ++i) now_.cost[i] -= least;
    }

    std::size_t best_path() const {
        std::size_t best = 0;
        for (std::size_t i = 1; i < now_.count; ++i)
            if (now_.cost[i] < now_.cost[best]) best = i;
        return best;
    }

    void move_path(std::size_t from, std::size_t to) {
        if (from == to) return;
        now_.level[to] = now_.level[from];
        now_.cost[to] = now_.cost[from];
        now_.z1a[to] = now_.z1a[from];
        now_.z2a[to] = now_.z2a[from];
        now_.z1b[to] = now_.z1b[from];
        now_.z2b[to] = now_.z2b[from];
        now_.history[to] = now_.history[from];
    }

    std::size_t keep_, per_level_;
    weighting w_;
    const ending& end_;
    paths now_, next_;
    std::vector<float> cost_;
    std::vector<std::uint32_t> parent_;
    std::vector<int> child_level_;
    std::vector<std::uint8_t> bit_;
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint64_t> crowd_;
    std::size_t candidates_ = 0, kept_ = 0;
};

void write_stream(std::span<const std::int32_t> sequence, const std::vector<std::uint8_t>& played,
                  std::span<std::uint8_t> stream) {
    for (std::size_t b = 0; b < sequence.size(); ++b)
        if (sequence[b] >= 0) stream[static_cast<std::size_t>(sequence[b])] = played[b];
}

}  // namespace

float target_level(float sample, double gain_db) {
    const double scale = 63.0 * std::pow(10.0, gain_db / 20);
    return static_cast<float>(player_start_level + scale * sample);
}

void search_stream(std::span<const std::int32_t> sequence, std::span<const float> target,
                   const search_knobs& knobs, std::span<std::uint8_t> stream) {
    assert(target.size() == 8 * sequence.size());
    const weighting w = weighting_for(knobs.weighting_hz);
    const std::vector<float> weighted = weighted_target(target, w);
    const ending end(sequence);
    path_search search(knobs, w, end);
    std::vector<std::uint8_t> played(sequence.size(), 0);
    const auto periods = static_cast<std::int64_t>(target.size());
    for (std::int64_t p = 0; p < periods; ++p) {
        const auto b = static_cast<std::size_t>(p / 8);
        const int bit = static_cast<int>(p % 8);
        search.step(p, weighted[static_cast<std::size_t>(p)], rule_of(sequence, b),
                    (neutral_byte >> bit) & 1);
        if (p >= commit_delay) {
            const std::int64_t at = p - commit_delay;
            played[static_cast<std::size_t>(at / 8)] |=
                static_cast<std::uint8_t>(search.commit() << (at % 8));
        }
    }
    assert(search.best_level() == player_start_level);
    const std::uint64_t last = search.best_history();
    for (std::int64_t at = std::max<std::int64_t>(0, periods - commit_delay); at < periods; ++at)
        played[static_cast<std::size_t>(at / 8)] |=
            static_cast<std::uint8_t>(((last >> (periods - 1 - at)) & 1) << (at % 8));
    write_stream(sequence, played, stream);
}

void track_stream(std::span<const std::int32_t> sequence, std::span<const float> target,
                  std::span<std::uint8_t> stream) {
    const ending end(sequence);
    std::vector<std::uint8_t> played(sequence.size(), 0);
    int level = player_start_level;
    std::uint64_t history = 0;
    for (std::int64_t p = 0; p < static_cast<std::int64_t>(target.size()); ++p) {
        const auto b = static_cast<std::size_t>(p / 8);
        const int bit_index = static_cast<int>(p % 8);
        bool bit = target[static_cast<std::size_t>(p)] > static_cast<float>(level);
        switch (rule_of(sequence, b)) {
            case rule::neutral:
                bit = (neutral_byte >> bit_index) & 1;
                break;
            case rule::repeat:
                bit = (history >> 7) & 1;
                break;
            case rule::free:
                if (!end.reachable(p, next_level(level, bit), history << 1 | bit)) bit = !bit;
                break;
        }
        level = next_level(level, bit);
        history = history << 1 | bit;
        played[b] |= static_cast<std::uint8_t>(bit << bit_index);
    }
    write_stream(sequence, played, stream);
}

double weighted_error(std::span<const float> target, std::span<const std::uint8_t> levels,
                      double weighting_hz) {
    const auto s = butterworth(weighting_hz, dmc_top_rate_hz, false);
    double za[2][2] = {}, zb[2][2] = {};
    double total = 0;
    for (std::size_t n = 0; n < std::min(target.size(), levels.size()); ++n) {
        double out[2];
        const double in[2] = {levels[n] - 64.0, target[n] - 64.0};
        for (int k = 0; k < 2; ++k) {
            const double ya = s[0].b0 * in[k] + za[k][0];
            za[k][0] = s[0].b1 * in[k] - s[0].a1 * ya + za[k][1];
            za[k][1] = s[0].b2 * in[k] - s[0].a2 * ya;
            out[k] = s[1].b0 * ya + zb[k][0];
            zb[k][0] = s[1].b1 * ya - s[1].a1 * out[k] + zb[k][1];
            zb[k][1] = s[1].b2 * ya - s[1].a2 * out[k];
        }
        total += (out[0] - out[1]) * (out[0] - out[1]);
    }
    return total;
}

}  // namespace tonerom
